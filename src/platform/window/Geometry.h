// Points, sizes and rectangles of the window layer, in pixels. A rectangle
// holds left and top and excludes right and bottom, as the desktop APIs the
// controls were written against do.
#pragma once

#include <algorithm>

namespace mavora {

// Integer value types for window arithmetic: a position, an extent, and a rectangle built from
// four edges or from a corner plus an extent. Edges are stored as given and not sorted, so a
// rectangle can be inverted; IsRectEmpty detects that, and Contains, Intersect and Union rely on
// it. Const methods return new values, while the others change the object in place.
struct Point {
    int x = 0;
    int y = 0;

    constexpr Point() = default;
    constexpr Point(int px, int py) : x(px), y(py) {}
    void Offset(int dx, int dy) { x += dx; y += dy; }
    constexpr Point operator+(Point o) const { return {x + o.x, y + o.y}; }
    constexpr Point operator-(Point o) const { return {x - o.x, y - o.y}; }
    constexpr bool operator==(const Point&) const = default;
};

struct Size {
    int cx = 0;
    int cy = 0;

    constexpr Size() = default;
    constexpr Size(int w, int h) : cx(w), cy(h) {}
    constexpr bool operator==(const Size&) const = default;
};

struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    constexpr Rect() = default;
    constexpr Rect(int l, int t, int r, int b) : left(l), top(t), right(r), bottom(b) {}
    constexpr Rect(Point p, Size s) : left(p.x), top(p.y), right(p.x + s.cx), bottom(p.y + s.cy) {}
    constexpr bool operator==(const Rect&) const = default;

    constexpr int Width() const { return right - left; }
    constexpr int Height() const { return bottom - top; }
    constexpr Size GetSize() const { return {Width(), Height()}; }
    constexpr Point TopLeft() const { return {left, top}; }
    constexpr Point BottomRight() const { return {right, bottom}; }
    // Division rounds toward zero: edges 0 and 5 give 2, but -5 and 0 give -2.
    constexpr Point CenterPoint() const { return {(left + right) / 2, (top + bottom) / 2}; }
    // Empty: no pixel inside (width or height not positive).
    constexpr bool IsRectEmpty() const { return right <= left || bottom <= top; }
    // Of two rectangles meeting at x = 10, only the right one can hold a point there.
    constexpr bool PtInRect(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    constexpr bool Contains(const Rect& r) const
    {
        // An empty r counts as contained wherever it lies.
        return r.IsRectEmpty() || (r.left >= left && r.top >= top && r.right <= right && r.bottom <= bottom);
    }

    void SetRect(int l, int t, int r, int b) { *this = Rect(l, t, r, b); }
    void SetRectEmpty() { *this = Rect(); }
    void OffsetRect(int dx, int dy) { left += dx; right += dx; top += dy; bottom += dy; }
    void OffsetRect(Point p) { OffsetRect(p.x, p.y); }
    void MoveToXY(int x, int y) { OffsetRect(x - left, y - top); }
    // Width changes by twice dx; a width of 10 with dx = -6 becomes -2, which is inverted.
    void InflateRect(int dx, int dy) { left -= dx; right += dx; top -= dy; bottom += dy; }
    void DeflateRect(int dx, int dy) { InflateRect(-dx, -dy); }

    // The common part; empty rectangles come out as (0, 0, 0, 0).
    constexpr Rect Intersect(const Rect& o) const
    {
        // Disjoint spans 0..10 and 20..30 give left 20 and right 10, which the empty test turns
        // into zeros.
        Rect r(std::max(left, o.left), std::max(top, o.top), std::min(right, o.right), std::min(bottom, o.bottom));
        return r.IsRectEmpty() ? Rect() : r;
    }
    // The smallest rectangle holding both; an empty one adds nothing.
    constexpr Rect Union(const Rect& o) const
    {
        // Without these checks a default rectangle would stretch the result to the origin.
        if (IsRectEmpty())
            return o.IsRectEmpty() ? Rect() : o;
        if (o.IsRectEmpty())
            return *this;
        return Rect(std::min(left, o.left), std::min(top, o.top), std::max(right, o.right), std::max(bottom, o.bottom));
    }
    // The result is built before the assignment, so a or b may be this rectangle itself.
    bool IntersectRect(const Rect& a, const Rect& b) { *this = a.Intersect(b); return !IsRectEmpty(); }
    bool UnionRect(const Rect& a, const Rect& b) { *this = a.Union(b); return !IsRectEmpty(); }
    // Returns a moved copy, unlike OffsetRect.
    constexpr Rect Offset(Point p) const { return Rect(left + p.x, top + p.y, right + p.x, bottom + p.y); }
};

} // namespace mavora
