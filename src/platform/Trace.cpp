#include "platform/Trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace mavora {

bool TraceEnabled()
{
    static const bool enabled = std::getenv("MAVORA_TRACE") != nullptr;
    return enabled;
}

void Trace(const char* format, ...)
{
    char stackBuf[1024];
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(stackBuf, sizeof stackBuf, format, args);
    va_end(args);
    std::string text;
    if (n < 0) {
        va_end(copy);
        return;
    }
    if (static_cast<size_t>(n) < sizeof stackBuf) {
        text.assign(stackBuf, static_cast<size_t>(n));
    } else {
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, copy);
        text.resize(static_cast<size_t>(n));
    }
    va_end(copy);

    // One trace is one line: drop carriage returns and line breaks at the
    // ends, keep the ones inside, and end with exactly one line break.
    std::string line;
    line.reserve(text.size() + 1);
    for (char c : text)
        if (c != '\r')
            line.push_back(c);
    while (!line.empty() && line.front() == '\n')
        line.erase(line.begin());
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace mavora
