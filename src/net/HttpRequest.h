// The request side of the HTTP file server: a parser fed the bytes of one
// connection. It knows nothing of sockets; it keeps the request text, tells
// whether the header has ended, and reads the method, the target and the
// start offset of a Range header from it. Lines may end with CRLF or a bare LF.
//
// One parser per connection, used only by that connection's receive thread.
#pragma once

#include "platform/UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mavora {

class HttpRequest {
public:
    enum class Status { Incomplete, Complete, TooLarge };

    // A request header longer than this never ends in practice (a client that
    // keeps sending without a blank line); 64 KiB is far above any real GET.
    static constexpr size_t kMaxRequestBytes = 64 * 1024;

    // Appends n bytes. Complete once the header's blank line has arrived
    // ("\r\n\r\n", or with bare LF line ends "\n\n" or "\n\r\n"); TooLarge when kMaxRequestBytes have been kept without it.
    // Bytes past the cap are not stored. After Complete or TooLarge the status
    // stays as it is and further bytes are ignored.
    Status Feed(const char* bytes, size_t n);

    Status GetStatus() const { return m_status; }
    // Everything received so far (at most kMaxRequestBytes).
    const std::string& Text() const { return m_strText; }
    // The header up to and including its blank line; empty until Complete.
    std::string_view Header() const;

    // The request target of a complete header, as sent (UTF-8, no percent
    // decoding): the first line's text after "GET " (or after "HEAD " when
    // the line starts with it), trimmed and cut at the first blank. Empty
    // when the first line has neither or no line end.
    static std::string ExtractTarget(std::string_view header);
    // True when the first line starts with "HEAD ": the answer's head only.
    static bool IsHeadRequest(std::string_view header);

    // The path a raw target names: cut at the first "?", then each "%XX"
    // replaced by its byte (the result is UTF-8 as sent). Nothing when the
    // target holds a NUL, or an escape is malformed or gives a NUL or a "/"
    // (a separator hidden in a name is refused, never obeyed).
    static std::optional<std::string> DecodeTarget(std::string_view raw);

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

// Opens, for reading, the regular file a target ("/" + a path relative to
// `root`) names, without a window between the containment check and the
// open: the walk happens beneath an open descriptor of root
// (openat2 with RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS). A symbolic link
// inside root that names a file inside root by its absolute path is followed
// too, by reopening its resolved path beneath root without links. Kernels
// without openat2 get ResolveRequestPath and an open without following a
// last link. An invalid descriptor for anything not served (as ResolveRequestPath).
UniqueFd OpenServedFile(const std::string& root, const std::string& target);

} // namespace mavora
