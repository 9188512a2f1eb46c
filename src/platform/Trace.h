// Diagnostic trace lines: written to standard error, one line each, only when
// the environment variable MAVORA_TRACE is set. Callers pass the format texts
// of the system as they stand; "\r\n" endings become "\n".
#pragma once

namespace mavora {

bool TraceEnabled();
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace mavora

#define MAVORA_TRACE(...)                              \
    do {                                               \
        if (::mavora::TraceEnabled())                  \
            ::mavora::Trace(__VA_ARGS__);              \
    } while (0)
