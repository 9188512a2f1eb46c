// Helpers of the player tests: polling with a deadline and the test clips.
#pragma once

#include "platform/Clock.h"

#include <functional>
#include <string>

namespace enginetest {

// Polls `done` every 5 ms until it holds or `timeoutMs` passes.
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    int64_t until = mavora::GetMonotonicMicros() + int64_t(timeoutMs) * 1000;
    while (!done()) {
        if (mavora::GetMonotonicMicros() > until)
            return false;
        mavora::SleepMs(5);
    }
    return true;
}

// Seconds long, 25 fps 160x120 H.264 (a key frame every second) with stereo AAC.
std::string ShortClip(int seconds);
// The same without sound.
std::string SilentClip(int seconds);

} // namespace enginetest
