/*
 * Implements a tree of windows with handles, messages, timers, painting and input on top of
 * per-thread message loops. Input and size changes come in through the Deliver and Host functions,
 * become messages, and run through WindowProc: message map first, DefWindowProc after it. Invalid
 * areas climb to the top-level window, gather there and are painted by its host in one posted
 * task. A window belongs to the thread that created it; other threads reach it by handle through
 * its loop. Handlers may destroy windows, so handles, not pointers, tell whether a window still
 * lives.
 */
#include "platform/Window.h"

#include "platform/MessageLoop.h"
#include "platform/WindowHost.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace mavora {

// ---- the handle registry (any thread, under its lock) -----------------------
namespace {

// What a handle stands for: loop lets any thread pass work to the window, and thread lets
// FromHandle keep the pointer from all threads but the owner.
struct RegistryEntry {
    Window* window;
    MessageLoop* loop;
    std::thread::id thread;
};

struct Registry {
    std::mutex lock;
    std::unordered_map<HWND, RegistryEntry> windows;
    HWND next = 0x10000; // small numbers look like control ids; keep away from them
};

Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

// Numbers count upward and wrap back to 0x10000, and the loop skips those still in use, so two
// live windows cannot share a handle. Must run on the window's own thread, because the caller's
// thread id is stored as the owner.
HWND RegisterWindow(Window* window, MessageLoop* loop)
{
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> lock(reg.lock);
    HWND h;
    do {
        h = reg.next++;
        if (reg.next < 0x10000) // wrapped after four billion windows
            reg.next = 0x10000;
    } while (h < 0x10000 || reg.windows.count(h));
    reg.windows[h] = RegistryEntry{window, loop, std::this_thread::get_id()};
    return h;
}

void UnregisterWindow(HWND h)
{
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> lock(reg.lock);
    reg.windows.erase(h);
}

// Unlike FromHandle this answers on every thread, which is why cross-thread calls begin here. Null
// means the handle is no longer registered, or never was.
MessageLoop* LoopOfHandle(HWND h)
{
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> lock(reg.lock);
    auto it = reg.windows.find(h);
    return it == reg.windows.end() ? nullptr : it->second.loop;
}

// Input state of one user-interface thread.
struct InputState {
    HWND capture = 0;
    bool implicitCapture = false; // held since a button press, ends with the last release
    UINT buttons = 0;             // MK_LBUTTON | MK_RBUTTON held
    HWND focus = 0;
    // Windows waiting for one WM_MOUSELEAVE; FireLeaves takes a window off the list before it
    // sends the message.
    std::vector<HWND> leaveTracked;
    HWND lastClickWnd = 0;
    UINT lastClickMsg = 0;
    uint32_t lastClickTime = 0;
    Point lastClickPt; // screen
    Point cursor;      // screen
};

// One state per thread, so it needs no lock, but a call on the wrong thread sees another,
// unrelated state.
InputState& Input()
{
    thread_local InputState state;
    return state;
}

// Process-wide hooks, null until set. Users copy a pointer under the lock and call it after
// unlocking, so that a hook may itself call functions here that take the lock.
struct Globals {
    std::mutex lock;
    TopLevelHook topLevelHook = nullptr;
    WindowHostFactory hostFactory = nullptr;
    WorkAreaSource workArea = nullptr;
    EraseFill eraseFill = nullptr;
};

Globals& TheGlobals()
{
    static Globals globals;
    return globals;
}

// Largest number of separate dirty rectangles kept per top-level window;
// beyond it they are merged into their union (painting a bit more is cheaper
// than tracking many slivers).
constexpr size_t kMaxDirtyRects = 8;
// Width of the band along the edges of a resizable top-level window that
// resizes it.
constexpr int kResizeBorder = 4;
// Largest window side a maximised window may be given (the coordinate range of a message).
constexpr int kMaxTrackSize = 32767;

} // namespace

// Access to Window internals for the free functions of this file.
struct WindowInternals {
    static void SetBounds(Window& w, const Rect& rect, bool fromHost, bool repaint);
    static void AddDirty(Window& top, const Rect& rect);
    static void PaintPending(Window& top);
    static void Minimize(Window& w);
    static void Maximize(Window& w);
    static void Restore(Window& w);
    static void RecalcClient(Window& w);
    static void InvalidateInParent(Window& w);
    static void EnsureHost(Window& w);
    static bool FindRow(const Window& w, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    static void ForgetInput(HWND h);
    static void DispatchInput(HWND h, UINT message, WPARAM wParam, LPARAM lParam, uint32_t timeMs, Point screen);
    static void FireLeaves(Window* under);
};

MessageLoop& ThreadLoop()
{
    if (MessageLoop* loop = MessageLoop::Current())
        return *loop;
    thread_local std::unique_ptr<MessageLoop> own;
    own = std::make_unique<MessageLoop>();
    return *own;
}

// ---- construction and destruction ---------------------------------------------
Window::Window() = default;

// Derived parts are already gone here, so virtual calls made during the teardown reach this
// class's versions. A derived class that handles WM_DESTROY has to destroy the window earlier.
Window::~Window()
{
    DestroyWindow();
}

// Registers the window, links it to its parent and then runs the creation steps in order:
// PreSubclassWindow, WM_CREATE, WM_SIZE, and at last the showing. Returns false when the object
// already has a window, the parent has none or belongs to another loop, or a handler ends the
// window on the way.
bool Window::Create(DWORD dwStyle, const Rect& rect, Window* pParent, UINT nID, std::string_view text,
                    std::string_view className)
{
    if (m_hWnd)
        return false;
    if (pParent && !pParent->IsWindow())
        return false;
    MessageLoop& loop = ThreadLoop();
    if (pParent && pParent->m_pLoop != &loop)
        return false; // a child lives on its parent's thread
    m_pLoop = &loop;
    m_hWnd = RegisterWindow(this, m_pLoop);
    m_pParent = pParent;
    m_rect = rect;
    if (m_rect.right < m_rect.left)
        m_rect.right = m_rect.left;
    if (m_rect.bottom < m_rect.top)
        m_rect.bottom = m_rect.top;
    m_rcClient = Rect(0, 0, m_rect.Width(), m_rect.Height());
    // WS_VISIBLE is held back until ShowWindow at the end; otherwise ShowWindow would take the
    // window for already visible and skip the host and the first paint.
    m_dwStyle = dwStyle & ~WS_VISIBLE;
    if (pParent)
        m_dwStyle |= WS_CHILD;
    m_nID = int(nID);
    m_strText = std::string(text);
    m_strClass = std::string(className);
    m_showState = SIZE_RESTORED;
    // The front of m_children is the top of the stacking order, so a new child starts above its
    // siblings.
    if (pParent)
        pParent->m_children.insert(pParent->m_children.begin(), this);

    // PreSubclassWindow and the handlers may destroy the window, so liveness is asked of the
    // registry through a saved handle.
    HWND self = m_hWnd;
    PreSubclassWindow();
    if (!FromHandle(self))
        return false;
    if (SendMessage(WM_CREATE) == -1) {
        DestroyWindow();
        return false;
    }
    if (!FromHandle(self))
        return false;
    // Until here the client area of a top-level window is the whole window; this sends
    // WM_NCCALCSIZE, after WM_CREATE has set the object up.
    if (!pParent)
        WindowInternals::RecalcClient(*this);
    SendMessage(WM_SIZE, SIZE_RESTORED, MAKELPARAM(m_rcClient.Width(), m_rcClient.Height()));
    if (!pParent) {
        TopLevelHook hook;
        {
            std::lock_guard<std::mutex> lock(TheGlobals().lock);
            hook = TheGlobals().topLevelHook;
        }
        if (hook)
            hook(*this, true);
    }
    if ((dwStyle & WS_VISIBLE) && FromHandle(self))
        ShowWindow((dwStyle & WS_MAXIMIZE) ? SW_MAXIMIZE : SW_SHOW);
    return FromHandle(self) != nullptr;
}

// Takes the window apart while its handle still works, then unregisters it. WM_DESTROY comes
// before the children go, so a handler can still use them. m_bDestroying turns a nested call, such
// as one from a WM_DESTROY handler, into a FALSE result.
BOOL Window::DestroyWindow()
{
    if (!m_hWnd || m_bDestroying)
        return FALSE;
    m_bDestroying = true;
    HWND self = m_hWnd;
    if (!m_pParent) {
        TopLevelHook hook;
        {
            std::lock_guard<std::mutex> lock(TheGlobals().lock);
            hook = TheGlobals().topLevelHook;
        }
        if (hook)
            hook(*this, false);
    }
    if (m_dwStyle & WS_VISIBLE) {
        // Must come before the flag is cleared, because InvalidateInParent ignores a hidden
        // window.
        WindowInternals::InvalidateInParent(*this);
        m_dwStyle &= ~WS_VISIBLE;
        if (m_pHost)
            m_pHost->OnShow(false);
    }
    SendMessage(WM_DESTROY);
    // A copy, because each child takes itself out of m_children as it goes.
    std::vector<Window*> children = m_children;
    for (Window* child : children)
        child->DestroyWindow();
    for (const auto& [id, loopTimer] : m_timers)
        m_pLoop->KillTimer(loopTimer);
    m_timers.clear();
    WindowInternals::ForgetInput(self);
    if (m_pParent) {
        auto& siblings = m_pParent->m_children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    m_pHost.reset();
    UnregisterWindow(self);
    m_hWnd = 0;
    m_pParent = nullptr;
    m_children.clear();
    m_dirty.clear();
    m_props.clear();
    m_bPaintPosted = false;
    m_bDestroying = false;
    // Nothing here touches the object after this call, so an override may delete it.
    PostNcDestroy();
    return TRUE;
}

// Returns null for 0, for a handle no longer registered and for a window of another thread, so a
// valid handle still gives null on the wrong thread; IsWindowHandle tells about windows of all
// threads.
Window* Window::FromHandle(HWND hWnd)
{
    if (!hWnd)
        return nullptr;
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> lock(reg.lock);
    auto it = reg.windows.find(hWnd);
    if (it == reg.windows.end() || it->second.thread != std::this_thread::get_id())
        return nullptr;
    return it->second.window;
}

bool IsWindowHandle(HWND hWnd)
{
    return LoopOfHandle(hWnd) != nullptr;
}

// ---- family ---------------------------------------------------------------------
Window* Window::GetTopLevel()
{
    Window* w = this;
    while (w->m_pParent)
        w = w->m_pParent;
    return w;
}

// Walks up from pWnd, so grandchildren count too; a window is not its own child, and null gives
// false.
bool Window::IsChild(const Window* pWnd) const
{
    for (const Window* w = pWnd ? pWnd->m_pParent : nullptr; w; w = w->m_pParent)
        if (w == this)
            return true;
    return false;
}

Window* Window::GetDlgItem(int nID) const
{
    for (Window* child : m_children)
        if (child->m_nID == nID)
            return child;
    return nullptr;
}

// ---- style, text, properties --------------------------------------------------
void Window::ModifyStyle(DWORD dwRemove, DWORD dwAdd)
{
    // These bits follow the window's real state and are changed by their own functions, so the
    // caller's values for them are dropped: adding WS_VISIBLE here leaves a hidden window hidden.
    const DWORD kept = WS_VISIBLE | WS_DISABLED | WS_CHILD | WS_MAXIMIZE | WS_MINIMIZE;
    DWORD style = (m_dwStyle & ~dwRemove) | dwAdd;
    m_dwStyle = (style & ~kept) | (m_dwStyle & kept);
}

void Window::SetWindowText(std::string_view text)
{
    if (m_strText == text)
        return;
    m_strText = std::string(text);
    if (m_hWnd)
        SendMessage(WM_SETTEXT, 0, 0);
    if (m_pHost)
        m_pHost->OnTextChanged();
}

BOOL Window::SetProp(const std::string& name, uintptr_t value)
{
    if (!m_hWnd)
        return FALSE;
    m_props[name] = value;
    return TRUE;
}

uintptr_t Window::GetProp(const std::string& name) const
{
    auto it = m_props.find(name);
    return it == m_props.end() ? 0 : it->second;
}

bool Window::HasProp(const std::string& name) const
{
    return m_props.count(name) != 0;
}

uintptr_t Window::RemoveProp(const std::string& name)
{
    auto it = m_props.find(name);
    if (it == m_props.end())
        return 0;
    uintptr_t value = it->second;
    m_props.erase(it);
    return value;
}

// ---- geometry -------------------------------------------------------------------
Rect Window::GetWindowRect() const
{
    // m_rect is in screen coordinates for a top-level window and in the parent's client
    // coordinates for a child. With a parent at (100, 50) whose client area starts at (0, 20), a
    // child at (10, 10) gets the origin (100, 70) and lands at (110, 80).
    if (!m_pParent)
        return m_rect;
    Rect parentWindow = m_pParent->GetWindowRect();
    Point origin = parentWindow.TopLeft() + m_pParent->m_rcClient.TopLeft();
    return m_rect.Offset(origin);
}

Rect Window::GetClientRect() const
{
    return Rect(0, 0, m_rcClient.Width(), m_rcClient.Height());
}

void Window::GetWindowRect(Rect* pRect) const
{
    if (pRect)
        *pRect = GetWindowRect();
}

void Window::GetClientRect(Rect* pRect) const
{
    if (pRect)
        *pRect = GetClientRect();
}

void Window::ClientToScreen(Point* pPoint) const
{
    if (!pPoint)
        return;
    Rect w = GetWindowRect();
    pPoint->Offset(w.left + m_rcClient.left, w.top + m_rcClient.top);
}

void Window::ClientToScreen(Rect* pRect) const
{
    if (!pRect)
        return;
    Point p;
    ClientToScreen(&p);
    pRect->OffsetRect(p);
}

void Window::ScreenToClient(Point* pPoint) const
{
    if (!pPoint)
        return;
    Rect w = GetWindowRect();
    pPoint->Offset(-(w.left + m_rcClient.left), -(w.top + m_rcClient.top));
}

void Window::ScreenToClient(Rect* pRect) const
{
    if (!pRect)
        return;
    Point p;
    ScreenToClient(&p);
    pRect->OffsetRect(p);
}

// Sets m_rcClient, relative to the window's corner. A top-level window lets its WM_NCCALCSIZE
// handler shrink the screen rectangle: a window (100, 100, 500, 400) cut to (100, 130, 500, 400)
// gets the client area (0, 30, 400, 300). The result is clipped to the window, and an empty one
// becomes an empty area at its corner.
void WindowInternals::RecalcClient(Window& w)
{
    if (w.m_pParent) {
        w.m_rcClient = Rect(0, 0, w.m_rect.Width(), w.m_rect.Height());
        return;
    }
    NCCALCSIZE_PARAMS params;
    params.rgrc[0] = w.m_rect;
    w.SendMessage(WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&params));
    Rect client = params.rgrc[0].Intersect(w.m_rect);
    if (client.IsRectEmpty())
        client = Rect(w.m_rect.left, w.m_rect.top, w.m_rect.left, w.m_rect.top);
    w.m_rcClient = client.Offset(Point(-w.m_rect.left, -w.m_rect.top));
}

void WindowInternals::InvalidateInParent(Window& w)
{
    if (!w.m_pParent || !(w.m_dwStyle & WS_VISIBLE))
        return;
    Rect r = w.m_rect;
    w.m_pParent->InvalidateRect(&r, TRUE);
}

// Moves or resizes a window and sends WM_MOVE and then WM_SIZE, each only when that part changed.
// Negative sizes become zero, and equal bounds end the call with no message. fromHost keeps a
// change reported by the host from being sent back to it.
void WindowInternals::SetBounds(Window& w, const Rect& rectIn, bool fromHost, bool repaint)
{
    Rect rect = rectIn;
    if (rect.right < rect.left)
        rect.right = rect.left;
    if (rect.bottom < rect.top)
        rect.bottom = rect.top;
    if (rect == w.m_rect)
        return;
    HWND self = w.m_hWnd;
    bool moved = rect.TopLeft() != w.m_rect.TopLeft();
    bool resized = rect.GetSize() != w.m_rect.GetSize();
    // The old area is marked while m_rect still holds it; the new one is marked at the end.
    if (repaint)
        InvalidateInParent(w);
    w.m_rect = rect;
    if (resized)
        RecalcClient(w);
    if (!fromHost && w.m_pHost)
        w.m_pHost->OnBoundsChanged(rect);
    if (moved)
        w.SendMessage(WM_MOVE, 0, MAKELPARAM(w.m_rect.left + w.m_rcClient.left, w.m_rect.top + w.m_rcClient.top));
    if (resized && Window::FromHandle(self))
        w.SendMessage(WM_SIZE, w.m_showState, MAKELPARAM(w.m_rcClient.Width(), w.m_rcClient.Height()));
    if (!Window::FromHandle(self))
        return;
    if (repaint || resized) {
        InvalidateInParent(w);
        if (!w.m_pParent)
            w.InvalidateRect(nullptr, TRUE);
    }
}

void Window::MoveWindow(int x, int y, int cx, int cy, BOOL bRepaint)
{
    if (m_hWnd)
        WindowInternals::SetBounds(*this, Rect(x, y, x + cx, y + cy), false, bRepaint != FALSE);
}

void Window::MoveWindow(const Rect& rect, BOOL bRepaint)
{
    MoveWindow(rect.left, rect.top, rect.Width(), rect.Height(), bRepaint);
}

BOOL Window::SetWindowPos(HWND insertAfter, int x, int y, int cx, int cy, UINT nFlags)
{
    if (!m_hWnd)
        return FALSE;
    // Only children have a stacking order here. The comparison with HWND_BOTTOM separates the
    // special values from handles, which start at 0x10000. A window that is not a sibling leaves
    // the order alone.
    if (!(nFlags & SWP_NOZORDER) && m_pParent) {
        auto& siblings = m_pParent->m_children;
        Window* after = insertAfter > HWND_BOTTOM ? FromHandle(insertAfter) : nullptr;
        if (insertAfter <= HWND_BOTTOM || (after && after != this && after->m_pParent == m_pParent)) {
            // Remove first, then search for after, so that the insert position is right whichever
            // of the two stood in front.
            siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
            if (insertAfter == HWND_TOP)
                siblings.insert(siblings.begin(), this);
            else if (insertAfter == HWND_BOTTOM)
                siblings.push_back(this);
            else
                siblings.insert(std::find(siblings.begin(), siblings.end(), after) + 1, this);
            WindowInternals::InvalidateInParent(*this);
        }
    }
    Rect rect = m_rect;
    if (!(nFlags & SWP_NOMOVE))
        rect.MoveToXY(x, y);
    if (!(nFlags & SWP_NOSIZE)) {
        rect.right = rect.left + cx;
        rect.bottom = rect.top + cy;
    }
    WindowInternals::SetBounds(*this, rect, false, !(nFlags & SWP_NOREDRAW));
    if (nFlags & SWP_SHOWWINDOW)
        ShowWindow((nFlags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
    if (nFlags & SWP_HIDEWINDOW)
        ShowWindow(SW_HIDE);
    return TRUE;
}

void Window::CenterWindow()
{
    if (!m_hWnd)
        return;
    // Both areas are in the same coordinates as m_rect. A 400 wide window in a 1920 wide area goes
    // to 760.
    Rect area = m_pParent ? m_pParent->GetClientRect() : GetWorkArea();
    int x = area.left + (area.Width() - m_rect.Width()) / 2;
    int y = area.top + (area.Height() - m_rect.Height()) / 2;
    MoveWindow(x, y, m_rect.Width(), m_rect.Height(), TRUE);
}

BOOL Window::EnableWindow(BOOL bEnable)
{
    // The result is the state before the call: TRUE means it was disabled. wasDisabled equals
    // !bEnable when nothing would change, as for enabling an enabled window (false and false).
    bool wasDisabled = !IsWindowEnabled();
    if (!m_hWnd || wasDisabled == !bEnable)
        return wasDisabled;
    if (bEnable)
        m_dwStyle &= ~WS_DISABLED;
    else
        m_dwStyle |= WS_DISABLED;
    // A disabled window must not keep the mouse, or it would go on receiving input through the
    // capture.
    if (!bEnable) {
        InputState& in = Input();
        if (in.capture == m_hWnd)
            ReleaseCapture();
    }
    SendMessage(WM_ENABLE, bEnable ? TRUE : FALSE);
    Invalidate(TRUE);
    return wasDisabled;
}

// ---- visibility and window states ---------------------------------------------
bool Window::IsWindowVisible() const
{
    for (const Window* w = this; w; w = w->m_pParent)
        if (!w->m_hWnd || !(w->m_dwStyle & WS_VISIBLE))
            return false;
    return true;
}

void WindowInternals::EnsureHost(Window& w)
{
    // Only top-level windows have a host, made on first show. Without a factory m_pHost stays
    // null, and AddDirty then drops all paint requests.
    if (w.m_pParent || w.m_pHost)
        return;
    WindowHostFactory factory = GetWindowHostFactory();
    if (factory)
        w.m_pHost = factory(w);
}

// WM_GETMINMAXINFO lets a handler change the proposed size and place, which start as the work
// area. State and style are set before SetBounds so that its WM_SIZE already reports
// SIZE_MAXIMIZED.
void WindowInternals::Maximize(Window& w)
{
    if (w.m_pParent || w.m_showState == SIZE_MAXIMIZED)
        return;
    if (w.m_showState == SIZE_MINIMIZED && w.m_pHost)
        w.m_pHost->OnRestore();
    // A minimised window may still have maximised bounds in m_rect; saving those would lose the
    // size to return to.
    if (w.m_showState == SIZE_RESTORED)
        w.m_rcRestore = w.m_rect;
    Rect work = GetWorkArea();
    MINMAXINFO info;
    info.ptMaxSize = Point(work.Width(), work.Height());
    info.ptMaxPosition = work.TopLeft();
    info.ptMaxTrackSize = Point(kMaxTrackSize, kMaxTrackSize);
    w.SendMessage(WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    w.m_showState = SIZE_MAXIMIZED;
    w.m_dwStyle = (w.m_dwStyle & ~WS_MINIMIZE) | WS_MAXIMIZE;
    Rect target(info.ptMaxPosition, Size(info.ptMaxSize.x, info.ptMaxSize.y));
    // SetBounds returns early on equal bounds, so the change of state is announced here.
    if (target == w.m_rect)
        w.SendMessage(WM_SIZE, SIZE_MAXIMIZED, MAKELPARAM(w.m_rcClient.Width(), w.m_rcClient.Height()));
    else
        SetBounds(w, target, false, true);
}

// m_rect and WS_MAXIMIZE are left alone, which is how Restore knows the bounds and the state to go
// back to.
void WindowInternals::Minimize(Window& w)
{
    if (w.m_pParent || w.m_showState == SIZE_MINIMIZED)
        return;
    w.m_dwStyle |= WS_MINIMIZE;
    w.m_showState = SIZE_MINIMIZED;
    if (w.m_pHost)
        w.m_pHost->OnMinimize();
    w.SendMessage(WM_SIZE, SIZE_MINIMIZED, 0);
}

// Undoes one step at a time: a window maximised and then minimised comes back maximised, because
// WS_MAXIMIZE is still set, and the next call brings back m_rcRestore.
void WindowInternals::Restore(Window& w)
{
    if (w.m_pParent)
        return;
    if (w.m_showState == SIZE_MINIMIZED) {
        w.m_dwStyle &= ~WS_MINIMIZE;
        w.m_showState = (w.m_dwStyle & WS_MAXIMIZE) ? SIZE_MAXIMIZED : SIZE_RESTORED;
        if (w.m_pHost)
            w.m_pHost->OnRestore();
        w.SendMessage(WM_SIZE, w.m_showState, MAKELPARAM(w.m_rcClient.Width(), w.m_rcClient.Height()));
        w.Invalidate(TRUE);
        return;
    }
    if (w.m_showState == SIZE_MAXIMIZED) {
        w.m_dwStyle &= ~WS_MAXIMIZE;
        w.m_showState = SIZE_RESTORED;
        Rect target = w.m_rcRestore.IsRectEmpty() ? w.m_rect : w.m_rcRestore;
        if (target == w.m_rect)
            w.SendMessage(WM_SIZE, SIZE_RESTORED, MAKELPARAM(w.m_rcClient.Width(), w.m_rcClient.Height()));
        else
            SetBounds(w, target, false, true);
    }
}

// Returns the visibility before the call. Hiding ends early, while the other commands first make a
// hidden window visible and then apply the window state; a plain show leaves the state as it is.
BOOL Window::ShowWindow(int nCmdShow)
{
    if (!m_hWnd)
        return FALSE;
    HWND self = m_hWnd;
    bool wasVisible = (m_dwStyle & WS_VISIBLE) != 0;
    if (nCmdShow == SW_HIDE) {
        if (!wasVisible)
            return FALSE;
        WindowInternals::InvalidateInParent(*this);
        m_dwStyle &= ~WS_VISIBLE;
        SendMessage(WM_SHOWWINDOW, FALSE, 0);
        if (m_pHost && FromHandle(self))
            m_pHost->OnShow(false);
        InputState& in = Input();
        if (in.capture && (in.capture == self || IsChild(FromHandle(in.capture))))
            ReleaseCapture();
        return TRUE;
    }
    if (!wasVisible) {
        m_dwStyle |= WS_VISIBLE;
        SendMessage(WM_SHOWWINDOW, TRUE, 0);
        if (!FromHandle(self))
            return FALSE;
        WindowInternals::EnsureHost(*this);
        if (m_pHost)
            m_pHost->OnShow(true);
        WindowInternals::InvalidateInParent(*this);
        Invalidate(TRUE);
    }
    switch (nCmdShow) {
    case SW_MAXIMIZE:
        WindowInternals::Maximize(*this);
        break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
        WindowInternals::Minimize(*this);
        break;
    case SW_RESTORE:
    case SW_SHOWNORMAL:
        WindowInternals::Restore(*this);
        break;
    default:
        break;
    }
    return wasVisible ? TRUE : FALSE;
}

void Window::SetWindowRgnRound(const Rect& rect, int ellipseWidth, int ellipseHeight)
{
    m_rcRegion = rect;
    m_nRegionEllipse = std::max(0, std::min(ellipseWidth, ellipseHeight));
    Invalidate(FALSE);
}

const Rect& Window::GetRoundRegion(int* pEllipse) const
{
    if (pEllipse)
        *pEllipse = m_nRegionEllipse;
    return m_rcRegion;
}

// ---- painting ---------------------------------------------------------------------
void WindowInternals::AddDirty(Window& top, const Rect& rectIn)
{
    Rect rect = rectIn.Intersect(Rect(0, 0, top.m_rect.Width(), top.m_rect.Height()));
    if (rect.IsRectEmpty() || !top.m_pHost)
        return;
    // Merge with what it touches, so repeated invalidation of one area stays one rectangle.
    bool merged = true;
    // Restarts after each merge, because the union may touch rectangles passed before and erase
    // ends the iterator. Growing by one pixel also joins neighbours that only share an edge: 0 to
    // 10, grown to -1 to 11, meets 10 to 20.
    while (merged) {
        merged = false;
        for (auto it = top.m_dirty.begin(); it != top.m_dirty.end(); ++it) {
            Rect grown = *it;
            grown.InflateRect(1, 1);
            if (!grown.Intersect(rect).IsRectEmpty()) {
                rect = rect.Union(*it);
                top.m_dirty.erase(it);
                merged = true;
                break;
            }
        }
    }
    top.m_dirty.push_back(rect);
    if (top.m_dirty.size() > kMaxDirtyRects) {
        Rect all;
        for (const Rect& r : top.m_dirty)
            all = all.Union(r);
        top.m_dirty.assign(1, all);
    }
    // One posted task serves all changes until it runs. It holds the handle, not the pointer, as
    // the window may be gone by then.
    if (!top.m_bPaintPosted) {
        top.m_bPaintPosted = true;
        HWND h = top.m_hWnd;
        top.m_pLoop->Post([h] {
            if (Window* w = Window::FromHandle(h))
                WindowInternals::PaintPending(*w);
        });
    }
}

void WindowInternals::PaintPending(Window& top)
{
    // Flag and list are reset before Paint, so an invalidation made while painting posts a new
    // task and is not lost.
    top.m_bPaintPosted = false;
    if (top.m_dirty.empty() || !top.m_pHost || !top.IsWindowVisible())
        return;
    std::vector<Rect> dirty;
    dirty.swap(top.m_dirty);
    top.m_pHost->Paint(dirty);
}

void Window::Invalidate(BOOL bErase)
{
    InvalidateRect(nullptr, bErase);
}

void Window::InvalidateRect(const Rect* pRect, BOOL /*bErase*/)
{
    if (!m_hWnd)
        return;
    if (!m_pLoop->IsLoopThread()) {
        InvalidateWindow(m_hWnd, pRect);
        return;
    }
    if (!IsWindowVisible())
        return;
    Rect rect = pRect ? pRect->Intersect(GetClientRect()) : GetClientRect();
    rect.OffsetRect(m_rcClient.TopLeft()); // window coordinates
    Window* w = this;
    // Climbs to the top-level window, clipping to each parent's client area. With a child at (10,
    // 10) and a parent client area starting at (0, 20), (0, 0, 5, 5) becomes (10, 10, 15, 15) and
    // then (10, 30, 15, 35).
    while (w->m_pParent && !rect.IsRectEmpty()) {
        rect.OffsetRect(w->m_rect.TopLeft()); // parent's client coordinates
        Window* parent = w->m_pParent;
        rect = rect.Intersect(parent->GetClientRect());
        rect.OffsetRect(parent->m_rcClient.TopLeft());
        w = parent;
    }
    if (!rect.IsRectEmpty())
        WindowInternals::AddDirty(*w, rect);
}

void Window::UpdateWindow()
{
    if (!m_hWnd)
        return;
    // Paints everything pending in the whole top-level window at once. The task already posted
    // still runs later and does nothing if no new area has come in.
    Window* top = GetTopLevel();
    if (!top->m_dirty.empty())
        WindowInternals::PaintPending(*top);
}

BOOL Window::RedrawWindow(const Rect* pRect, UINT flags)
{
    if (!m_hWnd)
        return FALSE;
    if (flags & RDW_INVALIDATE)
        InvalidateRect(pRect, (flags & RDW_ERASE) ? TRUE : FALSE);
    if (flags & RDW_UPDATENOW)
        UpdateWindow();
    return TRUE;
}

void InvalidateWindow(HWND hWnd, const Rect* pRect)
{
    MessageLoop* loop = LoopOfHandle(hWnd);
    if (!loop)
        return;
    if (loop->IsLoopThread()) {
        if (Window* w = Window::FromHandle(hWnd))
            w->InvalidateRect(pRect, TRUE);
        return;
    }
    // The rectangle is copied, for the caller's pointer may be invalid when the task runs.
    bool whole = pRect == nullptr;
    Rect rect = pRect ? *pRect : Rect();
    loop->Post([hWnd, whole, rect] {
        if (Window* w = Window::FromHandle(hWnd))
            w->InvalidateRect(whole ? nullptr : &rect, TRUE);
    });
}

// ---- messages -----------------------------------------------------------------------
LRESULT Window::SendMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!m_hWnd)
        return 0;
    if (m_pLoop->IsLoopThread())
        return WindowProc(message, wParam, lParam);
    return ::mavora::SendMessage(m_hWnd, message, wParam, lParam);
}

BOOL Window::PostMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::mavora::PostMessage(m_hWnd, message, wParam, lParam) ? TRUE : FALSE;
}

// Looks the window up twice: here for its loop, and again in deliver on the right thread, where it
// may be gone by now. Both misses give 0, the same as a handler that returns 0.
LRESULT SendMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    MessageLoop* loop = LoopOfHandle(hWnd);
    if (!loop)
        return 0;
    auto deliver = [hWnd, message, wParam, lParam]() -> intptr_t {
        Window* w = Window::FromHandle(hWnd);
        return w ? w->WindowProc(message, wParam, lParam) : 0;
    };
    if (loop->IsLoopThread())
        return deliver();
    return loop->Send(deliver);
}

// True means only that the message was queued; it is dropped if the window is gone when its turn
// comes. A pointer in lParam has to stay valid until then.
bool PostMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    MessageLoop* loop = LoopOfHandle(hWnd);
    if (!loop)
        return false;
    loop->Post([hWnd, message, wParam, lParam] {
        if (Window* w = Window::FromHandle(hWnd))
            w->WindowProc(message, wParam, lParam);
    });
    return true;
}

LRESULT Window::DeliverCopyData(uintptr_t id, const void* data, size_t length, HWND from)
{
    // cds lives on this stack, so the message must be sent, not posted, and a handler has to copy
    // what it wants to keep.
    COPYDATASTRUCT cds;
    cds.dwData = id;
    cds.cbData = DWORD(length);
    cds.lpData = data;
    return SendMessage(WM_COPYDATA, from, reinterpret_cast<LPARAM>(&cds));
}

// The root map: no base, and a single row whose null call marks the end of the table.
const MessageMap* Window::GetThisMessageMap()
{
    static const MessageEntry s_entries[] = {{0, 0, 0, 0, nullptr}};
    static const MessageMap s_map = {nullptr, s_entries};
    return &s_map;
}

const MessageMap* Window::GetMessageMap() const
{
    return GetThisMessageMap();
}

namespace {

// Only WM_COMMAND and WM_NOTIFY rows also compare the code and the id range, both ends included.
// For a reflected message the base number is taken off first, so the same filter applies to it.
bool RowMatches(const MessageEntry& e, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (e.message != message)
        return false;
    UINT base = message >= WM_REFLECT_BASE ? message - WM_REFLECT_BASE : message;
    if (base == WM_COMMAND) {
        UINT id = LOWORD(wParam);
        return e.code == HIWORD(wParam) && id >= e.idFirst && id <= e.idLast;
    }
    if (base == WM_NOTIFY) {
        const NMHDR* hdr = reinterpret_cast<const NMHDR*>(lParam);
        return hdr && e.code == hdr->code && hdr->idFrom >= e.idFirst && hdr->idFrom <= e.idLast;
    }
    return true;
}

// The child a notification comes from, for reflection.
HWND NotificationSource(UINT message, WPARAM /*wParam*/, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
    case WM_HSCROLL:
    case WM_VSCROLL:
        return HWND(lParam);
    case WM_NOTIFY:
        return lParam ? reinterpret_cast<const NMHDR*>(lParam)->hwndFrom : 0;
    case WM_DRAWITEM:
        return lParam ? reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)->hwndItem : 0;
    default:
        return 0;
    }
}

} // namespace

// Searches the window's own class first, then its bases, top to bottom in each table. A handler
// that returns false passes the message on to the next matching row, so the result is set to 0
// before each call.
bool WindowInternals::FindRow(const Window& w, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    for (const MessageMap* map = w.GetMessageMap(); map; map = map->base ? map->base() : nullptr) {
        for (const MessageEntry* e = map->entries; e->call; ++e) {
            if (!RowMatches(*e, message, wParam, lParam))
                continue;
            *pResult = 0;
            if (e->call(const_cast<Window*>(&w), wParam, lParam, pResult))
                return true;
        }
    }
    return false;
}

// Offers a notification to the child it came from as well as to this window. For WM_COMMAND,
// WM_NOTIFY and WM_DRAWITEM the child is asked first; for the scroll messages it is asked only if
// this window has no handler that takes them. Only a direct child on this thread is asked.
bool Window::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    HWND source = NotificationSource(message, wParam, lParam);
    Window* child = source && source != m_hWnd ? FromHandle(source) : nullptr;
    if (child && child->m_pParent != this)
        child = nullptr;
    bool childFirst = message == WM_COMMAND || message == WM_NOTIFY || message == WM_DRAWITEM;
    if (child && childFirst && child->OnChildNotify(message, wParam, lParam, pResult))
        return true;
    if (WindowInternals::FindRow(*this, message, wParam, lParam, pResult))
        return true;
    if (child && !childFirst && child->OnChildNotify(message, wParam, lParam, pResult))
        return true;
    return false;
}

// The base offset keeps a child's reflected rows apart from its rows for messages sent to itself.
BOOL Window::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    return WindowInternals::FindRow(*this, WM_REFLECT_BASE + message, wParam, lParam, pResult) ? TRUE : FALSE;
}

LRESULT Window::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (OnWndMsg(message, wParam, lParam, &result))
        return result;
    return DefWindowProc(message, wParam, lParam);
}

BOOL Window::PreTranslateMessage(MSG* /*pMsg*/)
{
    return FALSE;
}

LRESULT Window::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    // 1 tells the sender that the background was filled; without a colour, a device context or a
    // fill function the answer is 0.
    case WM_ERASEBKGND: {
        EraseFill fill;
        {
            std::lock_guard<std::mutex> lock(TheGlobals().lock);
            fill = TheGlobals().eraseFill;
        }
        if (!m_bgColor || !wParam || !fill)
            return 0;
        fill(reinterpret_cast<HDC>(wParam), GetClientRect(), *m_bgColor);
        return 1;
    }
    case WM_CLOSE:
        DestroyWindow();
        return 0;
    // The low four bits of wParam are masked out before the comparison. SC_CLOSE goes on as
    // WM_CLOSE, so a class can handle the closing itself.
    case WM_SYSCOMMAND:
        switch (wParam & 0xFFF0) {
        case SC_CLOSE:
            SendMessage(WM_CLOSE);
            break;
        case SC_MINIMIZE:
            ShowWindow(SW_MINIMIZE);
            break;
        case SC_MAXIMIZE:
            ShowWindow(SW_MAXIMIZE);
            break;
        case SC_RESTORE:
            ShowWindow(SW_RESTORE);
            break;
        case SC_MOVE:
            if (m_pHost)
                m_pHost->BeginMove();
            break;
        default:
            break;
        }
        return 0;
    case WM_NCLBUTTONDOWN:
        if (wParam == WPARAM(HTCAPTION) && !m_pParent && m_pHost && !IsZoomed())
            m_pHost->BeginMove();
        return 0;
    // Corners are tested before sides, since a corner point meets both side tests. In a window 400
    // wide, x from 396 on counts as the right border. lParam holds screen coordinates.
    case WM_NCHITTEST: {
        if (m_pParent || !(m_dwStyle & WS_THICKFRAME) || IsZoomed())
            return HTCLIENT;
        Point p(GET_X_LPARAM(lParam) - m_rect.left, GET_Y_LPARAM(lParam) - m_rect.top);
        int w = m_rect.Width(), h = m_rect.Height();
        bool left = p.x < kResizeBorder, right = p.x >= w - kResizeBorder;
        bool top = p.y < kResizeBorder, bottom = p.y >= h - kResizeBorder;
        if (top && left)
            return HTTOPLEFT;
        if (top && right)
            return HTTOPRIGHT;
        if (bottom && left)
            return HTBOTTOMLEFT;
        if (bottom && right)
            return HTBOTTOMRIGHT;
        if (left)
            return HTLEFT;
        if (right)
            return HTRIGHT;
        if (top)
            return HTTOP;
        if (bottom)
            return HTBOTTOM;
        return HTCLIENT;
    }
    case WM_NCACTIVATE:
        return TRUE;
    // Climbs from parent to parent until a handler takes it; the top-level window ends the climb
    // with 0.
    case WM_MOUSEWHEEL:
        if (m_pParent)
            return m_pParent->SendMessage(message, wParam, lParam);
        return 0;
    default:
        return 0;
    }
}

// ---- timers ---------------------------------------------------------------------------
UINT_PTR Window::SetTimer(UINT_PTR nIDEvent, UINT nElapse)
{
    // 0 means refused: no window, or the wrong thread. The same id replaces the running timer, so
    // one id never has two. The callback holds the handle and finds nothing once the window is
    // gone.
    if (!m_hWnd || !m_pLoop->IsLoopThread())
        return 0;
    KillTimer(nIDEvent);
    HWND h = m_hWnd;
    m_timers[nIDEvent] = m_pLoop->AddTimer(nElapse, [h, nIDEvent] {
        if (Window* w = Window::FromHandle(h))
            w->SendMessage(WM_TIMER, nIDEvent, 0);
    });
    return nIDEvent;
}

BOOL Window::KillTimer(UINT_PTR nIDEvent)
{
    auto it = m_timers.find(nIDEvent);
    if (it == m_timers.end())
        return FALSE;
    m_pLoop->KillTimer(it->second);
    m_timers.erase(it);
    return TRUE;
}

// ---- capture, focus, leave tracking -----------------------------------------------------
Window* Window::SetCapture()
{
    // An explicit capture replaces an implicit one and clears its flag, so the last button release
    // does not end it.
    InputState& in = Input();
    Window* old = FromHandle(in.capture);
    if (!m_hWnd)
        return old;
    in.capture = m_hWnd;
    in.implicitCapture = false;
    if (old && old != this)
        old->SendMessage(WM_CAPTURECHANGED, 0, LPARAM(m_hWnd));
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
    // The state is cleared before WM_CAPTURECHANGED is sent, so a handler that asks for the
    // capture gets null and may set a new one.
    InputState& in = Input();
    HWND h = in.capture;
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
    in.focus = m_hWnd;
    // Read now, because the WM_KILLFOCUS handler may destroy the old window. That handler may also
    // move the focus; in.focus then differs and WM_SETFOCUS is not sent from here.
    HWND oldHandle = old ? old->m_hWnd : 0;
    if (old)
        old->SendMessage(WM_KILLFOCUS, m_hWnd, 0);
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
    // Accepts only if the last known cursor position is over this window itself, not over a child.
    // Each request is good for one message, so a handler asks again after the pointer comes back.
    Window* top = GetTopLevel();
    Point p = Input().cursor;
    Rect topRect = top->GetWindowRect();
    if (!topRect.PtInRect(p) || ChildWindowFromPoint(*top, p - topRect.TopLeft()) != this)
        return false;
    auto& tracked = Input().leaveTracked;
    if (std::find(tracked.begin(), tracked.end(), m_hWnd) == tracked.end())
        tracked.push_back(m_hWnd);
    return true;
}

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
    // Drops the pressed buttons without sending a message; an explicit capture stays. Releases
    // that arrive later are ignored by DeliverMouse, because no button counts as held.
    InputState& in = Input();
    in.buttons = 0;
    if (in.implicitCapture) {
        in.capture = 0;
        in.implicitCapture = false;
    }
}

// ---- input routing ------------------------------------------------------------------------
Window* ChildWindowFromPoint(Window& topLevel, Point ptWindow)
{
    // Goes down level by level, taking the topmost child that is visible, enabled and contains the
    // point, until none does. A disabled child is looked through, so its parent or a sibling below
    // gets the point. A point (15, 12) over a child at (10, 10) goes on as (5, 2).
    Window* w = &topLevel;
    Point p = ptWindow - topLevel.GetClientRectInWindow().TopLeft();
    for (;;) {
        Window* hit = nullptr;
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
    // The target is asked first, then each ancestor; one TRUE ends the delivery. msg is passed by
    // pointer, so WindowProc gets it with any change made on the way.
    for (HWND link : chain) {
        Window* w = Window::FromHandle(link);
        if (w && w->PreTranslateMessage(&msg))
            return;
    }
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
    // Taken off the list before any handler runs, so a handler can ask for tracking again without
    // disturbing this loop.
    auto& tracked = in.leaveTracked;
    for (HWND h : leaving)
        tracked.erase(std::remove(tracked.begin(), tracked.end(), h), tracked.end());
    for (HWND h : leaving)
        DispatchInput(h, WM_MOUSELEAVE, 0, 0, 0, in.cursor);
}

// Turns one mouse event of the host into messages. The order matters: cursor position and leave
// messages first, then the choice of the target (capture holder, else the window under the
// pointer), then button state and double click, then the delivery, and only after it the end of an
// implicit capture.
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

    Window* target = Window::FromHandle(in.capture);
    if (!target) {
        if (!under || !topLevel.IsWindowEnabled())
            return; // outside without capture, or a disabled (modal-owner) window
        target = under;
    }
    HWND targetHandle = target->GetSafeHwnd();
    if (down) {
        // The first press captures the mouse for its target, so the matching release reaches it
        // even outside the window.
        if (in.buttons == 0 && !in.capture) {
            in.capture = targetHandle;
            in.implicitCapture = true;
            if (WindowHost* host = topLevel.GetHost())
                host->SetMouseCapture(true);
        }
        in.buttons |= button;
        int dx = std::abs(screen.x - in.lastClickPt.x), dy = std::abs(screen.y - in.lastClickPt.y);
        // Same window, same button, in time and near enough: the metrics give 4, so up to 2 pixels
        // each way. The unsigned difference of times also holds across a wrap of the counter.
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
    if (up)
        in.buttons &= ~button;
    Point client = screen;
    target->ScreenToClient(&client);
    // Button bits come from the tracked state, not from the host: a press already includes its own
    // button, a release no longer does.
    UINT flags = (keyFlags & (MK_SHIFT | MK_CONTROL)) | in.buttons;
    WindowInternals::DispatchInput(targetHandle, message, flags, MAKELPARAM(client.x, client.y), timeMs, screen);
    // After the delivery, so the release still went to the holder. No WM_CAPTURECHANGED is sent
    // for this.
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
    // The focused window gets the wheel if it belongs to this top-level window, otherwise the one
    // under the pointer. The position is sent in screen coordinates, unlike the other mouse
    // messages.
    Window* target = Window::GetFocus();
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
    // Keys go to the focus inside this window; a focus elsewhere, or none, makes the top-level
    // window the target.
    Window* target = Window::GetFocus();
    if (!target || (target != &topLevel && !topLevel.IsChild(target)))
        target = &topLevel;
    WindowInternals::DispatchInput(target->GetSafeHwnd(), message, key, flags, 0, Input().cursor);
}

void DeliverActivate(Window& topLevel, bool active)
{
    if (!topLevel.IsWindow())
        return;
    // A WM_NCACTIVATE handler may destroy the window, hence the second lookup by handle.
    HWND h = topLevel.GetSafeHwnd();
    topLevel.SendMessage(WM_NCACTIVATE, active ? TRUE : FALSE, 0);
    if (Window::FromHandle(h))
        topLevel.SendMessage(WM_ACTIVATE, active ? 1 : 0, 0);
}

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
        std::lock_guard<std::mutex> lock(TheGlobals().lock);
        source = TheGlobals().workArea;
    }
    Rect area = source ? source() : Rect();
    // With no source, or an empty answer from it, a 1920 by 1080 area stands in, so callers get a
    // usable size.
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
    if (topLevel.IsWindow() && !topLevel.GetParent())
        WindowInternals::SetBounds(topLevel, screenRect, true, true);
}

void HostMinimizedChanged(Window& topLevel, bool minimized)
{
    // An unchanged state ends here, which also stops the echo when the host reports a change that
    // ShowWindow began.
    if (!topLevel.IsWindow() || topLevel.GetParent() || topLevel.IsIconic() == minimized)
        return;
    if (minimized)
        WindowInternals::Minimize(topLevel);
    else
        WindowInternals::Restore(topLevel);
}

void HostCloseRequested(Window& topLevel)
{
    // Goes the way of a system command, so handlers of WM_SYSCOMMAND and WM_CLOSE can both step in
    // before the window is destroyed.
    if (topLevel.IsWindow())
        topLevel.SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
}

int GetSystemMetrics(int index)
{
    switch (index) {
    // This is the right edge of the work area, not its width: an area from 100 to 1920 gives 1920.
    case SM_CXSCREEN:
        return GetWorkArea().right;
    case SM_CYSCREEN:
        return GetWorkArea().bottom;
    case SM_CXFRAME:
    case SM_CYFRAME:
        return 4;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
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
