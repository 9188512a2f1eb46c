/*
 * Converts text between the locale's character set and UTF-8 and finds where a text can be cut.
 * The character set is looked up once and kept for the process; when IsIdentityCharset accepts it,
 * both directions return a plain copy and iconv is not used. Otherwise Convert runs iconv and puts
 * a question mark in place of each byte it cannot take.
 */
#include "platform/TextConv.h"

#include <cerrno>
#include <clocale>
#include <cstring>
#include <cwchar>
#include <iconv.h>
#include <langinfo.h>
#include <strings.h>

namespace mavora {

namespace {

std::string LocalCharset()
{
    // The program may never have called setlocale; ask for the environment's
    // character set without changing the process locale.
    const char* set = nullptr;
    locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (loc) {
        set = nl_langinfo_l(CODESET, loc);
        std::string result = set ? set : "";
        freelocale(loc);
        return result;
    }
    return "UTF-8";
}

bool IsIdentityCharset(const std::string& set)
{
    // ANSI_X3.4-1968 is the name glibc gives the character set of the C locale.
    return set.empty() || strcasecmp(set.c_str(), "UTF-8") == 0 || strcasecmp(set.c_str(), "utf8") == 0 ||
           strcasecmp(set.c_str(), "ANSI_X3.4-1968") == 0 || strcasecmp(set.c_str(), "ASCII") == 0;
}

// The static is set on the first call, so a later change of the environment has no effect.
const std::string& Charset()
{
    static const std::string set = LocalCharset();
    return set;
}

// Returns the text unchanged when iconv knows no such pair of character sets.
std::string Convert(std::string_view text, const char* to, const char* from)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::string(text);
    std::string out;
    out.resize(text.size() * 4 + 16);
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    while (inLeft > 0) {
        size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        if (r != static_cast<size_t>(-1))
            break;
        // The output is full: double it and continue where iconv stopped. resize may move the
        // buffer, so outPtr is rebuilt from its offset.
        if (errno == E2BIG) {
            size_t used = static_cast<size_t>(outPtr - out.data());
            out.resize(out.size() * 2);
            outPtr = out.data() + used;
            outLeft = out.size() - used;
            continue;
        }
        // An invalid or unconvertible sequence: one "?" for its first byte.
        if (outLeft == 0) {
            size_t used = static_cast<size_t>(outPtr - out.data());
            out.resize(out.size() * 2);
            outPtr = out.data() + used;
            outLeft = out.size() - used;
        }
        *outPtr++ = '?';
        --outLeft;
        ++in;
        --inLeft;
    }
    out.resize(static_cast<size_t>(outPtr - out.data()));
    iconv_close(cd);
    return out;
}

} // namespace

bool LocalCodePageIsUtf8()
{
    return IsIdentityCharset(Charset());
}

std::string LocalToUtf8(std::string_view text)
{
    if (LocalCodePageIsUtf8())
        return std::string(text);
    return Convert(text, "UTF-8", Charset().c_str());
}

std::string Utf8ToLocal(std::string_view text)
{
    if (LocalCodePageIsUtf8())
        return std::string(text);
    return Convert(text, Charset().c_str(), "UTF-8");
}

size_t MultibyteCutLength(std::string_view text, size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text.size();
    if (LocalCodePageIsUtf8()) {
        size_t n = maxBytes;
        // Step back over continuation bytes to the start of the character
        // that would be split, then drop it whole.
        size_t start = n;
        // text[start] exists because text is longer than maxBytes. In "aé" (3 bytes) with maxBytes
        // 2, text[2] is a continuation byte and text[1] is not, so the cut is at 1.
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        return start;
    }
    std::mbstate_t state{};
    size_t pos = 0;
    while (pos < maxBytes) {
        size_t len = std::mbrlen(text.data() + pos, text.size() - pos, &state);
        if (len == 0 || len == static_cast<size_t>(-1) || len == static_cast<size_t>(-2))
            len = 1;
        if (pos + len > maxBytes)
            break;
        pos += len;
    }
    return pos;
}

} // namespace mavora
