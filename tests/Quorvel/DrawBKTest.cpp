// CDrawBK: slots, sizes, drawing at size and stretched into a canvas,
// pixel colours and the system colour.
#include "Quorvel/DrawBK.h"
#include "QuorvelTestImages.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace mavora;
using mavora::test::TempDir;

namespace {

// Returns whatever WriteFile yields, which the tests pass to SetPhotoName as the file's path. argb
// is straight alpha, the form EncodePng takes.
std::string SolidPng(const TempDir& dir, const std::string& name, int w, int h, uint32_t argb)
{
    return dir.WriteFile(name, qtest::EncodePng(w, h, std::vector<uint32_t>(size_t(w) * h, argb)));
}

TEST(DrawBK, SlotsSizesAndEmptySlots)
{
    TempDir dir;
    CDrawBK set(false);
    CSize size(-1, -1);
    // A slot that was never set answers false, the same as one emptied later.
    EXPECT_FALSE(set.GetImageSize(1, size));
    EXPECT_TRUE(set.SetPhotoName(1, SolidPng(dir, "a.png", 7, 3, 0xFF112233).c_str(), true));
    ASSERT_TRUE(set.GetImageSize(1, size));
    EXPECT_EQ(size, CSize(7, 3));
    // Set again with a missing file: the slot becomes empty and draws nothing.
    EXPECT_FALSE(set.SetPhotoName(1, (dir.Path() + "/missing.png").c_str(), true));
    EXPECT_FALSE(set.GetImageSize(1, size));
    Surface target(10, 10);
    target.Fill(MakePixel(9, 9, 9));
    Canvas c = target.GetCanvas();
    set.DrawPos(1, &c, CPoint(0, 0));
    set.DrawRange(1, &c, CRect(0, 0, 10, 10));
    // The target was filled with a known colour first, so a stray pixel from either draw call
    // would show here.
    EXPECT_EQ(target.At(0, 0), MakePixel(9, 9, 9));
    EXPECT_FALSE(set.SetPhotoName(2, nullptr, true));
}

TEST(DrawBK, AFileIsDecodedWhenItsSlotIsFirstUsed)
{
    TempDir dir;
    // An image left in the cache by an earlier test could be served without a decode and spoil the
    // counts below. The counter covers the whole process, so it is compared with its value at the
    // start.
    ClearSkinImageCache();
    CDrawBK set(false);
    const uint64_t before = SkinImageDecodeCount();
    EXPECT_TRUE(set.SetPhotoName(1, SolidPng(dir, "used.png", 3, 2, 0xFF112233).c_str()));
    EXPECT_TRUE(set.SetPhotoName(2, SolidPng(dir, "unused.png", 3, 2, 0xFF445566).c_str()));
    // A file that is there but is no image: named, then empty once used.
    EXPECT_TRUE(set.SetPhotoName(3, dir.WriteFile("text.png", "not a picture").c_str()));
    // Naming three slots has decoded nothing, so the bad content in slot 3 could not have been
    // noticed yet.
    EXPECT_EQ(SkinImageDecodeCount(), before);

    CSize size;
    ASSERT_TRUE(set.GetImageSize(1, size));
    EXPECT_EQ(size, CSize(3, 2));
    EXPECT_TRUE(set.HasImage(1));
    // The size query decoded slot 1 and HasImage reused the result: two uses, one decode.
    EXPECT_EQ(SkinImageDecodeCount(), before + 1); // slot 2 is still not decoded
    EXPECT_FALSE(set.GetImageSize(3, size));
    Surface target(4, 4);
    target.Fill(MakePixel(9, 9, 9));
    Canvas c = target.GetCanvas();
    set.DrawPos(3, &c, CPoint(0, 0));
    EXPECT_EQ(target.At(0, 0), MakePixel(9, 9, 9));
}

TEST(DrawBK, DrawsAtSizeBlendedAndStretched)
{
    TempDir dir;
    CDrawBK set(false);
    set.SetPhotoName(1, SolidPng(dir, "red.png", 2, 2, 0xFFFF0000).c_str());
    set.SetPhotoName(2, SolidPng(dir, "half.png", 2, 2, 0x800000FF).c_str()); // blue at half coverage
    Surface target(20, 10);
    target.Fill(MakePixel(0, 0, 0));
    Canvas c = target.GetCanvas();

    set.DrawPos(1, &c, CPoint(3, 4));
    EXPECT_EQ(target.At(3, 4), MakePixel(255, 0, 0));
    EXPECT_EQ(target.At(4, 5), MakePixel(255, 0, 0));
    EXPECT_EQ(target.At(5, 4), MakePixel(0, 0, 0)) << "own size: 2 wide";

    // Blended over white: half blue, half white.
    c.FillRect(CRect(10, 0, 20, 10), MakePixel(255, 255, 255));
    set.DrawPos(2, &c, CPoint(10, 0));
    // Alpha 0x80 is 128/255. Blue is 255 in both source and background, so it stays 255; red comes
    // from the white alone, 255 * 127/255 = 127. The tolerances leave room for rounding.
    const Pixel mixed = target.At(10, 0);
    EXPECT_EQ(PixelAlpha(mixed), 255);
    EXPECT_NEAR(int(mixed & 0xFF), 255, 1);
    EXPECT_NEAR(int((mixed >> 16) & 0xFF), 127, 2);

    // Stretched into a rectangle; DrawImage moves the rectangle by the origin.
    set.DrawRange(1, &c, CRect(0, 6, 8, 10));
    // Right and bottom edges are exclusive: the rectangle covers x 0 to 7 and y 6 to 9, so (7, 9)
    // is its last pixel and (8, 9) keeps the black fill.
    EXPECT_EQ(target.At(7, 9), MakePixel(255, 0, 0));
    EXPECT_EQ(target.At(8, 9), MakePixel(0, 0, 0));
    set.DrawImage(1, &c, CPoint(12, 6), CRect(0, 0, 3, 3));
    // Moved by (12, 6), the 3 x 3 rectangle covers x 12 to 14 and y 6 to 8. This is its far
    // corner, and (11, 6) lies just left of it.
    EXPECT_EQ(target.At(14, 8), MakePixel(255, 0, 0));
    EXPECT_NE(target.At(11, 6), MakePixel(255, 0, 0));
}

TEST(DrawBK, PixelColourAndSystemColour)
{
    TempDir dir;
    CDrawBK frame(true), button(false);
    frame.SetPhotoName(9, SolidPng(dir, "bg.png", 4, 4, 0xFF203040).c_str());
    frame.SetPhotoName(3, SolidPng(dir, "half.png", 1, 1, 0x80FF8000).c_str());
    BYTE r = 0, g = 0, b = 0;
    ASSERT_TRUE(frame.GetPhotoColor(9, r, g, b, 0, 0));
    EXPECT_EQ(std::make_tuple(r, g, b), std::make_tuple(BYTE(0x20), BYTE(0x30), BYTE(0x40)));
    ASSERT_TRUE(frame.GetPhotoColor(3, r, g, b, 0, 0));
    // With alpha 0x80 multiplied in, red would read about 0x80 and green about 0x40, so these
    // values hold only if the alpha is divided out again.
    EXPECT_NEAR(r, 0xFF, 1) << "straight colour, alpha taken out";
    EXPECT_NEAR(g, 0x80, 1);
    // Columns run from 0 to 3, so x = 4 is the first one outside.
    EXPECT_FALSE(frame.GetPhotoColor(9, r, g, b, 4, 0)) << "outside the image";
    EXPECT_FALSE(frame.GetPhotoColor(5, r, g, b, 0, 0)) << "empty slot";

    BYTE r0, g0, b0;
    // The system colour is static, shared by every set, so it is saved here and put back at the
    // end for the tests that follow.
    CDrawBK::GetSystemColor(r0, g0, b0);
    EXPECT_FALSE(frame.IsSysColorChange(false, 0));
    // Flipping one bit makes the new red differ from the old one whatever that was, so the change
    // is real on any machine.
    CDrawBK::SetSystemColor(BYTE(r0 ^ 0x10), g0, b0);
    EXPECT_TRUE(frame.IsSysColorChange(true, 0)) << "peek leaves it unseen";
    // The order matters: passing true only peeks, while this call with false marks the change as
    // seen, which is why the next one finds nothing.
    EXPECT_TRUE(frame.IsSysColorChange(false, 0));
    EXPECT_FALSE(frame.IsSysColorChange(false, 0)) << "reported once";
    EXPECT_FALSE(button.IsSysColorChange(false, 0)) << "sets that do not follow the system colour";
    CDrawBK::SetSystemColor(r0, g0, b0);
    BYTE r1, g1, b1;
    CDrawBK::GetSystemColor(r1, g1, b1);
    EXPECT_EQ(r1, r0);
}

} // namespace
