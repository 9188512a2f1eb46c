/*
 * Looks up IPv4 addresses and wraps UDP and TCP sockets so that waits for data, for a connection
 * and for room to send over TCP end at a Deadline. A Deadline is a fixed point in time, so an
 * interrupted or repeated wait uses up what is left instead of starting anew. The TCP socket is
 * non-blocking and turns to WaitReady after a call that would block, while the UDP socket waits
 * first and then reads.
 */
#include "device/DeviceNet.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mavora::device {

namespace {

std::string SystemError(int code)
{
    return std::strerror(code);
}

// Waits until `fd` is ready for `events`; false when the deadline passed.
bool WaitReady(int fd, short events, const Deadline& deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        // The time left is worked out again on each pass: interrupted by a signal after 300 of
        // 1000 ms, the next poll gets 700. A positive result may also mean an error or hang-up,
        // which the caller's next socket call then reports.
        int rc = poll(&p, 1, deadline.RemainingMs());
        if (rc > 0)
            return true;
        if (rc == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}

} // namespace

Deadline Deadline::In(double seconds)
{
    Deadline d;
    if (seconds < 0)
        seconds = 0;
    d.m_at = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    return d;
}

int Deadline::RemainingMs() const
{
    // The cast drops fractions, so with 0.6 ms left this gives 0 while Passed() is still false.
    // Stopping at 0 matters because poll takes a negative time-out as endless, and the upper cap
    // keeps the value within int.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_at - Clock::now()).count();
    if (left <= 0)
        return 0;
    return left > 86400000 ? 86400000 : static_cast<int>(left);
}

sockaddr_in ResolveHost(const std::string& host, uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (host.empty())
        throw DeviceError(kExitUnknownHost, "no host given");
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1)
        return address;
    addrinfo hints{};
    hints.ai_family = AF_INET; // the control messages carry IPv4 addresses only
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || !found)
        throw DeviceError(kExitUnknownHost, "host unknown: " + host + " (" + gai_strerror(rc) + ")");
    // The first result is used, and only its address is copied: the lookup was made without a
    // service, so the port set above has to stay.
    address.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return address;
}

std::string DottedAddress(const sockaddr_in& address)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return text;
}

std::string EndpointText(const sockaddr_in& address)
{
    return DottedAddress(address) + ":" + std::to_string(ntohs(address.sin_port));
}

std::vector<in_addr> BroadcastAddresses()
{
    std::vector<in_addr> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // ifa_addr is null for an interface without an address, so it is tested before its family
        // is read. The broadcast pointer has meaning only with IFF_BROADCAST set, as
        // point-to-point links use the same slot for the peer.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP) ||
            !(i->ifa_flags & IFF_BROADCAST) || !i->ifa_broadaddr)
            continue;
        in_addr a = reinterpret_cast<const sockaddr_in*>(i->ifa_broadaddr)->sin_addr;
        bool seen = false;
        for (const in_addr& b : out)
            seen = seen || b.s_addr == a.s_addr;
        if (!seen)
            out.push_back(a);
    }
    freeifaddrs(list);
    return out;
}

UdpClient::UdpClient()
{
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        throw DeviceError(kExitNoAnswer, "cannot make a UDP socket: " + SystemError(errno));
    // A catalogue comes as one datagram per file, sent back to back: room for
    // a long one while we read.
    int size = 4 << 20;
    setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

UdpClient::~UdpClient()
{
    if (m_fd >= 0)
        close(m_fd);
}

// Call this before sending to a broadcast address. Without SO_BROADCAST such a send fails with
// EACCES, which Send passes over in silence on an unconnected socket.
void UdpClient::EnableBroadcast()
{
    int on = 1;
    setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
}

void UdpClient::Connect(const sockaddr_in& peer)
{
    if (connect(m_fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0)
        throw DeviceError(kExitNoAnswer, "cannot reach " + EndpointText(peer) + ": " + SystemError(errno));
    m_bConnected = true;
    m_peer = peer;
}

// On a connected socket `to` serves the error texts only; the datagram goes to the peer given to
// Connect.
void UdpClient::Send(const std::string& bytes, const sockaddr_in& to)
{
    ssize_t n;
    do {
        n = m_bConnected ? send(m_fd, bytes.data(), bytes.size(), 0)
                         : sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && errno == ECONNREFUSED)
        throw DeviceError(kExitNoAnswer, "nothing listens on UDP " + EndpointText(to));
    if (n < 0 && !m_bConnected && (errno == EACCES || errno == ENETUNREACH || errno == EHOSTUNREACH))
        return; // one target of many out of reach: the others still count
    if (n < 0)
        throw DeviceError(kExitNoAnswer, "cannot send to " + EndpointText(to) + ": " + SystemError(errno));
}

bool UdpClient::Receive(std::string& bytes, sockaddr_in& from, const Deadline& deadline)
{
    for (;;) {
        if (!WaitReady(m_fd, POLLIN, deadline))
            return false;
        char buffer[65536];
        socklen_t length = sizeof from;
        // poll can report a datagram that the kernel then drops, for instance for a bad checksum.
        // Without MSG_DONTWAIT this read could block past the deadline; with it the loop waits
        // again.
        ssize_t n = recvfrom(m_fd, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length);
        // Zero is a valid empty datagram, not an end of stream.
        if (n >= 0) {
            bytes.assign(buffer, static_cast<size_t>(n));
            return true;
        }
        if (errno == ECONNREFUSED)
            throw DeviceError(kExitNoAnswer, "nothing listens on UDP " + EndpointText(m_peer) + " (port unreachable)");
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            throw DeviceError(kExitNoAnswer, "receive failed: " + SystemError(errno));
    }
}

TcpClient::TcpClient(const sockaddr_in& server, const std::string& what, const Deadline& deadline)
    : m_strName(what + " at " + EndpointText(server))
{
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd < 0)
        throw DeviceError(kExitNoAnswer, "cannot make a TCP socket: " + SystemError(errno));
    int rc = connect(m_fd, reinterpret_cast<const sockaddr*>(&server), sizeof server);
    if (rc != 0 && errno != EINPROGRESS) {
        // close may change errno, so the reason is kept first. The destructor does not run when
        // the constructor throws, so the descriptor is closed here.
        int code = errno;
        close(m_fd);
        m_fd = -1;
        throw DeviceError(kExitNoAnswer, "cannot connect to " + m_strName + ": " + SystemError(code));
    }
    if (rc != 0) {
        // Stays ETIMEDOUT when the wait fails. A socket also turns writable when the attempt to
        // connect failed, so SO_ERROR decides: 0 means connected, anything else is the reason.
        int code = ETIMEDOUT;
        if (WaitReady(m_fd, POLLOUT, deadline)) {
            socklen_t length = sizeof code;
            if (getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &code, &length) != 0)
                code = errno;
        }
        if (code != 0) {
            close(m_fd);
            m_fd = -1;
            throw DeviceError(kExitNoAnswer, "cannot connect to " + m_strName + ": " +
                                                 (code == ETIMEDOUT ? std::string("no answer in time") : SystemError(code)));
        }
    }
}

TcpClient::~TcpClient()
{
    if (m_fd >= 0)
        close(m_fd);
}

void TcpClient::SendAll(const void* bytes, size_t n, const Deadline& deadline)
{
    const char* p = static_cast<const char*>(bytes);
    while (n > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
        // SIGPIPE that would end the process. The kernel may take only a part: of 10 bytes with 6
        // taken, p moves on by 6 and 4 remain.
        ssize_t sent = send(m_fd, p, n, MSG_NOSIGNAL);
        if (sent > 0) {
            p += sent;
            n -= static_cast<size_t>(sent);
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (!WaitReady(m_fd, POLLOUT, deadline))
                throw DeviceError(kExitNoAnswer, m_strName + " takes no more data (time-out)");
            continue;
        }
        throw DeviceError(kExitNoAnswer, "connection to " + m_strName + " lost: " + SystemError(errno));
    }
}

long TcpClient::Receive(void* buffer, size_t capacity, const Deadline& deadline)
{
    for (;;) {
        // Reading comes before waiting, so data already queued is returned even after the
        // deadline. `capacity` must be above 0, or the 0 returned would look like a closed
        // connection.
        ssize_t n = recv(m_fd, buffer, capacity, 0);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            throw DeviceError(kExitNoAnswer, "connection to " + m_strName + " lost: " + SystemError(errno));
        if (!WaitReady(m_fd, POLLIN, deadline))
            return -1;
    }
}

} // namespace mavora::device
