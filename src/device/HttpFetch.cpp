/*
 * Fetches a file with one GET on a fresh connection and copies a counted number of body bytes to
 * the output. ParseByteRange and HttpTarget turn plain text into the range and the escaped target;
 * FetchHttp puts the target into the request line as it is, so it has to be escaped before. The
 * answer is judged by status, Content-Type and Content-Length before any byte is written.
 * Connecting, sending and each read get a new deadline, so the time-out limits silence, not the
 * whole transfer.
 */
#include "device/HttpFetch.h"

#include "net/HttpResponse.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <strings.h>
#include <vector>

namespace mavora::device {

namespace {

constexpr size_t kMaxHead = 65536;
constexpr const char* kHttpFolder = "/DOZudevuve/";

bool ParseNumber(const std::string& text, uint64_t& out)
{
    // Digits only, because strtoull would also take blanks and signs. Nineteen of them cannot
    // overflow: 9999999999999999999 is below 2 to the power of 64.
    if (text.empty() || text.size() > 19 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    out = std::strtoull(text.c_str(), nullptr, 10);
    return true;
}

// The value of header `name` (case-insensitive), trimmed; none when absent.
std::optional<std::string> HeaderValue(const std::string& head, const std::string& name)
{
    size_t lineStart = head.find("\r\n");
    while (lineStart != std::string::npos && lineStart + 2 < head.size()) {
        size_t begin = lineStart + 2;
        size_t end = head.find("\r\n", begin);
        std::string line = head.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        size_t colon = line.find(':');
        // Comparing the colon's place with the length of `name` rules out headers that merely
        // begin the same way. The first match wins.
        if (colon != std::string::npos && colon == name.size() && strncasecmp(line.c_str(), name.c_str(), colon) == 0) {
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            // For a value of blanks only, npos + 1 wraps to 0 and the value stays empty.
            value.erase(value.find_last_not_of(" \t") + 1);
            return value;
        }
        lineStart = end;
    }
    return std::nullopt;
}

} // namespace

// "0-499" gives 0 to 499 and "500-" has no end, while "-500", "500-499" and "1-2-3" are refused.
std::optional<ByteRange> ParseByteRange(const std::string& text)
{
    size_t dash = text.find('-');
    if (dash == std::string::npos || dash == 0)
        return std::nullopt;
    ByteRange range;
    if (!ParseNumber(text.substr(0, dash), range.start))
        return std::nullopt;
    std::string end = text.substr(dash + 1);
    if (!end.empty()) {
        uint64_t value = 0;
        if (!ParseNumber(end, value) || value < range.start)
            return std::nullopt;
        range.end = value;
    }
    return range;
}

std::string HttpTarget(const std::string& file)
{
    std::string relative = file;
    // The last such folder in the path counts: "/srv/DOZudevuve/clips/a.ts" becomes "clips/a.ts".
    // A path that ends with the folder leaves nothing and is refused below.
    size_t folder = file.rfind(kHttpFolder);
    if (folder != std::string::npos)
        relative = file.substr(folder + std::char_traits<char>::length(kHttpFolder));
    while (!relative.empty() && relative.front() == '/')
        relative.erase(0, 1);
    if (relative.empty())
        throw DeviceError(kExitUsage, "no file given");
    if (relative.find('\0') != std::string::npos)
        throw DeviceError(kExitUsage, "a file name cannot hold a NUL byte");
    // The server decodes %XX escapes and cuts the target at "?": escaped as
    // its own listing page escapes its links.
    return "/" + mavora::PercentEncodePath(relative);
}

HttpFetchResult FetchHttp(const sockaddr_in& server, const std::string& target, const std::optional<ByteRange>& range,
                          std::FILE* out, double timeout)
{
    auto started = std::chrono::steady_clock::now();
    TcpClient connection(server, "the HTTP server", Deadline::In(timeout));
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + EndpointText(server) + "\r\n";
    if (range)
        request += "Range: bytes=" + std::to_string(range->start) + "-" +
                   (range->end ? std::to_string(*range->end) : std::string()) + "\r\n";
    request += "Connection: close\r\n\r\n";
    connection.SendAll(request.data(), request.size(), Deadline::In(timeout));

    std::string head;
    std::vector<char> buffer(65536);
    size_t headEnd = std::string::npos;
    while ((headEnd = head.find("\r\n\r\n")) == std::string::npos) {
        if (head.size() > kMaxHead)
            throw DeviceError(kExitNoAnswer, connection.Name() + " sent a response head that does not end");
        long n = connection.Receive(buffer.data(), buffer.size(), Deadline::In(timeout));
        if (n < 0)
            throw DeviceError(kExitNoAnswer, connection.Name() + " did not answer within the time-out");
        if (n == 0)
            throw DeviceError(kExitNoAnswer, connection.Name() + " closed the connection without an answer");
        head.append(buffer.data(), static_cast<size_t>(n));
    }
    // What follows the blank line already belongs to the body. The head keeps one line end so that
    // its last header is closed like the others: with the blank line found at 21, the body starts
    // at 25 and the head is cut to 23 bytes.
    std::string body = head.substr(headEnd + 4);
    head.resize(headEnd + 2);

    HttpFetchResult result;
    if (head.rfind("HTTP/1.1 206", 0) == 0)
        result.status = 206;
    else if (head.rfind("HTTP/1.1 200", 0) == 0)
        result.status = 200;
    std::optional<std::string> type = HeaderValue(head, "Content-Type");
    // Other statuses are refused before the type is looked at, so an HTML error page is not taken
    // for the listing page.
    if (result.status == 0)
        throw DeviceError(kExitNoAnswer, connection.Name() + " answered with " + head.substr(0, head.find("\r\n")));
    if (type && type->rfind("text/html", 0) == 0)
        throw DeviceError(kExitNotShared, connection.Name() + " does not serve " + target +
                                              (range && range->start > 0 ? " (or the range starts past its end)" : "") +
                                              ": it answered with its listing page");
    uint64_t length = 0;
    std::optional<std::string> lengthText = HeaderValue(head, "Content-Length");
    if (!lengthText || !ParseNumber(*lengthText, length))
        throw DeviceError(kExitNoAnswer, connection.Name() + " sent no usable Content-Length");
    // A 200 answer starts at byte 0 even when a range was asked for. For 100-199 of a 1000-byte
    // file, a 206 answer with Content-Length 900 gives a file size of 1000 and 100 bytes wanted.
    uint64_t start = result.status == 206 && range ? range->start : 0;
    result.fileSize = start + length;
    // The server ignores the end of a range: read only what was asked for.
    uint64_t want = length;
    if (range && range->end && *range->end - start + 1 < want)
        want = *range->end - start + 1;

    auto write = [&](const char* data, size_t n) {
        // Clipping to what is still wanted keeps result.bytes at or below `want`, so the
        // subtraction cannot wrap. With a null `out` the bytes are only counted.
        n = static_cast<size_t>(std::min<uint64_t>(n, want - result.bytes));
        if (n && out && std::fwrite(data, 1, n, out) != n)
            throw DeviceError(kExitNoAnswer, "cannot write the output");
        result.bytes += n;
    };
    // The part that came along with the head goes first; it may be the whole body, and then the
    // loop reads nothing.
    write(body.data(), body.size());
    while (result.bytes < want) {
        long n = connection.Receive(buffer.data(), buffer.size(), Deadline::In(timeout));
        if (n <= 0)
            throw DeviceError(kExitNoAnswer, connection.Name() + (n < 0 ? " stopped sending" : " closed the connection") +
                                                 " after " + std::to_string(result.bytes) + " of " + std::to_string(want) +
                                                 " bytes");
        write(buffer.data(), static_cast<size_t>(n));
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result;
}

} // namespace mavora::device
