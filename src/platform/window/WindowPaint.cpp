#include "platform/MessageLoop.h"
#include "platform/window/Window.h"
#include "platform/window/WindowHost.h"
#include "platform/window/WindowInternals.h"

#include <vector>

// Paint scheduling: dirty rectangles per top-level window, one paint per loop
// turn through the window's host.

namespace mavora {

namespace {

// Largest number of separate dirty rectangles kept per top-level window;
// beyond it they are merged into their union (painting a bit more is cheaper
// than tracking many slivers).
constexpr size_t kMaxDirtyRects = 8;

} // namespace

// ---- painting ---------------------------------------------------------------------
void WindowInternals::AddDirty(Window& top, const Rect& rectIn)
{
    Rect rect = rectIn.Intersect(Rect(0, 0, top.m_rect.Width(), top.m_rect.Height()));
    if (rect.IsRectEmpty() || !top.m_pHost)
        return;
    // Merge with what it touches, so repeated invalidation of one area stays one rectangle.
    bool merged = true;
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

} // namespace mavora
