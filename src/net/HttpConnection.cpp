#include "net/HttpConnection.h"

#include "control/ListSharedMedia.h"
#include "net/HttpResponse.h"
#include "platform/TextConv.h"
#include "platform/Trace.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A waiting send thread is woken by the answer, Close and OnDisconnect; it
// also looks again this often, so a missed wake costs a pause, never a hang.
constexpr auto kWaitForAnswer = std::chrono::milliseconds(500);
// A socket that cannot take more bytes (EAGAIN) is polled this long before
// the pass ends and the send loop checks the connection again.
constexpr int kWaitWritableMs = 100;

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

void HttpConnection::OnDisconnect()
{
    TcpConnection::OnDisconnect();
    WakeSender();
}

void HttpConnection::Close()
{
    TcpConnection::Close();
    WakeSender();
}

void HttpConnection::WakeSender()
{
    {
        std::lock_guard<std::mutex> lock(m_wakeLock);
    }
    m_wake.notify_all();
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
        m_nOffset = start;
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
    m_nHeadLeft = response.size();
    Send(reinterpret_cast<const uint8_t*>(response.data()), static_cast<uint32_t>(response.size()));
    {
        std::lock_guard<std::mutex> lock(m_wakeLock);
        m_bResponded = true;
    }
    m_wake.notify_all();
}

int HttpConnection::Send(const uint8_t* bytes, uint32_t n)
{
    if (!SocketLive())
        return -1;
    return TcpConnection::Send(bytes, n);
}

int HttpConnection::SendBodyPiece()
{
    int socket = SendSocket();
    if (socket < 0 || !SocketLive())
        return -1;
    size_t want = static_cast<size_t>(std::min<int64_t>(m_nRemaining, kBodyPieceBytes));
    off_t offset = static_cast<off_t>(m_nOffset);
    ssize_t sent = sendfile(socket, m_nFile, &offset, want);
    if (sent < 0 && errno == EINTR)
        return 0;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd p{socket, POLLOUT, 0};
        poll(&p, 1, kWaitWritableMs);
        return 0;
    }
    if (sent <= 0) {
        // The file shrank or failed under us, or the peer has gone: the
        // promised length cannot be kept, so end the connection rather than
        // leave the client waiting.
        MAVORA_TRACE("%p: body ended %lld bytes early (errno %d), closing\r\n", static_cast<void*>(this),
                     static_cast<long long>(m_nRemaining), sent == 0 ? 0 : errno);
        m_nRemaining = 0;
        Close();
        return -1;
    }
    m_nOffset += sent;
    m_nRemaining -= sent;
    return 0;
}

int HttpConnection::SendStep()
{
    if (!m_bResponded) {
        std::unique_lock<std::mutex> lock(m_wakeLock);
        m_wake.wait_for(lock, kWaitForAnswer, [this] { return m_bResponded || IsClosed() || !SocketLive(); });
        if (!m_bResponded)
            return IsClosed() || !SocketLive() ? -1 : 0;
    }
    if (m_nHeadLeft > 0) {
        // The base sends up to kSendPassBytes of the queued head per pass.
        size_t pass = std::min<size_t>(m_nHeadLeft, kSendPassBytes);
        int rc = TcpConnection::SendStep();
        m_nHeadLeft -= pass;
        return rc;
    }
    if (m_nRemaining > 0)
        return SendBodyPiece();
    // All of the answer has gone: nothing more is ever sent on this
    // connection, so the send thread ends; the receive thread keeps the
    // connection open until the peer closes it or speaks again.
    return -1;
}
