/*
 * Reads and writes big-endian values at one moving position in a caller's buffer. Sequential reads
 * and writes pass through CanRead or CanWrite, whose first failure clears m_bOk and so blocks
 * those that follow; a caller can therefore handle a run of fields and test once at the end.
 * SetPos and Skip stand apart: they stay within the bounds but leave the flag alone.
 */
#include "net/PkgStream.h"

#include <cstring>

void PkgStream::Attach(uint8_t* buffer, uint32_t size, bool owns)
{
    m_pBuf = buffer;
    m_nSize = buffer ? size : 0;
    m_nPos = 0;
    m_bOk = true;
    m_bOwns = owns;
    m_bReadOnly = false;
}

void PkgStream::Attach(const uint8_t* buffer, uint32_t size, bool owns)
{
    // The const buffer is only ever read: every write checks m_bReadOnly first.
    Attach(const_cast<uint8_t*>(buffer), size, owns);
    // Must follow the call above, because the writable overload clears this flag.
    m_bReadOnly = true;
}

void PkgStream::Detach()
{
    // m_bOk keeps its value, so the outcome can still be asked for afterwards, while the null
    // buffer makes further reads and writes fail.
    m_pBuf = nullptr;
    m_nPos = 0;
    m_nSize = 0;
}

bool PkgStream::CanWrite(uint32_t n)
{
    if (m_bReadOnly || !Fits(n)) {
        m_bOk = false;
        return false;
    }
    return true;
}

bool PkgStream::CanRead(uint32_t n)
{
    if (!Fits(n)) {
        m_bOk = false;
        return false;
    }
    return true;
}

bool PkgStream::WriteU8(uint8_t value)
{
    if (!CanWrite(1))
        return false;
    m_pBuf[m_nPos++] = value;
    return true;
}

bool PkgStream::WriteU16(uint16_t value)
{
    if (!CanWrite(2))
        return false;
    m_pBuf[m_nPos] = static_cast<uint8_t>(value >> 8);
    m_pBuf[m_nPos + 1] = static_cast<uint8_t>(value);
    m_nPos += 2;
    return true;
}

bool PkgStream::WriteU32(uint32_t value)
{
    if (!CanWrite(4))
        return false;
    // The shifts are 24, 16, 8 and 0, so 17 is stored as 00 00 00 11 in hex.
    for (int i = 0; i < 4; ++i)
        m_pBuf[m_nPos + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    m_nPos += 4;
    return true;
}

bool PkgStream::WriteBytes(const void* data, uint32_t n)
{
    if (!CanWrite(n) || (n > 0 && !data)) {
        m_bOk = false;
        return false;
    }
    if (n > 0)
        std::memcpy(m_pBuf + m_nPos, data, n);
    m_nPos += n;
    return true;
}

bool PkgStream::WriteShortString(std::string_view text)
{
    if (text.size() > kShortStringMax) {
        m_bOk = false;
        return false;
    }
    uint32_t n = static_cast<uint32_t>(text.size());
    // Length byte and text are checked together, so a text that does not fit leaves no lone length
    // byte behind.
    if (!CanWrite(1 + n))
        return false;
    m_pBuf[m_nPos++] = static_cast<uint8_t>(n);
    if (n > 0)
        std::memcpy(m_pBuf + m_nPos, text.data(), n);
    m_nPos += n;
    return true;
}

bool PkgStream::PatchU32(uint32_t value, uint32_t offset)
{
    // The offset is compared first so that the subtraction cannot wrap. An earlier failed write
    // also refuses the patch, which is how EndPackage learns of it.
    if (m_bReadOnly || !m_bOk || !m_pBuf || offset > m_nSize || m_nSize - offset < 4) {
        m_bOk = false;
        return false;
    }
    for (int i = 0; i < 4; ++i)
        m_pBuf[offset + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    return true;
}

bool PkgStream::ReadU8(uint8_t& out)
{
    if (!CanRead(1))
        return false;
    out = m_pBuf[m_nPos++];
    return true;
}

bool PkgStream::ReadU16(uint16_t& out)
{
    if (!CanRead(2))
        return false;
    out = static_cast<uint16_t>((m_pBuf[m_nPos] << 8) | m_pBuf[m_nPos + 1]);
    m_nPos += 2;
    return true;
}

bool PkgStream::ReadU32(uint32_t& out)
{
    if (!CanRead(4))
        return false;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v = (v << 8) | m_pBuf[m_nPos + i];
    out = v;
    m_nPos += 4;
    return true;
}

bool PkgStream::ReadBytes(void* dest, uint32_t n)
{
    if (!CanRead(n) || (n > 0 && !dest)) {
        m_bOk = false;
        return false;
    }
    if (n > 0)
        std::memcpy(dest, m_pBuf + m_nPos, n);
    m_nPos += n;
    return true;
}

bool PkgStream::ReadShortString(std::string& out)
{
    if (!CanRead(1)) {
        out.clear();
        return false;
    }
    uint32_t announced = m_pBuf[m_nPos];
    // A length byte of 255 copies 254 bytes, yet the position moves by 256, or to the end of the
    // buffer if fewer remain.
    uint32_t copied = announced < kShortStringReadMax ? announced : kShortStringReadMax;
    if (!Fits(1 + copied)) {
        m_bOk = false;
        out.clear();
        return false;
    }
    std::memcpy(m_szText, m_pBuf + m_nPos + 1, copied);
    m_szText[copied] = '\0';
    out.assign(m_szText, copied);
    // The reader stands after the whole announced text, but never past the end.
    uint32_t advance = 1 + announced;
    m_nPos = advance <= m_nSize - m_nPos ? m_nPos + advance : m_nSize;
    return true;
}

bool PkgStream::SetPos(uint32_t p)
{
    if (p > m_nSize)
        return false;
    m_nPos = p;
    return true;
}

bool PkgStream::Skip(uint32_t n)
{
    // Comparing with the remaining bytes avoids m_nPos + n, which could wrap around and pass the
    // test.
    if (n > m_nSize - m_nPos)
        return false;
    m_nPos += n;
    return true;
}
