/*
 * Finds the handler for a message and supplies the default behaviour when there is none.
 * WindowProc asks OnWndMsg first and falls back to DefWindowProc. OnWndMsg searches this window's
 * message maps through FindRow and may also offer a notification to the child that sent it, under
 * a number shifted by WM_REFLECT_BASE, so a control can handle its own notifications. Defaults
 * often send a further message or call the host, which gives handlers another chance to step in.
 */
#include "platform/window/Window.h"
#include "platform/window/WindowHost.h"
#include "platform/window/WindowInternals.h"

// Message dispatch: the message maps, reflection of notifications to the
// child they come from, and the default handling of messages.

namespace mavora {

using namespace window_internal;

namespace {

// Width of the band along the edges of a resizable top-level window that
// resizes it.
constexpr int kResizeBorder = 4;

} // namespace

// ---- messages -----------------------------------------------------------------------
LRESULT Window::DeliverCopyData(uintptr_t id, const void* data, size_t length, HWND from)
{
    // The structure lives on this stack frame and points at the caller's data, so a receiver must
    // copy what it wants to keep before it returns.
    COPYDATASTRUCT cds;
    cds.dwData = id;
    cds.cbData = DWORD(length);
    cds.lpData = data;
    return SendMessage(WM_COPYDATA, from, reinterpret_cast<LPARAM>(&cds));
}

const MessageMap* Window::GetThisMessageMap()
{
    // A row with a null call ends a table, and a null base ends the chain of maps, so FindRow
    // stops here.
    static const MessageEntry s_entries[] = {{0, 0, 0, 0, nullptr}};
    static const MessageMap s_map = {nullptr, s_entries};
    return &s_map;
}

const MessageMap* Window::GetMessageMap() const
{
    return GetThisMessageMap();
}

namespace {

bool RowMatches(const MessageEntry& e, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (e.message != message)
        return false;
    // The row is compared with the shifted number, but a reflected WM_COMMAND or WM_NOTIFY still
    // needs the code and id checks of its plain form.
    UINT base = message >= WM_REFLECT_BASE ? message - WM_REFLECT_BASE : message;
    if (base == WM_COMMAND) {
        UINT id = LOWORD(wParam);
        // The high word is the code and the low word the id: code 0 with id 105 matches a row for
        // code 0 and ids 100 to 110.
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

bool WindowInternals::FindRow(const Window& w, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    // Goes from the window's own map to its bases, so a derived class's rows come first. A handler
    // that returns false declines, and the search continues with the next matching row; the result
    // is reset to 0 before each call.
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

bool Window::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    HWND source = NotificationSource(message, wParam, lParam);
    Window* child = source && source != m_hWnd ? FromHandle(source) : nullptr;
    // Only a direct child gets its notification reflected; one that names a deeper window is
    // treated as having no source.
    if (child && child->m_pParent != this)
        child = nullptr;
    // For these three the child goes first, and if it handles the message the parent's map is
    // never searched. Scroll messages go the other way: the child sees them only when the parent
    // has no handler.
    bool childFirst = message == WM_COMMAND || message == WM_NOTIFY || message == WM_DRAWITEM;
    if (child && childFirst && child->OnChildNotify(message, wParam, lParam, pResult))
        return true;
    if (WindowInternals::FindRow(*this, message, wParam, lParam, pResult))
        return true;
    if (child && !childFirst && child->OnChildNotify(message, wParam, lParam, pResult))
        return true;
    return false;
}

BOOL Window::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    return WindowInternals::FindRow(*this, WM_REFLECT_BASE + message, wParam, lParam, pResult) ? TRUE : FALSE;
}

LRESULT Window::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    // The result counts only when a handler took the message; otherwise the default's return value
    // is used.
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
    case WM_ERASEBKGND: {
        EraseFill fill = CurrentEraseFill();
        // Returning 0 reports that nothing was erased; that needs a background colour, a device
        // context and a fill hook together.
        if (!m_bgColor || !wParam || !fill)
            return 0;
        fill(reinterpret_cast<HDC>(wParam), GetClientRect(), *m_bgColor);
        return 1;
    }
    case WM_CLOSE:
        DestroyWindow();
        return 0;
    case WM_SYSCOMMAND:
        // The low four bits are masked off before the command is compared, so 0xF063 is treated as
        // 0xF060.
        switch (wParam & 0xFFF0) {
        case SC_CLOSE:
            // Sent as a message of its own rather than destroying directly, so a WM_CLOSE handler
            // can keep the window open.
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
    case WM_NCHITTEST: {
        if (m_pParent || !(m_dwStyle & WS_THICKFRAME) || IsZoomed())
            return HTCLIENT;
        // The message carries screen coordinates; this makes them relative to the window's corner.
        // In a 300 x 200 window the point (2, 198) is within 4 of the left edge and at or past
        // 196, so it gives HTBOTTOMLEFT.
        Point p(GET_X_LPARAM(lParam) - m_rect.left, GET_Y_LPARAM(lParam) - m_rect.top);
        int w = m_rect.Width(), h = m_rect.Height();
        bool left = p.x < kResizeBorder, right = p.x >= w - kResizeBorder;
        bool top = p.y < kResizeBorder, bottom = p.y >= h - kResizeBorder;
        // Corners come before edges, because a corner point satisfies both edge tests and would
        // otherwise resize in one direction only.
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
    case WM_MOUSEWHEEL:
        // An unhandled wheel climbs parent by parent, each one's maps getting a try, until the
        // top-level window returns 0.
        if (m_pParent)
            return m_pParent->SendMessage(message, wParam, lParam);
        return 0;
    default:
        return 0;
    }
}

} // namespace mavora
