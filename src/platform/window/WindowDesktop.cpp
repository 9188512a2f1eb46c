/*
 * Holds the program's hooks in a single mutex-guarded struct and turns a host's reports into
 * window operations. Setters and getters copy one function pointer under the lock, so they can be
 * used from any thread. The report functions first check that the window still exists, then act
 * through WindowInternals or send a message, so the window's own handlers take part in closing,
 * file drops and the minimum size. GetWorkArea also feeds the screen metrics.
 */
#include "platform/window/Window.h"
#include "platform/window/WindowHost.h"
#include "platform/window/WindowInternals.h"

#include <algorithm>

#include <mutex>

// What the program sets once for the whole window layer (the host factory,
// the work area, the top-level hook, the erase fill), and what a host reports
// back about its top-level window.

namespace mavora {

namespace {

struct Globals {
    std::mutex lock;
    TopLevelHook topLevelHook = nullptr;
    WindowHostFactory hostFactory = nullptr;
    WorkAreaSource workArea = nullptr;
    EraseFill eraseFill = nullptr;
};

Globals& TheGlobals()
{
    // Built on the first call, so a setter that runs during static initialisation of another file
    // still finds a constructed mutex.
    static Globals globals;
    return globals;
}

} // namespace

namespace window_internal {

TopLevelHook CurrentTopLevelHook()
{
    std::lock_guard<std::mutex> lock(TheGlobals().lock);
    return TheGlobals().topLevelHook;
}

EraseFill CurrentEraseFill()
{
    std::lock_guard<std::mutex> lock(TheGlobals().lock);
    return TheGlobals().eraseFill;
}

} // namespace window_internal

// ---- hosts and desktop ------------------------------------------------------------------------
void SetWindowHostFactory(WindowHostFactory factory)
{
    std::lock_guard<std::mutex> lock(TheGlobals().lock);
    TheGlobals().hostFactory = factory;
}

WindowHostFactory GetWindowHostFactory()
{
    std::lock_guard<std::mutex> lock(TheGlobals().lock);
    return TheGlobals().hostFactory;
}

void SetWorkAreaSource(WorkAreaSource source)
{
    std::lock_guard<std::mutex> lock(TheGlobals().lock);
    TheGlobals().workArea = source;
}

Rect GetWorkArea()
{
    WorkAreaSource source;
    {
        // Only the pointer is read under the lock. The source runs after the release, because
        // std::mutex is not recursive and a source that called one of these setters would
        // otherwise deadlock.
        std::lock_guard<std::mutex> lock(TheGlobals().lock);
        source = TheGlobals().workArea;
    }
    Rect area = source ? source() : Rect();
    return area.IsRectEmpty() ? Rect(0, 0, 1920, 1080) : area;
}

void SetTopLevelHook(TopLevelHook hook)
{
    std::lock_guard<std::mutex> lock(TheGlobals().lock);
    TheGlobals().topLevelHook = hook;
}

void SetDefaultEraseFill(EraseFill fill)
{
    std::lock_guard<std::mutex> lock(TheGlobals().lock);
    TheGlobals().eraseFill = fill;
}

void HostBoundsChanged(Window& topLevel, const Rect& screenRect)
{
    if (!topLevel.IsWindow() || topLevel.GetParent())
        return;
    // A user's resize stops at the window's minimum track size; the host is
    // told when its own size went below it.
    const Size minimum = GetMinTrackSize(topLevel);
    // The top left corner stays put and only the right and bottom edges grow. With a minimum of
    // 200 x 100, a report of (10, 20, 160, 320) becomes (10, 20, 210, 320). A zoomed or fullscreen
    // window takes the host's rectangle unchanged.
    Rect rect = screenRect;
    rect.right = std::max(rect.right, rect.left + minimum.cx);
    rect.bottom = std::max(rect.bottom, rect.top + minimum.cy);
    const bool clamped = rect != screenRect && !topLevel.IsZoomed() && !topLevel.IsFullscreen();
    WindowInternals::SetBounds(topLevel, clamped ? rect : screenRect, !clamped, true);
}

Size GetMinTrackSize(Window& topLevel)
{
    MINMAXINFO info;
    topLevel.SendMessage(WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    // Negative answers from a handler are raised to 0, so the clamp in HostBoundsChanged can't put
    // an edge left of or above the origin corner.
    return Size(std::max(0, int(info.ptMinTrackSize.x)), std::max(0, int(info.ptMinTrackSize.y)));
}

void HostFileDropped(Window& topLevel, const char* path)
{
    if (topLevel.IsWindow() && !topLevel.GetParent() && path != nullptr)
        topLevel.SendMessage(WM_DROPFILES, 0, reinterpret_cast<LPARAM>(path));
}

void HostMinimizedChanged(Window& topLevel, bool minimized)
{
    // A report that matches the current state ends here, so Minimize and Restore run only on a
    // real change.
    if (!topLevel.IsWindow() || topLevel.GetParent() || topLevel.IsIconic() == minimized)
        return;
    if (minimized)
        WindowInternals::Minimize(topLevel);
    else
        WindowInternals::Restore(topLevel);
}

void HostCloseRequested(Window& topLevel)
{
    // Unless a handler steps in, DefWindowProc turns this into WM_CLOSE and then DestroyWindow, so
    // the window may be gone when the call returns.
    if (topLevel.IsWindow())
        topLevel.SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
}

int GetSystemMetrics(int index)
{
    switch (index) {
    case SM_CXSCREEN:
        return GetWorkArea().right;
    case SM_CYSCREEN:
        return GetWorkArea().bottom;
    case SM_CXFRAME:
    case SM_CYFRAME:
        return 4;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
        // DeliverMouse halves this, so the second press may lie up to 2 pixels from the first on
        // each axis.
        return 4;
    case SM_CXICON:
    case SM_CYICON:
        return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
        return 16;
    default:
        return 0;
    }
}

} // namespace mavora
