#include "net/HttpConnection.h"

#include "control/ListSharedMedia.h"
#include "net/HttpResponse.h"
#include "platform/Clock.h"
#include "platform/TextConv.h"
#include "platform/Trace.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The send thread waits this long between looks while no answer is queued.
constexpr int64_t kWaitForRequestMs = 10;

} // namespace

HttpConnection::HttpConnection(std::string root) : m_strRoot(std::move(root)) {}

HttpConnection::~HttpConnection()
{
    // The threads read m_nFile and m_request: stop them before those go.
    Join();
    if (m_nFile >= 0)
        close(m_nFile);
}

std::unique_ptr<TcpConnection> HttpConnection::CreateNew()
{
    return std::make_unique<HttpConnection>(m_strRoot);
}

int HttpConnection::OnRecvData(const uint8_t* bytes, int n)
{
    if (n <= 0)
        return 0;
    if (m_bResponded) {
        // One request per connection: anything more ends it.
        MAVORA_TRACE("%p: bytes after the answer, closing\r\n", static_cast<void*>(this));
        Close();
        return 0;
    }
    mavora::HttpRequest::Status status = m_request.Feed(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
    MAVORA_TRACE("%p: \r\n%s\r\n", static_cast<void*>(this), m_request.Text().c_str());
    if (status == mavora::HttpRequest::Status::TooLarge) {
        MAVORA_TRACE("%p: request header too large, closing\r\n", static_cast<void*>(this));
        Close();
        return 0;
    }
    if (status == mavora::HttpRequest::Status::Complete)
        Respond();
    return 0;
}

void HttpConnection::Respond()
{
    std::string_view header = m_request.Header();
    m_strPath = mavora::Utf8ToLocal(mavora::HttpRequest::ExtractTarget(header));
    int64_t start = mavora::HttpRequest::ExtractRangeStart(header);

    std::string response;
    int64_t size = -1;
    std::string served = mavora::ResolveRequestPath(m_strRoot, m_strPath);
    if (!served.empty()) {
        // Non-blocking so that a special file swapped in after the check
        // cannot hold the open; the fstat below refuses it.
        int fd = open(served.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        struct stat st {};
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            size = st.st_size;
            m_nFile = fd;
        } else if (fd >= 0) {
            close(fd);
        }
    }
    if (m_nFile >= 0 && size - start >= 0) {
        if (start > 0 && lseek(m_nFile, start, SEEK_SET) != start)
            start = size; // cannot happen for a regular file within its size
        m_nRemaining = size - start;
        response = mavora::BuildFileHead(start, size);
    } else {
        if (m_nFile >= 0) {
            close(m_nFile);
            m_nFile = -1;
        }
        std::vector<std::string> entries;
        ListSharedMedia(m_strRoot, entries);
        response = mavora::BuildListingResponse(mavora::BuildListingPage(m_strRoot, entries));
    }
    // The head is plain ASCII and the page is built in UTF-8 already.
    Send(reinterpret_cast<const uint8_t*>(response.data()), static_cast<uint32_t>(response.size()));
    m_bResponded = true;
}

int HttpConnection::Send(const uint8_t* bytes, uint32_t n)
{
    if (!SocketLive())
        return -1;
    return TcpConnection::Send(bytes, n);
}

void HttpConnection::QueueNextPiece()
{
    if (m_nFile < 0 || m_nRemaining <= 0 || QueueLength() >= kMaxQueuedChunks)
        return;
    uint8_t piece[kSendPassBytes];
    size_t want = m_nRemaining < static_cast<int64_t>(sizeof piece) ? static_cast<size_t>(m_nRemaining) : sizeof piece;
    ssize_t got;
    do {
        got = read(m_nFile, piece, want);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        // The file shrank or failed under us: the promised length cannot be
        // kept, so end the connection rather than leave the client waiting.
        MAVORA_TRACE("%p: file ended %lld bytes early, closing\r\n", static_cast<void*>(this),
                     static_cast<long long>(m_nRemaining));
        m_nRemaining = 0;
        Close();
        return;
    }
    m_nRemaining -= got;
    Send(piece, static_cast<uint32_t>(got));
}

int HttpConnection::SendStep()
{
    if (!m_bResponded) {
        if (!SocketLive())
            return -1;
        mavora::SleepMs(kWaitForRequestMs);
        return 0;
    }
    QueueNextPiece();
    return TcpConnection::SendStep();
}
