// The request side of the HTTP file server: a parser fed the bytes of one
// connection. It knows nothing of sockets; it keeps the request text, tells
// whether the header has ended, and reads the target and the start offset of
// a Range header from it.
//
// One parser per connection, used only by that connection's receive thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mavora {

class HttpRequest {
public:
    enum class Status { Incomplete, Complete, TooLarge };

    // A request header longer than this never ends in practice (a client that
    // keeps sending without a blank line); 64 KiB is far above any real GET.
    static constexpr size_t kMaxRequestBytes = 64 * 1024;

    // Appends n bytes. Complete once the header's blank line ("\r\n\r\n") has
    // arrived; TooLarge when kMaxRequestBytes have been kept without it.
    // Bytes past the cap are not stored. After Complete or TooLarge the status
    // stays as it is and further bytes are ignored.
    Status Feed(const char* bytes, size_t n);

    Status GetStatus() const { return m_status; }
    // Everything received so far (at most kMaxRequestBytes).
    const std::string& Text() const { return m_strText; }
    // The header up to and including its blank line; empty until Complete.
    std::string_view Header() const;

    // The request target of a complete header, as sent (UTF-8, no percent
    // decoding): the first line's text after "GET ", trimmed and cut at the
    // first blank. Empty when the first line has no "GET ".
    static std::string ExtractTarget(std::string_view header);

    // The start offset of the Range header: the value after a "Range:" (any
    // letter case), after "bytes=" (any letter case) when present, taken up to
    // its first "-" unless that "-" comes first (a suffix range starts at 0).
    // The end of the range is not used. No header, no digits, or a negative
    // number give 0; a number beyond 64 bits gives INT64_MAX.
    static int64_t ExtractRangeStart(std::string_view header);

private:
    std::string m_strText;                    // receive thread only
    size_t m_nHeaderEnd = 0;                  // bytes of the header with its blank line, once Complete
    Status m_status = Status::Incomplete;     // receive thread only
};

// The file a request target names below the served folder `root` (a local
// code page path without a trailing separator): root + target, judged on the
// real path (symbolic links, "..", repeated separators). Returns the resolved
// path only when it lies inside root and is a regular file; anything else
// (missing, a folder, outside root) gives "" and is answered like a missing file.
std::string ResolveRequestPath(const std::string& root, const std::string& target);

} // namespace mavora
