// The response side of the HTTP file server: the exact bytes of the file
// response head, the listing page and its head. Plain functions without
// state, callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mavora {

// Head of a file response for a body from byte `start` to the end of a file
// of `size` bytes (0 <= start <= size): "200" for start 0, else "206 Partial
// Content" with a Content-Range line. 64-bit numbers throughout.
std::string BuildFileHead(int64_t start, int64_t size);

// Replaces &, <, > and " by their character references, so a file name can
// stand in an attribute value and in text without changing the markup.
std::string EscapeMarkup(std::string_view text);

// Percent-encodes the bytes of a UTF-8 path for a link: every byte but the
// unreserved characters, the sub-delimiters, ":", "@" and "/" becomes "%XX",
// so a name with a blank, "#", "?", "%" or non-ASCII letters links to itself.
std::string PercentEncodePath(std::string_view utf8);

// The listing page in UTF-8. `entries` are full paths in the local code page,
// each starting with `root` (as the media scan gives them); the page shows
// each without that prefix and links it percent-encoded.
std::string BuildListingPage(const std::string& root, const std::vector<std::string>& entries);

// The whole listing response: its head, whose length is the page's length in
// bytes written after a "0", then the page itself.
std::string BuildListingResponse(const std::string& pageUtf8);

} // namespace mavora
