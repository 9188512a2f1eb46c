#include "net/TcpServer.h"

#include "platform/Clock.h"
#include "platform/LiveCounters.h"
#include "platform/Trace.h"

#include <cerrno>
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
    Stop();
    std::list<std::unique_ptr<TcpConnection>> remaining;
    {
        mavora::MutexLock lock(m_mutex);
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

int TcpServer::Start()
{
    if (IsRunning() || m_nListenSocket >= 0)
        Stop();
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return kStartNoSocket;
    // A restarted service binds at once even while old connections linger.
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(m_nPort.load());
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, kListenBacklog) != 0) {
        close(fd);
        return kStartBindFailed;
    }
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) == 0)
        m_nPort = ntohs(bound.sin_port);
    m_nListenSocket = fd;
    m_bStopping = false;
    m_bAcceptRunning = true;
    m_acceptThread = std::thread([this] { AcceptLoop(); });
    return kStartOk;
}

void TcpServer::Stop()
{
    m_bStopping = true;
    if (m_nListenSocket >= 0)
        shutdown(m_nListenSocket, SHUT_RDWR); // wakes the blocked accept
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    if (m_nListenSocket >= 0) {
        close(m_nListenSocket);
        m_nListenSocket = -1;
    }
}

void TcpServer::AcceptLoop()
{
    for (;;) {
        int fd = accept4(m_nListenSocket, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (m_bStopping)
                break;
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                mavora::SleepMs(kAcceptRetryMs);
                continue;
            }
            break; // the listening socket is gone
        }
        if (m_bStopping) {
            close(fd);
            break;
        }
        if (AcceptFilter(fd) == 0 || !m_pPrototype) {
            close(fd);
            continue;
        }
        std::unique_ptr<TcpConnection> conn = m_pPrototype->CreateNew();
        ReleaseUnUse();
        if (!conn || conn->StartAccepted(fd) != 0) {
            close(fd);
            continue;
        }
        mavora::MutexLock lock(m_mutex);
        m_connections.push_back(std::move(conn));
    }
    m_bAcceptRunning = false;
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
        conn->Release();
        conn->Close();
        conn->Join();
    }
}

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
