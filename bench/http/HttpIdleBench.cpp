// Idle-connection benchmark for an HTTP file server on loopback: holds many
// connections open without sending a request, and reports the server's memory
// per idle connection, its processor use while they sit idle, and how long a
// fresh GET takes to be answered meanwhile.
//
//   http_idle_bench <port> <count> <target> <pid>[,<pid>...]
//
// The pids are the server's processes (all of them are summed: nginx runs a
// master and workers).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Splits on commas and skips empty items, so "12,,34" gives {12, 34}.
std::vector<int> ParsePids(const std::string& text)
{
    std::vector<int> pids;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty())
            pids.push_back(std::atoi(item.c_str()));
    return pids;
}

// Sum of a "Key:  <n> kB"-style field of /proc/<pid>/status over pids.
long StatusField(const std::vector<int>& pids, const std::string& key)
{
    // A process whose status file cannot be opened adds nothing: getline fails at once and the
    // loop moves on to the next pid.
    long total = 0;
    for (int pid : pids) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        // The key must start the line and include its colon. atol skips the blanks after it and
        // stops at the unit, so it reads "VmRSS:" in kB and the unitless "Threads:" alike.
        while (std::getline(status, line))
            if (line.compare(0, key.size(), key) == 0)
                total += std::atol(line.c_str() + key.size());
    }
    return total;
}

// User + system clock ticks of the processes.
long CpuTicks(const std::vector<int>& pids)
{
    long total = 0;
    for (int pid : pids) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The second field is the program name in parentheses, which may itself hold spaces or
        // parentheses. Only after the last ')' can the line be split on blanks.
        size_t close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        // Skipping ") " puts the stream at field 3, which is why the counter below starts at 3;
        // utime is field 14 and stime field 15.
        std::stringstream fields(text.substr(close + 2));
        std::string f;
        long utime = 0;
        long stime = 0;
        for (int i = 3; i <= 15 && fields >> f; ++i) {
            if (i == 14)
                utime = std::atol(f.c_str());
            if (i == 15)
                stime = std::atol(f.c_str());
        }
        total += utime + stime;
    }
    return total;
}

// Returns a blocking socket connected to the loopback address, which the caller must close, or -1
// with nothing left open.
int Connect(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One GET on a fresh connection, read up to the end of the body given by
// Content-Length. Returns the seconds it took, or -1.
double TimedGet(int port, const std::string& target)
{
    // Started before the connect, so the time includes setting up the connection and waiting for
    // the server to accept and serve it.
    auto start = Clock::now();
    int fd = Connect(port);
    if (fd < 0)
        return -1;
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // MSG_NOSIGNAL makes a connection the server has already closed fail the send instead of
    // killing the benchmark with SIGPIPE.
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        close(fd);
        return -1;
    }
    std::string got;
    // npos means the total response length is not known yet; it is set once the whole header has
    // arrived.
    size_t need = std::string::npos;
    char buf[65536];
    while (need == std::string::npos || got.size() < need) {
        pollfd p{fd, POLLIN, 0};
        // The 30 seconds limit each wait for more data, not the whole response.
        if (poll(&p, 1, 30000) <= 0)
            break;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
        size_t headEnd = got.find("\r\n\r\n");
        if (need == std::string::npos && headEnd != std::string::npos) {
            size_t len = got.find("Content-Length:");
            // A match beyond the blank line belongs to the body, not the header, so the length
            // counts as absent and the request fails.
            if (len == std::string::npos || len > headEnd)
                break;
            // Header, blank line and body together: with headEnd 200 and a length of 5000, need is
            // 5204. The 15 skips "Content-Length:" itself.
            need = headEnd + 4 + std::strtoull(got.c_str() + len + 15, nullptr, 10);
        }
    }
    close(fd);
    if (need == std::string::npos || got.size() < need)
        return -1;
    return Seconds(Clock::now() - start);
}

// Polls without waiting. Nothing was requested on these sockets, so any event, including
// unasked-for data, is counted as a close.
int CountClosed(const std::vector<int>& fds)
{
    int closed = 0;
    for (int fd : fds) {
        pollfd p{fd, POLLIN | POLLRDHUP, 0};
        if (poll(&p, 1, 0) > 0)
            ++closed;
    }
    return closed;
}

// Takes a copy, so the caller's order survives the sort. Five samples give the third smallest; an
// even count gives the upper of the middle two.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <port> <count> <target> <pid>[,<pid>...]\n", argv[0]);
        return 2;
    }
    int port = std::atoi(argv[1]);
    int count = std::atoi(argv[2]);
    std::string target = argv[3];
    std::vector<int> pids = ParsePids(argv[4]);
    long hz = sysconf(_SC_CLK_TCK);

    // These run before the first memory reading, so whatever the server allocates for its first
    // requests is already in the baseline.
    std::vector<double> before;
    for (int i = 0; i < 5; ++i)
        before.push_back(TimedGet(port, target));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    long rssBefore = StatusField(pids, "VmRSS:");
    long threadsBefore = StatusField(pids, "Threads:");

    auto openStart = Clock::now();
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
        int fd = Connect(port);
        // Stops at the first failure and carries on with the connections already open; the
        // per-connection figure divides by that number, not by count.
        if (fd < 0) {
            std::fprintf(stderr, "connect %d failed: %s\n", i, std::strerror(errno));
            break;
        }
        fds.push_back(fd);
    }
    double openSeconds = Seconds(Clock::now() - openStart);
    // Let the server take every pending connection in; the memory settles.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    long rssAfter = StatusField(pids, "VmRSS:");
    long threadsAfter = StatusField(pids, "Threads:");

    long ticks = CpuTicks(pids);
    auto idleStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    // Ticks to seconds of processor time, then a share of the measured interval: 25 ticks at 100
    // per second over 5 s is 0.05, printed as 5.0 %. Several busy processes can exceed 100 %.
    double idleCpu = static_cast<double>(CpuTicks(pids) - ticks) / static_cast<double>(hz) / Seconds(Clock::now() - idleStart);

    std::vector<double> during;
    for (int i = 0; i < 5; ++i)
        during.push_back(TimedGet(port, target));
    // Must come before the descriptors are closed below.
    int closed = CountClosed(fds);

    std::printf("connections held      %zu of %d (opened in %.2f s, %d closed by the server)\n", fds.size(), count,
                openSeconds, closed);
    std::printf("server RSS            %ld kB -> %ld kB: %.1f kB per idle connection\n", rssBefore, rssAfter,
                fds.empty() ? 0.0 : static_cast<double>(rssAfter - rssBefore) / static_cast<double>(fds.size()));
    std::printf("server threads        %ld -> %ld\n", threadsBefore, threadsAfter);
    std::printf("server CPU while idle %.1f %% of one core\n", idleCpu * 100.0);
    // A failed GET counts as -1 and sorts first, so three or more failures out of five print as
    // -1000.00 ms.
    std::printf("fresh GET %s: median %.2f ms before, %.2f ms with the idle connections held\n", target.c_str(),
                Median(before) * 1000.0, Median(during) * 1000.0);
    for (int fd : fds)
        close(fd);
    return 0;
}
