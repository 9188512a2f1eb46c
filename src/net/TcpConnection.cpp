/*
 * Runs one TCP socket with two threads: RecvLoop reads and passes bytes to OnRecvData, while
 * SendLoop drains the queue that Send fills. m_mutex guards the queue and its byte count,
 * m_socketLock the descriptor and the count of its users. To end, m_bSocketLive goes false,
 * waiters are woken and the socket is shut down; the descriptor is closed only once no thread is
 * counted as using it. A derived class whose members the receive thread uses must call Join in its
 * own destructor.
 */
#include "net/TcpConnection.h"

#include "platform/Clock.h"
#include "platform/Trace.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <new>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace {

// One receive call reads at most this much; large media packages arrive in
// few calls while a 17-byte request is still handed on at once.
constexpr size_t kRecvChunk = 16384;

void SetNoDelay(int fd)
{
    // Requests are small and answered one by one: do not hold them back.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Connects fd with a time-out; 0 or -1.
int ConnectWithTimeout(int fd, const sockaddr_in& addr, int timeoutMs)
{
    // Non-blocking mode serves only the timed connect. The saved flags are restored on success
    // because both loops rely on blocking calls; after a failure Connect discards the descriptor.
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return -1;
    int rc = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    // An interrupted connect carries on in the kernel, so it is awaited like one in progress.
    if (rc < 0 && (errno == EINPROGRESS || errno == EINTR)) {
        int64_t deadline = mavora::GetMonotonicMicros() + int64_t(timeoutMs) * 1000;
        for (;;) {
            // Computed anew on each turn, so interrupted polls do not stretch the total wait. Less
            // than 1 ms left rounds down to 0 and counts as a time-out.
            int left = static_cast<int>((deadline - mavora::GetMonotonicMicros()) / 1000);
            if (left <= 0) {
                errno = ETIMEDOUT;
                return -1;
            }
            pollfd p{fd, POLLOUT, 0};
            int r = poll(&p, 1, left);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return -1;
            break;
        }
        // A writable socket only shows that the attempt is over; SO_ERROR tells whether it
        // succeeded.
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0 || err != 0)
            return -1;
        rc = 0;
    }
    if (rc < 0)
        return -1;
    return fcntl(fd, F_SETFL, flags) < 0 ? -1 : 0;
}

} // namespace

TcpConnection::TcpConnection() = default;

TcpConnection::~TcpConnection()
{
    Close();
    // The chunk in progress belongs to the send thread, so the threads are joined before it is
    // freed below.
    Join();
    Release();
    m_pCurrent.reset();
    mavora::MutexLock lock(m_socketLock);
    if (m_nFdUsers == 0)
        m_fd.Reset();
}

void TcpConnection::OnDisconnect()
{
    m_bClosed = true;
}

void TcpConnection::OnConnected()
{
    m_bConnected = true;
}

int TcpConnection::Connect(const char* host, int port)
{
    if (!host || port <= 0 || port > 65535)
        return -1;
    {
        mavora::MutexLock lock(m_socketLock);
        if (m_fd.Valid())
            return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host, &addr.sin_addr) != 1) {
        MAVORA_TRACE("connect failt!");
        return -1;
    }
    // Held in a local until the connect succeeds, so each failure return closes it.
    mavora::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return -1;
    if (ConnectWithTimeout(fd.Get(), addr, kConnectTimeoutMs) != 0) {
        MAVORA_TRACE("connect failt!");
        return -1;
    }
    SetNoDelay(fd.Get());
    MAVORA_TRACE("connect ok!");
    {
        mavora::MutexLock lock(m_socketLock);
        m_fd = std::move(fd);
        m_bFdShut = false;
    }
    // Must be true before the threads start, since both loops end when they find it false.
    m_bSocketLive = true;
    m_bConnected = true;
    OnConnected();
    if (!StartThreads()) {
        Close();
        return -1;
    }
    return 0;
}

int TcpConnection::StartAccepted(int fd)
{
    // Ownership is taken at once: even when the call is refused the descriptor is closed here, and
    // the caller must not close it again.
    mavora::UniqueFd taken(fd);
    if (!taken)
        return -1;
    {
        mavora::MutexLock lock(m_socketLock);
        if (m_fd.Valid())
            return -1;
        m_fd = std::move(taken);
        m_bFdShut = false;
    }
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 && peer.sin_family == AF_INET)
        m_nPeerAddress = peer.sin_addr.s_addr;
    SetNoDelay(fd);
    m_bSocketLive = true;
    m_bConnected = true;
    if (!StartThreads()) {
        Close();
        return -1;
    }
    // Unlike in Connect, the threads already run at this point, so OnRecvData may be called before
    // OnConnected.
    OnConnected();
    return 0;
}

bool TcpConnection::StartThreads()
{
    {
        mavora::MutexLock lock(m_socketLock);
        // Both uses are counted before either thread exists. Otherwise a receive thread that ends
        // at once could close the descriptor before the send thread has taken it up.
        m_nFdUsers = 2;
    }
    m_bRecvRunning = true;
    m_bSendRunning = true;
    try {
        m_recvThread = std::thread([this] { RecvLoop(); });
    } catch (const std::system_error& e) {
        // No thread to be had (a process or address-space limit): this one
        // connection is given up, nothing else is touched.
        MAVORA_TRACE("%p: no receive thread (%s), connection refused\r\n", static_cast<void*>(this), e.what());
        m_bRecvRunning = false;
        m_bSendRunning = false;
        mavora::MutexLock lock(m_socketLock);
        // No thread took up its use, so the Close that both callers make next can close the
        // descriptor immediately.
        m_nFdUsers = 0;
        return false;
    }
    try {
        m_sendThread = std::thread([this] { SendLoop(); });
    } catch (const std::system_error& e) {
        MAVORA_TRACE("%p: no send thread (%s), connection refused\r\n", static_cast<void*>(this), e.what());
        m_bSendRunning = false;
        MarkDead();
        mavora::MutexLock lock(m_socketLock);
        DropFdUserLocked(); // the send thread's use, never taken up
        ShutSocketLocked(); // ends the receive thread, which closes the socket
        return false;
    }
    return true;
}

void TcpConnection::RecvLoop()
{
    int fd;
    {
        mavora::MutexLock lock(m_socketLock);
        fd = m_fd.Get(); // stays open until this thread drops its use
    }
    // A failed allocation gives null, which skips the loop and takes the normal path of a
    // disconnect.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kRecvChunk]);
    while (buffer) {
        // Nothing more is read while the answers already asked for wait:
        // the peer's requests stay in the kernel and TCP holds it back.
        if (!WaitForSendRoom())
            break;
        int64_t deadline = RecvDeadlineMicros();
        if (deadline > 0) {
            // Adding 999 rounds up to whole milliseconds: with 1 microsecond left the poll waits 1
            // ms instead of being taken as expired.
            int64_t leftMs = (deadline - mavora::GetMonotonicMicros() + 999) / 1000;
            pollfd p{fd, POLLIN, 0};
            int r = leftMs > 0 ? poll(&p, 1, static_cast<int>(std::min<int64_t>(leftMs, 1 << 30))) : 0;
            if (r < 0 && errno == EINTR)
                continue;
            if (r == 0) {
                if (RecvDeadlineMicros() != deadline)
                    continue; // the deadline moved meanwhile
                MAVORA_TRACE("%p: nothing received in time, closing\r\n", static_cast<void*>(this));
                break;
            }
        }
        ssize_t r = recv(fd, buffer.get(), kRecvChunk, 0);
        if (r < 0 && errno == EINTR)
            continue;
        // Zero means the peer has ended its side, a negative value an error; both end the
        // connection.
        if (r <= 0)
            break;
        OnRecvData(buffer.get(), static_cast<int>(r));
    }
    buffer.reset();
    // Every way out of the loop leads here, so a send failure or a local Close is reported by the
    // same call, on this thread.
    OnDisconnect();
    MarkDead();
    {
        mavora::MutexLock lock(m_socketLock);
        ShutSocketLocked(); // ends the send thread's next pass
        DropFdUserLocked();
    }
    m_bRecvRunning = false;
    MAVORA_TRACE("_RecvThread End\r\n");
}

void TcpConnection::SendLoop()
{
    // A step returns 0 to go on, even if it had nothing to send, and -1 to end the thread.
    while (SendStep() >= 0) {
    }
    MAVORA_TRACE("SendThread End\r\n");
    {
        mavora::MutexLock lock(m_socketLock);
        DropFdUserLocked();
    }
    m_bSendRunning = false;
    // Comes after the flag is cleared, so that Release may also free the current chunk if the
    // receive thread has ended too.
    Release();
}

void TcpConnection::MarkDead()
{
    m_bSocketLive = false;
    WakeQueueWaiters();
}

void TcpConnection::WakeQueueWaiters()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex); // a waiter between its check and its wait sees the change
    }
    m_queueEvent.notify_all();
}

void TcpConnection::ShutSocketLocked()
{
    if (m_fd.Valid() && !m_bFdShut) {
        // Shutting down wakes a thread blocked in recv or send but keeps the descriptor number
        // taken. Closing it now could let the system give that number to another file while the
        // thread still uses it.
        shutdown(m_fd.Get(), SHUT_RDWR);
        m_bFdShut = true;
    }
    if (m_nFdUsers == 0)
        m_fd.Reset();
}

void TcpConnection::DropFdUserLocked()
{
    if (m_nFdUsers > 0)
        --m_nFdUsers;
    // Whichever thread drops the last use closes the socket, provided it has been shut down.
    if (m_nFdUsers == 0 && m_bFdShut)
        m_fd.Reset();
}

int TcpConnection::Send(const uint8_t* bytes, uint32_t n)
{
    if (!m_bSocketLive)
        return -1;
    // Slows a fast producer before refusing it. The sleeps hold no lock, so the send thread can
    // drain the queue meanwhile, but the refusal still goes by the length read here.
    size_t queued = QueueLength();
    if (queued > kQueueSlowDown)
        mavora::SleepMs(1);
    if (queued > kQueueSlowDownMore)
        mavora::SleepMs(50);
    if (queued > kQueueRefuse)
        return -1;
    std::unique_ptr<DataBuff> chunk;
    try {
        chunk = std::make_unique<DataBuff>(bytes, n);
    } catch (const std::bad_alloc&) {
        MAVORA_TRACE("%p: no memory for a chunk of %u bytes, dropped\r\n", static_cast<void*>(this), n);
        return -1;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Looks at the bytes queued before this chunk, so an accepted chunk may carry the total
        // past the limit.
        if (m_nQueuedBytes >= kQueueByteLimit)
            return -1;
        m_sendQueue.push_back(std::move(chunk));
        m_nQueuedBytes += n;
    }
    // Send and receive threads wait on the same event for different conditions, so waking just one
    // could wake the wrong one.
    m_queueEvent.notify_all();
    return 0;
}

size_t TcpConnection::QueueLength()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sendQueue.size();
}

size_t TcpConnection::QueuedBytes()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nQueuedBytes;
}

bool TcpConnection::WaitForSendRoom()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // A dead socket also ends the wait; without that a receive thread held back by a full queue
    // could not finish.
    m_queueEvent.wait(lock, [this] { return m_nQueuedBytes < kQueueByteLimit || !m_bSocketLive.load(); });
    return m_bSocketLive.load();
}

int TcpConnection::SendStep()
{
    if (m_pCurrent && m_pCurrent->Finished())
        m_pCurrent.reset();
    if (!m_pCurrent) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Idle: sleep until a chunk is queued or the socket dies.
        m_queueEvent.wait(lock, [this] { return !m_sendQueue.empty() || !m_bSocketLive.load(); });
        if (!m_sendQueue.empty()) {
            m_pCurrent = std::move(m_sendQueue.front());
            m_sendQueue.pop_front();
            // The bytes stop counting when the chunk leaves the queue, not when it has been sent.
            m_nQueuedBytes -= std::min<size_t>(m_nQueuedBytes, m_pCurrent->m_nLength);
            lock.unlock();
            m_queueEvent.notify_all(); // room for a waiting receive thread
        }
    }
    const uint8_t* pass = nullptr;
    uint32_t length = 0;
    if (m_pCurrent) {
        pass = m_pCurrent->Unsent();
        length = m_pCurrent->UnsentLength();
        // A chunk longer than one pass takes several steps, with the live flag tested in each, so
        // Close takes effect between passes.
        if (length > kSendPassBytes)
            length = kSendPassBytes;
        // Can be counted in advance because SendAll either sends the whole pass or ends the
        // connection.
        m_pCurrent->m_nSent += length;
    }
    if (!m_bSocketLive)
        return -1;
    if (length == 0)
        return 0;
    return SendAll(pass, length);
}

int TcpConnection::SendAll(const uint8_t* data, size_t n)
{
    int fd;
    {
        mavora::MutexLock lock(m_socketLock);
        fd = m_fd.Get(); // the send thread holds a use of it
    }
    while (n > 0) {
        // MSG_NOSIGNAL turns a vanished peer into an error return; otherwise SIGPIPE would by
        // default end the process.
        ssize_t w = fd >= 0 ? send(fd, data, n, MSG_NOSIGNAL) : -1;
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            MarkDead();
            mavora::MutexLock lock(m_socketLock);
            ShutSocketLocked(); // the receive loop ends and reports the disconnect
            return -1;
        }
        // The kernel may accept only part of the data, so the rest goes into the next call.
        data += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

void TcpConnection::Release()
{
    MAVORA_TRACE("release \r\n");
    // Both locals outlive the lock's scope, so the chunks are freed without holding up other users
    // of the queue.
    std::deque<std::unique_ptr<DataBuff>> dropped;
    std::unique_ptr<DataBuff> current;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        dropped.swap(m_sendQueue);
        m_nQueuedBytes = 0;
        // The chunk being sent belongs to the send thread while it runs.
        if (!m_bRecvRunning && !m_bSendRunning)
            current = std::move(m_pCurrent);
    }
    m_queueEvent.notify_all();
}

// Does not wait for the threads, so their own callbacks may call it. A repeated call finds the
// socket already shut down and does not shut it again.
void TcpConnection::Close()
{
    m_bConnected = false;
    MarkDead();
    {
        mavora::MutexLock lock(m_socketLock);
        ShutSocketLocked();
    }
    Release();
}

void TcpConnection::Join()
{
    Close();
    // A thread cannot join itself: when one of the two loops is the caller, only the other is
    // awaited.
    auto self = std::this_thread::get_id();
    if (m_recvThread.joinable() && m_recvThread.get_id() != self)
        m_recvThread.join();
    if (m_sendThread.joinable() && m_sendThread.get_id() != self)
        m_sendThread.join();
}
