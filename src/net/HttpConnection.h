// HttpConnection: one peer of the HTTP file server. It answers exactly one
// GET (or HEAD): the file the target names below `root` (whole, or from the
// start offset of a Range header), or else a listing page of the media under
// `root`. The target is used percent-decoded and without its query; a raw
// target naming a file is served too. The file is opened beneath root (see
// OpenServedFile), so no link or rename can lead the open outside. The head
// (or the whole listing response) goes through the send queue; a file body
// then goes from the file to the socket by sendfile, in pieces of at most
// kBodyPieceBytes, never past the announced length, with the socket corked
// so only whole segments leave until the last byte; a HEAD gets the head
// alone. Bytes that arrive after the answer, a header that grows past
// HttpRequest::kMaxRequestBytes without ending, or a file that ends before
// its announced length close the connection.
//
// Time-outs: the header must be complete within the header time-out of the
// connection's start; once the answer has gone, the connection is closed
// after the idle time-out (the peer may close it first, as it usually does).
//
// Threads: OnRecvData runs on the receive thread and prepares the answer;
// SendStep runs on the send thread, waits (without polling) until the answer
// is ready, then sends it, waits the idle time-out and ends. CreateNew from
// the listener's accept thread.
#pragma once

#include "net/HttpRequest.h"
#include "net/TcpConnection.h"
#include "platform/UniqueFd.h"

#include <atomic>
#include <cstdint>
#include <string>

class HttpConnection : public TcpConnection {
public:
    // Body bytes handed to the kernel in one sendfile call: large enough that
    // the call costs nothing next to the copy, small enough that a pass
    // ends soon on a slow peer.
    static constexpr size_t kBodyPieceBytes = 1024 * 1024;
    // Default time-outs: the whole request header, and silence after the answer.
    static constexpr int kHeaderTimeoutMs = 30000;
    static constexpr int kIdleTimeoutMs = 15000;

    // `root`: the served folder in the local code page, without a trailing "/".
    explicit HttpConnection(std::string root, int headerTimeoutMs = kHeaderTimeoutMs,
                            int idleTimeoutMs = kIdleTimeoutMs);
    ~HttpConnection() override;

    // 1. A new connection serving the same root with the same time-outs.
    std::unique_ptr<TcpConnection> CreateNew() override;
    // 3. Collects the request and, once its header has ended, queues the answer.
    int OnRecvData(const uint8_t* bytes, int n) override;
    // 6. Queues a copy without the base's back-pressure: this queue never
    // holds more than the answer's head.
    int Send(const uint8_t* bytes, uint32_t n) override;
    // 8. Waits for the answer, then sends its head pass by pass and its body
    // one piece a pass; once all of it has gone, waits for the peer to close
    // until the idle time-out, then closes and ends the thread.
    int SendStep() override;

    const std::string& Root() const { return m_strRoot; }

protected:
    // The header time-out while the request is incomplete; none after it.
    int64_t RecvDeadlineMicros() override;

private:
    // Builds and queues the answer to the complete request (receive thread).
    void Respond();
    // Sends the next piece of the body with sendfile (send thread).
    int SendBodyPiece();

    const std::string m_strRoot;          // immutable
    const int m_nHeaderTimeoutMs;         // immutable
    const int m_nIdleTimeoutMs;           // immutable
    const int64_t m_nStartMicros;         // immutable: when the connection was made
    mavora::HttpRequest m_request;        // receive thread only
    // The answer: set by the receive thread before m_bResponded, then used by
    // the send thread only; m_file is closed by the destructor after both
    // threads have ended.
    mavora::UniqueFd m_file;              // the served file, or none for the listing
    int64_t m_nOffset = 0;                // file offset of the next body byte
    int64_t m_nRemaining = 0;             // body bytes still to send
    size_t m_nHeadLeft = 0;               // queued head bytes the base has still to send
    bool m_bCorked = false;               // the socket holds partial segments while the body goes
    std::atomic<bool> m_bResponded{false}; // set once the head is queued (announced with WakeQueueWaiters)
};
