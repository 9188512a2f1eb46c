// Monotonic milliseconds and the polling sleep.
#pragma once

#include <cstdint>

namespace mavora {

// Milliseconds of CLOCK_MONOTONIC, wrapping at 2^32 like a tick counter.
uint32_t GetTickCountMs();

// Microseconds of CLOCK_MONOTONIC (64-bit, never wraps in practice).
int64_t GetMonotonicMicros();

// Sleeps for ms milliseconds; every sleep lasts at least 1 ms, so a polling
// loop that computes 0 or less still yields the processor.
void SleepMs(int64_t ms);

} // namespace mavora
