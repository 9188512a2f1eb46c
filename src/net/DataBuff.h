// DataBuff: one chunk queued for sending, a private copy of the caller's
// bytes. It is finished when everything has been handed to the socket.
//
// Threads: queued under the connection's lock, then used by the send
// thread only.
#pragma once

#include <cstdint>
#include <memory>

class DataBuff {
public:
    // Copies n bytes; a null source gives n zero bytes.
    DataBuff(const uint8_t* bytes, uint32_t n);
    ~DataBuff();
    DataBuff(const DataBuff&) = delete;
    DataBuff& operator=(const DataBuff&) = delete;

    bool Finished() const { return m_nSent >= m_nLength; }
    const uint8_t* Unsent() const { return m_pData.get() + m_nSent; }
    uint32_t UnsentLength() const { return m_nSent < m_nLength ? m_nLength - m_nSent : 0; }

    std::unique_ptr<uint8_t[]> m_pData;
    uint32_t m_nLength = 0;
    uint32_t m_nSent = 0; // bytes already handed to the socket
};
