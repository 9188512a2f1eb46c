#include "net/HttpRequest.h"

#include "platform/PathUtil.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <sys/stat.h>

namespace mavora {

namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr std::string_view kLineEnd = "\r\n";

bool IsSpace(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// Position of needle in haystack ignoring ASCII letter case, or npos.
size_t FindNoCase(std::string_view haystack, std::string_view needle)
{
    auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    return it == haystack.end() ? std::string_view::npos : static_cast<size_t>(it - haystack.begin());
}

// Leading decimal digits after optional white space and an optional sign;
// 0 when there are none, saturated at the 64-bit limits.
int64_t ParseDecimal(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        int digit = text[i] - '0';
        if (value > (kMax - digit) / 10)
            return negative ? std::numeric_limits<int64_t>::min() : kMax;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

} // namespace

HttpRequest::Status HttpRequest::Feed(const char* bytes, size_t n)
{
    if (m_status != Status::Incomplete || !bytes)
        return m_status;
    // The blank line may straddle two feeds: search from three bytes back.
    size_t searchFrom = m_strText.size() >= kHeaderEnd.size() - 1 ? m_strText.size() - (kHeaderEnd.size() - 1) : 0;
    size_t keep = std::min(n, kMaxRequestBytes - m_strText.size());
    m_strText.append(bytes, keep);
    size_t end = m_strText.find(kHeaderEnd, searchFrom);
    if (end != std::string::npos) {
        m_nHeaderEnd = end + kHeaderEnd.size();
        m_status = Status::Complete;
    } else if (m_strText.size() >= kMaxRequestBytes) {
        m_status = Status::TooLarge;
    }
    return m_status;
}

std::string_view HttpRequest::Header() const
{
    if (m_status != Status::Complete)
        return {};
    return std::string_view(m_strText).substr(0, m_nHeaderEnd);
}

std::string HttpRequest::ExtractTarget(std::string_view header)
{
    size_t lineEnd = header.find(kLineEnd);
    if (lineEnd == std::string_view::npos)
        return {};
    std::string_view line = header.substr(0, lineEnd);
    size_t get = line.find("GET ");
    if (get == std::string_view::npos)
        return {};
    std::string_view target = Trim(line.substr(get + 4));
    target = target.substr(0, target.find(' '));
    return std::string(target);
}

int64_t HttpRequest::ExtractRangeStart(std::string_view header)
{
    size_t name = FindNoCase(header, "Range:");
    if (name == std::string_view::npos)
        return 0;
    std::string_view value = header.substr(name + 6);
    value = Trim(value.substr(0, value.find(kLineEnd)));
    size_t unit = FindNoCase(value, "bytes=");
    if (unit != std::string_view::npos)
        value = value.substr(unit + 6);
    size_t dash = value.find('-');
    if (dash == std::string_view::npos || dash == 0)
        return 0;
    // The start text ends at the first "-", so it carries no minus sign.
    return std::max<int64_t>(0, ParseDecimal(value.substr(0, dash)));
}

std::string ResolveRequestPath(const std::string& root, const std::string& target)
{
    std::string resolved;
    // A NUL would cut the path short where the system reads it.
    if (target.find('\0') != std::string::npos)
        return {};
    if (!ResolveInside(root, root + target, &resolved))
        return {};
    struct stat st {};
    if (stat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return resolved;
}

} // namespace mavora
