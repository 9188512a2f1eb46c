// TcpServer: a listening TCP socket with an accept thread that clones a
// prototype connection (CreateNew) for every accepted peer and keeps the
// live ones in a list. Closed connections are reaped (ReleaseUnUse) each
// time a new peer is accepted.
//
// No shortage takes the listener down: a peer beyond the connection caps
// (in all, and per remote address), a peer for which no descriptor, memory
// or thread can be had, is refused (its socket closed, a trace written) and
// the accept thread goes on with the next.
//
// Threads: Start, Stop and the destructor from the owner's thread;
// ReleaseUnUse runs on the accept thread; ConnectionCount from any thread.
#pragma once

#include "net/TcpConnection.h"
#include "platform/Mutex.h"
#include "platform/UniqueFd.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <thread>

class TcpServer {
public:
    // Results of Start.
    static constexpr int kStartOk = 0;
    static constexpr int kStartNoSocket = -1;   // the listening socket cannot be created
    static constexpr int kStartBindFailed = -2; // cannot bind (port in use) or listen
    // Pending connections the kernel keeps while the accept thread works;
    // large, so a burst of clients is not dropped and retried a second later.
    static constexpr int kListenBacklog = 1024;
    // Default caps on the live connections of one listener, in all and per
    // remote address.
    static constexpr size_t kMaxConnections = 512;
    static constexpr size_t kMaxConnectionsPerAddress = 32;

    // port 0 lets the system choose; Port() tells the bound one after Start.
    TcpServer(uint16_t port, std::unique_ptr<TcpConnection> prototype);
    virtual ~TcpServer();
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;

    // Non-zero accepts the peer on `socket`; the base accepts every peer.
    virtual int AcceptFilter(int socket);

    // Replaces the caps (before Start); 0 leaves a cap out.
    void SetConnectionLimits(size_t total, size_t perAddress);
    // Peers refused so far by a cap or a shortage.
    size_t RefusedCount() const { return m_nRefused.load(); }

    // Creates the listening socket (SO_REUSEADDR, all local addresses) and
    // starts the accept thread; a running listener is stopped first.
    int Start();
    // Takes the listening socket away (which ends the accept thread), waits
    // for the thread and closes the socket. Live connections stay.
    void Stop();
    bool IsRunning() const { return m_bAcceptRunning.load(); }
    // Reaps closed connections: each is closed, joined and destroyed.
    void ReleaseUnUse();

    uint16_t Port() const { return m_nPort.load(); }
    size_t ConnectionCount();
    // Listed connections whose peer has gone (waiting to be reaped).
    size_t ClosedConnectionCount();

private:
    void AcceptLoop();
    // Takes one accepted peer: caps, then a connection with its threads.
    void Admit(mavora::UniqueFd fd);
    // Accepts and closes one pending peer when descriptors ran out, using
    // the spare descriptor kept for that.
    void RefuseWithSpare();

    std::unique_ptr<TcpConnection> m_pPrototype; // immutable after construction
    mavora::Mutex m_mutex;                       // guards m_connections
    std::list<std::unique_ptr<TcpConnection>> m_connections;
    std::thread m_acceptThread;                  // started by Start, joined by Stop
    std::atomic<bool> m_bAcceptRunning{false};   // cleared by the accept thread at its end
    std::atomic<bool> m_bStopping{false};
    mavora::UniqueFd m_listenSocket;             // owner's thread; read by the accept thread while it runs
    mavora::UniqueFd m_spareFd;                  // accept thread: given up to refuse a peer when descriptors run out
    std::atomic<uint16_t> m_nPort;
    size_t m_nMaxConnections = kMaxConnections;  // set before Start
    size_t m_nMaxPerAddress = kMaxConnectionsPerAddress;
    std::atomic<size_t> m_nRefused{0};
};
