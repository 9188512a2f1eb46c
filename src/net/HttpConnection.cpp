#include "net/HttpConnection.h"

#include "control/ListSharedMedia.h"
#include "net/HttpResponse.h"
#include "platform/Clock.h"
#include "platform/TextConv.h"
#include "platform/Trace.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <vector>

namespace {

// A socket that cannot take more bytes (EAGAIN) is polled this long before
// the pass ends and the send loop checks the connection again.
constexpr int kWaitWritableMs = 100;

// The file a raw target names: its decoded form first, then the target as sent.
mavora::UniqueFd OpenTarget(const std::string& root, const std::string& rawUtf8)
{
    if (std::optional<std::string> decoded = mavora::HttpRequest::DecodeTarget(rawUtf8)) {
        if (mavora::UniqueFd fd = mavora::OpenServedFile(root, mavora::Utf8ToLocal(*decoded)))
            return fd;
    }
    return mavora::OpenServedFile(root, mavora::Utf8ToLocal(rawUtf8));
}

void SetCork(int socket, bool on)
{
    int value = on ? 1 : 0;
    setsockopt(socket, IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

} // namespace

HttpConnection::HttpConnection(std::string root, int headerTimeoutMs, int idleTimeoutMs)
    : m_strRoot(std::move(root)),
      m_nHeaderTimeoutMs(headerTimeoutMs),
      m_nIdleTimeoutMs(idleTimeoutMs),
      m_nStartMicros(mavora::GetMonotonicMicros())
{
}

HttpConnection::~HttpConnection()
{
    // The threads read m_file and m_request: stop them before those go.
    Join();
}

std::unique_ptr<TcpConnection> HttpConnection::CreateNew()
{
    return std::make_unique<HttpConnection>(m_strRoot, m_nHeaderTimeoutMs, m_nIdleTimeoutMs);
}

int64_t HttpConnection::RecvDeadlineMicros()
{
    if (m_bResponded || m_nHeaderTimeoutMs <= 0)
        return 0;
    return m_nStartMicros + int64_t(m_nHeaderTimeoutMs) * 1000;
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
    bool headOnly = mavora::HttpRequest::IsHeadRequest(header);
    int64_t start = mavora::HttpRequest::ExtractRangeStart(header);

    std::string response;
    int64_t size = -1;
    m_file = OpenTarget(m_strRoot, mavora::HttpRequest::ExtractTarget(header));
    struct stat st {};
    if (m_file && fstat(m_file.Get(), &st) == 0)
        size = st.st_size;
    if (m_file && size >= 0 && size - start >= 0) {
        m_nOffset = start;
        m_nRemaining = headOnly ? 0 : size - start;
        response = mavora::BuildFileHead(start, size);
    } else {
        m_file.Reset();
        std::vector<std::string> entries;
        ListSharedMedia(m_strRoot, entries);
        std::string page = mavora::BuildListingPage(m_strRoot, entries);
        response = mavora::BuildListingResponse(page);
        if (headOnly)
            response.resize(response.size() - page.size());
    }
    // The head is plain ASCII and the page is built in UTF-8 already.
    m_nHeadLeft = response.size();
    Send(reinterpret_cast<const uint8_t*>(response.data()), static_cast<uint32_t>(response.size()));
    m_bResponded = true;
    WakeQueueWaiters();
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
    if (!m_bCorked) {
        // Only whole segments leave while the body goes (the socket has
        // TCP_NODELAY, which would push the tail of every piece on its own);
        // uncorked after the last byte, which sends what is left at once.
        SetCork(socket, true);
        m_bCorked = true;
    }
    size_t want = static_cast<size_t>(std::min<int64_t>(m_nRemaining, kBodyPieceBytes));
    off_t offset = static_cast<off_t>(m_nOffset);
    ssize_t sent = sendfile(socket, m_file.Get(), &offset, want);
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
    if (m_nRemaining == 0)
        SetCork(socket, false);
    return 0;
}

int HttpConnection::SendStep()
{
    if (!m_bResponded) {
        WaitQueueEvent([this] { return m_bResponded.load(); }, -1);
        if (!m_bResponded)
            return -1; // the socket died first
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
    // All of the answer has gone and nothing more is ever sent here. The
    // peer usually closes now; one that stays silent is closed after the
    // idle time-out, so forgotten connections do not pile up.
    if (m_nIdleTimeoutMs > 0) {
        WaitQueueEvent([] { return false; }, m_nIdleTimeoutMs);
        if (SocketLive()) {
            MAVORA_TRACE("%p: idle after the answer, closing\r\n", static_cast<void*>(this));
            Close();
        }
    }
    return -1;
}
