// Shared pieces of the player's window tests: pumping the thread's loop
// until a condition holds, and reading what the headless host painted.
#pragma once

#include "platform/Clock.h"
#include "platform/MessageLoop.h"
#include "platform/window/Window.h"
#include "platform/ui/UiHosts.h"

#include <functional>

namespace ttest {

// Pumps the calling thread's loop until `done` holds or `seconds` pass.
inline bool PumpUntil(const std::function<bool()>& done, int seconds = 20)
{
    const uint32_t start = mavora::GetTickCountMs();
    while (!done()) {
        if (mavora::GetTickCountMs() - start > uint32_t(seconds) * 1000)
            return done();
        mavora::ThreadLoop().RunOnce(10);
    }
    return true;
}

// The painted pixel at (x, y) of a child's client area, read from the
// top-level window's host back buffer; 0 when there is none.
inline mavora::Pixel PaintedPixel(mavora::Window& top, mavora::Window& child, int x, int y)
{
    const mavora::Surface* back = mavora::GetHostBackBuffer(top);
    if (back == nullptr)
        return 0;
    CPoint p(x, y);
    child.ClientToScreen(&p);
    const CRect w = top.GetWindowRect();
    return back->At(p.x - w.left, p.y - w.top);
}

inline bool Near(mavora::Pixel a, mavora::Pixel b, int tolerance)
{
    for (int shift : {0, 8, 16})
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance)
            return false;
    return true;
}

} // namespace ttest
