// PkgStream: the bounds-checked big-endian reader/writer with which every
// package is built and parsed. It works on a caller's buffer and never frees
// it.
//
// The first operation that would run past the end turns the `ok` flag false;
// every later operation then does nothing (reads leave their output as it
// was, writes write nothing). Callers pre-set the variables they read into,
// so a truncated body reads as zeros.
//
// Threads: an object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class PkgStream {
public:
    // Longest text a short string can carry (its length is one byte).
    static constexpr uint32_t kShortStringMax = 255;
    // Readers copy at most this many bytes of a short string.
    static constexpr uint32_t kShortStringReadMax = 254;

    PkgStream() = default;
    PkgStream(const PkgStream&) = delete;
    PkgStream& operator=(const PkgStream&) = delete;

    // Attaches a buffer to write into (or read from): pos = 0, ok = true.
    // `owns` is kept for the caller and not acted upon.
    void Attach(uint8_t* buffer, uint32_t size, bool owns = false);
    // Attaches a buffer to read from; every write on it fails.
    void Attach(const uint8_t* buffer, uint32_t size, bool owns = false);
    void Detach();

    bool WriteU8(uint8_t value);
    bool WriteU16(uint16_t value);
    bool WriteU32(uint32_t value);
    bool WriteBytes(const void* data, uint32_t n);
    // One length byte, then the bytes without terminator. A text longer than
    // 255 bytes cannot be expressed and is refused (nothing written, ok false):
    // cutting it would name something else.
    bool WriteShortString(std::string_view text);
    // Big-endian u32 at a fixed offset; pos does not move.
    bool PatchU32(uint32_t value, uint32_t offset);

    bool ReadU8(uint8_t& out);
    bool ReadU16(uint16_t& out);
    bool ReadU32(uint32_t& out);
    bool ReadBytes(void* dest, uint32_t n);
    // Reads length byte L, copies min(L, 254) bytes into `out` and moves pos
    // past all L announced bytes (never past the end of the buffer). When the
    // copied bytes are not all there it fails and `out` becomes empty.
    bool ReadShortString(std::string& out);

    // pos = p when p <= size; false otherwise (ok untouched).
    bool SetPos(uint32_t p);
    // pos += n when pos + n <= size; false otherwise (ok untouched).
    bool Skip(uint32_t n);

    uint32_t Pos() const { return m_nPos; }
    uint32_t Size() const { return m_nSize; }
    uint32_t Remaining() const { return m_nSize - m_nPos; }
    bool Ok() const { return m_bOk; }
    bool Owns() const { return m_bOwns; }
    const uint8_t* Data() const { return m_pBuf; }

private:
    bool Fits(uint32_t n) const { return m_bOk && m_pBuf && n <= m_nSize - m_nPos; }
    bool CanWrite(uint32_t n);
    bool CanRead(uint32_t n);

    char m_szText[256] = {}; // scratch of the short-string read
    bool m_bOwns = false;
    bool m_bOk = false;
    bool m_bReadOnly = false;
    uint32_t m_nPos = 0;  // invariant: m_nPos <= m_nSize
    uint32_t m_nSize = 0; // capacity when writing, package length when reading
    uint8_t* m_pBuf = nullptr; // not owned
};
