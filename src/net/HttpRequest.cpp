#include "net/HttpRequest.h"
#include "platform/PercentDecode.h"

#include "platform/PathUtil.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace mavora {

namespace {

// The end of the header's last line and its blank line: "\r\n\r\n" ends in
// "\n\r\n", bare LF lines in "\n\n".
constexpr size_t kHeaderEndLookBack = 2;

// Bytes of the header with its blank line when one ends at or after `from`
// in `text`, else 0.
size_t FindHeaderEnd(std::string_view text, size_t from)
{
    for (size_t i = text.find('\n', from); i != std::string_view::npos; i = text.find('\n', i + 1)) {
        if (i + 1 < text.size() && text[i + 1] == '\n')
            return i + 2;
        if (i + 2 < text.size() && text[i + 1] == '\r' && text[i + 2] == '\n')
            return i + 3;
    }
    return 0;
}

// The first line of a header without its line end; nothing without a line end.
std::optional<std::string_view> FirstLine(std::string_view header)
{
    size_t lineEnd = header.find('\n');
    if (lineEnd == std::string_view::npos)
        return std::nullopt;
    return header.substr(0, lineEnd);
}

long OpenAt2(int dirFd, const std::string& path, uint64_t resolve)
{
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    how.resolve = resolve;
    return syscall(SYS_openat2, dirFd, path.c_str(), &how, sizeof how);
}

// Keeps `fd` only when it is a regular file.
UniqueFd RegularOnly(UniqueFd fd)
{
    struct stat st {};
    if (!fd || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return fd;
}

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
    // The blank line may straddle two feeds: search from two bytes back.
    size_t searchFrom = m_strText.size() >= kHeaderEndLookBack ? m_strText.size() - kHeaderEndLookBack : 0;
    size_t keep = std::min(n, kMaxRequestBytes - m_strText.size());
    m_strText.append(bytes, keep);
    size_t end = FindHeaderEnd(m_strText, searchFrom);
    if (end != 0) {
        m_nHeaderEnd = end;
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
    std::optional<std::string_view> line = FirstLine(header);
    if (!line)
        return {};
    size_t get = line->find("GET ");
    size_t skip = 4;
    if (get == std::string_view::npos && IsHeadRequest(header)) {
        get = 0;
        skip = 5;
    }
    if (get == std::string_view::npos)
        return {};
    std::string_view target = Trim(line->substr(get + skip));
    target = target.substr(0, target.find(' '));
    return std::string(target);
}

bool HttpRequest::IsHeadRequest(std::string_view header)
{
    std::optional<std::string_view> line = FirstLine(header);
    return line && line->substr(0, 5) == "HEAD ";
}

std::optional<std::string> HttpRequest::DecodeTarget(std::string_view raw)
{
    // "%2F" is refused: an escape must not add a level to the path.
    return mavora::PercentDecode(raw.substr(0, raw.find('?')), "/");
}

int64_t HttpRequest::ExtractRangeStart(std::string_view header)
{
    size_t name = FindNoCase(header, "Range:");
    if (name == std::string_view::npos)
        return 0;
    std::string_view value = header.substr(name + 6);
    value = Trim(value.substr(0, value.find('\n')));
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

UniqueFd OpenServedFile(const std::string& root, const std::string& target)
{
    if (root.empty() || target.empty() || target[0] != '/' || target.find('\0') != std::string::npos)
        return {};
    UniqueFd dir(open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return {};
    std::string relative = target.substr(target.find_first_not_of('/') == std::string::npos
                                             ? target.size()
                                             : target.find_first_not_of('/'));
    if (relative.empty())
        return {};
    long fd = OpenAt2(dir.Get(), relative, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
    if (fd >= 0)
        return RegularOnly(UniqueFd(static_cast<int>(fd)));
    if (errno == ENOSYS) {
        // An older kernel: the check, then an open that follows no last link.
        std::string served = ResolveRequestPath(root, target);
        if (served.empty())
            return {};
        return RegularOnly(UniqueFd(open(served.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)));
    }
    if (errno != EXDEV && errno != ELOOP)
        return {};
    // The walk left root, perhaps through an absolute link that comes back
    // inside: resolve it, and open what it resolves to beneath root with no
    // link at all, so a link swapped in meanwhile is refused.
    std::string served = ResolveRequestPath(root, target);
    char realRoot[PATH_MAX];
    if (served.empty() || !realpath(root.c_str(), realRoot))
        return {};
    std::string base = realRoot;
    if (base != "/" && (served.size() <= base.size() || served.compare(0, base.size(), base) != 0))
        return {};
    std::string inside = served.substr(base == "/" ? 1 : base.size() + 1);
    fd = OpenAt2(dir.Get(), inside, RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS);
    return fd >= 0 ? RegularOnly(UniqueFd(static_cast<int>(fd))) : UniqueFd();
}

} // namespace mavora
