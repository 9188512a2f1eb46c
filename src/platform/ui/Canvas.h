// The software canvas: 32-bit BGRA surfaces and the views that draw into them.
//
// Pixels are uint32_t 0xAARRGGBB (bytes B, G, R, A in memory), with
// PREMULTIPLIED alpha: colour channels are already multiplied by alpha, so
// "source over" is dst = src + dst * (255 - srcA) / 255 and a fully
// transparent pixel is 0. Window back buffers are opaque (A = 255); decoded
// images keep their alpha. MakePixel and PixelFromColorRef premultiply.
//
// A Surface owns pixels. A Canvas is a cheap view onto a surface with an
// origin (where logical (0, 0) lies on the surface) and a clip rectangle;
// every drawing call takes logical coordinates and touches only pixels inside
// the clip, so a child window draws through a translated, clipped canvas into
// its top-level window's back buffer. A default-made canvas draws nothing.
//
// Threads: a surface and its canvases are used by one thread at a time.
#pragma once

#include "platform/window/Geometry.h"
#include "platform/window/WinDefs.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace mavora {

using Pixel = uint32_t;

constexpr Pixel MakePixel(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255)
{
    auto pm = [a](uint8_t c) { return uint32_t((c * a + 127) / 255); };
    return (uint32_t(a) << 24) | (pm(r) << 16) | (pm(g) << 8) | pm(b);
}
constexpr Pixel PixelFromColorRef(COLORREF c, uint8_t a = 255) { return MakePixel(GetRValue(c), GetGValue(c), GetBValue(c), a); }
// The colour of an opaque pixel as COLORREF (alpha dropped, not un-premultiplied).
constexpr COLORREF ColorRefFromPixel(Pixel p) { return RGB(uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)); }
constexpr uint8_t PixelAlpha(Pixel p) { return uint8_t(p >> 24); }

class Canvas;
class Font;

class Surface {
public:
    Surface() = default;
    Surface(int width, int height) { Create(width, height); }
    // (Re)allocates width x height transparent pixels; false (and a null
    // surface) when a side is not positive or too large.
    bool Create(int width, int height);
    void Reset();

    bool IsNull() const { return m_pixels.empty(); }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    Size GetSize() const { return {m_width, m_height}; }
    int StridePixels() const { return m_width; }
    Pixel* Pixels() { return m_pixels.data(); }
    const Pixel* Pixels() const { return m_pixels.data(); }
    Pixel* Row(int y) { return m_pixels.data() + size_t(y) * size_t(m_width); }
    const Pixel* Row(int y) const { return m_pixels.data() + size_t(y) * size_t(m_width); }
    // Out of range: 0.
    Pixel At(int x, int y) const;
    void Fill(Pixel p);

    // A canvas over the whole surface, origin (0, 0).
    Canvas GetCanvas();
    // A read-only source view, for the copying calls of another canvas.
    Canvas View() const;

    // Largest side accepted, a guard against absurd sizes from bad input.
    static constexpr int kMaxSide = 16384;

private:
    int m_width = 0;
    int m_height = 0;
    std::vector<Pixel> m_pixels;
};

class Canvas {
public:
    Canvas() = default;
    // A view onto external pixels (stride in pixels); no ownership.
    Canvas(Pixel* pixels, int width, int height, int stridePixels);

    bool IsNull() const { return m_pixels == nullptr; }
    // Where logical (0, 0) lies on the surface.
    Point Origin() const { return m_origin; }
    // The clip in logical coordinates.
    Rect ClipBox() const { return m_clip.Offset(Point(-m_origin.x, -m_origin.y)); }
    // The whole surface's size (not the clip).
    Size SurfaceSize() const { return {m_width, m_height}; }

    // A canvas whose (0, 0) is rect's top-left corner and whose clip is
    // rect within this canvas's clip: what a child window draws through.
    Canvas Sub(const Rect& rect) const;
    // Narrows the clip to rect (logical); the origin stays.
    void IntersectClip(const Rect& rect);
    // Moves logical (0, 0) by (dx, dy); the clip stays where it is on the surface.
    void OffsetOrigin(int dx, int dy);

    // ---- pixels -----------------------------------------------------------
    Pixel GetPixel(int x, int y) const; // 0 outside the clip
    void SetPixel(int x, int y, Pixel p);
    // Replaces the pixels of rect with p.
    void FillRect(const Rect& rect, Pixel p);
    // Blends p over the pixels of rect (source over).
    void BlendRect(const Rect& rect, Pixel p);
    // One-pixel outline inside rect.
    void FrameRect(const Rect& rect, Pixel p);
    // Dotted outline (every other pixel inverted), drawn twice it disappears.
    void DrawFocusRect(const Rect& rect);

    // ---- copying from another canvas (srcRect in the source's logical
    // coordinates, limited to the source's clip) ---------------------------
    // Plain copy (alpha included), the pixels land at dst.
    void Copy(Point dst, const Canvas& src, const Rect& srcRect);
    // Source over, at the source's own size.
    void Blend(Point dst, const Canvas& src, const Rect& srcRect);
    // Scales srcRect onto dstRect (nearest pixel: pixel centres are mapped,
    // so a one-pixel source line fills its band exactly); blend = source over,
    // else plain copy.
    void Stretch(const Rect& dstRect, const Canvas& src, const Rect& srcRect, bool blend);

    // ---- text ---------------------------------------------------------------
    // Texts are in the local code page (UTF-8 on current systems). The
    // selected font starts as Font::Default().
    void SelectFont(const Font* font) { m_font = font; }
    const Font* GetFont() const;
    // Width of the text's advances and the font's line height.
    Size GetTextExtent(std::string_view text) const;
    // Draws the text with its line box's top-left corner at (x, y), no background.
    void TextOut(int x, int y, std::string_view text, Pixel color);
    // Draws the text in rect on one line with the DT_ alignment flags
    // (DT_LEFT/CENTER/RIGHT, DT_TOP/VCENTER/BOTTOM), clipped to rect; with
    // DT_CALCRECT only sets rect's right and bottom to the text's extent.
    // Answers the text height.
    int DrawText(std::string_view text, Rect* rect, UINT format, Pixel color);

private:
    Pixel* m_pixels = nullptr;
    int m_width = 0;
    int m_height = 0;
    int m_stride = 0;
    Point m_origin;
    Rect m_clip; // surface coordinates, within the surface
    const Font* m_font = nullptr;
};

} // namespace mavora
