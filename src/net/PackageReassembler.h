// PackageReassembler: cuts a byte stream into whole packages. It knows
// nothing of sockets: a connection (or a test, or a fuzzer) feeds it bytes as
// they arrive and it calls its handler once for every complete package, with
// the whole package (header and trailer included, `total` bytes).
//
// Bytes before a sync mark and headers whose first four bytes are not the
// mark are dropped; the stream resynchronises on the next 0x23 that starts a
// valid mark. A header announcing fewer than 13 bytes (less than a frame) or
// 1,024,000 bytes or more is dropped and scanning resumes after its 8 bytes.
//
// Threads: one feeding thread at a time. The handler runs on it and must not
// feed the same reassembler again.
#pragma once

#include "net/PackageData.h"

#include <cstdint>
#include <functional>

class PackageReassembler {
public:
    using Handler = std::function<void(const uint8_t* data, uint32_t total)>;

    // Feed ignores a chunk larger than this (no receive call returns one).
    static constexpr int kMaxFeedLength = 1048576;

    explicit PackageReassembler(Handler handler);

    // Does nothing when bytes is null, n <= 0 or n > kMaxFeedLength.
    void Feed(const uint8_t* bytes, int n);
    // Frees the package buffer (the peer is gone); a later header allocates
    // it again.
    void FreeBuffer() { m_data.Free(); }

    uint32_t HeaderHeld() const { return m_nHeaderHeld; }
    bool InPackage() const { return m_bInPackage; }
    uint32_t Capacity() const { return m_data.m_nCapacity; }

private:
    // Judges the 8 header bytes held in m_header.
    void CheckHeader();

    Handler m_handler;
    uint32_t m_nHeaderHeld = 0; // 0..8 bytes of m_header in use
    uint8_t m_header[8] = {};
    bool m_bInPackage = false;
    PackageData m_data;
};
