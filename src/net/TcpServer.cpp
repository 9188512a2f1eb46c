/*
 * Turns each peer accepted on a listening socket into a running clone of the prototype connection
 * and keeps it in a mutex-guarded list. The owner's thread opens and closes the listener, while
 * one accept thread takes peers, applies the filter and caps, and adds to the list. Closed
 * connections leave the list only when the next peer is admitted or ReleaseUnUse is called.
 * Stopping ends the accept thread but leaves the listed connections alone; the destructor joins
 * those.
 */
#include "net/TcpServer.h"

#include "platform/Clock.h"
#include "platform/LiveCounters.h"
#include "platform/Trace.h"

#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <system_error>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// After a shortage of descriptors or memory the accept thread waits this
// long before trying again, instead of spinning.
constexpr int kAcceptRetryMs = 10;

} // namespace

TcpServer::TcpServer(uint16_t port, std::unique_ptr<TcpConnection> prototype)
    : m_pPrototype(std::move(prototype)), m_nPort(port)
{
}

TcpServer::~TcpServer()
{
    // The accept thread must end first, so that nothing can be added to the list after it is
    // emptied below.
    Stop();
    std::list<std::unique_ptr<TcpConnection>> remaining;
    {
        mavora::MutexLock lock(m_mutex);
        // Swapped out under the lock so that the joins, which may wait for threads, run without
        // holding m_mutex.
        remaining.swap(m_connections);
    }
    for (auto& conn : remaining)
        conn->Join();
    remaining.clear();
    m_pPrototype.reset();
}

int TcpServer::AcceptFilter(int)
{
    return -1;
}

void TcpServer::SetConnectionLimits(size_t total, size_t perAddress)
{
    m_nMaxConnections = total;
    m_nMaxPerAddress = perAddress;
}

int TcpServer::Start()
{
    // The accept loop can end by itself and leave IsRunning false with the socket still held and
    // the thread unjoined; assigning a new std::thread over a joinable one would terminate the
    // process.
    if (IsRunning() || m_listenSocket)
        Stop();
    mavora::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return kStartNoSocket;
    // A restarted service binds at once even while old connections linger.
    int one = 1;
    setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(m_nPort.load());
    if (bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd.Get(), kListenBacklog) != 0)
        return kStartBindFailed;
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    // With port 0 the system's choice is stored back, so a later Start asks for that same port
    // again.
    if (getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&bound), &len) == 0)
        m_nPort = ntohs(bound.sin_port);
    m_listenSocket = std::move(fd);
    m_spareFd.Reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
    // Both flags are set before the thread exists: a leftover true from Stop would end the loop at
    // its first accept, and the thread itself clears m_bAcceptRunning.
    m_bStopping = false;
    m_bAcceptRunning = true;
    try {
        m_acceptThread = std::thread([this] { AcceptLoop(); });
    } catch (const std::system_error&) {
        m_bAcceptRunning = false;
        m_listenSocket.Reset();
        return kStartNoSocket;
    }
    return kStartOk;
}

void TcpServer::Stop()
{
    // Set before the shutdown so the woken accept thread sees it. The descriptor is closed only
    // after the join, since its number could otherwise be reused while accept4 still uses it.
    m_bStopping = true;
    if (m_listenSocket)
        shutdown(m_listenSocket.Get(), SHUT_RDWR); // wakes the blocked accept
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    m_listenSocket.Reset();
    m_spareFd.Reset();
}

void TcpServer::AcceptLoop()
{
    for (;;) {
        mavora::UniqueFd fd(accept4(m_listenSocket.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!fd) {
            if (m_bStopping)
                break;
            // These errors concern one call or one peer; the listening socket stays usable.
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
                continue;
            // The pending peer stays in the backlog, so a plain retry would fail again at once.
            if (errno == EMFILE || errno == ENFILE) {
                RefuseWithSpare();
                continue;
            }
            if (errno == ENOBUFS || errno == ENOMEM) {
                mavora::SleepMs(kAcceptRetryMs);
                continue;
            }
            break; // the listening socket is gone
        }
        if (m_bStopping)
            break;
        if (AcceptFilter(fd.Get()) == 0 || !m_pPrototype)
            continue;
        // An exception leaving the thread function would terminate the process.
        try {
            Admit(std::move(fd));
        } catch (const std::exception& e) {
            // Memory ran out somewhere on the way: this peer is lost, the
            // listener is not.
            ++m_nRefused;
            MAVORA_TRACE("accept: %s, connection refused\r\n", e.what());
        }
    }
    m_bAcceptRunning = false;
}

void TcpServer::Admit(mavora::UniqueFd fd)
{
    ReleaseUnUse();
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    uint32_t address = getpeername(fd.Get(), reinterpret_cast<sockaddr*>(&peer), &len) == 0 ? peer.sin_addr.s_addr : 0;
    size_t total = 0;
    size_t fromAddress = 0;
    {
        mavora::MutexLock lock(m_mutex);
        for (const auto& conn : m_connections) {
            if (!conn || conn->IsClosed())
                continue;
            ++total;
            fromAddress += conn->PeerAddress() == address ? 1 : 0;
        }
    }
    // With a per-address cap of 32, a peer that finds 31 live connections is admitted and one that
    // finds 32 is refused. The lock may be dropped before the insertion because only the accept
    // thread adds to the list.
    if ((m_nMaxConnections > 0 && total >= m_nMaxConnections) ||
        (m_nMaxPerAddress > 0 && fromAddress >= m_nMaxPerAddress)) {
        ++m_nRefused;
        MAVORA_TRACE("accept: %zu connections (%zu from this address), connection refused\r\n", total, fromAddress);
        return;
    }
    std::unique_ptr<TcpConnection> conn = m_pPrototype->CreateNew();
    // If CreateNew gives null, Release is not reached and fd closes the socket on return.
    if (!conn || conn->StartAccepted(fd.Release()) != 0) {
        ++m_nRefused; // StartAccepted took the socket and closed it; its trace tells why
        return;
    }
    mavora::MutexLock lock(m_mutex);
    m_connections.push_back(std::move(conn));
}

void TcpServer::RefuseWithSpare()
{
    ++m_nRefused;
    if (!m_spareFd) {
        // No spare to give up either: let the peers wait in the backlog.
        mavora::SleepMs(kAcceptRetryMs);
        m_spareFd.Reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
        return;
    }
    // Closing the spare frees one slot for accept4; the refused socket is closed before the spare
    // is reopened, so the slot comes back.
    m_spareFd.Reset();
    mavora::UniqueFd refused(accept4(m_listenSocket.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    MAVORA_TRACE("accept: out of descriptors, connection refused\r\n");
    refused.Reset();
    m_spareFd.Reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
}

void TcpServer::ReleaseUnUse()
{
    MAVORA_TRACE("ReleaseUnUse psocket PackageData%d DataBuff:%d VideoDemuxer:%d", mavora::g_nLivePackageData.load(),
                 mavora::g_nLiveDataBuff.load(), mavora::g_nLiveVideoDemuxer.load());
    std::list<std::unique_ptr<TcpConnection>> reaped;
    {
        mavora::MutexLock lock(m_mutex);
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            if (*it && (*it)->IsClosed()) {
                reaped.push_back(std::move(*it));
                it = m_connections.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Destroyed outside the list's lock: joining takes the connection's own locks.
    for (auto& conn : reaped) {
        // The receive thread sets the closed state, so the send thread may still be running here;
        // Join waits for both before the object is destroyed.
        conn->Release();
        conn->Close();
        conn->Join();
    }
}

// Includes closed connections not yet reaped: with five listed and two of them closed, this gives
// 5.
size_t TcpServer::ConnectionCount()
{
    mavora::MutexLock lock(m_mutex);
    return m_connections.size();
}

size_t TcpServer::ClosedConnectionCount()
{
    mavora::MutexLock lock(m_mutex);
    size_t closed = 0;
    for (const auto& conn : m_connections)
        closed += conn && conn->IsClosed() ? 1 : 0;
    return closed;
}
