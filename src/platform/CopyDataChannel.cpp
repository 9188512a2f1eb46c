/*
 * Passes a block of bytes with an identifier to a window's handler, in this or another process of
 * the same user, and returns the handler's result. Each endpoint is a Unix socket in a private
 * folder, and its file name carries the process, thread and window it belongs to, so scanning the
 * folder finds the targets. On the receiving side the message loop accepts, collects bytes, calls
 * the handler and answers. SendCopyData connects and waits for that answer, except when it runs on
 * the endpoint's own loop thread, where it calls the handler directly.
 */
#include "platform/CopyDataChannel.h"

#include "platform/Clock.h"
#include "platform/ProcessTools.h"
#include "platform/Trace.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

namespace mavora {

namespace {

// Wire form, host byte order (both ends are on this machine):
//   request: magic, length, identifier, then `length` bytes;
//   answer:  the handler's result as a 64-bit signed integer.
constexpr uint32_t kMagic = 0x4443564Du; // "MVCD"
struct RequestHeader {
    uint32_t magic;
    uint32_t length;
    uint64_t id;
};
// Fields of 4, 4 and 8 bytes leave no padding, so both ends can copy the struct as raw bytes.
static_assert(sizeof(RequestHeader) == 16);

// A peer that connects and then does not finish its request within this time
// loses the connection; the loop never waits for it in any case.
constexpr int64_t kIncompleteRequestLimitMicros = 10'000'000;
// The limit is checked once per period, so an unfinished request is dropped roughly 10 to 11
// seconds after it connected.
constexpr uint32_t kSweepPeriodMs = 1000;

// The staging names made in Open start with ".new-" and so fail this prefix test in
// ParseEndpointName.
constexpr const char* kNamePrefix = "cd-";

// Tells apart endpoints of one process that share a window id and class, and gives the creation
// order that ListCopyDataEndpoints sorts by.
std::atomic<uint64_t> g_nextSequence{1};

pid_t CurrentThreadId()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// A folder of ours, private: made when missing, tightened when group or
// others may enter it, refused when it is a link or belongs to someone else.
bool EnsurePrivateFolder(const std::string& path)
{
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    // lstat does not follow links, so a symbolic link fails the directory test even when it points
    // to a folder of ours.
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return false;
    // For example, mode 0755 has 055 left under this mask and is tightened to 0700.
    if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0)
        return false;
    return true;
}

// Keeps letters, digits and "#._-" of a window class; the rest becomes %XX.
std::string EncodeClass(const std::string& windowClass)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : windowClass) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#' || c == '.' ||
            c == '_' || c == '-') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Rejects a cut-off or non-hexadecimal escape such as "%4" or "%G1"; the caller then ignores the
// whole name.
std::optional<std::string> DecodeClass(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
            return std::nullopt;
        char pair[3] = {text[i + 1], text[i + 2], '\0'};
        out += static_cast<char>(std::strtol(pair, nullptr, 16));
        i += 2;
    }
    return out;
}

// "cd-<pid>-<start time>-<tid>-<sequence>-<window id>-<class>"
std::string EndpointName(pid_t pid, uint64_t start, pid_t tid, uint64_t sequence, uint32_t windowId,
                         const std::string& windowClass)
{
    // The class comes last because it may contain dashes itself; the parser splits at the first
    // five dashes after the prefix and takes the rest whole.
    return kNamePrefix + std::to_string(pid) + "-" + std::to_string(start) + "-" + std::to_string(tid) + "-" +
           std::to_string(sequence) + "-" + std::to_string(windowId) + "-" + EncodeClass(windowClass);
}

// The start time stays out of the target because only the scan needs it, to tell a live owner from
// a dead one.
struct ParsedName {
    CopyDataTarget target;
    uint64_t start = 0;
};

// "cd-812-5500-812-3-7-Main" gives pid 812, start time 5500, thread 812, sequence 3, window 7 and
// class "Main". The target's path is left for the caller to fill in.
std::optional<ParsedName> ParseEndpointName(const std::string& name)
{
    if (name.compare(0, std::strlen(kNamePrefix), kNamePrefix) != 0)
        return std::nullopt;
    uint64_t numbers[5];
    size_t pos = std::strlen(kNamePrefix);
    for (uint64_t& number : numbers) {
        size_t dash = name.find('-', pos);
        if (dash == std::string::npos || dash == pos)
            return std::nullopt;
        std::string digits = name.substr(pos, dash - pos);
        // Nineteen digits stay below 2^64, so the conversion cannot overflow.
        if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 19)
            return std::nullopt;
        number = std::strtoull(digits.c_str(), nullptr, 10);
        pos = dash + 1;
    }
    std::optional<std::string> windowClass = DecodeClass(name.substr(pos));
    // These ranges must hold before the narrowing casts below, or a large number would turn into
    // some other valid-looking id.
    if (!windowClass || numbers[0] == 0 || numbers[0] > INT32_MAX || numbers[2] > INT32_MAX ||
        numbers[4] > UINT32_MAX)
        return std::nullopt;
    ParsedName parsed;
    parsed.target.pid = static_cast<pid_t>(numbers[0]);
    parsed.start = numbers[1];
    parsed.target.tid = static_cast<pid_t>(numbers[2]);
    parsed.target.sequence = numbers[3];
    parsed.target.windowId = static_cast<uint32_t>(numbers[4]);
    parsed.target.windowClass = *windowClass;
    return parsed;
}

bool FillAddress(const std::string& path, sockaddr_un& addr)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The terminating zero has to fit too: with Linux's 108-byte sun_path, 107 characters pass and
    // 108 are refused.
    if (path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The kernel supplies these credentials, so the peer cannot choose them. Both the accepting and
// the sending end call this before any request data passes.
bool PeerIsSameUser(int fd)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid();
}

int RemainingMs(int64_t deadlineMicros)
{
    int64_t left = deadlineMicros - GetMonotonicMicros();
    // Rounds up, so 1 microsecond left waits 1 ms; rounding down would make poll return at once
    // and report a timeout too early.
    return left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
}

// Waits until fd is ready for `events` or the deadline passes.
bool WaitReady(int fd, short events, int64_t deadlineMicros)
{
    // An interrupted poll starts again with the time that is left. After the deadline the timeout
    // is 0, so a descriptor that is already ready still counts.
    for (;;) {
        pollfd p{fd, events, 0};
        int n = poll(&p, 1, RemainingMs(deadlineMicros));
        if (n > 0)
            return (p.revents & events) != 0 || (p.revents & POLLHUP) != 0;
        if (n == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}

bool SendAll(int fd, const void* data, size_t length, int64_t deadlineMicros)
{
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        // MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE that could end the
        // process. MSG_DONTWAIT keeps a blocking socket from waiting past the deadline, as all
        // waiting is left to WaitReady.
        ssize_t n = send(fd, p, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            p += n;
            length -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitReady(fd, POLLOUT, deadlineMicros))
            continue;
        return false;
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Receiving end

struct CopyDataEndpoint::Impl : std::enable_shared_from_this<CopyDataEndpoint::Impl> {
    // Owns the socket: it closes when the last shared pointer goes, which lets Serve answer after
    // the connection has left the map.
    struct Connection {
        int fd = -1;
        int64_t startMicros = 0;
        std::vector<char> bytes; // what has arrived so far
        ~Connection()
        {
            if (fd >= 0)
                close(fd);
        }
    };

    MessageLoop& loop;
    Handler handler;
    CopyDataTarget target;
    int listenFd = -1;
    int sweepTimer = 0;
    std::map<int, std::shared_ptr<Connection>> connections; // loop thread only

    Impl(MessageLoop& l, Handler h) : loop(l), handler(std::move(h)) {}

    void Open(uint32_t windowId, const std::string& windowClass);
    void Close();
    void OnAccept();
    void OnReadable(int fd, short revents);
    void Serve(std::shared_ptr<Connection> conn);
    void Sweep();
    void Drop(int fd);
};

namespace {
// Endpoints of this process, so a send to a window of the sending thread
// calls its handler directly instead of waiting on its own loop.
std::mutex g_registryLock;
// Weak pointers, so being listed here does not keep a destroyed endpoint alive.
std::map<std::string, std::weak_ptr<CopyDataEndpoint::Impl>> g_registry; // guarded by g_registryLock
} // namespace

// On a failure it returns with listenFd still -1, which IsOpen reports and Close takes as nothing
// to undo. It needs weak_from_this, so it runs after make_shared has finished and not from Impl's
// own constructor.
void CopyDataEndpoint::Impl::Open(uint32_t windowId, const std::string& windowClass)
{
    std::string folder = CopyDataFolder();
    if (folder.empty()) {
        MAVORA_TRACE("copy-data: no private endpoint folder\n");
        return;
    }
    target.pid = getpid();
    target.tid = CurrentThreadId();
    target.sequence = g_nextSequence.fetch_add(1);
    target.windowId = windowId;
    target.windowClass = windowClass;
    std::string path = folder + "/" +
                       EndpointName(target.pid, ProcessStartTime(target.pid), target.tid, target.sequence, windowId,
                                    windowClass);
    sockaddr_un addr;
    if (!FillAddress(path, addr)) {
        MAVORA_TRACE("copy-data: endpoint path too long: %s\n", path.c_str());
        return;
    }
    // Made under a name no scan lists, then renamed: an endpoint appears in
    // the folder only once it accepts, so whoever sees it can send at once.
    const std::string staging = folder + "/.new-" + std::to_string(target.pid) + "-" + std::to_string(target.sequence);
    sockaddr_un stagingAddr;
    if (!FillAddress(staging, stagingAddr))
        return;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    // bind fails on a path that already exists, so a leftover file of either name is removed
    // first.
    unlink(staging.c_str());
    unlink(path.c_str());
    // Permissions are narrowed before listen, while nobody can connect yet, and the rename comes
    // last. The socket stays bound to the same file, so clients reach it under the new name.
    if (bind(fd, reinterpret_cast<sockaddr*>(&stagingAddr), sizeof stagingAddr) != 0 ||
        chmod(staging.c_str(), 0600) != 0 || listen(fd, 16) != 0 || rename(staging.c_str(), path.c_str()) != 0) {
        MAVORA_TRACE("copy-data: cannot publish %s: %s\n", path.c_str(), std::strerror(errno));
        close(fd);
        unlink(staging.c_str());
        return;
    }
    listenFd = fd;
    target.path = path;
    {
        std::lock_guard<std::mutex> lock(g_registryLock);
        g_registry[path] = weak_from_this();
    }
    // The loop's callbacks hold only weak pointers; shared ones would keep the endpoint alive for
    // as long as the loop held them.
    std::weak_ptr<Impl> weak = weak_from_this();
    loop.WatchFd(listenFd, POLLIN, [weak](short) {
        if (auto self = weak.lock())
            self->OnAccept();
    });
    sweepTimer = loop.AddTimer(kSweepPeriodMs, [weak] {
        if (auto self = weak.lock())
            self->Sweep();
    });
}

// listenFd doubles as the open flag, so a second call does nothing.
void CopyDataEndpoint::Impl::Close()
{
    if (listenFd < 0)
        return;
    {
        std::lock_guard<std::mutex> lock(g_registryLock);
        g_registry.erase(target.path);
    }
    // Descriptors are unwatched before they are closed, because the system may reuse a closed
    // number at once and an old watch would then apply to a stranger's descriptor.
    loop.UnwatchFd(listenFd);
    loop.KillTimer(sweepTimer);
    for (auto& [fd, conn] : connections)
        loop.UnwatchFd(fd);
    connections.clear();
    close(listenFd);
    listenFd = -1;
    unlink(target.path.c_str());
}

void CopyDataEndpoint::Impl::OnAccept()
{
    // The listening socket does not block, so a client that gave up before this call cannot hold
    // the loop.
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return;
    if (!PeerIsSameUser(fd)) {
        MAVORA_TRACE("copy-data: refused a peer of another user\n");
        close(fd);
        return;
    }
    auto conn = std::make_shared<Connection>();
    conn->fd = fd;
    conn->startMicros = GetMonotonicMicros();
    connections[fd] = conn;
    std::weak_ptr<Impl> weak = weak_from_this();
    loop.WatchFd(fd, POLLIN, [weak, fd](short revents) {
        if (auto self = weak.lock())
            self->OnReadable(fd, revents);
    });
}

// The order matters: erasing the entry may close the socket, which must no longer be watched by
// then.
void CopyDataEndpoint::Impl::Drop(int fd)
{
    loop.UnwatchFd(fd);
    connections.erase(fd);
}

// Gathers one request over as many calls as it takes. The target is 16 bytes until the header is
// complete, then 16 plus its length, so a 5-byte message needs 21. Magic and length are checked as
// soon as the header is there, before any of the body is collected.
void CopyDataEndpoint::Impl::OnReadable(int fd, short revents)
{
    auto it = connections.find(fd);
    if (it == connections.end())
        return;
    // This copy keeps the connection and its bytes alive after Drop removes it from the map.
    std::shared_ptr<Connection> conn = it->second;
    char chunk[65536];
    for (;;) {
        size_t need = sizeof(RequestHeader);
        if (conn->bytes.size() >= sizeof(RequestHeader)) {
            RequestHeader header;
            std::memcpy(&header, conn->bytes.data(), sizeof header);
            if (header.magic != kMagic || header.length > kMaxCopyDataLength) {
                Drop(fd);
                return;
            }
            need += header.length;
        }
        if (conn->bytes.size() >= need) {
            if (conn->bytes.size() > need) { // nothing may follow the request
                Drop(fd);
                return;
            }
            Drop(fd); // unwatched; `conn` keeps the socket open for the answer
            Serve(conn);
            return;
        }
        size_t want = std::min(sizeof chunk, need - conn->bytes.size());
        ssize_t n = recv(fd, chunk, want, MSG_DONTWAIT);
        if (n > 0) {
            conn->bytes.insert(conn->bytes.end(), chunk, chunk + n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Nothing more to read for now: the bytes so far stay in the connection and the next call
        // goes on from there.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !(revents & (POLLERR | POLLNVAL)))
            return; // more later
        Drop(fd); // closed early or failed
        return;
    }
}

// The message points into the connection's bytes, so its data is valid only while the handler
// runs. An empty message carries a null pointer, and with no handler the answer is 0.
void CopyDataEndpoint::Impl::Serve(std::shared_ptr<Connection> conn)
{
    RequestHeader header;
    std::memcpy(&header, conn->bytes.data(), sizeof header);
    CopyDataMessage message;
    message.id = static_cast<uintptr_t>(header.id);
    message.length = header.length;
    message.data = header.length ? conn->bytes.data() + sizeof header : nullptr;
    // The handler may run a nested loop, or destroy the endpoint: keep our
    // own copies of what is needed afterwards.
    Handler call = handler;
    auto keep = shared_from_this();
    int64_t result = call ? static_cast<int64_t>(call(message)) : 0;
    // The wait for a peer that does not take its answer is limited to one second, since it holds
    // up the loop thread.
    SendAll(conn->fd, &result, sizeof result, GetMonotonicMicros() + 1'000'000);
}

void CopyDataEndpoint::Impl::Sweep()
{
    int64_t now = GetMonotonicMicros();
    // Late connections are collected first because Drop erases from the map being walked.
    std::vector<int> late;
    for (const auto& [fd, conn] : connections)
        if (now - conn->startMicros > kIncompleteRequestLimitMicros)
            late.push_back(fd);
    for (int fd : late)
        Drop(fd);
}

CopyDataEndpoint::CopyDataEndpoint(MessageLoop& loop, uint32_t windowId, const std::string& windowClass,
                                   Handler handler)
    : m_pImpl(std::make_shared<Impl>(loop, std::move(handler)))
{
    m_pImpl->Open(windowId, windowClass);
}

// Closing is explicit because Serve may still hold the Impl when its handler destroys the
// endpoint; the socket file goes away now in any case.
CopyDataEndpoint::~CopyDataEndpoint()
{
    m_pImpl->Close();
}

bool CopyDataEndpoint::IsOpen() const
{
    return m_pImpl->listenFd >= 0;
}

const CopyDataTarget& CopyDataEndpoint::Target() const
{
    // The path is set only once the endpoint is published; until then it is empty and SendCopyData
    // refuses the target.
    return m_pImpl->target;
}

// ---------------------------------------------------------------------------
// Folder, scan and sending end

std::string CopyDataFolder()
{
    std::string base;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Only an absolute path is accepted. Otherwise user 1000 gets /tmp/mavora-1000/mavora, with
    // both levels checked. An empty result means there is no usable folder.
    if (runtime && runtime[0] == '/') {
        base = runtime;
    } else {
        base = "/tmp/mavora-" + std::to_string(geteuid());
        if (!EnsurePrivateFolder(base))
            return {};
    }
    std::string folder = base + "/mavora";
    if (!EnsurePrivateFolder(folder))
        return {};
    return folder;
}

// Returns the endpoints of one process in creation order, and on the way removes files that dead
// processes of any pid left behind.
std::vector<CopyDataTarget> ListCopyDataEndpoints(pid_t pid)
{
    std::vector<CopyDataTarget> found;
    std::string folder = CopyDataFolder();
    if (folder.empty())
        return found;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return found;
    // Each owner's start time is looked up once per scan, however many endpoints it has.
    std::map<pid_t, uint64_t> startTimes; // of the pids met in this scan
    std::vector<std::string> stale;
    while (dirent* entry = readdir(dir)) {
        std::optional<ParsedName> parsed = ParseEndpointName(entry->d_name);
        if (!parsed)
            continue;
        pid_t owner = parsed->target.pid;
        auto known = startTimes.find(owner);
        if (known == startTimes.end())
            known = startTimes.emplace(owner, ProcessStartTime(owner)).first;
        // The start time exposes a reused pid: the number may be running again, but as a process
        // that started at another time.
        if (known->second != parsed->start) {
            stale.push_back(folder + "/" + entry->d_name); // its process is gone
            continue;
        }
        if (owner != pid)
            continue;
        parsed->target.path = folder + "/" + entry->d_name;
        found.push_back(std::move(parsed->target));
    }
    closedir(dir);
    // Removal waits until the folder has been read, so the listing does not change under readdir.
    for (const std::string& path : stale)
        unlink(path.c_str());
    std::sort(found.begin(), found.end(),
              [](const CopyDataTarget& a, const CopyDataTarget& b) { return a.sequence < b.sequence; });
    return found;
}

// If any step fails, m_fd stays or becomes -1 and Wait then returns false at once, without
// sleeping.
CopyDataFolderWatch::CopyDataFolderWatch()
{
    const std::string folder = CopyDataFolder();
    if (folder.empty())
        return;
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        return;
    // Endpoints arrive by rename; IN_CREATE also catches a folder whose
    // publisher binds in place.
    if (inotify_add_watch(m_fd, folder.c_str(), IN_MOVED_TO | IN_CREATE) < 0) {
        close(m_fd);
        m_fd = -1;
    }
}

CopyDataFolderWatch::~CopyDataFolderWatch()
{
    if (m_fd >= 0)
        close(m_fd);
}

// Returning true is only a hint to scan again: the events are thrown away unread, and the creation
// of a staging file counts as well.
bool CopyDataFolderWatch::Wait(int timeoutMs)
{
    if (m_fd < 0)
        return false;
    const int64_t deadline = GetMonotonicMicros() + static_cast<int64_t>(std::max(timeoutMs, 0)) * 1000;
    if (!WaitReady(m_fd, POLLIN, deadline))
        return false;
    alignas(inotify_event) char events[4096];
    // Empties the queue so that old events do not wake the next call; the descriptor does not
    // block, so the loop ends when nothing is left.
    while (read(m_fd, events, sizeof events) > 0) {
    }
    return true;
}

// Returns the handler's result, or nothing when no full answer came. Nothing does not prove that
// the handler never ran, as it may have been slower than the timeout.
std::optional<intptr_t> SendCopyData(const CopyDataTarget& target, uintptr_t id, const void* data, size_t length,
                                     int timeoutMs)
{
    if (target.path.empty() || length > kMaxCopyDataLength)
        return std::nullopt;

    std::shared_ptr<CopyDataEndpoint::Impl> local;
    {
        // The lock covers only the lookup. The handler runs without it, because opening or closing
        // an endpoint takes the same lock.
        std::lock_guard<std::mutex> lock(g_registryLock);
        auto it = g_registry.find(target.path);
        if (it != g_registry.end())
            local = it->second.lock();
    }
    // On its own loop thread a wait for the answer would block the very loop that has to give it.
    // Other threads of this process use the socket, so the handler still runs on its loop thread.
    if (local && local->loop.IsLoopThread()) {
        CopyDataMessage message{id, static_cast<uint32_t>(length), length ? data : nullptr};
        // A copy, so the callable outlives an endpoint that the handler destroys.
        CopyDataEndpoint::Handler call = local->handler;
        return call ? call(message) : 0;
    }
    // Released before the wait below, so this thread does not prolong the endpoint's life.
    local.reset();

    sockaddr_un addr;
    if (!FillAddress(target.path, addr))
        return std::nullopt;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    int64_t deadline = GetMonotonicMicros() + static_cast<int64_t>(timeoutMs) * 1000;
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv); // bounds a connect to a full backlog
    std::optional<intptr_t> answer;
    RequestHeader header{kMagic, static_cast<uint32_t>(length), static_cast<uint64_t>(id)};
    int rc;
    do
        rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    while (rc != 0 && errno == EINTR);
    // The other end's user is checked before the first byte goes out. Header, data and answer
    // share one deadline, so time spent sending shortens the wait for the result.
    if (rc == 0 && PeerIsSameUser(fd) && SendAll(fd, &header, sizeof header, deadline) &&
        (length == 0 || SendAll(fd, data, length, deadline))) {
        int64_t result = 0;
        size_t got = 0;
        // The 8-byte answer may arrive in pieces. A peer that closes early ends the loop, and a
        // partial answer is not returned.
        while (got < sizeof result && WaitReady(fd, POLLIN, deadline)) {
            ssize_t n = recv(fd, reinterpret_cast<char*>(&result) + got, sizeof result - got, MSG_DONTWAIT);
            if (n > 0)
                got += static_cast<size_t>(n);
            else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
                break;
        }
        if (got == sizeof result)
            answer = static_cast<intptr_t>(result);
    }
    close(fd);
    return answer;
}

} // namespace mavora
