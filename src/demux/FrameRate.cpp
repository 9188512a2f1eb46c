/*
 * Turns the first usable fraction of a video stream into whole frames per second, with a fixed
 * default for everything else.
 */
#include "demux/FrameRate.h"

#include <cmath>

namespace mavora {

int ChooseFrameRate(int avgNum, int avgDen, int realNum, int realDen, int codecTbNum, int codecTbDen)
{
    double rate;
    if (avgNum != 0 && avgDen != 0)
        rate = static_cast<double>(avgNum) / avgDen;
    else if (realNum != 0 && realDen != 0)
        rate = static_cast<double>(realNum) / realDen;
    else if (codecTbNum != 0 && codecTbDen != 0)
        rate = static_cast<double>(codecTbDen) / codecTbNum; // 1 / time base
    else
        return kDefaultFrameRate;
    if (!std::isfinite(rate))
        return kDefaultFrameRate;
    // 30000/1001 is about 29.97 and gives 29; 1/2 truncates to 0 and gives the default.
    double whole = std::trunc(rate);
    if (whole < 1 || whole > 100)
        return kDefaultFrameRate;
    return static_cast<int>(whole);
}

} // namespace mavora
