/*
 * Turns sizes into rectangles and positions, and shortens text to a given width, without drawing
 * or keeping state. CSkinDlg passes in piece and button sizes and paints or moves windows by the
 * results. Text cuts rely on MultibyteCutLength to end between characters, and FitTitle knows the
 * font only through the caller's measure.
 */
#include "SkinGeometry.h"

#include "platform/TextConv.h"

#include <algorithm>

namespace mavora {

std::array<Rect, kFramePieces> FramePieceRects(int W, int H, const std::array<Size, kFramePieces>& s, int d)
{
    const Size TL = s[kTopLeft], TM = s[kTopMid], TR = s[kTopRight], L = s[kLeft], R = s[kRight];
    const Size BL = s[kBottomLeft], BM = s[kBottomMid], BR = s[kBottomRight];
    std::array<Rect, kFramePieces> r;
    r[kTopLeft] = Rect(-d, -d, TL.cx - d, TL.cy - d);
    r[kTopRight] = Rect(W - TR.cx + d, -d, W + d, TR.cy - d);
    // The middle fills what the corners leave: with W = 400, d = 4 and corners 60 and 100 wide,
    // top left spans -4 to 56, the middle 56 to 304 and top right 304 to 404.
    r[kTopMid] = Rect(TL.cx - d, -d, W - TR.cx + d, TM.cy - d);
    r[kLeft] = Rect(-d, TL.cy - d, L.cx - d, H - BL.cy + d);
    r[kRight] = Rect(W - R.cx + d, TL.cy - d, W + d, H - BL.cy + d);
    r[kBottomLeft] = Rect(-d, H - BL.cy + d, BL.cx - d, H + d);
    r[kBottomMid] = Rect(BL.cx - d, H - BM.cy + d, W - BR.cx + d, H + d);
    r[kBottomRight] = Rect(W - BR.cx + d, H - BR.cy + d, W + d, H + d);
    return r;
}

SystemButtonRects PlaceSystemButtons(const Rect& client, Size b, bool resizable)
{
    const int R = client.right, T = client.top, w = b.cx;
    SystemButtonRects r;
    if (resizable) {
        // For a right edge of 400 and buttons 30 wide, close, max and min start at 366, 336 and
        // 306; the fixed layout gives 363 and 333.
        r.close = Rect(Point(R - w - 4, T), b);
        r.max = Rect(Point(R - 2 * w - 4, T), b);
        r.min = Rect(Point(R - 3 * w - 4, T), b);
    } else {
        r.close = Rect(Point(R - w - 7, T + 2), b);
        r.min = Rect(Point(R - 2 * w - 7, T + 2), b);
    }
    return r;
}

Point ImagePlacement(int placement, int W, int H, int cx, int cy)
{
    int x = 0;
    int y = H / 2 - cy / 2;
    switch (placement) {
    case 1: x = W / 2 - cx / 2; break;
    case 0: x = (W - cx) / 16; break;
    case 2: x = W - cx; break;
    default: x = 0; break;
    }
    return Point(std::max(x, 0), std::max(y, 0));
}

namespace {

// Length of the text without its last character (local code page).
size_t WithoutLastCharacter(std::string_view text)
{
    // For an empty text, size() - 1 would wrap around.
    if (text.empty())
        return 0;
    return MultibyteCutLength(text, text.size() - 1);
}

} // namespace

std::string FitTitle(std::string_view text, int maxWidth, const TextMeasure& measure, int& width)
{
    width = measure(text);
    if (width <= maxWidth)
        return std::string(text);
    const int avail = maxWidth - measure("...");
    std::string_view prefix = text;
    while (avail > 0 && !prefix.empty() && measure(prefix) > avail) {
        size_t keep = WithoutLastCharacter(prefix);
        // A byte sequence that is no character of the code page still shrinks.
        if (keep >= prefix.size())
            keep = prefix.size() - 1;
        prefix = prefix.substr(0, keep);
    }
    width = maxWidth;
    return std::string(prefix) + "...";
}

std::string CutCaption(std::string_view text, int buttonWidth)
{
    const int n = (buttonWidth - 4) / 9;
    // A width of 100 gives n = 10 and 6 bytes; a width of 30 gives n = 2 and 0 bytes, leaving just
    // the dots. Still narrower buttons would go negative without the max.
    const int bytes = std::max((n - 3) / 2 * 2, 0);
    const size_t keep = MultibyteCutLength(text, std::min<size_t>(static_cast<size_t>(bytes), text.size()));
    return std::string(text.substr(0, keep)) + "...";
}

} // namespace mavora
