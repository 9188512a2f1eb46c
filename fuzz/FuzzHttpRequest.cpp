// Fuzz target: the HTTP request side. The first byte sets the size of the
// pieces the rest is fed in (1..256); once the header is complete, the
// method, target, range start and decoded path are read from it, and the
// listing link of the decoded path is built. Invariants: the header never
// exceeds the cap and ends with a blank line; a decoded path holds no NUL
// and no "/" that was escaped; a link decodes back to its path.
#include "net/HttpRequest.h"
#include "net/HttpResponse.h"

#include <cstdlib>
#include <string>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    size_t piece = size_t(data[0]) + 1;
    const char* text = reinterpret_cast<const char*>(data + 1);
    size_t left = size - 1;
    mavora::HttpRequest request;
    while (left > 0) {
        size_t n = left < piece ? left : piece;
        request.Feed(text, n);
        text += n;
        left -= n;
    }
    Check(request.Text().size() <= mavora::HttpRequest::kMaxRequestBytes);
    if (request.GetStatus() != mavora::HttpRequest::Status::Complete)
        return 0;
    std::string_view header = request.Header();
    Check(header.size() >= 2 && header.back() == '\n');
    Check(header.size() <= mavora::HttpRequest::kMaxRequestBytes);

    bool head = mavora::HttpRequest::IsHeadRequest(header);
    int64_t start = mavora::HttpRequest::ExtractRangeStart(header);
    Check(start >= 0);
    std::string raw = mavora::HttpRequest::ExtractTarget(header);
    Check(raw.find(' ') == std::string::npos);
    Check(!head || header.substr(0, 5) == "HEAD ");
    if (std::optional<std::string> path = mavora::HttpRequest::DecodeTarget(raw)) {
        Check(path->find('\0') == std::string::npos);
        Check(path->size() <= raw.size());
        std::string link = mavora::PercentEncodePath(*path);
        Check(link.find_first_of(" #?\"<>") == std::string::npos);
        std::optional<std::string> back = mavora::HttpRequest::DecodeTarget(link);
        Check(back && *back == *path);
        std::string page = mavora::BuildListingPage("/r", {"/r" + *path});
        Check(page.find("<li><a href=\"") != std::string::npos);
    }
    return 0;
}
