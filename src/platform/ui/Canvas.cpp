/*
 * Draws into 32-bit premultiplied pixel buffers in software: fills, blends, copies, stretches and
 * text. A Surface owns the pixels, and a Canvas is a view on them made of a raw pointer, a stride,
 * an origin and a clip. Callers pass logical coordinates; drawing adds the origin, intersects with
 * the clip, which is kept in surface coordinates, and then touches memory. The clip starts as the
 * whole buffer and is narrowed by intersection, which is what keeps the unchecked row arithmetic
 * inside the buffer.
 */
#include "platform/ui/Canvas.h"

#include "platform/window/Window.h"
#include "platform/ui/Font.h"

#include <cstring>

namespace mavora {

namespace {

// x / 255 rounded, exact for x in 0 .. 255 * 255.
inline uint32_t Div255(uint32_t x)
{
    // Adding 128 makes it round instead of truncate. For 255 * 128 = 32640, x becomes 32768, the
    // sum with x >> 8 is 32896, and the result is 128.
    x += 128;
    return (x + (x >> 8)) >> 8;
}

// Source over, premultiplied: every channel is s + d * (255 - sa) / 255.
inline Pixel Over(Pixel s, Pixel d)
{
    // Half-covered red 0x80800000 over opaque blue 0xFF0000FF gives inv = 127: alpha 128 + 127 =
    // 255, red 128, blue 127, so 0xFF80007F.
    uint32_t sa = s >> 24;
    if (sa == 255)
        return s;
    // Alpha 0 alone is not enough to skip: a pixel with colour but no alpha still adds its colour
    // to d.
    if (sa == 0 && (s & 0x00FFFFFF) == 0)
        return d;
    uint32_t inv = 255 - sa;
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        uint32_t sc = (s >> shift) & 0xFF;
        uint32_t dc = (d >> shift) & 0xFF;
        uint32_t c = sc + Div255(dc * inv);
        // The clamp matters when a colour channel exceeds its alpha; without it the sum would
        // carry into the next channel.
        out |= (c > 255 ? 255 : c) << shift;
    }
    return out;
}

// p scaled by coverage a (0..255), all channels.
inline Pixel Scale(Pixel p, uint32_t a)
{
    // Alpha is scaled along with the colour, so a premultiplied pixel stays premultiplied.
    if (a == 255)
        return p;
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8)
        out |= Div255(((p >> shift) & 0xFF) * a) << shift;
    return out;
}

void EraseWithColor(HDC dc, const Rect& rect, COLORREF color)
{
    if (dc)
        dc->FillRect(rect, PixelFromColorRef(color));
}

// The default WM_ERASEBKGND of the window layer fills through the canvas.
const bool g_eraseInstalled = [] {
    // Runs during static initialisation; the bool exists just to give the call a place to happen.
    SetDefaultEraseFill(&EraseWithColor);
    return true;
}();

} // namespace

// ---- Surface ---------------------------------------------------------------
bool Surface::Create(int width, int height)
{
    (void)g_eraseInstalled;
    // A rejected size also drops the previous pixels, so a failed call leaves an empty surface,
    // not the old one.
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
        Reset();
        return false;
    }
    m_width = width;
    m_height = height;
    // Every pixel starts as transparent black. The vector may reallocate here, so canvases taken
    // before this call must be fetched again.
    m_pixels.assign(size_t(width) * size_t(height), 0);
    return true;
}

void Surface::Reset()
{
    m_width = m_height = 0;
    // clear() keeps the capacity; shrink_to_fit() asks for the memory to be given back.
    m_pixels.clear();
    m_pixels.shrink_to_fit();
}

Pixel Surface::At(int x, int y) const
{
    // Outside the surface the answer is 0, the same value as a transparent black pixel.
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return 0;
    return Row(y)[x];
}

void Surface::Fill(Pixel p)
{
    std::fill(m_pixels.begin(), m_pixels.end(), p);
}

Canvas Surface::GetCanvas()
{
    if (IsNull())
        return Canvas();
    // The canvas borrows the pixels and must not outlive them. Rows are packed, so the stride
    // equals the width.
    return Canvas(m_pixels.data(), m_width, m_height, m_width);
}

Canvas Surface::View() const
{
    // Lets a const surface act as a source. The returned canvas still holds a writable pointer, so
    // constness is not enforced through it.
    return const_cast<Surface*>(this)->GetCanvas();
}

// ---- Canvas ------------------------------------------------------------------
Canvas::Canvas(Pixel* pixels, int width, int height, int stridePixels)
{
    // Rejected arguments leave the members at their defaults. The stride counts pixels, not bytes,
    // and may exceed the width for padded rows.
    if (!pixels || width <= 0 || height <= 0 || stridePixels < width)
        return;
    m_pixels = pixels;
    m_width = width;
    m_height = height;
    m_stride = stridePixels;
    m_clip = Rect(0, 0, width, height);
}

Canvas Canvas::Sub(const Rect& rect) const
{
    Canvas sub = *this;
    // Both steps use the parent's origin. With origin (10, 10), a rect from (5, 5) to (20, 20)
    // gives origin (15, 15) and limits the clip to (15, 15)-(30, 30). The font pointer comes along
    // with the copy.
    sub.m_origin = m_origin + rect.TopLeft();
    sub.m_clip = m_clip.Intersect(rect.Offset(m_origin));
    return sub;
}

void Canvas::IntersectClip(const Rect& rect)
{
    m_clip = m_clip.Intersect(rect.Offset(m_origin));
}

void Canvas::OffsetOrigin(int dx, int dy)
{
    // Moves later drawing only; the clip stays where it is on the surface.
    m_origin.Offset(dx, dy);
}

Pixel Canvas::GetPixel(int x, int y) const
{
    Point p(x + m_origin.x, y + m_origin.y);
    if (!m_pixels || !m_clip.PtInRect(p))
        return 0;
    return m_pixels[size_t(p.y) * size_t(m_stride) + size_t(p.x)];
}

void Canvas::SetPixel(int x, int y, Pixel pixel)
{
    Point p(x + m_origin.x, y + m_origin.y);
    if (m_pixels && m_clip.PtInRect(p))
        m_pixels[size_t(p.y) * size_t(m_stride) + size_t(p.x)] = pixel;
}

void Canvas::FillRect(const Rect& rect, Pixel p)
{
    if (!m_pixels)
        return;
    // Replaces pixels, alpha included, without blending. Clipping first means the row loop needs
    // no bounds tests.
    Rect r = rect.Offset(m_origin).Intersect(m_clip);
    for (int y = r.top; y < r.bottom; ++y) {
        Pixel* row = m_pixels + size_t(y) * size_t(m_stride);
        std::fill(row + r.left, row + r.right, p);
    }
}

void Canvas::BlendRect(const Rect& rect, Pixel p)
{
    if (!m_pixels)
        return;
    Rect r = rect.Offset(m_origin).Intersect(m_clip);
    for (int y = r.top; y < r.bottom; ++y) {
        Pixel* row = m_pixels + size_t(y) * size_t(m_stride);
        for (int x = r.left; x < r.right; ++x)
            row[x] = Over(p, row[x]);
    }
}

void Canvas::FrameRect(const Rect& rect, Pixel p)
{
    if (rect.IsRectEmpty())
        return;
    FillRect(Rect(rect.left, rect.top, rect.right, rect.top + 1), p);
    FillRect(Rect(rect.left, rect.bottom - 1, rect.right, rect.bottom), p);
    // The side edges leave out the top and bottom rows, which are already drawn.
    FillRect(Rect(rect.left, rect.top + 1, rect.left + 1, rect.bottom - 1), p);
    FillRect(Rect(rect.right - 1, rect.top + 1, rect.right, rect.bottom - 1), p);
}

void Canvas::DrawFocusRect(const Rect& rect)
{
    if (!m_pixels || rect.IsRectEmpty())
        return;
    // Flips the colour bits and keeps alpha. Drawing the same rectangle again with the same origin
    // and clip restores the pixels, provided each one is flipped at most once per call.
    auto invert = [this](int x, int y) {
        Point p(x + m_origin.x, y + m_origin.y);
        if (m_clip.PtInRect(p)) {
            Pixel& px = m_pixels[size_t(p.y) * size_t(m_stride) + size_t(p.x)];
            px = (px & 0xFF000000) | (~px & 0x00FFFFFF);
        }
    };
    for (int x = rect.left; x < rect.right; x += 2) {
        invert(x, rect.top);
        // In a rectangle one pixel high both edges are the same row, and a second flip would undo
        // the first.
        if (rect.bottom - 1 > rect.top)
            invert(x, rect.bottom - 1);
    }
    // Starts two below the top because the corner was flipped by the horizontal pass, which keeps
    // the dots alternating. The bottom row is excluded for the same reason.
    for (int y = rect.top + 2; y < rect.bottom - 1; y += 2) {
        invert(rect.left, y);
        if (rect.right - 1 > rect.left)
            invert(rect.right - 1, y);
    }
}

namespace {

// Clips a same-size transfer: srcRect (source logical) to dst (destination
// logical). Answers the source rectangle and destination corner in surface
// coordinates, or false when nothing remains.
bool ClipTransfer(const Canvas& dstCanvas, Rect dstClip, Point dstOrigin, Point dst, const Canvas& src,
                  Rect srcClip, Point srcOrigin, const Rect& srcRect, Rect* outSrc, Point* outDst)
{
    (void)dstCanvas;
    (void)src;
    Rect s = srcRect.Offset(srcOrigin);
    Rect sc = s.Intersect(srcClip);
    if (sc.IsRectEmpty())
        return false;
    // Whatever was cut from the source's left and top shifts the destination equally. Source x
    // from -2 to 8, clipped at 0 and sent to x = 5, lands at 7; a destination clip starting at 9
    // then moves the source start to 2.
    Point d = dst + dstOrigin + (sc.TopLeft() - s.TopLeft());
    Rect dr(d, sc.GetSize());
    Rect dc = dr.Intersect(dstClip);
    if (dc.IsRectEmpty())
        return false;
    *outSrc = Rect(sc.TopLeft() + (dc.TopLeft() - dr.TopLeft()), dc.GetSize());
    *outDst = dc.TopLeft();
    return true;
}

} // namespace

void Canvas::Copy(Point dst, const Canvas& src, const Rect& srcRect)
{
    if (!m_pixels || !src.m_pixels)
        return;
    Rect s;
    Point d;
    if (!ClipTransfer(*this, m_clip, m_origin, dst, src, src.m_clip, src.m_origin, srcRect, &s, &d))
        return;
    int w = s.Width();
    // Rows may overlap when both views share pixels: pick the safe direction.
    bool backwards = src.m_pixels == m_pixels && d.y > s.top;
    // Moving an area down by one row must copy the last row first, or each row would be
    // overwritten before it is read.
    for (int i = 0; i < s.Height(); ++i) {
        int row = backwards ? s.Height() - 1 - i : i;
        const Pixel* from = src.m_pixels + size_t(s.top + row) * size_t(src.m_stride) + size_t(s.left);
        Pixel* to = m_pixels + size_t(d.y + row) * size_t(m_stride) + size_t(d.x);
        // memmove, not memcpy, because a sideways move within one row overlaps itself.
        std::memmove(to, from, size_t(w) * sizeof(Pixel));
    }
}

void Canvas::Blend(Point dst, const Canvas& src, const Rect& srcRect)
{
    if (!m_pixels || !src.m_pixels)
        return;
    Rect s;
    Point d;
    if (!ClipTransfer(*this, m_clip, m_origin, dst, src, src.m_clip, src.m_origin, srcRect, &s, &d))
        return;
    // Rows run downward with no choice of direction as in Copy, so source and destination areas
    // must not overlap in the same pixels.
    for (int row = 0; row < s.Height(); ++row) {
        const Pixel* from = src.m_pixels + size_t(s.top + row) * size_t(src.m_stride) + size_t(s.left);
        Pixel* to = m_pixels + size_t(d.y + row) * size_t(m_stride) + size_t(d.x);
        for (int x = 0; x < s.Width(); ++x)
            to[x] = Over(from[x], to[x]);
    }
}

void Canvas::Stretch(const Rect& dstRect, const Canvas& src, const Rect& srcRect, bool blend)
{
    if (!m_pixels || !src.m_pixels || dstRect.IsRectEmpty() || srcRect.IsRectEmpty())
        return;
    // At equal sizes the mapping is one to one, so the simpler transfers give the same pixels, and
    // Copy also handles overlap.
    if (dstRect.GetSize() == srcRect.GetSize()) {
        if (blend)
            Blend(dstRect.TopLeft(), src, srcRect);
        else
            Copy(dstRect.TopLeft(), src, srcRect);
        return;
    }
    Rect dSurf = dstRect.Offset(m_origin);
    Rect dc = dSurf.Intersect(m_clip);
    if (dc.IsRectEmpty())
        return;
    Rect sSurf = srcRect.Offset(src.m_origin);
    // 64-bit values keep the products below from overflowing int.
    const int64_t dw = dSurf.Width(), dh = dSurf.Height();
    const int64_t sw = sSurf.Width(), sh = sSurf.Height();
    // Source column of each destination column: the pixel under the centre.
    std::vector<int> columns(size_t(dc.Width()));
    // Offsets are measured from the unclipped rectangle, so clipping does not shift the image.
    // Shrinking 4 columns to 2 picks source columns 1 and 3; growing 2 to 4 picks 0, 0, 1, 1. The
    // table is built once because it is the same for every row.
    for (int x = dc.left; x < dc.right; ++x)
        columns[size_t(x - dc.left)] = sSurf.left + int(((int64_t(x - dSurf.left) * 2 + 1) * sw) / (2 * dw));
    for (int y = dc.top; y < dc.bottom; ++y) {
        int sy = sSurf.top + int(((int64_t(y - dSurf.top) * 2 + 1) * sh) / (2 * dh));
        if (sy < src.m_clip.top || sy >= src.m_clip.bottom)
            continue;
        const Pixel* from = src.m_pixels + size_t(sy) * size_t(src.m_stride);
        Pixel* to = m_pixels + size_t(y) * size_t(m_stride);
        for (int x = dc.left; x < dc.right; ++x) {
            int sx = columns[size_t(x - dc.left)];
            // Destination pixels whose source lies outside the source clip keep their old value.
            if (sx < src.m_clip.left || sx >= src.m_clip.right)
                continue;
            to[x] = blend ? Over(from[sx], to[x]) : from[sx];
        }
    }
}

// ---- text ------------------------------------------------------------------------
const Font* Canvas::GetFont() const
{
    return m_font ? m_font : &Font::Default();
}

Size Canvas::GetTextExtent(std::string_view text) const
{
    const Font* font = GetFont();
    return Size(font->MeasureWidth(text), font->Height());
}

void Canvas::TextOut(int x, int y, std::string_view text, Pixel color)
{
    if (!m_pixels)
        return;
    const Font* font = GetFont();
    int penX = x + m_origin.x;
    // y is the top of the text line; glyphs hang from the baseline, one ascent below it.
    int baseline = y + m_origin.y + font->Ascent();
    for (char32_t c : DecodeLocalText(text)) {
        Font::Glyph g;
        // A character without a glyph draws nothing and does not move the pen.
        if (!font->GetGlyph(c, &g))
            continue;
        // A glyph may have no coverage, in which case it only advances the pen.
        if (g.coverage) {
            Rect box(penX + g.left, baseline - g.top, penX + g.left + g.width, baseline - g.top + g.height);
            Rect r = box.Intersect(m_clip);
            for (int py = r.top; py < r.bottom; ++py) {
                // Indexed from the unclipped box: with its top at 10 and the clip starting at 12,
                // reading begins at coverage row 2.
                const uint8_t* cov = g.coverage + size_t(py - box.top) * size_t(g.width);
                Pixel* row = m_pixels + size_t(py) * size_t(m_stride);
                for (int px = r.left; px < r.right; ++px) {
                    uint8_t a = cov[px - box.left];
                    if (a)
                        row[px] = Over(Scale(color, a), row[px]);
                }
            }
        }
        penX += g.advance;
    }
}

int Canvas::DrawText(std::string_view text, Rect* rect, UINT format, Pixel color)
{
    // Lays the text out as a single line, with no wrapping, and returns its height even when
    // clipping hides it.
    if (!rect)
        return 0;
    Size extent = GetTextExtent(text);
    // Measures only: the left and top corner stays, right and bottom are set to fit, and nothing
    // is drawn.
    if (format & DT_CALCRECT) {
        rect->right = rect->left + extent.cx;
        rect->bottom = rect->top + extent.cy;
        return extent.cy;
    }
    int x = rect->left;
    // Centring wins if both flags are set. Text 120 wide in a rect 100 wide starts 10 left of it
    // and is cut on both sides.
    if (format & DT_CENTER)
        x = rect->left + (rect->Width() - extent.cx) / 2;
    else if (format & DT_RIGHT)
        x = rect->right - extent.cx;
    int y = rect->top;
    if (format & DT_VCENTER)
        y = rect->top + (rect->Height() - extent.cy) / 2;
    else if (format & DT_BOTTOM)
        y = rect->bottom - extent.cy;
    // Clipping a copy leaves the caller's clip unchanged.
    Canvas clipped = *this;
    clipped.IntersectClip(*rect);
    clipped.TextOut(x, y, text, color);
    return extent.cy;
}

} // namespace mavora
