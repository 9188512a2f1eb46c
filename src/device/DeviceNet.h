// The sockets of the device tool: host names, a UDP endpoint for the control
// messages and a TCP connection for the media and HTTP servers, each wait
// bounded by a deadline. Failures come back as DeviceError with the exit
// code the tool ends with.
#pragma once

#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace mavora::device {

// Exit codes of mavora-device.
enum ExitCode {
    kExitOk = 0,
    kExitNoAnswer = 1,    // nothing answered in time, connection refused or lost
    kExitUsage = 2,       // bad command line
    kExitUnknownHost = 3, // the host name does not resolve
    kExitNotShared = 4,   // the host answers but does not serve the file
};

class DeviceError : public std::runtime_error {
public:
    DeviceError(int code, const std::string& message) : std::runtime_error(message), m_nCode(code) {}
    int Code() const { return m_nCode; }

private:
    int m_nCode;
};

class Deadline {
public:
    using Clock = std::chrono::steady_clock;
    static Deadline In(double seconds);
    // Milliseconds left, 0 when passed (never negative).
    int RemainingMs() const;
    bool Passed() const { return Clock::now() >= m_at; }
    // The earlier of this and `other`.
    Deadline Min(const Deadline& other) const { return other.m_at < m_at ? other : *this; }

private:
    Clock::time_point m_at;
};

// IPv4 address and port of `host` (a dotted address or a name).
sockaddr_in ResolveHost(const std::string& host, uint16_t port);
std::string DottedAddress(const sockaddr_in& address);
// "a.b.c.d:port"
std::string EndpointText(const sockaddr_in& address);
// The broadcast address of every IPv4 interface that is up and can broadcast.
std::vector<in_addr> BroadcastAddresses();

// A datagram socket bound to any free local port.
class UdpClient {
public:
    UdpClient();
    ~UdpClient();
    UdpClient(const UdpClient&) = delete;
    UdpClient& operator=(const UdpClient&) = delete;

    void EnableBroadcast();
    // Only datagrams from `peer` are received from now on, and a closed port
    // there is reported (kExitNoAnswer) instead of waited for.
    void Connect(const sockaddr_in& peer);
    void Send(const std::string& bytes, const sockaddr_in& to);
    // Waits for one datagram until `deadline`; false when none came.
    bool Receive(std::string& bytes, sockaddr_in& from, const Deadline& deadline);

private:
    int m_fd = -1;
    bool m_bConnected = false;
    sockaddr_in m_peer{};
};

// A TCP connection.
class TcpClient {
public:
    // `what` names the server in messages ("the media server").
    TcpClient(const sockaddr_in& server, const std::string& what, const Deadline& deadline);
    ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    void SendAll(const void* bytes, size_t n, const Deadline& deadline);
    // Bytes read (> 0), 0 when the server closed the connection, -1 when the
    // deadline passed first.
    long Receive(void* buffer, size_t capacity, const Deadline& deadline);
    const std::string& Name() const { return m_strName; }

private:
    int m_fd = -1;
    std::string m_strName; // "the media server at a.b.c.d:port"
};

} // namespace mavora::device
