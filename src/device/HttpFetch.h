// A client of the service's HTTP file server (TCP 2888). The server answers
// one GET per connection, honours the start of a byte range (not its end),
// keeps the connection open once the file is sent, and answers a file it does
// not serve with its listing page; this client reads exactly the bytes it
// asked for and tells the listing page from a file.
#pragma once

#include "device/DeviceNet.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace mavora::device {

struct ByteRange {
    uint64_t start = 0;
    std::optional<uint64_t> end; // inclusive; none: to the end of the file
};

// "A-B" or "A-"; none for anything else (suffix ranges included: the server
// does not honour them).
std::optional<ByteRange> ParseByteRange(const std::string& text);

// The request target for `file`: the server serves its fixed folder
// (~/DOZudevuve), so a full path through a DOZudevuve folder, as the
// catalogue lists it, is cut to the part below it; any other name is taken as
// relative to that folder. Blanks, "%", "?", "#", control and non-ASCII bytes
// are percent-escaped. Throws kExitUsage for an empty name or a NUL.
std::string HttpTarget(const std::string& file);

struct HttpFetchResult {
    int status = 0;         // 200 or 206
    uint64_t bytes = 0;     // body bytes received and written
    uint64_t fileSize = 0;  // from Content-Range, else Content-Length + start
    double seconds = 0;
};

// Fetches `target` (UTF-8) and writes the body to `out`. Throws
// kExitNotShared when the server answers with its listing page (the file is
// not served, or the range starts past its end), kExitNoAnswer on time-outs
// and lost connections.
HttpFetchResult FetchHttp(const sockaddr_in& server, const std::string& target, const std::optional<ByteRange>& range,
                          std::FILE* out, double timeout);

} // namespace mavora::device
