/*
 * Runs a state machine over a byte stream that may be split anywhere: find a sync byte, collect 8
 * header bytes, then copy until the announced length is reached. The state stays in members
 * between calls, so a package may arrive byte by byte, or several may come in one chunk.
 * CheckHeader decides whether a full header opens a package, is dropped, or leaves a tail to
 * search further.
 */
#include "net/PackageReassembler.h"

#include "net/Package.h"

#include <cstring>

PackageReassembler::PackageReassembler(Handler handler) : m_handler(std::move(handler)) {}

void PackageReassembler::Feed(const uint8_t* bytes, int length)
{
    if (!bytes || length <= 0 || length > kMaxFeedLength)
        return;
    uint32_t n = static_cast<uint32_t>(length);
    while (n > 0) {
        if (m_bInPackage) {
            // At least 5 at the start of a package: the header already counts as 8 used bytes and
            // the smallest accepted total is 13.
            uint32_t need = m_data.m_nTotal - m_data.m_nUsed;
            if (n < need) {
                m_data.Append(bytes, n);
                return;
            }
            m_data.Append(bytes, need);
            bytes += need;
            n -= need;
            // The handler gets the reassembler's own buffer, so the pointer is good only during
            // the call; the next package overwrites it.
            if (m_handler)
                m_handler(m_data.m_pData.get(), m_data.m_nTotal);
            m_data.Reset();
            m_bInPackage = false;
            m_nHeaderHeld = 0;
            continue;
        }
        if (m_nHeaderHeld == 0) {
            const void* mark = std::memchr(bytes, mavora::kPackageSync[0], n);
            if (!mark)
                return; // nothing that could start a package: all dropped
            uint32_t skipped = static_cast<uint32_t>(static_cast<const uint8_t*>(mark) - bytes);
            bytes += skipped;
            n -= skipped;
            if (n < sizeof m_header) {
                std::memcpy(m_header, bytes, n);
                m_nHeaderHeld = n;
                return;
            }
            std::memcpy(m_header, bytes, sizeof m_header);
            bytes += sizeof m_header;
            n -= sizeof m_header;
        } else {
            // With 3 bytes held from earlier chunks, 5 more complete the header.
            uint32_t take = static_cast<uint32_t>(sizeof m_header) - m_nHeaderHeld;
            if (n < take) {
                std::memcpy(m_header + m_nHeaderHeld, bytes, n);
                m_nHeaderHeld += n;
                return;
            }
            std::memcpy(m_header + m_nHeaderHeld, bytes, take);
            bytes += take;
            n -= take;
        }
        m_nHeaderHeld = sizeof m_header;
        CheckHeader();
    }
}

void PackageReassembler::CheckHeader()
{
    if (std::memcmp(m_header, mavora::kPackageSync, sizeof mavora::kPackageSync) == 0) {
        uint32_t total = (uint32_t(m_header[4]) << 24) | (uint32_t(m_header[5]) << 16) |
                         (uint32_t(m_header[6]) << 8) | uint32_t(m_header[7]);
        m_nHeaderHeld = 0;
        if (total >= mavora::kPackageLengthLimit || total < mavora::kPackageOverhead)
            return; // dropped; scanning resumes after these 8 bytes
        // Emptying the buffer first spares Reserve from copying the previous content when it has
        // to grow.
        m_data.Reset();
        m_data.Reserve(total);
        m_data.Append(m_header, sizeof m_header);
        m_data.m_nTotal = total;
        m_bInPackage = true;
        return;
    }
    // Not a mark: a later 0x23 among the rejected bytes may start the next header.
    const void* mark = std::memchr(m_header + 1, mavora::kPackageSync[0], sizeof m_header - 1);
    if (!mark) {
        m_nHeaderHeld = 0;
        return;
    }
    // With the mark at index 2, 6 bytes move to the front and the next 2 from the stream complete
    // the header. Source and target overlap here, hence memmove.
    uint32_t j = static_cast<uint32_t>(static_cast<const uint8_t*>(mark) - m_header);
    std::memmove(m_header, m_header + j, sizeof m_header - j);
    m_nHeaderHeld = static_cast<uint32_t>(sizeof m_header) - j;
}
