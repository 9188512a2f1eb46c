/*
 * Decodes in one pass from left to right, giving up at the first bad byte or escape.
 */
#include "platform/PercentDecode.h"

namespace mavora {
namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<std::string> PercentDecode(std::string_view text, std::string_view refused)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\0')
            return std::nullopt;
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must exist: "%2" has size 2, so the test 0 + 2 < 2 fails and the text is
        // refused.
        const int high = i + 2 < text.size() ? HexDigit(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
        if (high < 0 || low < 0)
            return std::nullopt;
        const char c = static_cast<char>(high * 16 + low);
        // `refused` applies to escapes only; a raw '/' passes.
        if (c == '\0' || refused.find(c) != std::string_view::npos)
            return std::nullopt;
        out += c;
        // Skips the digits, so output is never decoded again: "%2541" gives "%41".
        i += 2;
    }
    return out;
}

} // namespace mavora
