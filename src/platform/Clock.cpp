/*
 * Wraps the system's monotonic clock and nanosleep for deadlines and polling pauses.
 */
#include "platform/Clock.h"

#include <cerrno>
#include <ctime>

namespace mavora {

int64_t GetMonotonicMicros()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

uint32_t GetTickCountMs()
{
    return static_cast<uint32_t>(GetMonotonicMicros() / 1000);
}

void SleepMs(int64_t ms)
{
    if (ms < 1)
        ms = 1;
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
    // An interrupted nanosleep stores the unslept time in ts, so each retry sleeps only the rest.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

} // namespace mavora
