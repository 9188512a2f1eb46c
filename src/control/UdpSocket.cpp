/*
 * Receives text datagrams on one non-blocking UDP socket, picks an action from the command word
 * and answers the sender through the same socket. Control runs from the loop's watch to OnReceive,
 * which decodes one datagram, and on to HandleMessage. A catalogue request leaves that path: a
 * worker thread lists the folder and sends the entries, while the loop thread keeps the job in a
 * list and joins it later. Workers share the socket and the stop flag with the loop thread, so
 * they must be joined before the socket is reset.
 */
#include "control/UdpSocket.h"

#include "control/ListSharedMedia.h"
#include "platform/Clock.h"
#include "platform/TextConv.h"
#include "platform/Trace.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace {

// Size of the receive buffer; a longer datagram is not read at all.
constexpr size_t kReceiveBufferSize = 1024;
// The player spaces its catalogue replies so a slow device keeps up.
constexpr int64_t kPlayerCataloguePauseMs = 5;

constexpr const char* kLocalSenderAddress = "127.0.0.1";

bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

UdpSocket::UdpSocket(mavora::MessageLoop& loop, UdpSocketOptions options)
    : m_loop(loop), m_options(std::move(options))
{
}

UdpSocket::~UdpSocket()
{
    Close();
}

bool UdpSocket::Create(uint16_t nSocketPort)
{
    Close();
    mavora::UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(nSocketPort);
    if (bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        MAVORA_TRACE("control endpoint: cannot bind UDP port %u: %s\n", nSocketPort, std::strerror(errno));
        return false;
    }
    // Stored only after bind has succeeded; on the earlier returns the local descriptor closes
    // itself and the endpoint stays closed.
    m_socket = std::move(fd);
    m_loop.WatchFd(m_socket.Get(), POLLIN, [this](short revents) {
        int error = 0;
        if (revents & POLLERR) {
            // Reading SO_ERROR also clears it, so the recvfrom in OnReceive can fetch data instead
            // of reporting this error.
            socklen_t len = sizeof error;
            getsockopt(m_socket.Get(), SOL_SOCKET, SO_ERROR, &error, &len);
        }
        OnReceive(error);
    });
    return true;
}

void UdpSocket::Close()
{
    // The workers send on this descriptor, so they end first; otherwise its number could be reused
    // while one of them is still sending.
    ReapCatalogues(true);
    if (!m_socket)
        return;
    m_loop.UnwatchFd(m_socket.Get());
    m_socket.Reset();
}

uint16_t UdpSocket::GetLocalPort() const
{
    if (!m_socket)
        return 0;
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (getsockname(m_socket.Get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 0;
    return ntohs(addr.sin_port);
}

void UdpSocket::OnReceive(int /*nErrorCode*/)
{
    if (!m_socket)
        return;
    char buffer[kReceiveBufferSize];
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    // MSG_TRUNC makes the call report the datagram's real length, so one
    // that did not fit is recognised and dropped instead of read in part.
    ssize_t n = recvfrom(m_socket.Get(), buffer, sizeof buffer, MSG_TRUNC | MSG_DONTWAIT,
                         reinterpret_cast<sockaddr*>(&from), &fromLen);
    // A datagram of 1500 bytes gives n = 1500, which is above 1024, and is dropped. Empty
    // datagrams and failed reads end here too.
    if (n <= 0 || static_cast<size_t>(n) > sizeof buffer || from.sin_family != AF_INET)
        return;
    // The text stops at the first zero byte, so a sender may include a terminator.
    const void* zero = std::memchr(buffer, '\0', static_cast<size_t>(n));
    size_t length = zero ? static_cast<size_t>(static_cast<const char*>(zero) - buffer) : static_cast<size_t>(n);
    char address[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
    HandleMessage(mavora::Utf8ToLocal(std::string_view(buffer, length)), address, ntohs(from.sin_port));
}

void UdpSocket::HandleMessage(const std::string& text, const std::string& fromAddress, uint16_t fromPort)
{
    if (m_options.isService && Contains(text, "setShareFile:") && fromAddress == kLocalSenderAddress) {
        // Only a program of our own user on this machine may move the share.
        if (mavora::LocalUdpSenderIsSameUser(fromPort)) {
            // Everything after the first colon is the folder, blanks included:
            // "setShareFile:/data/My Media" gives "/data/My Media".
            std::string folder = text.substr(text.find(':') + 1);
            if (m_options.setSharePath)
                m_options.setSharePath(folder);
        } else {
            MAVORA_TRACE("setShareFile: refused, port %u belongs to another user\n", fromPort);
        }
    }

    // The branches test for a contained part, not for equality, so their order decides when a word
    // holds two commands. A text without an inner blank gives an empty word and matches none of
    // them.
    std::string word = GetCommandWord(text);
    if (Contains(word, "Ping:")) {
    } else if (Contains(word, "req:getsvrinfo")) {
        // The address and port reported are those of the asking device as seen from here, not
        // those of this machine.
        char reply[128];
        std::snprintf(reply, sizeof reply, "result:getsvrinfo  ip:%s port:%d ", fromAddress.c_str(),
                      static_cast<int>(fromPort));
        SendText(reply, fromAddress, fromPort);
    } else if (Contains(word, "result:getsvrinfo")) {
    } else if (Contains(word, "getsharefiles:")) {
        StartCatalogue(fromAddress, fromPort);
    } else if (Contains(word, "ridezido:")) {
        // A missing key gives an empty text, and the callback is still called with it.
        std::string fileName = GetQuotedValue(text, "strFileName");
        std::string sourceAddress = GetQuotedValue(text, "strSrcIP");
        std::string time = GetQuotedValue(text, "time"); // carried, not used
        (void)time;
        if (!m_options.isService)
            MAVORA_TRACE("remoteplay: %s", text.c_str());
        if (m_options.remotePlay)
            m_options.remotePlay(sourceAddress, fileName);
    } else if (Contains(word, "ACK:")) {
    }
}

void UdpSocket::StartCatalogue(const std::string& fromAddress, uint16_t fromPort)
{
    // Finished jobs go first, so a device whose last catalogue has just ended is not counted as
    // busy.
    ReapCatalogues(false);
    int64_t now = mavora::GetMonotonicMicros();
    // The times are in ascending order, so expired ones sit at the front. With a limit of 3 and
    // requests accepted at 0, 0.3 and 0.6 s, one at 0.9 s is dropped, while one at 1.0 s finds the
    // first expired and passes.
    while (!m_catalogueTimes.empty() && now - m_catalogueTimes.front() >= 1000000)
        m_catalogueTimes.pop_front();
    bool busy = false;
    for (const auto& job : m_catalogues)
        busy = busy || job->address == fromAddress;
    if (busy || m_catalogues.size() >= kMaxCatalogueSenders ||
        static_cast<int>(m_catalogueTimes.size()) >= m_options.cataloguesPerSecond) {
        MAVORA_TRACE("getsharefiles from %s dropped (%s)\n", fromAddress.c_str(),
                     busy ? "one is being sent to it" : "too many requests");
        return;
    }
    auto job = std::make_unique<CatalogueJob>();
    job->address = fromAddress;
    // The worker keeps this reference; it stays valid because moving the unique_ptr into the list
    // does not move the job itself.
    CatalogueJob& ref = *job;
    // Fetched on the loop thread and copied into the worker, which therefore never runs the
    // callback.
    std::string folder = m_options.catalogueFolder ? m_options.catalogueFolder() : std::string();
    try {
        job->thread = std::thread(
            [this, &ref, folder, fromAddress, fromPort] { SendCatalogue(ref, folder, fromAddress, fromPort); });
    } catch (const std::system_error& e) {
        MAVORA_TRACE("getsharefiles from %s dropped: no thread (%s)\n", fromAddress.c_str(), e.what());
        return;
    }
    // Only a request whose thread has started is counted, so dropped ones do not lengthen the
    // wait.
    m_catalogueTimes.push_back(now);
    m_catalogues.push_back(std::move(job));
}

void UdpSocket::SendCatalogue(CatalogueJob& job, const std::string& folder, const std::string& fromAddress,
                              uint16_t fromPort)
{
    std::vector<std::string> entries;
    ListSharedMedia(folder, entries);
    // The service paces by a schedule (so timer slack does not add up); the
    // player keeps its pause after every entry.
    int64_t next = mavora::GetMonotonicMicros();
    // The stop flag is looked at between entries, not during the listing above, so Close also
    // waits for a running folder scan.
    for (size_t i = 0; i < entries.size() && !m_bStopCatalogues; ++i) {
        SendText("result:getsharefiles filename=\"" + entries[i] + "\"", fromAddress, fromPort);
        if (!m_options.isService) {
            MAVORA_TRACE("%s\r\n", entries[i].c_str());
            mavora::SleepMs(kPlayerCataloguePauseMs);
            continue;
        }
        next += kServiceCatalogueGapMicros;
        int64_t ahead = next - mavora::GetMonotonicMicros();
        // If sending took no time, the first three entries would be 250, 500 and 750 microseconds
        // ahead and go out without a sleep; the fourth reaches 1000 and sleeps that long.
        if (ahead >= kServiceCatalogueGapMicros * kCatalogueBurst)
            std::this_thread::sleep_for(std::chrono::microseconds(ahead));
    }
    // Must stay the last step: the loop thread joins a job once it sees this, and the join should
    // then hardly block.
    job.done = true;
}

void UdpSocket::ReapCatalogues(bool all)
{
    if (all)
        m_bStopCatalogues = true;
    for (auto it = m_catalogues.begin(); it != m_catalogues.end();) {
        if (all || (*it)->done) {
            if ((*it)->thread.joinable())
                (*it)->thread.join();
            it = m_catalogues.erase(it);
        } else {
            ++it;
        }
    }
    // Cleared only after the joins, so that workers started after a later Create are not stopped
    // at once.
    m_bStopCatalogues = false;
}

bool UdpSocket::CatalogueSending()
{
    // Joins and erases ended jobs as a side effect, so even this query belongs on the loop thread.
    ReapCatalogues(false);
    return !m_catalogues.empty();
}

int UdpSocket::SendText(const std::string& text, const std::string& address, uint16_t port)
{
    if (!m_socket)
        return 0;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    // Only a numeric address is accepted; a host name is not resolved and nothing is sent.
    if (inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1)
        return 0;
    std::string bytes = mavora::LocalToUtf8(text);
    // With MSG_DONTWAIT a full send buffer loses the datagram instead of blocking the loop thread.
    sendto(m_socket.Get(), bytes.data(), bytes.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), sizeof to);
    return 0;
}

std::string GetCommandWord(const std::string& text)
{
    static const char* const kWhite = " \t\r\n\v\f";
    size_t first = text.find_first_not_of(kWhite);
    if (first == std::string::npos)
        return {};
    size_t last = text.find_last_not_of(kWhite);
    std::string trimmed = text.substr(first, last - first + 1);
    // Only a space ends the word, although tabs and line ends are trimmed too: "Ping: 1" gives
    // "Ping:".
    size_t blank = trimmed.find(' ');
    if (blank == std::string::npos)
        return {};
    return trimmed.substr(0, blank);
}

std::string GetQuotedValue(const std::string& text, const std::string& key)
{
    size_t at = text.find(key);
    if (at == std::string::npos)
        return {};
    size_t open = text.find('"', at);
    if (open == std::string::npos)
        return {};
    size_t close = text.find('"', open + 1);
    if (close == std::string::npos)
        return {};
    // An empty pair of quotes gives the same empty result as a missing key, so callers cannot tell
    // them apart.
    return text.substr(open + 1, close - open - 1);
}

namespace mavora {

std::vector<uid_t> LoopbackUdpPortOwners(const std::string& procNetUdp, uint16_t port)
{
    std::vector<uid_t> owners;
    std::istringstream lines(procNetUdp);
    std::string line;
    std::getline(lines, line); // column titles
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits;
        unsigned long uid = 0;
        // The owner is the eighth blank-separated field; a line that does not parse that far is
        // skipped.
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid))
            continue;
        size_t colon = local.find(':');
        // The table prints the port in hexadecimal: 2000 appears as 07D0.
        if (colon == std::string::npos || std::strtoul(local.c_str() + colon + 1, nullptr, 16) != port)
            continue;
        // Addresses are the raw network-order words printed as host integers.
        std::string hex = local.substr(0, colon);
        auto word = [&](size_t i) {
            return static_cast<uint32_t>(std::strtoul(hex.substr(i * 8, 8).c_str(), nullptr, 16));
        };
        bool match = false;
        if (hex.size() == 8) {
            match = word(0) == htonl(INADDR_LOOPBACK) || word(0) == htonl(INADDR_ANY);
        } else if (hex.size() == 32) {
            bool anyV6 = word(0) == 0 && word(1) == 0 && word(2) == 0 && word(3) == 0;
            bool mappedLoopback =
                word(0) == 0 && word(1) == 0 && word(2) == htonl(0xFFFF) && word(3) == htonl(INADDR_LOOPBACK);
            match = anyV6 || mappedLoopback;
        }
        if (match)
            owners.push_back(static_cast<uid_t>(uid));
    }
    return owners;
}

bool LocalUdpSenderIsSameUser(uint16_t port)
{
    std::vector<uid_t> owners;
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream in(table);
        std::stringstream text;
        text << in.rdbuf();
        std::vector<uid_t> found = LoopbackUdpPortOwners(text.str(), port);
        owners.insert(owners.end(), found.begin(), found.end());
    }
    // Without an owner the sender cannot be identified, for example when it closed its socket
    // before the table was read, so the answer is no.
    if (owners.empty())
        return false;
    // Several sockets may match one port and the table does not tell which one sent, so a single
    // foreign owner is enough to refuse.
    for (uid_t uid : owners)
        if (uid != geteuid())
            return false;
    return true;
}

} // namespace mavora
