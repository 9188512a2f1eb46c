// TcpConnection: one connected TCP socket with its own receive thread, its
// own send thread and a locked queue of outgoing chunks (DataBuff).
//
// How a subclass plugs in (PackageConnection, VideoSender, VideoRecver and
// the HTTP connection do):
// - CreateNew: return a new, unconnected object of the concrete class,
//   configured like this one (the listener clones its prototype with it).
// - OnRecvData(bytes, n): runs on the receive thread for every chunk read
//   from the socket; parse there (a byte-fed parser), reply with Send.
// - OnConnected / OnDisconnect: call the base version too. OnDisconnect runs
//   exactly once, on the receive thread, when the peer has gone (recv gave 0
//   or an error, or a send failed and the socket was shut down).
// - Send(bytes, n): queues a copy; callable from any thread; applies the
//   back-pressure of the queue (sleeps above 1000 and 1500 chunks, refuses
//   above 2000 chunks or once kQueueByteLimit bytes wait). Override only to
//   filter; call the base to queue.
// - SendStep: one pass of the send thread; >= 0 to be called again, < 0 to
//   end the thread. The base sends up to kSendPassBytes of the oldest queued
//   chunk, or waits (without polling) until a chunk is queued or the socket
//   dies. An override that streams its own data (a file body, say) uses
//   SendAll to write and must return < 0 once SocketLive() is false; it may
//   call the base for the queued chunks.
// - RecvDeadlineMicros: the monotonic time by which the next byte must have
//   arrived, or 0 for none (the base); past it the connection is ended like
//   a peer that left.
//
// Back-pressure towards the peer: the receive thread reads nothing while
// kQueueByteLimit bytes wait to be sent, so a peer that asks and never reads
// is held by TCP itself rather than by our memory. A handler that answers
// many requests out of one read calls WaitForSendRoom before each answer.
// - Close: the base shuts the socket down (which wakes both threads) and
//   drops the queue; an override must call it.
// - A subclass whose thread callbacks touch its own members must call Join()
//   at the start of its own destructor, before those members go away: the
//   base destructor runs after the subclass part is already destroyed.
//
// The socket is closed exactly once: Close and a failed send only shut it
// down; the descriptor is closed by the last of the two threads to end, or
// by Close/the destructor when no thread uses it.
//
// Threads: Send, Close, Join, Release and the getters may be called from any
// thread; Join never from the connection's own threads. Connect and
// StartAccepted from the owner only, once.
#pragma once

#include "net/DataBuff.h"
#include "platform/Mutex.h"
#include "platform/UniqueFd.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

class TcpConnection {
public:
    // Bytes handed to the socket in one send pass; a larger chunk takes
    // several passes, and chunks never mix.
    static constexpr uint32_t kSendPassBytes = 10240;
    // Back-pressure of Send: queue lengths (in chunks) above which it sleeps
    // 1 ms, sleeps 50 ms more, and refuses.
    static constexpr size_t kQueueSlowDown = 1000;
    static constexpr size_t kQueueSlowDownMore = 1500;
    static constexpr size_t kQueueRefuse = 2000;
    // Bytes the queue holds at most before Send refuses (plus the one chunk
    // that crossed it), and below which the receive thread reads again.
    static constexpr size_t kQueueByteLimit = 4 * 1024 * 1024;
    // A client connect gives up after this long (an absent LAN host would
    // otherwise block for the kernel's two minutes of SYN retries).
    static constexpr int kConnectTimeoutMs = 10000;

    TcpConnection();
    virtual ~TcpConnection();
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // 1. A new, unconnected connection of the same class, configured alike.
    virtual std::unique_ptr<TcpConnection> CreateNew() = 0;
    // 3. Bytes arrived (receive thread).
    virtual int OnRecvData(const uint8_t* bytes, int n) = 0;
    // 4. The peer has gone (receive thread, once); base: sets closed.
    virtual void OnDisconnect();
    // 5. The connection is established; base: sets connected.
    virtual void OnConnected();
    // 6. Queues a copy of n bytes; 0, or -1 when there is no live socket, the
    // queue holds more than kQueueRefuse chunks or kQueueByteLimit bytes, or
    // the copy cannot be allocated. A null source queues n zero bytes.
    virtual int Send(const uint8_t* bytes, uint32_t n);
    // 7. Shuts the socket down and drops what is queued.
    virtual void Close();
    // 8. One pass of the send thread.
    virtual int SendStep();

    // Client side: host is dotted IPv4 text (no name look-up). 0, or -1
    // (null host, port <= 0, a socket already, no socket, connect failed or
    // timed out).
    int Connect(const char* host, int port);
    // Server side: takes an accepted socket, starts the receive and send
    // threads, then OnConnected. 0, or -1 when this connection has a socket
    // already or a thread cannot be started; the socket is then closed (it
    // is taken in every case) and no thread is left running.
    int StartAccepted(int fd);
    // The peer's IPv4 address (network order) of an accepted socket; 0 otherwise.
    uint32_t PeerAddress() const { return m_nPeerAddress.load(); }

    // Drops the queued chunks; the chunk being sent goes too once neither
    // thread runs.
    void Release();
    // Close, then wait for both threads.
    void Join();

    bool IsClosed() const { return m_bClosed.load(); }
    bool IsConnected() const { return m_bConnected.load(); }
    // True while the socket may carry data (Send accepts).
    bool SocketLive() const { return m_bSocketLive.load(); }
    bool RecvThreadRunning() const { return m_bRecvRunning.load(); }
    bool SendThreadRunning() const { return m_bSendRunning.load(); }
    size_t QueueLength();
    size_t QueuedBytes();

protected:
    // The time (GetMonotonicMicros) by which the next byte must arrive, or 0
    // for none; asked before every read (receive thread). Base: 0.
    virtual int64_t RecvDeadlineMicros() { return 0; }
    // Waits until fewer than kQueueByteLimit bytes are queued or the socket
    // has died (receive thread, between answers). True when there is room.
    bool WaitForSendRoom();
    // Wakes whoever waits on the queue (the send thread, WaitForSendRoom),
    // e.g. after a condition of an overriding SendStep changed.
    void WakeQueueWaiters();
    // Waits on the queue's condition until `ready` holds, the socket died or
    // `timeoutMs` passed (-1: no limit). For an overriding SendStep whose own
    // state changes are announced with WakeQueueWaiters.
    template <class Ready> void WaitQueueEvent(Ready ready, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        auto done = [&] { return ready() || !m_bSocketLive.load(); };
        if (timeoutMs < 0)
            m_queueEvent.wait(lock, done);
        else
            m_queueEvent.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
    }

    // Writes all n bytes to the socket (send thread). 0, or -1 when the
    // socket failed; it is then shut down, so the receive loop ends and
    // OnDisconnect follows there.
    int SendAll(const uint8_t* data, size_t n);
    // The socket, for a send step that writes to it directly (sendfile):
    // valid on the send thread while it runs, -1 when there is none. A
    // failed write there is ended with Close().
    int SendSocket()
    {
        mavora::MutexLock lock(m_socketLock);
        return m_fd.Get();
    }

private:
    bool StartThreads();
    // Marks the socket dead and wakes every waiter on the queue.
    void MarkDead();
    void RecvLoop();
    void SendLoop();
    // Under m_socketLock: shuts the socket down once; closes it when no thread uses it.
    void ShutSocketLocked();
    void DropFdUserLocked();

    std::atomic<bool> m_bClosed{false};    // set by OnDisconnect
    std::atomic<bool> m_bConnected{false}; // set by OnConnected/Connect, cleared by Close
    std::atomic<bool> m_bSocketLive{false};
    std::atomic<bool> m_bRecvRunning{false}; // cleared by the receive thread at its end
    std::atomic<bool> m_bSendRunning{false}; // cleared by the send thread at its end

    std::atomic<uint32_t> m_nPeerAddress{0}; // set by StartAccepted

    mavora::Mutex m_socketLock; // guards the three fields below
    mavora::UniqueFd m_fd;      // the descriptor, closed exactly once
    int m_nFdUsers = 0;         // running threads that use m_fd
    bool m_bFdShut = false;     // shutdown() done; close when the last user ends

    std::mutex m_mutex;                           // guards m_sendQueue and m_nQueuedBytes
    std::condition_variable m_queueEvent;         // queue grew or shrank, or the socket died
    std::deque<std::unique_ptr<DataBuff>> m_sendQueue; // oldest first
    size_t m_nQueuedBytes = 0;                    // unsent bytes of m_sendQueue
    std::unique_ptr<DataBuff> m_pCurrent;         // send thread only (or nobody once it ended)

    std::thread m_recvThread; // started and joined by the owner
    std::thread m_sendThread;
};
