// HttpConnection: one peer of the HTTP file server. It answers exactly one
// GET: the file the target names below `root` (whole, or from the start
// offset of a Range header), or else a listing page of the media under
// `root`. The head (or the whole listing response) goes through the send
// queue; a file body then goes from the file to the socket by sendfile, in
// pieces of at most kBodyPieceBytes, never past the announced length. Bytes
// that arrive after the answer, a header that grows past
// HttpRequest::kMaxRequestBytes without ending, or a file that ends before
// its announced length close the connection.
//
// Threads: OnRecvData runs on the receive thread and prepares the answer;
// SendStep runs on the send thread, waits (without polling) until the answer
// is ready, then sends it and ends. CreateNew from the listener's accept
// thread; Close and OnDisconnect wake a waiting send thread.
#pragma once

#include "net/HttpRequest.h"
#include "net/TcpConnection.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

class HttpConnection : public TcpConnection {
public:
    // Body bytes handed to the kernel in one sendfile call: large enough that
    // the call costs nothing next to the copy, small enough that a pass
    // ends soon on a slow peer.
    static constexpr size_t kBodyPieceBytes = 1024 * 1024;

    // `root`: the served folder in the local code page, without a trailing "/".
    explicit HttpConnection(std::string root);
    ~HttpConnection() override;

    // 1. A new connection serving the same root.
    std::unique_ptr<TcpConnection> CreateNew() override;
    // 3. Collects the request and, once its header has ended, queues the answer.
    int OnRecvData(const uint8_t* bytes, int n) override;
    // 4. The base's, then wakes the send thread so it ends.
    void OnDisconnect() override;
    // 6. Queues a copy without the base's back-pressure: this queue never
    // holds more than the answer's head.
    int Send(const uint8_t* bytes, uint32_t n) override;
    // 7. The base's, then wakes the send thread so it ends.
    void Close() override;
    // 8. Waits for the answer, then sends its head pass by pass and its body
    // one piece a pass; ends the thread once all of it has gone.
    int SendStep() override;

    const std::string& Root() const { return m_strRoot; }

private:
    // Builds and queues the answer to the complete request (receive thread).
    void Respond();
    // Sends the next piece of the body with sendfile (send thread).
    int SendBodyPiece();
    // Wakes a send thread waiting in SendStep (any thread).
    void WakeSender();

    const std::string m_strRoot;          // immutable
    mavora::HttpRequest m_request;        // receive thread only
    std::string m_strPath;                // receive thread only: the target in the local code page
    // The answer: set by the receive thread before m_bResponded, then used by
    // the send thread only; m_nFile is closed by the destructor after both
    // threads have ended.
    int m_nFile = -1;                     // the served file, or -1 for the listing
    int64_t m_nOffset = 0;                // file offset of the next body byte
    int64_t m_nRemaining = 0;             // body bytes still to send
    size_t m_nHeadLeft = 0;               // queued head bytes the base has still to send
    std::atomic<bool> m_bResponded{false}; // set once the head is queued

    // The send thread waits on m_wake until m_bResponded, IsClosed() or a
    // dead socket; any thread takes m_wakeLock to notify.
    std::mutex m_wakeLock;
    std::condition_variable m_wake;
};
