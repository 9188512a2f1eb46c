#include "platform/ui/Canvas.h"
#include "platform/ui/Font.h"

#include <gtest/gtest.h>

using namespace mavora;

namespace {
constexpr Pixel kRed = MakePixel(255, 0, 0);
constexpr Pixel kGreen = MakePixel(0, 255, 0);
constexpr Pixel kBlue = MakePixel(0, 0, 255);
constexpr Pixel kWhite = MakePixel(255, 255, 255);

// The set of pixels equal to p, as a bounding box (empty when none).
Rect BoxOf(const Surface& s, Pixel p)
{
    Rect box;
    for (int y = 0; y < s.Height(); ++y)
        for (int x = 0; x < s.Width(); ++x)
            if (s.At(x, y) == p)
                box = box.Union(Rect(x, y, x + 1, y + 1));
    return box;
}
} // namespace

TEST(Canvas, PixelsArePremultipliedBgra)
{
    EXPECT_EQ(MakePixel(0x12, 0x34, 0x56), 0xFF123456u);
    EXPECT_EQ(MakePixel(255, 255, 255, 128), 0x80808080u);
    EXPECT_EQ(PixelFromColorRef(RGB(0x12, 0x34, 0x56)), 0xFF123456u);
    EXPECT_EQ(ColorRefFromPixel(0xFF123456u), RGB(0x12, 0x34, 0x56));
    Surface s(2, 1);
    s.GetCanvas().FillRect(Rect(0, 0, 1, 1), 0xFF112233u);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(s.Pixels());
    EXPECT_EQ(bytes[0], 0x33); // B, G, R, A in memory
    EXPECT_EQ(bytes[3], 0xFF);
    EXPECT_FALSE(Surface().Create(0, 10));
    EXPECT_FALSE(Surface().Create(Surface::kMaxSide + 1, 1));
}

TEST(Canvas, FillHonoursOriginAndClipOfSubCanvases)
{
    Surface s(20, 10);
    Canvas root = s.GetCanvas();
    Canvas child = root.Sub(Rect(5, 2, 15, 8)); // a child window at (5, 2), 10 x 6
    EXPECT_EQ(child.ClipBox(), Rect(0, 0, 10, 6));
    child.FillRect(Rect(-100, -100, 100, 100), kRed); // limited to the child
    EXPECT_EQ(BoxOf(s, kRed), Rect(5, 2, 15, 8));
    Canvas grandChild = child.Sub(Rect(8, 4, 20, 20)); // sticks out of its parent
    grandChild.FillRect(Rect(0, 0, 100, 100), kBlue);
    EXPECT_EQ(BoxOf(s, kBlue), Rect(13, 6, 15, 8));
    EXPECT_EQ(grandChild.GetPixel(0, 0), kBlue);
    EXPECT_EQ(grandChild.GetPixel(5, 5), 0u); // outside the clip reads 0
    grandChild.SetPixel(5, 5, kGreen);
    EXPECT_EQ(BoxOf(s, kGreen), Rect());

    Canvas narrowed = root;
    narrowed.OffsetOrigin(3, 3);
    narrowed.IntersectClip(Rect(0, 0, 2, 2));
    narrowed.FillRect(Rect(-3, -3, 10, 10), kGreen);
    EXPECT_EQ(BoxOf(s, kGreen), Rect(3, 3, 5, 5));
    Canvas().FillRect(Rect(0, 0, 5, 5), kRed); // a null canvas draws nothing, safely
}

TEST(Canvas, CopyClipsAtSourceAndDestinationAndHandlesOverlap)
{
    Surface src(4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            src.Row(y)[x] = MakePixel(uint8_t(x * 10), uint8_t(y * 10), 0);
    Surface dst(6, 6);
    Canvas d = dst.GetCanvas().Sub(Rect(1, 1, 5, 5));
    // Source rectangle reaching past the source, destination past the clip.
    d.Copy(Point(2, -1), src.View(), Rect(-1, 0, 4, 4));
    // Source pixel (0, 0) goes to logical (3, -1) -> clipped; (0, 1) to (3, 0) = surface (4, 1).
    EXPECT_EQ(dst.At(4, 1), MakePixel(0, 10, 0));
    EXPECT_EQ(dst.At(4, 4), 0u); // below the sub-canvas
    EXPECT_EQ(dst.At(4, 3), MakePixel(0, 30, 0));
    EXPECT_EQ(dst.At(5, 1), 0u); // outside the sub-canvas
    EXPECT_EQ(dst.At(3, 1), 0u); // source column -1 does not exist

    // Overlapping copy within one surface (scrolling down by one row).
    Surface s(3, 4);
    for (int y = 0; y < 4; ++y)
        s.GetCanvas().FillRect(Rect(0, y, 3, y + 1), MakePixel(uint8_t(y), 0, 0));
    Canvas c = s.GetCanvas();
    c.Copy(Point(0, 1), s.View(), Rect(0, 0, 3, 3));
    for (int y = 1; y < 4; ++y)
        EXPECT_EQ(s.At(1, y), MakePixel(uint8_t(y - 1), 0, 0)) << y;
}

TEST(Canvas, StretchMapsPixelCentresAndBlendsWhenAsked)
{
    Surface src(2, 1);
    src.Row(0)[0] = kRed;
    src.Row(0)[1] = kBlue;
    Surface dst(5, 2);
    dst.GetCanvas().Stretch(Rect(0, 0, 4, 2), src.View(), Rect(0, 0, 2, 1), false);
    for (int y = 0; y < 2; ++y) {
        EXPECT_EQ(dst.At(0, y), kRed);
        EXPECT_EQ(dst.At(1, y), kRed);
        EXPECT_EQ(dst.At(2, y), kBlue);
        EXPECT_EQ(dst.At(3, y), kBlue);
        EXPECT_EQ(dst.At(4, y), 0u);
    }
    // A one-pixel-wide frame piece fills its whole band.
    Surface line(1, 3);
    line.Row(0)[0] = kRed;
    line.Row(1)[0] = kGreen;
    line.Row(2)[0] = kBlue;
    Surface band(7, 9);
    band.GetCanvas().Stretch(Rect(0, 0, 7, 9), line.View(), Rect(0, 0, 1, 3), false);
    EXPECT_EQ(BoxOf(band, kRed), Rect(0, 0, 7, 3));
    EXPECT_EQ(BoxOf(band, kGreen), Rect(0, 3, 7, 6));
    EXPECT_EQ(BoxOf(band, kBlue), Rect(0, 6, 7, 9));
    // Shrinking keeps the centre samples: 4 -> 2 takes columns 1 and 3.
    Surface wide(4, 1);
    for (int x = 0; x < 4; ++x)
        wide.Row(0)[x] = MakePixel(uint8_t(x), 0, 0);
    Surface narrow(2, 1);
    narrow.GetCanvas().Stretch(Rect(0, 0, 2, 1), wide.View(), Rect(0, 0, 4, 1), false);
    EXPECT_EQ(narrow.At(0, 0), MakePixel(1, 0, 0));
    EXPECT_EQ(narrow.At(1, 0), MakePixel(3, 0, 0));
    // With blend, transparent source pixels leave the background.
    Surface holey(2, 1);
    holey.Row(0)[0] = 0;
    holey.Row(0)[1] = kBlue;
    Surface bg(4, 1);
    bg.Fill(kWhite);
    bg.GetCanvas().Stretch(Rect(0, 0, 4, 1), holey.View(), Rect(0, 0, 2, 1), true);
    EXPECT_EQ(bg.At(0, 0), kWhite);
    EXPECT_EQ(bg.At(1, 0), kWhite);
    EXPECT_EQ(bg.At(3, 0), kBlue);
}

TEST(Canvas, SourceOverBlendIsExactForPremultipliedPixels)
{
    struct Case {
        Pixel src, dst, expected;
    } cases[] = {
        {kRed, kBlue, kRed},                                           // opaque source replaces
        {0x00000000u, kBlue, kBlue},                                   // transparent source keeps
        {MakePixel(255, 0, 0, 128), kBlue, 0xFF80007Fu},               // half red over blue
        {MakePixel(255, 255, 255, 64), MakePixel(0, 0, 0), 0xFF404040u},// quarter white over black
        {MakePixel(0, 0, 0, 128), 0x00000000u, 0x80000000u},           // over nothing keeps alpha
    };
    for (const Case& c : cases) {
        Surface s(1, 1);
        s.Fill(c.dst);
        Surface one(1, 1);
        one.Fill(c.src);
        s.GetCanvas().Blend(Point(0, 0), one.View(), Rect(0, 0, 1, 1));
        EXPECT_EQ(s.At(0, 0), c.expected) << std::hex << c.src << " over " << c.dst;
        Surface r(1, 1);
        r.Fill(c.dst);
        r.GetCanvas().BlendRect(Rect(0, 0, 1, 1), c.src);
        EXPECT_EQ(r.At(0, 0), c.expected);
    }
}

TEST(CanvasText, ChineseGlyphsRenderInsideTheMeasuredBox)
{
    const Font& font = Font::Default();
    ASSERT_GT(font.Height(), 0) << "no font from fontconfig";
    const std::string close = "\xE5\x85\xB3\xE9\x97\xAD"; // 关闭
    const std::string maximise = "\xE6\x9C\x80\xE5\xA4\xA7\xE5\x8C\x96"; // 最大化
    for (const std::string& text : {close, maximise, std::string("   Mavora")}) {
        Surface s(200, 40);
        s.Fill(MakePixel(0, 0, 0));
        Canvas c = s.GetCanvas();
        Size extent = c.GetTextExtent(text);
        EXPECT_GT(extent.cx, 0) << text;
        EXPECT_EQ(extent.cy, font.Height());
        c.TextOut(10, 5, text, kWhite);
        Rect ink;
        for (int y = 0; y < s.Height(); ++y)
            for (int x = 0; x < s.Width(); ++x)
                if (s.At(x, y) != MakePixel(0, 0, 0))
                    ink = ink.Union(Rect(x, y, x + 1, y + 1));
        ASSERT_FALSE(ink.IsRectEmpty()) << text;
        // Ink stays within the measured box (one pixel of slack for overhangs).
        Rect box(10, 5, 10 + extent.cx, 5 + extent.cy);
        box.InflateRect(1, 1);
        EXPECT_TRUE(box.Contains(ink)) << text;
    }
    // Widths add up character by character, and the Chinese face is a real one.
    EXPECT_EQ(font.MeasureWidth(close), font.MeasureWidth("\xE5\x85\xB3") + font.MeasureWidth("\xE9\x97\xAD"));
    EXPECT_GE(font.MeasureWidth("\xE5\x85\xB3"), font.PixelSize() - 1); // a full-width character
    Font::Glyph g;
    EXPECT_TRUE(font.GetGlyph(U'\u5173', &g));
    EXPECT_NE(g.coverage, nullptr);
}

TEST(CanvasText, DrawTextAlignsClipsAndCalculates)
{
    Surface s(100, 30);
    Canvas c = s.GetCanvas();
    int w = c.GetTextExtent("ABC").cx;
    Rect calc(5, 5, 5, 5);
    c.DrawText("ABC", &calc, DT_CALCRECT, kWhite);
    EXPECT_EQ(calc.Width(), w);
    EXPECT_EQ(BoxOf(s, kWhite), Rect()); // calculating draws nothing
    Rect r(0, 0, 100, 30);
    c.DrawText("ABC", &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE, kWhite);
    Rect ink;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 100; ++x)
            if (s.At(x, y))
                ink = ink.Union(Rect(x, y, x + 1, y + 1));
    ASSERT_FALSE(ink.IsRectEmpty());
    EXPECT_NEAR(ink.CenterPoint().x, 50, 3);
    EXPECT_NEAR(ink.CenterPoint().y, 15, 4);
    // A rectangle smaller than the text clips it.
    Surface t(100, 30);
    Canvas tc = t.GetCanvas();
    Rect small(0, 0, 4, 30);
    tc.DrawText("WWW", &small, DT_LEFT | DT_VCENTER | DT_SINGLELINE, kWhite);
    for (int y = 0; y < 30; ++y)
        for (int x = 4; x < 100; ++x)
            ASSERT_EQ(t.At(x, y), 0u);
    // Broken UTF-8 still measures (as replacement characters) and never crashes.
    EXPECT_EQ(DecodeLocalText("a\xE5\x85").size(), 3u);
    EXPECT_EQ(DecodeLocalText("\xC0\xAF").size(), 2u); // overlong form rejected
    EXPECT_EQ(DecodeLocalText("\xE5\x85\xB3"), std::u32string(1, U'\u5173'));
}
