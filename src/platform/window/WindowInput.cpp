/*
 * Turns the raw events of a host into messages for the right window and keeps the per-thread state
 * this needs. A mouse event updates the cursor, fires pending leaves, picks the capture holder or
 * the window under the pointer, and then goes through DispatchInput; wheel and key events start
 * from the focus window instead. The state stores handles, not pointers, and looks them up again
 * after handlers have run, since a handler may destroy windows or change capture and focus.
 */
#include "platform/window/Window.h"
#include "platform/window/WindowHost.h"
#include "platform/window/WindowInternals.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

// Input of one user-interface thread: capture, focus, leave tracking, and the
// routing of what a host delivers to the window it is for.

namespace mavora {

namespace window_internal {

InputState& Input()
{
    // One state per thread, so capture, focus and cursor set on one thread are not seen on
    // another.
    thread_local InputState state;
    return state;
}

} // namespace window_internal

using namespace window_internal;

// ---- capture, focus, leave tracking -----------------------------------------------------
Window* Window::SetCapture()
{
    InputState& in = Input();
    Window* old = FromHandle(in.capture);
    if (!m_hWnd)
        return old;
    in.capture = m_hWnd;
    // Turns a hold begun by a button press into an explicit one, which DeliverMouse then leaves in
    // place after the last release.
    in.implicitCapture = false;
    if (old && old != this)
        old->SendMessage(WM_CAPTURECHANGED, 0, LPARAM(m_hWnd));
    // The handle is looked up again because the WM_CAPTURECHANGED handler above may have destroyed
    // this window.
    if (Window* top = FromHandle(m_hWnd) ? GetTopLevel() : nullptr; top && top->m_pHost)
        top->m_pHost->SetMouseCapture(true);
    return old;
}

Window* Window::GetCapture()
{
    return FromHandle(Input().capture);
}

BOOL Window::ReleaseCapture()
{
    InputState& in = Input();
    HWND h = in.capture;
    // Cleared before the message goes out, so a handler that asks for the capture sees none, and a
    // nested ReleaseCapture has nothing left to release.
    in.capture = 0;
    in.implicitCapture = false;
    Window* w = FromHandle(h);
    if (!w)
        return TRUE;
    Window* top = w->GetTopLevel();
    if (top->m_pHost)
        top->m_pHost->SetMouseCapture(false);
    w->SendMessage(WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

Window* Window::SetFocus()
{
    InputState& in = Input();
    Window* old = FromHandle(in.focus);
    if (!m_hWnd || old == this)
        return old;
    // The new focus is recorded before the old window hears of it, so GetFocus inside a
    // WM_KILLFOCUS handler already returns this window.
    in.focus = m_hWnd;
    // Saved now, because the old window may be destroyed while it handles WM_KILLFOCUS.
    HWND oldHandle = old ? old->m_hWnd : 0;
    if (old)
        old->SendMessage(WM_KILLFOCUS, m_hWnd, 0);
    // If the WM_KILLFOCUS handler moved the focus elsewhere, this window no longer has it and must
    // not be told that it does.
    if (in.focus == m_hWnd)
        SendMessage(WM_SETFOCUS, oldHandle, 0);
    return old;
}

Window* Window::GetFocus()
{
    return FromHandle(Input().focus);
}

bool Window::TrackMouseLeave()
{
    if (!m_hWnd)
        return false;
    Window* top = GetTopLevel();
    Point p = Input().cursor;
    Rect topRect = top->GetWindowRect();
    // The pointer must be over this window itself; over one of its enabled, visible children the
    // request fails. A request lasts for one WM_MOUSELEAVE, as FireLeaves removes the entry before
    // sending it.
    if (!topRect.PtInRect(p) || ChildWindowFromPoint(*top, p - topRect.TopLeft()) != this)
        return false;
    auto& tracked = Input().leaveTracked;
    if (std::find(tracked.begin(), tracked.end(), m_hWnd) == tracked.end())
        tracked.push_back(m_hWnd);
    return true;
}

// Removes the handle from every place in the calling thread's state that can hold one, so later
// input is not routed to it. The held buttons stay as they are.
void WindowInternals::ForgetInput(HWND h)
{
    InputState& in = Input();
    if (in.capture == h) {
        in.capture = 0;
        in.implicitCapture = false;
    }
    if (in.focus == h)
        in.focus = 0;
    if (in.lastClickWnd == h)
        in.lastClickWnd = 0;
    auto& tracked = in.leaveTracked;
    tracked.erase(std::remove(tracked.begin(), tracked.end(), h), tracked.end());
}

Point GetCursorPos()
{
    return Input().cursor;
}

void CancelMouseHold()
{
    InputState& in = Input();
    // With no button recorded as held, DeliverMouse drops a late release. A capture taken through
    // SetCapture survives.
    in.buttons = 0;
    if (in.implicitCapture) {
        in.capture = 0;
        in.implicitCapture = false;
    }
}

// ---- input routing ------------------------------------------------------------------------
Window* ChildWindowFromPoint(Window& topLevel, Point ptWindow)
{
    Window* w = &topLevel;
    // Children are placed in client coordinates, while the point counts from the window's corner.
    // With the client area at (4, 24), the point (50, 60) becomes (46, 36); inside a frameless
    // child at (40, 30) it is then (6, 6).
    Point p = ptWindow - topLevel.GetClientRectInWindow().TopLeft();
    for (;;) {
        Window* hit = nullptr;
        // The first match wins, so the order of GetChildren decides between overlapping children.
        // Hidden or disabled ones are passed over, and the point falls to a sibling or the parent.
        for (Window* child : w->GetChildren()) {
            if ((child->GetStyle() & WS_VISIBLE) && child->IsWindowEnabled() && child->GetRectInParent().PtInRect(p)) {
                hit = child;
                break;
            }
        }
        if (!hit)
            return w;
        p = p - hit->GetRectInParent().TopLeft() - hit->GetClientRectInWindow().TopLeft();
        w = hit;
    }
}

void WindowInternals::DispatchInput(HWND h, UINT message, WPARAM wParam, LPARAM lParam, uint32_t timeMs, Point screen)
{
    MSG msg;
    msg.hwnd = h;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.time = timeMs;
    msg.pt = screen;
    // Collect the chain first: a PreTranslateMessage may destroy windows.
    std::vector<HWND> chain;
    for (Window* w = Window::FromHandle(h); w; w = w->m_pParent)
        chain.push_back(w->m_hWnd);
    // Runs from the target up to its top-level window; the first PreTranslateMessage that returns
    // TRUE swallows the message.
    for (HWND link : chain) {
        Window* w = Window::FromHandle(link);
        if (w && w->PreTranslateMessage(&msg))
            return;
    }
    // The target may be gone by now, so it is looked up again. Changes a PreTranslateMessage made
    // to the message or its parameters count here, but a changed hwnd does not.
    if (Window* target = Window::FromHandle(h))
        target->WindowProc(msg.message, msg.wParam, msg.lParam);
}

void WindowInternals::FireLeaves(Window* under)
{
    InputState& in = Input();
    HWND underHandle = under ? under->m_hWnd : 0;
    std::vector<HWND> leaving;
    for (HWND h : in.leaveTracked)
        if (h != underHandle)
            leaving.push_back(h);
    if (leaving.empty())
        return;
    // Entries go before any message is sent, so a handler can call TrackMouseLeave again without
    // losing the new request. Sending works from a copy because handlers may alter the tracked
    // list.
    auto& tracked = in.leaveTracked;
    for (HWND h : leaving)
        tracked.erase(std::remove(tracked.begin(), tracked.end(), h), tracked.end());
    for (HWND h : leaving)
        DispatchInput(h, WM_MOUSELEAVE, 0, 0, 0, in.cursor);
}

void DeliverMouse(Window& topLevel, UINT message, Point ptWindow, UINT keyFlags, uint32_t timeMs)
{
    if (!topLevel.IsWindow())
        return;
    InputState& in = Input();
    Rect topRect = topLevel.GetWindowRect();
    Point screen = topRect.TopLeft() + ptWindow;
    in.cursor = screen;
    bool inside = Rect(0, 0, topRect.Width(), topRect.Height()).PtInRect(ptWindow);
    Window* under = inside ? ChildWindowFromPoint(topLevel, ptWindow) : nullptr;
    WindowInternals::FireLeaves(under);

    UINT button = 0;
    bool down = false, up = false;
    switch (message) {
    case WM_LBUTTONDOWN: button = MK_LBUTTON; down = true; break;
    case WM_LBUTTONUP: button = MK_LBUTTON; up = true; break;
    case WM_RBUTTONDOWN: button = MK_RBUTTON; down = true; break;
    case WM_RBUTTONUP: button = MK_RBUTTON; up = true; break;
    case WM_MOUSEMOVE: break;
    default: return;
    }
    if (up && !(in.buttons & button))
        return; // a release whose press we never saw (it began a move, or outside)

    // A captured window gets the event wherever the pointer is; the tests for being inside and
    // enabled apply only without capture.
    Window* target = Window::FromHandle(in.capture);
    if (!target) {
        if (!under || !topLevel.IsWindowEnabled())
            return; // outside without capture, or a disabled (modal-owner) window
        target = under;
    }
    HWND targetHandle = target->GetSafeHwnd();
    if (down) {
        // Only the first button pressed starts an implicit hold, and only if no window has the
        // capture already.
        if (in.buttons == 0 && !in.capture) {
            in.capture = targetHandle;
            in.implicitCapture = true;
            if (WindowHost* host = topLevel.GetHost())
                host->SetMouseCapture(true);
        }
        in.buttons |= button;
        int dx = std::abs(screen.x - in.lastClickPt.x), dy = std::abs(screen.y - in.lastClickPt.y);
        // The unsigned difference survives a wrap of the clock: from 0xFFFFFFF0 to 0x10 is 32 ms.
        // Both presses must also hit the same window with the same button.
        bool second = in.lastClickWnd == targetHandle && in.lastClickMsg == message &&
                      timeMs - in.lastClickTime <= kDoubleClickTimeMs &&
                      dx <= GetSystemMetrics(SM_CXDOUBLECLK) / 2 && dy <= GetSystemMetrics(SM_CYDOUBLECLK) / 2;
        if (second && (target->GetClassStyle() & CS_DBLCLKS)) {
            message = message == WM_LBUTTONDOWN ? WM_LBUTTONDBLCLK : WM_RBUTTONDBLCLK;
            in.lastClickWnd = 0; // a third click starts a new pair
        } else {
            in.lastClickWnd = targetHandle;
            in.lastClickMsg = message;
            in.lastClickTime = timeMs;
            in.lastClickPt = screen;
        }
    }
    // Cleared before the flags are built, so a release reports only the buttons still down: with
    // both held, releasing the left one sends MK_RBUTTON.
    if (up)
        in.buttons &= ~button;
    Point client = screen;
    target->ScreenToClient(&client);
    UINT flags = (keyFlags & (MK_SHIFT | MK_CONTROL)) | in.buttons;
    WindowInternals::DispatchInput(targetHandle, message, flags, MAKELPARAM(client.x, client.y), timeMs, screen);
    // Done after the dispatch, so the release still reaches the holder. If its handler called
    // SetCapture or ReleaseCapture, the implicit flag is already off and this is skipped.
    if (up && in.buttons == 0 && in.implicitCapture) {
        in.capture = 0;
        in.implicitCapture = false;
        if (topLevel.IsWindow() && topLevel.GetHost())
            topLevel.GetHost()->SetMouseCapture(false);
    }
}

void DeliverMouseWheel(Window& topLevel, Point ptWindow, int delta, UINT keyFlags)
{
    if (!topLevel.IsWindow() || !topLevel.IsWindowEnabled())
        return;
    InputState& in = Input();
    Point screen = topLevel.GetWindowRect().TopLeft() + ptWindow;
    Window* target = Window::GetFocus();
    // Focus counts only inside this top-level window; otherwise the wheel goes to the window under
    // the pointer. The position is sent in screen coordinates, which stay valid when DefWindowProc
    // passes the message to parents.
    if (!target || (target != &topLevel && !topLevel.IsChild(target)))
        target = ChildWindowFromPoint(topLevel, ptWindow);
    UINT flags = (keyFlags & (MK_SHIFT | MK_CONTROL)) | in.buttons;
    WindowInternals::DispatchInput(target->GetSafeHwnd(), WM_MOUSEWHEEL, MAKEWPARAM(flags, delta),
                                   MAKELPARAM(screen.x, screen.y), 0, screen);
}

void DeliverMouseExit(Window& topLevel)
{
    if (!topLevel.IsWindow())
        return;
    WindowInternals::FireLeaves(nullptr);
}

void DeliverKey(Window& topLevel, UINT message, UINT key, LPARAM flags)
{
    if (!topLevel.IsWindow() || !topLevel.IsWindowEnabled())
        return;
    if (message != WM_KEYDOWN && message != WM_KEYUP && message != WM_CHAR)
        return;
    Window* target = Window::GetFocus();
    // Without focus inside this window, keys go to the top-level window itself.
    if (!target || (target != &topLevel && !topLevel.IsChild(target)))
        target = &topLevel;
    WindowInternals::DispatchInput(target->GetSafeHwnd(), message, key, flags, 0, Input().cursor);
}

void DeliverActivate(Window& topLevel, bool active)
{
    if (!topLevel.IsWindow())
        return;
    // Kept because the WM_NCACTIVATE handler may destroy the window, in which case WM_ACTIVATE
    // must not follow.
    HWND h = topLevel.GetSafeHwnd();
    topLevel.SendMessage(WM_NCACTIVATE, active ? TRUE : FALSE, 0);
    if (Window::FromHandle(h))
        topLevel.SendMessage(WM_ACTIVATE, active ? 1 : 0, 0);
}
} // namespace mavora
