/*
 * Gives tests plain TCP and UDP endpoints on the loopback network, with every wait bounded by a
 * time-out. The TCP client gathers all it receives in one buffer, and its reading methods are thin
 * wrappers around a single Read loop that differ in how time is counted and where reading stops.
 * The UDP side builds up in layers: Pending takes one datagram without waiting, Collect gathers
 * them until a deadline, Ask sends first and then collects, and AskUntilAnswered repeats Ask.
 * Deadlines are kept in monotonic microseconds, so changes to the wall clock do not disturb them.
 */
#include "Loopback.h"

#include "platform/Clock.h"

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mavora::test {

namespace {

// address:port as a socket address ("127.0.0.1", "0.0.0.0", ...).
sockaddr_in Address(const std::string& address, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    return a;
}

// Milliseconds left until `deadline` (in monotonic microseconds).
int MsLeft(int64_t deadline)
{
    // The division drops fractions: with 999 microseconds left the result is 0, which callers
    // treat as expired.
    return static_cast<int>((deadline - GetMonotonicMicros()) / 1000);
}

int64_t DeadlineIn(int ms)
{
    // Widening before the multiplication matters, as an int would overflow from 2,147,484 ms on,
    // about 36 minutes.
    return GetMonotonicMicros() + int64_t(ms) * 1000;
}

} // namespace

// Binding to `from` with port 0 fixes the source address and leaves the port to the kernel, so a
// test can appear as different loopback clients. The caller owns the returned descriptor; -1 means
// failure.
int ConnectFrom(const std::string& from, uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in local = Address(from, 0);
    sockaddr_in remote = Address("127.0.0.1", port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool TcpPortOpen(uint16_t port)
{
    return UniqueFd(ConnectFrom("127.0.0.1", port)).Valid();
}

bool ClosedBy(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0)
        return false;
    char c;
    // Only an orderly close reads as 0. Waiting data gives 1 and a reset gives -1, so both count
    // as not closed; in the first case one byte is consumed.
    return recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

UniqueFd BindPort(int type, uint16_t port, const std::string& address)
{
    UniqueFd fd(socket(AF_INET, type | SOCK_CLOEXEC, 0));
    if (!fd)
        return fd;
    // For TCP, SO_REUSEADDR lets the bind succeed while old connections linger in TIME_WAIT. It is
    // left off for UDP because on Linux datagram sockets that all set it can share a port, and a
    // port in use could then look free.
    if (type == SOCK_STREAM) {
        int one = 1;
        setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    sockaddr_in a = Address(address, port);
    if (bind(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        fd.Reset();
    return fd;
}

bool CanBind(int type, uint16_t port, const std::string& address)
{
    return BindPort(type, port, address).Valid();
}

TcpClient::TcpClient(uint16_t port, const std::string& from)
    : m_fd(ConnectFrom(from, port))
{
}

bool TcpClient::Send(const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        // send() may take only part of the text, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error return instead of a SIGPIPE that would end the test
        // program.
        ssize_t w = send(m_fd.Get(), text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

TcpClient::ReadEnd TcpClient::Read(size_t total, int timeoutMs, Wait wait, Stop stop)
{
    const int64_t deadline = DeadlineIn(timeoutMs);
    char buf[65536];
    // total counts everything received since the connection was made, not just in this call. If
    // that much is already there, the socket is not touched.
    while (m_received.size() < total) {
        // kWhole counts down one deadline for the entire call; otherwise the full time-out starts
        // again with each arrival, so a steady sender can keep the call going far longer than
        // timeoutMs.
        int left = wait == Wait::kWhole ? MsLeft(deadline) : timeoutMs;
        pollfd p{m_fd.Get(), POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0)
            return ReadEnd::kTimedOut;
        // With 60 bytes held and a total of 100, kAtTotal asks for at most 40 and leaves the rest
        // in the socket for a later read. kAfterTotal takes whatever fits the buffer and may
        // overshoot.
        size_t room = stop == Stop::kAtTotal ? std::min(sizeof buf, total - m_received.size()) : sizeof buf;
        ssize_t n = recv(m_fd.Get(), buf, room, 0);
        // A receive error, such as a reset, is reported as closed too.
        if (n <= 0)
            return ReadEnd::kClosed;
        m_received.append(buf, static_cast<size_t>(n));
    }
    return ReadEnd::kEnough;
}

bool TcpClient::ReadUntil(size_t total, int timeoutMs)
{
    return Read(total, timeoutMs, Wait::kWhole, Stop::kAtTotal) == ReadEnd::kEnough;
}

bool TcpClient::ReadAtLeast(size_t total, int gapMs)
{
    return Read(total, gapMs, Wait::kEachArrival, Stop::kAfterTotal) == ReadEnd::kEnough;
}

bool TcpClient::ReadUntilClosed(int timeoutMs)
{
    // SIZE_MAX is a total that cannot be reached, so only a close or the time-out ends the read.
    return Read(SIZE_MAX, timeoutMs, Wait::kWhole, Stop::kAtTotal) == ReadEnd::kClosed;
}

bool TcpClient::WaitForClose(int timeoutMs)
{
    // The peer must have closed without sending anything; bytes from earlier reads on this client
    // also make this false.
    return Read(SIZE_MAX, timeoutMs, Wait::kWhole, Stop::kAtTotal) == ReadEnd::kClosed && m_received.empty();
}

bool TcpClient::QuietFor(int ms)
{
    pollfd p{m_fd.Get(), POLLIN, 0};
    // A close makes the socket readable as well, so it breaks the quiet just as data does.
    return poll(&p, 1, ms) == 0;
}

// gapMs limits each silence, not the whole exchange. With expected set to SIZE_MAX it reads until
// the peer closes or pauses that long. A failed connection gives an empty string.
std::string TcpExchange(uint16_t port, const std::string& request, size_t expected, int gapMs)
{
    TcpClient client(port);
    if (client.Connected()) {
        client.Send(request);
        client.ReadAtLeast(expected, gapMs);
    }
    return client.Received();
}

UdpPeer::UdpPeer(const std::string& address)
    : m_fd(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0))
{
    sockaddr_in a = Address(address, 0);
    m_bound = bind(m_fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    socklen_t len = sizeof a;
    // The socket was bound to port 0, so the port the kernel chose has to be read back.
    if (m_bound && getsockname(m_fd.Get(), reinterpret_cast<sockaddr*>(&a), &len) == 0)
        m_port = ntohs(a.sin_port);
}

bool UdpPeer::SendTo(uint16_t port, const std::string& bytes) const
{
    sockaddr_in to = Address("127.0.0.1", port);
    return sendto(m_fd.Get(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(bytes.size());
}

std::optional<std::string> UdpPeer::Pending() const
{
    char buf[2048];
    ssize_t n = recv(m_fd.Get(), buf, sizeof buf, 0);
    // An empty datagram gives an empty string, while nothing waiting gives nullopt; the
    // non-blocking socket is what makes the second case return at once.
    return n >= 0 ? std::optional<std::string>(std::string(buf, static_cast<size_t>(n))) : std::nullopt;
}

std::optional<std::string> UdpPeer::Next(int timeoutMs, const std::function<void()>& betweenLooks) const
{
    const int64_t deadline = DeadlineIn(timeoutMs);
    // The first look comes before the deadline check, so a time-out of 0 still picks up a waiting
    // datagram. The loop does not sleep; betweenLooks sets its pace.
    do {
        if (std::optional<std::string> got = Pending())
            return got;
        betweenLooks();
    } while (GetMonotonicMicros() < deadline);
    return std::nullopt;
}

std::vector<std::string> UdpPeer::Collect(int ms, size_t atMost) const
{
    std::vector<std::string> got;
    const int64_t deadline = DeadlineIn(ms);
    // Reaching atMost ends the wait early; otherwise the call lasts the full ms, even after
    // replies have come.
    while (got.size() < atMost) {
        int left = MsLeft(deadline);
        pollfd p{m_fd.Get(), POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0)
            break;
        // Empty datagrams are passed over.
        if (std::optional<std::string> one = Pending(); one && !one->empty())
            got.push_back(std::move(*one));
    }
    return got;
}

std::vector<std::string> UdpPeer::Ask(uint16_t port, const std::string& text, int ms, size_t atMost) const
{
    SendTo(port, text);
    return Collect(ms, atMost);
}

std::optional<std::string> UdpPeer::AskUntilAnswered(uint16_t port, const std::string& text, int tries,
                                                     int ms) const
{
    for (int i = 0; i < tries; ++i) {
        // Asking for one reply returns as soon as it arrives, so only unanswered tries cost the
        // full ms: 100 tries of 200 ms give up after about 20 seconds.
        std::vector<std::string> got = Ask(port, text, ms, 1);
        if (!got.empty())
            return got.front();
    }
    return std::nullopt;
}

} // namespace mavora::test
