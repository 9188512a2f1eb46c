#include "platform/ui/WindowPainter.h"

namespace mavora {

namespace {

// Paints window w through windowCanvas, whose (0, 0) is w's window corner and
// whose clip is the part of w being repainted.
void PaintOne(Window& w, const Canvas& windowCanvas)
{
    HWND self = w.GetSafeHwnd();
    const Rect clientInWindow = w.GetClientRectInWindow();
    Canvas client = windowCanvas.Sub(clientInWindow);
    const Rect area = client.ClipBox(); // client coordinates

    // Children from the bottom of the z-order up; an opaque child covering
    // the whole area hides its parent and everything under it.
    std::vector<HWND> children;
    bool hidden = false;
    for (Window* child : w.GetChildren()) {
        if (!(child->GetStyle() & WS_VISIBLE))
            continue;
        Rect r = child->GetRectInParent();
        if (r.Intersect(area).IsRectEmpty())
            continue;
        children.push_back(child->GetSafeHwnd());
        if (child->IsOpaque() && r.Contains(area)) {
            hidden = true;
            break;
        }
    }

    if (!hidden) {
        if (clientInWindow != Rect(0, 0, w.GetRectInParent().Width(), w.GetRectInParent().Height())) {
            Canvas frame = windowCanvas;
            w.SetPaintCanvas(&frame);
            w.SendMessage(WM_NCPAINT, reinterpret_cast<WPARAM>(&frame), 0);
            if (!Window::FromHandle(self))
                return;
            w.SetPaintCanvas(nullptr);
        }
        if (!area.IsRectEmpty()) {
            Canvas paint = client;
            w.SetPaintCanvas(&paint);
            w.SendMessage(WM_ERASEBKGND, reinterpret_cast<WPARAM>(&paint), 0);
            if (!Window::FromHandle(self))
                return;
            paint = client;
            w.SetPaintCanvas(&paint);
            w.SendMessage(WM_PAINT, reinterpret_cast<WPARAM>(&paint), 0);
            if (!Window::FromHandle(self))
                return;
            w.SetPaintCanvas(nullptr);
        }
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        Window* child = Window::FromHandle(*it);
        if (!child || child->GetParent() != &w || !(child->GetStyle() & WS_VISIBLE))
            continue;
        Canvas childCanvas = client.Sub(child->GetRectInParent());
        if (!childCanvas.ClipBox().IsRectEmpty())
            PaintOne(*child, childCanvas);
    }
}

// True when w or a visible window of its tree is opaque and covers rect (w's
// window coordinates) whole: its paint then sets every pixel there.
bool CoveredByOpaque(Window& w, const Rect& rect)
{
    if (w.IsOpaque())
        return true;
    const Rect inClient = rect.Offset(Point(-w.GetClientRectInWindow().left, -w.GetClientRectInWindow().top));
    for (Window* child : w.GetChildren()) {
        const Rect r = child->GetRectInParent();
        if ((child->GetStyle() & WS_VISIBLE) && r.Contains(inClient) &&
            CoveredByOpaque(*child, inClient.Offset(Point(-r.left, -r.top))))
            return true;
    }
    return false;
}

} // namespace

void PaintWindowTree(Window& top, Canvas& target, const Rect& area)
{
    if (!top.IsWindow() || target.IsNull())
        return;
    Rect whole(0, 0, top.GetRectInParent().Width(), top.GetRectInParent().Height());
    Canvas windowCanvas = target;
    windowCanvas.IntersectClip(area.Intersect(whole));
    if (windowCanvas.ClipBox().IsRectEmpty())
        return;
    PaintOne(top, windowCanvas);
}

Surface PaintWindowToSurface(Window& top)
{
    Surface surface;
    Rect whole(0, 0, top.GetRectInParent().Width(), top.GetRectInParent().Height());
    if (!surface.Create(whole.Width(), whole.Height()))
        return surface;
    Canvas canvas = surface.GetCanvas();
    PaintWindowTree(top, canvas, whole);
    return surface;
}

std::vector<Rect> BackBufferPainter::Paint(Window& top, const std::vector<Rect>& dirty)
{
    Rect whole(0, 0, top.GetRectInParent().Width(), top.GetRectInParent().Height());
    if (whole.IsRectEmpty())
        return {};
    std::vector<Rect> rects;
    if (m_back.Width() != whole.Width() || m_back.Height() != whole.Height()) {
        if (!m_back.Create(whole.Width(), whole.Height()))
            return {};
        m_back.Fill(MakePixel(0, 0, 0));
        rects.push_back(whole);
    } else {
        for (const Rect& r : dirty) {
            Rect c = r.Intersect(whole);
            if (!c.IsRectEmpty())
                rects.push_back(c);
        }
    }
    Canvas canvas = m_back.GetCanvas();
    for (const Rect& r : rects) {
        // Nothing left from the previous paint shows through (where an opaque
        // window paints every pixel, it sees to that itself).
        if (!CoveredByOpaque(top, r))
            canvas.FillRect(r, MakePixel(0, 0, 0));
        PaintWindowTree(top, canvas, r);
        if (!top.IsWindow())
            return {};
    }
    return rects;
}

} // namespace mavora
