// The geometry rules of the skinned controls: frame pieces, system buttons,
// image placement inside buttons, title and caption cutting, and the
// trackbar's mapping between positions and the thumb.
#include "SkinGeometry.h"
#include "TrackbarModel.h"

#include <gtest/gtest.h>

using namespace mavora;

namespace {

const std::array<Size, kFramePieces> kPieces = {
    Size(16, 34), Size(16, 34), Size(16, 34), Size(6, 16), Size(6, 16), Size(16, 80), Size(16, 80), Size(16, 80)};

TEST(SkinGeometry, FramePiecesForResizableAndFixedWindows)
{
    struct Case {
        int d;
        std::array<Rect, kFramePieces> expected;
    } cases[] = {
        {4,
         {Rect(-4, -4, 12, 30), Rect(12, -4, 308, 30), Rect(308, -4, 324, 30), Rect(-4, 30, 2, 124),
          Rect(318, 30, 324, 124), Rect(-4, 124, 12, 204), Rect(12, 124, 308, 204), Rect(308, 124, 324, 204)}},
        {0,
         {Rect(0, 0, 16, 34), Rect(16, 0, 304, 34), Rect(304, 0, 320, 34), Rect(0, 34, 6, 120),
          Rect(314, 34, 320, 120), Rect(0, 120, 16, 200), Rect(16, 120, 304, 200), Rect(304, 120, 320, 200)}},
    };
    for (const Case& c : cases) {
        const auto rects = FramePieceRects(320, 200, kPieces, c.d);
        for (int i = 0; i < kFramePieces; ++i)
            EXPECT_EQ(rects[i], c.expected[i]) << "d " << c.d << " piece " << i;
    }
}

TEST(SkinGeometry, SystemButtonPlacement)
{
    const Rect client(0, 0, 500, 300);
    const SystemButtonRects resizable = PlaceSystemButtons(client, Size(40, 30), true);
    EXPECT_EQ(resizable.close, Rect(456, 0, 496, 30));
    EXPECT_EQ(resizable.max, Rect(416, 0, 456, 30));
    EXPECT_EQ(resizable.min, Rect(376, 0, 416, 30));
    const SystemButtonRects fixed = PlaceSystemButtons(client, Size(40, 30), false);
    EXPECT_EQ(fixed.close, Rect(453, 2, 493, 32));
    EXPECT_EQ(fixed.min, Rect(413, 2, 453, 32));
    EXPECT_TRUE(fixed.max.IsRectEmpty());
    // A missing close image: 0 x 0 buttons, still at their corner.
    EXPECT_EQ(PlaceSystemButtons(client, Size(0, 0), true).close, Rect(496, 0, 496, 0));
}

TEST(SkinGeometry, ImagePlacementModes)
{
    struct Case {
        int placement, w, h, cx, cy;
        Point expected;
    } cases[] = {
        {1, 100, 40, 20, 10, Point(40, 15)},  // centred
        {0, 100, 40, 20, 10, Point(5, 15)},   // (100 - 20) / 16
        {2, 100, 40, 20, 10, Point(80, 15)},  // flush right
        {7, 100, 40, 20, 10, Point(0, 15)},   // any other value: left edge
        {1, 10, 10, 30, 30, Point(0, 0)},     // larger than the button: never negative
        {2, 10, 10, 30, 30, Point(0, 0)},
        {1, 148, 59, 148, 59, Point(0, 0)},   // the player's buttons: image = button
        {1, 31, 22, 30, 21, Point(0, 1)},     // halves truncate: 15 - 15, 11 - 10
    };
    for (const Case& c : cases)
        EXPECT_EQ(ImagePlacement(c.placement, c.w, c.h, c.cx, c.cy), c.expected) << c.placement << " " << c.cx;
}

// Every byte 10 pixels wide (a three-byte character is 30), a dot 3.
int ByteWidth(std::string_view s)
{
    int w = 0;
    for (char c : s)
        w += c == '.' ? 3 : 10;
    return w;
}

TEST(SkinGeometry, FitTitleCutsWholeCharacters)
{
    struct Case {
        std::string text;
        int maxWidth;
        std::string expected;
        int width;
    } cases[] = {
        {"   Mavora", 90, "   Mavora", 90},            // fits exactly
        {"   Mavora", 200, "   Mavora", 90},
        {"abcdefgh", 70, "abcdef...", 70},              // 70 - 9 leaves 6 bytes
        {"\xE6\x92\xAD\xE6\x94\xBE\xE5\x99\xA8", 70, "\xE6\x92\xAD\xE6\x94\xBE...", 70}, // two whole characters
        {"ab\xE6\x92\xAD" "c", 55, "ab...", 55},        // 46 left: never half a character
        {"\xE6\x92\xAD", 29, "...", 29},                // one wide character that cannot stay
        {"\xE6\x92\xAD", 8, "\xE6\x92\xAD...", 8},     // "..." alone is too wide: kept whole
        {"", 0, "", 0},
    };
    for (const Case& c : cases) {
        int width = -1;
        EXPECT_EQ(FitTitle(c.text, c.maxWidth, ByteWidth, width), c.expected) << c.text << " in " << c.maxWidth;
        EXPECT_EQ(width, c.width) << c.text;
    }
}

TEST(SkinGeometry, CaptionCutKeepsCharactersWhole)
{
    // (94 - 4) / 9 = 10 -> (10 - 3) / 2 * 2 = 6 bytes.
    EXPECT_EQ(CutCaption("open a local file", 94), "open a...");
    // 6 bytes of "播放器" would split the third character's neighbour: two whole ones.
    EXPECT_EQ(CutCaption("\xE6\x92\xAD\xE6\x94\xBE\xE5\x99\xA8", 94), "\xE6\x92\xAD\xE6\x94\xBE...");
    EXPECT_EQ(CutCaption("ab\xE6\x92\xAD\xE6\x94\xBE", 94), "ab\xE6\x92\xAD...");
    EXPECT_EQ(CutCaption("anything", 20), "...");
    EXPECT_EQ(CutCaption("anything", -50), "...");
}

TEST(TrackbarModel, RangePositionAndThumb)
{
    TrackbarModel m;
    const Rect client(0, 0, 200, 30);
    EXPECT_EQ(m.Min(), 0);
    EXPECT_EQ(m.Max(), 100);
    EXPECT_EQ(m.PageSize(), 20);
    EXPECT_EQ(m.ChannelRect(client, 14), Rect(7, 13, 193, 17));
    EXPECT_EQ(m.ThumbRect(client, 14), Rect(0, 2, 14, 30)) << "minimum: touches the left edge";
    EXPECT_TRUE(m.SetPos(100));
    EXPECT_EQ(m.ThumbRect(client, 14), Rect(186, 2, 200, 30)) << "maximum: touches the right edge";
    EXPECT_FALSE(m.SetPos(250)) << "clamped to the maximum, which it already has";
    EXPECT_TRUE(m.SetRange(50, -50)) << "a reversed range is put in order";
    EXPECT_EQ(m.Min(), -50);
    EXPECT_EQ(m.Pos(), 50);
    EXPECT_EQ(m.PageSize(), 20);
    EXPECT_FALSE(m.SetRange(-50, 50));

    // x to position, rounded, clamped at both ends; odd thumb widths too.
    m.SetRange(0, 10);
    EXPECT_EQ(m.Pos(), 10) << "clamped into the new range";
    m.SetPos(0);
    EXPECT_EQ(m.PosFromX(client, 11, -40), 0);
    EXPECT_EQ(m.PosFromX(client, 11, 500), 10);
    EXPECT_EQ(m.PosFromX(client, 11, 100), 5);
    EXPECT_TRUE(m.SetPos(10));
    EXPECT_EQ(m.ThumbRect(client, 11).right, 200);

    // An empty range keeps the thumb at the left and maps every x to it.
    m.SetRange(7, 7);
    EXPECT_EQ(m.Pos(), 7);
    EXPECT_EQ(m.PosFromX(client, 11, 150), 7);
    EXPECT_EQ(m.ThumbRect(client, 11).left, 0);
}

} // namespace
