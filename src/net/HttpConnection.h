// HttpConnection: one peer of the HTTP file server. It answers exactly one
// GET: the file the target names below `root` (whole, or from the start
// offset of a Range header), or else a listing page of the media under
// `root`. The body is read from the file only as fast as the socket drains:
// at most kMaxQueuedChunks pieces of TcpConnection::kSendPassBytes wait in
// the queue. Bytes that arrive after the answer, or a header that grows past
// HttpRequest::kMaxRequestBytes without ending, close the connection.
//
// Threads: OnRecvData runs on the receive thread and prepares the answer;
// SendStep runs on the send thread and streams the file once m_bResponded is
// set. CreateNew from the listener's accept thread.
#pragma once

#include "net/HttpRequest.h"
#include "net/TcpConnection.h"

#include <atomic>
#include <cstdint>
#include <string>

class HttpConnection : public TcpConnection {
public:
    // File pieces allowed in the send queue: enough to keep the socket busy
    // while the next piece is read, small enough to cost little per client.
    static constexpr size_t kMaxQueuedChunks = 4;

    // `root`: the served folder in the local code page, without a trailing "/".
    explicit HttpConnection(std::string root);
    ~HttpConnection() override;

    // 1. A new connection serving the same root.
    std::unique_ptr<TcpConnection> CreateNew() override;
    // 3. Collects the request and, once its header has ended, queues the answer.
    int OnRecvData(const uint8_t* bytes, int n) override;
    // 6. Queues a copy without the base's back-pressure: this queue never
    // holds more than the head and kMaxQueuedChunks pieces.
    int Send(const uint8_t* bytes, uint32_t n) override;
    // 8. Reads the next file piece when the queue has room, then one base pass.
    int SendStep() override;

    const std::string& Root() const { return m_strRoot; }

private:
    // Builds and queues the answer to the complete request (receive thread).
    void Respond();
    // Reads one piece of the body into the queue (send thread).
    void QueueNextPiece();

    const std::string m_strRoot;          // immutable
    mavora::HttpRequest m_request;        // receive thread only
    std::string m_strPath;                // receive thread only: the target in the local code page
    // The served file and the body bytes still to read from it: set by the
    // receive thread before m_bResponded, then used by the send thread only;
    // closed by the destructor after both threads have ended.
    int m_nFile = -1;
    int64_t m_nRemaining = 0;
    std::atomic<bool> m_bResponded{false}; // set once the head is queued
};
