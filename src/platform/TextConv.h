// Conversion between the local multibyte code page (the locale's character
// set) and UTF-8, the encoding of every text on the wire.
//
// On a UTF-8 locale, and in the plain C/POSIX locale whose file names are
// bytes, the conversion is the identity: every byte comes back unchanged, so
// a file name that is not valid UTF-8 still names the same file after a round
// trip. Other character sets go through iconv; a character that the target
// cannot express becomes "?".
#pragma once

#include <string>
#include <string_view>

namespace mavora {

std::string LocalToUtf8(std::string_view text);
std::string Utf8ToLocal(std::string_view text);

// True when the local code page is UTF-8 (or treated so, see above).
bool LocalCodePageIsUtf8();

// Length of the longest prefix of text, at most maxBytes long, that does not
// end inside a multibyte character of the local code page.
size_t MultibyteCutLength(std::string_view text, size_t maxBytes);

} // namespace mavora
