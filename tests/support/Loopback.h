// Plain sockets on the loopback interface for the tests: the devices,
// clients and port holders that stand beside the code under test. Nothing
// here leaves 127.0.0.0/8.
#pragma once

#include "platform/UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mavora::test {

// How long a reply may take before a test gives up: long enough for a loaded machine.
constexpr int kReplyWaitMs = 20000;

// A blocking TCP socket from the loopback address `from` to 127.0.0.1:port; -1 when it cannot connect (the caller closes it).
int ConnectFrom(const std::string& from, uint16_t port);

// True when something accepts TCP connections on 127.0.0.1:port.
bool TcpPortOpen(uint16_t port);

// True when the peer ended the connection on `fd` within `ms` (reads one byte if data came instead).
bool ClosedBy(int fd, int ms);

// A socket of `type` (SOCK_STREAM or SOCK_DGRAM) bound to address:port; stream sockets take
// SO_REUSEADDR, as a restarted server does. Not valid when the bind fails.
UniqueFd BindPort(int type, uint16_t port, const std::string& address = "127.0.0.1");

// True when a socket of `type` can be bound to address:port right now.
bool CanBind(int type, uint16_t port, const std::string& address = "127.0.0.1");

// A TCP client of 127.0.0.1:port that keeps what it has read.
class TcpClient {
public:
    // Connects from the loopback address `from`; see Connected().
    explicit TcpClient(uint16_t port, const std::string& from = "127.0.0.1");

    // True when the connection was made.
    bool Connected() const { return m_fd.Valid(); }

    // Sends all of `text`; false when the server has closed.
    bool Send(const std::string& text);
    // Reads until exactly `total` bytes have come in all (nothing beyond is taken from the
    // socket); false on end of stream or when `timeoutMs` pass.
    bool ReadUntil(size_t total, int timeoutMs = kReplyWaitMs);
    // Reads whole arrivals until at least `total` bytes have come, the server closes, or
    // nothing arrives for `gapMs`; true when `total` was reached.
    bool ReadAtLeast(size_t total, int gapMs);
    // Reads everything until the server ends the connection; false on time-out.
    bool ReadUntilClosed(int timeoutMs = kReplyWaitMs);
    // Waits for the server to end the connection; true when it did and nothing is left unread.
    bool WaitForClose(int timeoutMs = kReplyWaitMs);
    // True when nothing arrives within `ms` (no answer to a partial request).
    bool QuietFor(int ms);

    // What has been read and not consumed yet.
    const std::string& Received() const { return m_received; }
    // Drops the first `n` bytes of Received().
    void Consume(size_t n) { m_received.erase(0, n); }

private:
    enum class ReadEnd { kEnough, kClosed, kTimedOut };
    // Whether the time-out counts over the whole read or afresh after each arrival.
    enum class Wait { kWhole, kEachArrival };
    // Whether a read stops at `total` bytes exactly or takes whole arrivals past it.
    enum class Stop { kAtTotal, kAfterTotal };
    // Reads until Received() holds `total` bytes, the server closes or the wait runs out.
    ReadEnd Read(size_t total, int timeoutMs, Wait wait, Stop stop);

    UniqueFd m_fd;
    std::string m_received;
};

// Sends `request` to 127.0.0.1:port on a fresh connection and returns what comes back until
// `expected` bytes have come, the server closes, or nothing arrives for `gapMs` ("" when it cannot connect).
std::string TcpExchange(uint16_t port, const std::string& request, size_t expected, int gapMs);

// A UDP socket bound to a loopback address on a port the system picks (non-blocking): a device on
// the network, or a stand-in for the peer of the code under test.
class UdpPeer {
public:
    explicit UdpPeer(const std::string& address = "127.0.0.1");

    // True when the bind succeeded.
    bool Bound() const { return m_bound; }
    // The port the system gave.
    uint16_t Port() const { return m_port; }
    // The socket, for checks of its own.
    int Fd() const { return m_fd.Get(); }

    // Sends one datagram to 127.0.0.1:port; true when all of it went out.
    bool SendTo(uint16_t port, const std::string& bytes) const;
    // A datagram already waiting, without waiting; nullopt when none.
    std::optional<std::string> Pending() const;
    // The next datagram within `timeoutMs`, running `betweenLooks` (e.g. a turn of the message
    // loop that must answer) between looks.
    std::optional<std::string> Next(int timeoutMs, const std::function<void()>& betweenLooks) const;
    // The datagrams that arrive within `ms`, one string each, stopping early after `atMost`.
    std::vector<std::string> Collect(int ms, size_t atMost = SIZE_MAX) const;
    // Sends `text` to 127.0.0.1:port and collects the replies of `ms` (at most `atMost`).
    std::vector<std::string> Ask(uint16_t port, const std::string& text, int ms, size_t atMost = SIZE_MAX) const;
    // Asks again, `ms` apart, until a reply comes (at most `tries` times); the first reply.
    std::optional<std::string> AskUntilAnswered(uint16_t port, const std::string& text, int tries, int ms) const;

private:
    UniqueFd m_fd;
    bool m_bound = false;
    uint16_t m_port = 0;
};

} // namespace mavora::test
