// Frame-rate rules shared by the demuxer and the player core. Pure functions.
#pragma once

namespace mavora {

// Frames per second used wherever a stream gives none that is usable.
constexpr int kDefaultFrameRate = 24;

// Frames per second of a video stream: the truncated average frame rate when
// both its parts are non-zero, else the real base frame rate, else
// 1 / (codec time base); a zero codec time base, or any result outside
// 1..100, gives 24.
int ChooseFrameRate(int avgNum, int avgDen, int realNum, int realDen, int codecTbNum, int codecTbDen);

// The frame rate to divide by: rates of 0 or below (a peer may send 0) give 24.
inline int UsableFrameRate(int frameRate)
{
    return frameRate > 0 ? frameRate : kDefaultFrameRate;
}

} // namespace mavora
