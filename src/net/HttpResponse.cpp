/*
 * Builds both kinds of answer as strings: a head alone for a file whose body is sent separately,
 * and a listing with head and page together. Each listing entry loses the root, becomes UTF-8, and
 * is then percent-encoded for the link and escaped for the markup. The page must be finished
 * before its response is built, because the length header counts its bytes.
 */
#include "net/HttpResponse.h"

#include "platform/TextConv.h"

#include <algorithm>

namespace mavora {

namespace {

// Carries the blank line that ends the header, so it must be appended after every other header
// line.
constexpr std::string_view kServerLine = "Server: lighttpd/1.5.0\r\n\r\n";

constexpr std::string_view kPageStart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\""
    "\t\t \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\" lang=\"en\">"
    "<head><title>11111111</title></head><body>";

constexpr std::string_view kPageEnd = "</body></html>\r\n\r\n";

} // namespace

std::string BuildFileHead(int64_t start, int64_t size)
{
    std::string head = start == 0 ? "HTTP/1.1 200\r\n" : "HTTP/1.1 206 Partial Content\r\n";
    head += "Content-Type: video/mp4\r\n"
            "Accept-Ranges: bytes\r\n"
            "Last-Modified: Mon, 08 Aug 2011 10:33:15 GMT\r\n";
    // Start 100 of size 1000 gives "bytes 100-999/1000" and a length of 900.
    if (start > 0)
        head += "Content-Range: bytes " + std::to_string(start) + "-" + std::to_string(size - 1) + "/" +
                std::to_string(size) + "\r\n";
    head += "Content-Length: " + std::to_string(size - start) + "\r\n";
    head += kServerLine;
    return head;
}

std::string EscapeMarkup(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c; break;
        }
    }
    return out;
}

std::string PercentEncodePath(std::string_view utf8)
{
    // "?" is not kept: in a name it goes out as %3F, so DecodeTarget does not cut the path there.
    static constexpr std::string_view kKept = "-._~!$&'()*+,;=:@/";
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(utf8.size());
    for (char c : utf8) {
        // Unsigned, because a char above 127 may be negative and would index kHex out of range.
        auto byte = static_cast<unsigned char>(c);
        bool alnum = (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
        if (alnum || kKept.find(c) != std::string_view::npos) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

std::string BuildListingPage(const std::string& root, const std::vector<std::string>& entries)
{
    std::string page(kPageStart);
    for (const std::string& entry : entries) {
        std::string_view rel(entry);
        // Drops root's length without comparing the text: root /srv and entry /srv/a b.mp4 give
        // the link /a%20b.mp4.
        rel.remove_prefix(std::min(root.size(), rel.size()));
        std::string utf8 = LocalToUtf8(rel);
        std::string shown = EscapeMarkup(utf8);
        page += "<li><a href=\"" + EscapeMarkup(PercentEncodePath(utf8)) + "\"><b>http://" + shown +
                "</b></a> </li>\r\n";
    }
    page += kPageEnd;
    return page;
}

std::string BuildListingResponse(const std::string& pageUtf8)
{
    std::string response = "HTTP/1.1 200 \r\n"
                           "Content-Type: text/html\r\n"
                           "Content-Length: 0" +
                           std::to_string(pageUtf8.size()) + "\r\n";
    response += kServerLine;
    // For a HEAD, Respond cuts page.size() bytes off the end, so the page must come last.
    response += pageUtf8;
    return response;
}

} // namespace mavora
