/*
 * Turns calls on a window object into updates of its members, messages sent to its own handlers
 * and calls to an optional desktop host. Create registers a handle and links the window into its
 * parent's child list; DestroyWindow undoes both in a fixed order, children included. Moves and
 * size changes meet in SetBounds, which stores the rectangle, recomputes the client area, tells
 * the host and then sends WM_MOVE and WM_SIZE. A handler may destroy the window in the middle of a
 * call, so several methods save the handle and look it up again before they go on.
 */
#include "platform/window/Window.h"

#include "platform/MessageLoop.h"
#include "platform/window/WindowHost.h"
#include "platform/window/WindowInternals.h"

#include <algorithm>

// The window itself: its life, family, style, geometry, show states and timers.
// Painting, message dispatch, input and the handle registry have files of
// their own beside this one.

namespace mavora {

using namespace window_internal;

namespace {

// Largest window side a maximised window may be given (the coordinate range of a message).
constexpr int kMaxTrackSize = 32767;

} // namespace

// ---- construction and destruction ---------------------------------------------
Window::Window() = default;

// A window that was already destroyed has no handle, so this second call returns at once.
Window::~Window()
{
    DestroyWindow();
}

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
    // An inverted rectangle collapses to zero width or height instead of giving a negative client
    // size: left 50 and right 20 become 50 and 50.
    if (m_rect.right < m_rect.left)
        m_rect.right = m_rect.left;
    if (m_rect.bottom < m_rect.top)
        m_rect.bottom = m_rect.top;
    m_rcClient = Rect(0, 0, m_rect.Width(), m_rect.Height());
    // The window starts hidden even when WS_VISIBLE was asked for. With the bit already set,
    // ShowWindow would see no change and skip WM_SHOWWINDOW and the making of the host.
    m_dwStyle = dwStyle & ~WS_VISIBLE;
    if (pParent)
        m_dwStyle |= WS_CHILD;
    m_nID = int(nID);
    m_strText = std::string(text);
    m_strClass = std::string(className);
    m_showState = SIZE_RESTORED;
    // The front of the list is the top of the z-order.
    if (pParent)
        pParent->m_children.insert(pParent->m_children.begin(), this);

    // DestroyWindow sets m_hWnd to 0, so the checks below need a copy. FromHandle is static and
    // takes that copy, so the test itself reads no member of an object that a handler may have
    // deleted.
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
    // A child's client area was already set to its full size above. A top-level window must ask
    // its handlers through WM_NCCALCSIZE, and this waits until WM_CREATE has run.
    if (!pParent)
        WindowInternals::RecalcClient(*this);
    SendMessage(WM_SIZE, SIZE_RESTORED, MAKELPARAM(m_rcClient.Width(), m_rcClient.Height()));
    if (!pParent) {
        TopLevelHook hook = CurrentTopLevelHook();
        if (hook)
            hook(*this, true);
    }
    // Tests the caller's dwStyle, because m_dwStyle has lost the visible bit by now.
    if ((dwStyle & WS_VISIBLE) && FromHandle(self))
        ShowWindow((dwStyle & WS_MAXIMIZE) ? SW_MAXIMIZE : SW_SHOW);
    return FromHandle(self) != nullptr;
}

// The order matters: handlers get WM_DESTROY while the handle, the parent and the children still
// exist, then the children go, and only after that is the window taken out of the registry. FALSE
// means there was nothing to destroy or that destruction is already under way.
BOOL Window::DestroyWindow()
{
    if (!m_hWnd || m_bDestroying)
        return FALSE;
    // Stops recursion when a hook or a WM_DESTROY handler calls DestroyWindow again.
    m_bDestroying = true;
    HWND self = m_hWnd;
    if (!m_pParent) {
        TopLevelHook hook = CurrentTopLevelHook();
        if (hook)
            hook(*this, false);
    }
    if (m_dwStyle & WS_VISIBLE) {
        // Must come before the visible bit is cleared, since InvalidateInParent ignores hidden
        // windows and the parent would keep the old picture.
        WindowInternals::InvalidateInParent(*this);
        m_dwStyle &= ~WS_VISIBLE;
        if (m_pHost)
            m_pHost->OnShow(false);
    }
    SendMessage(WM_DESTROY);
    // Each child removes itself from m_children while it is destroyed, so the loop walks a copy.
    std::vector<Window*> children = m_children;
    for (Window* child : children)
        child->DestroyWindow();
    // Stops the loop timers directly, because Window::KillTimer erases from the map being walked
    // here.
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
    // Runs last, with the members already reset; nothing after it in this method touches the
    // object.
    PostNcDestroy();
    return TRUE;
}

// ---- family ---------------------------------------------------------------------
Window* Window::GetTopLevel()
{
    Window* w = this;
    while (w->m_pParent)
        w = w->m_pParent;
    return w;
}

// The walk starts at the parent of pWnd, so a window is not its own child, and null gives false.
bool Window::IsChild(const Window* pWnd) const
{
    for (const Window* w = pWnd ? pWnd->m_pParent : nullptr; w; w = w->m_pParent)
        if (w == this)
            return true;
    return false;
}

// Looks at direct children only. When several share an id, the topmost in the z-order wins.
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
    // These bits mirror state that other methods manage together with messages or list changes, so
    // they keep their current value whatever the caller passes. ModifyStyle(WS_MAXIMIZE, 0) on a
    // maximised window leaves the bit set.
    const DWORD kept = WS_VISIBLE | WS_DISABLED | WS_CHILD | WS_MAXIMIZE | WS_MINIMIZE;
    DWORD style = (m_dwStyle & ~dwRemove) | dwAdd;
    m_dwStyle = (style & ~kept) | (m_dwStyle & kept);
}

void Window::SetWindowText(std::string_view text)
{
    if (m_strText == text)
        return;
    m_strText = std::string(text);
    // Before Create the text is only stored; there is no handle yet to send a message to.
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

// The answer 0 can mean a missing name or a stored 0; HasProp tells them apart.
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

// Converts one point to find the shift and moves the rectangle by it, so its size stays the same.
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

// Turns the handlers' answer, given in the same coordinates as m_rect, into window coordinates.
// For a window at (100, 50, 500, 350) and an answer of (104, 74, 496, 346), m_rcClient becomes (4,
// 24, 396, 296).
void WindowInternals::RecalcClient(Window& w)
{
    if (w.m_pParent) {
        w.m_rcClient = Rect(0, 0, w.m_rect.Width(), w.m_rect.Height());
        return;
    }
    NCCALCSIZE_PARAMS params;
    params.rgrc[0] = w.m_rect;
    w.SendMessage(WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&params));
    // A handler cannot push the client area outside the window. If nothing is left, the area
    // becomes an empty one at the window's top-left corner.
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

// The common path for a changed rectangle. fromHost is true when the host reports the change
// itself, so that it is not told its own news again.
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
    // Marks the area being left, so it has to run before m_rect changes; the call near the end
    // marks the new area.
    if (repaint)
        InvalidateInParent(w);
    w.m_rect = rect;
    // Comes before the messages because both WM_MOVE and WM_SIZE carry values from m_rcClient.
    if (resized)
        RecalcClient(w);
    if (!fromHost && w.m_pHost)
        w.m_pHost->OnBoundsChanged(rect);
    if (moved)
        w.SendMessage(WM_MOVE, 0, MAKELPARAM(w.m_rect.left + w.m_rcClient.left, w.m_rect.top + w.m_rcClient.top));
    // The WM_MOVE handler may have destroyed the window, hence the lookup.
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

// Changes z-order first, then bounds, then visibility. When both show and hide flags are given,
// hiding comes last and wins.
BOOL Window::SetWindowPos(HWND insertAfter, int x, int y, int cx, int cy, UINT nFlags)
{
    if (!m_hWnd)
        return FALSE;
    if (!(nFlags & SWP_NOZORDER) && m_pParent) {
        auto& siblings = m_pParent->m_children;
        Window* after = insertAfter > HWND_BOTTOM ? FromHandle(insertAfter) : nullptr;
        // A handle that is unknown, is this window or belongs to another parent leaves the order
        // alone, but the move and resize below still happen.
        if (insertAfter <= HWND_BOTTOM || (after && after != this && after->m_pParent == m_pParent)) {
            // Removal comes before the search for the new place, as erasing shifts the positions.
            // With children A, B, C, putting A after C gives B, C and then B, C, A.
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
    // m_rect uses the parent's client coordinates for a child and screen coordinates for a
    // top-level window, so each gets the matching area. A window 400 wide in an area 1920 wide
    // starting at 0 lands at x = 760; one wider than the area gets a start left of it.
    Rect area = m_pParent ? m_pParent->GetClientRect() : GetWorkArea();
    int x = area.left + (area.Width() - m_rect.Width()) / 2;
    int y = area.top + (area.Height() - m_rect.Height()) / 2;
    MoveWindow(x, y, m_rect.Width(), m_rect.Height(), TRUE);
}

BOOL Window::EnableWindow(BOOL bEnable)
{
    bool wasDisabled = !IsWindowEnabled();
    // Returns whether the window was disabled before the call, not whether the call worked.
    // Disabling a disabled window answers TRUE and sends nothing.
    if (!m_hWnd || wasDisabled == !bEnable)
        return wasDisabled;
    if (bEnable)
        m_dwStyle &= ~WS_DISABLED;
    else
        m_dwStyle |= WS_DISABLED;
    if (!bEnable) {
        InputState& in = Input();
        // A disabled window must not go on holding the mouse.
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

// Called on showing, so a window that is never shown needs no host. Without a factory the window
// simply runs with none.
void WindowInternals::EnsureHost(Window& w)
{
    if (w.m_pParent || w.m_pHost)
        return;
    WindowHostFactory factory = GetWindowHostFactory();
    if (factory)
        w.m_pHost = factory(w);
}

void WindowInternals::Maximize(Window& w)
{
    if (w.m_pParent || w.m_showState == SIZE_MAXIMIZED)
        return;
    if (w.m_showState == SIZE_MINIMIZED && w.m_pHost)
        w.m_pHost->OnRestore();
    if (w.m_showState == SIZE_RESTORED)
        w.m_rcRestore = w.m_rect;
    // The work area is the default that WM_GETMINMAXINFO handlers may change. Only ptMaxPosition
    // and ptMaxSize are read back here.
    Rect work = GetWorkArea();
    MINMAXINFO info;
    info.ptMaxSize = Point(work.Width(), work.Height());
    info.ptMaxPosition = work.TopLeft();
    info.ptMaxTrackSize = Point(kMaxTrackSize, kMaxTrackSize);
    w.SendMessage(WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    // Set before SetBounds, whose WM_SIZE takes its state from m_showState.
    w.m_showState = SIZE_MAXIMIZED;
    w.m_dwStyle = (w.m_dwStyle & ~WS_MINIMIZE) | WS_MAXIMIZE;
    Rect target(info.ptMaxPosition, Size(info.ptMaxSize.x, info.ptMaxSize.y));
    // SetBounds returns early for an unchanged rectangle, so the new state has to be announced
    // here.
    if (target == w.m_rect)
        w.SendMessage(WM_SIZE, SIZE_MAXIMIZED, MAKELPARAM(w.m_rcClient.Width(), w.m_rcClient.Height()));
    else
        SetBounds(w, target, false, true);
}

void Window::SetFullscreen(bool bFullscreen)
{
    if (!m_hWnd || m_pParent || bFullscreen == m_bFullscreen)
        return;
    if (bFullscreen) {
        m_rcBeforeFullscreen = m_rect;
        m_bFullscreen = true;
        // The work area is the starting value; the host receives a pointer to it, and the resize
        // uses what it holds after that call.
        Rect screen = GetWorkArea();
        if (m_pHost)
            m_pHost->SetFullscreen(true, &screen);
        WindowInternals::ResizeOrResend(*this, screen);
        return;
    }
    m_bFullscreen = false;
    if (m_pHost)
        m_pHost->SetFullscreen(false, nullptr);
    WindowInternals::ResizeOrResend(*this, m_rcBeforeFullscreen);
}

// SetBounds would drop an unchanged rectangle without a message, so that case does the client
// area, WM_SIZE and repaint itself.
void WindowInternals::ResizeOrResend(Window& w, const Rect& target)
{
    // The same rectangle (a maximised window on a desktop without panels)
    // still tells the window that its state changed.
    if (target == w.m_rect) {
        RecalcClient(w); // the frame may differ
        w.SendMessage(WM_SIZE, w.m_showState, MAKELPARAM(w.m_rcClient.Width(), w.m_rcClient.Height()));
        w.Invalidate(TRUE);
    } else {
        SetBounds(w, target, false, true);
    }
}

void Window::SetIconPixels(std::vector<uint32_t> pixels, int width, int height)
{
    // Pixels that do not match the size clear the icon: 32 by 32 needs exactly 1024. The sign is
    // tested first, as a negative side would turn into a huge size_t.
    if (width <= 0 || height <= 0 || pixels.size() != size_t(width) * size_t(height)) {
        pixels.clear();
        width = height = 0;
    }
    m_icon = std::move(pixels);
    m_nIconWidth = width;
    m_nIconHeight = height;
    if (m_pHost)
        m_pHost->OnIconChanged();
}

const std::vector<uint32_t>& Window::GetIconPixels(int* pWidth, int* pHeight) const
{
    if (pWidth)
        *pWidth = m_nIconWidth;
    if (pHeight)
        *pHeight = m_nIconHeight;
    return m_icon;
}

void Window::MinTrackSizeChanged()
{
    if (m_pHost && !m_pParent)
        m_pHost->OnMinTrackSizeChanged(GetMinTrackSize(*this));
}

void WindowInternals::Minimize(Window& w)
{
    if (w.m_pParent || w.m_showState == SIZE_MINIMIZED)
        return;
    // WS_MAXIMIZE is left as it is, which is how Restore later knows that the window was
    // maximised. The rectangle stays unchanged too.
    w.m_dwStyle |= WS_MINIMIZE;
    w.m_showState = SIZE_MINIMIZED;
    if (w.m_pHost)
        w.m_pHost->OnMinimize();
    w.SendMessage(WM_SIZE, SIZE_MINIMIZED, 0);
}

// Goes back one step at a time: a window minimised from maximised becomes maximised again, and a
// second call brings back m_rcRestore.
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
        // With no saved rectangle the window keeps its current one and only the state changes.
        Rect target = w.m_rcRestore.IsRectEmpty() ? w.m_rect : w.m_rcRestore;
        if (target == w.m_rect)
            w.SendMessage(WM_SIZE, SIZE_RESTORED, MAKELPARAM(w.m_rcClient.Width(), w.m_rcClient.Height()));
        else
            SetBounds(w, target, false, true);
    }
}

// Answers whether the window was visible before, so FALSE from a first show is no failure.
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
        // Hiding a window hides its descendants as well, so capture held by one of them is
        // released too.
        if (in.capture && (in.capture == self || IsChild(FromHandle(in.capture))))
            ReleaseCapture();
        return TRUE;
    }
    if (!wasVisible) {
        // Set before the message, so handlers of WM_SHOWWINDOW already find the window visible.
        // The host is made only if the window survives them.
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
    // Other commands, such as SW_SHOW and SW_SHOWNA, keep the current show state.
    default:
        break;
    }
    return wasVisible ? TRUE : FALSE;
}

void Window::SetWindowRgnRound(const Rect& rect, int ellipseWidth, int ellipseHeight)
{
    m_rcRegion = rect;
    // One value serves both directions: the smaller side, never below 0. A 12 by 8 ellipse is kept
    // as 8.
    m_nRegionEllipse = std::max(0, std::min(ellipseWidth, ellipseHeight));
    Invalidate(FALSE);
}

const Rect& Window::GetRoundRegion(int* pEllipse) const
{
    if (pEllipse)
        *pEllipse = m_nRegionEllipse;
    return m_rcRegion;
}

// ---- timers ---------------------------------------------------------------------------
UINT_PTR Window::SetTimer(UINT_PTR nIDEvent, UINT nElapse)
{
    if (!m_hWnd || !m_pLoop->IsLoopThread())
        return 0;
    // Stops an earlier timer with this id; otherwise its loop timer would run on after the map
    // entry is overwritten.
    KillTimer(nIDEvent);
    HWND h = m_hWnd;
    // The callback holds the handle rather than the object, so a tick after destruction finds no
    // window and does nothing.
    m_timers[nIDEvent] = m_pLoop->AddTimer(nElapse, [h, nIDEvent] {
        if (Window* w = Window::FromHandle(h))
            w->SendMessage(WM_TIMER, nIDEvent, 0);
    });
    return nIDEvent;
}

// The map is empty until SetTimer has succeeded, so m_pLoop is not used on a window that was never
// created.
BOOL Window::KillTimer(UINT_PTR nIDEvent)
{
    auto it = m_timers.find(nIDEvent);
    if (it == m_timers.end())
        return FALSE;
    m_pLoop->KillTimer(it->second);
    m_timers.erase(it);
    return TRUE;
}

} // namespace mavora
