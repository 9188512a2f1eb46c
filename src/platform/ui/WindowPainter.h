// Painting a window tree into a canvas: what a host does once per loop turn
// with its back buffer, and what tests call to see a window's pixels.
//
// For each rectangle, the top-level window (and each descendant that is
// visible and intersects it, bottom of the z-order first, parents before
// children) gets WM_NCPAINT when it has a frame, then WM_ERASEBKGND and
// WM_PAINT with wParam = its canvas: translated to its client origin and
// clipped to the rectangle within its own client area and its ancestors'.
// Handlers reach the canvas through GetPaintCanvas(). Windows lying under an
// opaque visible window that covers the whole rectangle are skipped.
//
// Threads: the window's thread.
#pragma once

#include "platform/window/Window.h"
#include "platform/ui/Canvas.h"

#include <vector>

namespace mavora {

// Paints `area` (top-level window coordinates) of top's tree into target,
// whose (0, 0) is the top-level window's top-left corner.
void PaintWindowTree(Window& top, Canvas& target, const Rect& area);
// The whole window into a new surface of the window's size.
Surface PaintWindowToSurface(Window& top);

// Paints a window tree into one back buffer per top-level window, only where
// it is dirty; the base of the SDL host and the headless host.
class BackBufferPainter {
public:
    // Paints the dirty rectangles; resizes (and repaints whole) when the
    // window's size changed. Answers the rectangles that changed.
    std::vector<Rect> Paint(Window& top, const std::vector<Rect>& dirty);
    const Surface& BackBuffer() const { return m_back; }

private:
    Surface m_back; // window thread only
};

} // namespace mavora
