// The geometry rules of the skinned controls, kept apart from drawing so
// that they can be checked on their own: where the nine frame pieces go,
// where the system buttons sit, where an image lands inside a button, and
// how titles and captions are cut to fit.
#pragma once

#include "platform/window/Geometry.h"

#include <array>
#include <functional>
#include <string>
#include <string_view>

namespace mavora {

// The eight edge pieces of a frame, in the order of the image slots 1..8:
// top left, top middle, top right, left, right, bottom left, bottom middle,
// bottom right.
enum FramePiece { kTopLeft, kTopMid, kTopRight, kLeft, kRight, kBottomLeft, kBottomMid, kBottomRight, kFramePieces };

// Offset of the frame pieces beyond the client area of a resizable window:
// the outer pixels belong to the sizing border.
constexpr int kResizableFrameOffset = 4;

// Rectangles of the eight pieces for a W x H area, d = the frame offset.
// The side pieces take their vertical extent from the left column's corners.
std::array<Rect, kFramePieces> FramePieceRects(int width, int height, const std::array<Size, kFramePieces>& pieces,
                                               int d);

// The system buttons of a skinned dialog: close, maximise (resizable only;
// empty otherwise) and minimise, each button w x h, in a client rectangle.
struct SystemButtonRects {
    Rect close;
    Rect max;
    Rect min;
};
SystemButtonRects PlaceSystemButtons(const Rect& client, Size button, bool resizable);

// Where an image of cx x cy starts inside a W x H button, by placement:
// 1 centred, 0 a sixteenth of the free width from the left, 2 flush right,
// anything else the left edge; always centred vertically; never negative.
Point ImagePlacement(int placement, int clientWidth, int clientHeight, int cx, int cy);

// Measures the width in pixels of a text drawn in some font.
using TextMeasure = std::function<int(std::string_view)>;

// The title rule: a text not wider than maxWidth stays whole. Otherwise the
// text loses whole characters from its end until it fits in maxWidth minus
// the width of "...", and gets "..." appended; when "..." alone fills
// maxWidth, nothing is removed. Returns the text and sets width to the width
// it takes (maxWidth when it was cut). Characters are those of the local
// code page: a multi-byte character is never split.
std::string FitTitle(std::string_view text, int maxWidth, const TextMeasure& measure, int& width);

// The caption rule of the image button, for a caption measured wider than
// its button: the first ((n - 3) / 2) * 2 bytes, n = (buttonWidth - 4) / 9,
// cut back to a character boundary, followed by "...".
std::string CutCaption(std::string_view text, int buttonWidth);

} // namespace mavora
