// Decoding and caching of skin images: PNG through libpng, icons through the
// icon directory reader, one decode per file for the whole process.
#include "Quorvel/SkinImage.h"
#include "QuorvelTestImages.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

using namespace mavora;
using mavora::test::TempDir;

namespace {

TEST(SkinImage, DecodesPngPixelsAsPremultipliedBgra)
{
    // Opaque red, half-transparent green, fully transparent, opaque white.
    const std::vector<uint32_t> px = {0xFFFF0000, 0x8000FF00, 0x00000000, 0xFFFFFFFF};
    const std::string png = qtest::EncodePng(2, 2, px);
    SkinImagePtr img = DecodePng(png.data(), png.size());
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 2);
    EXPECT_EQ(img->height, 2);
    EXPECT_EQ(img->At(0, 0), 0xFFFF0000u);
    EXPECT_EQ(img->At(1, 0), 0x80008000u) << "green at half coverage";
    EXPECT_EQ(img->At(0, 1), 0u);
    EXPECT_EQ(img->At(1, 1), 0xFFFFFFFFu);
    EXPECT_FALSE(img->opaque);

    const std::string solid = qtest::EncodePng(3, 1, {0xFF102030, 0xFF102030, 0xFF102030});
    SkinImagePtr opaque = DecodePng(solid.data(), solid.size());
    ASSERT_TRUE(opaque);
    EXPECT_TRUE(opaque->opaque);
}

TEST(SkinImage, RefusesMalformedPng)
{
    const std::string png = qtest::EncodePng(4, 4, std::vector<uint32_t>(16, 0xFF00FF00));
    EXPECT_FALSE(DecodePng(png.data(), 20)) << "cut inside the header";
    EXPECT_FALSE(DecodePng(png.data(), png.size() - 30)) << "cut inside the pixel data";
    EXPECT_FALSE(DecodePng("not a png at all", 16));
    EXPECT_FALSE(DecodePng(nullptr, 0));

    // A header that declares 100000 x 100000 pixels is refused before allocating.
    std::string huge = png;
    const uint8_t side[4] = {0x00, 0x01, 0x86, 0xA0};
    std::memcpy(&huge[16], side, 4);
    std::memcpy(&huge[20], side, 4);
    EXPECT_FALSE(DecodePng(huge.data(), huge.size()));
}

TEST(SkinImage, IconEntryChoiceAndFormats)
{
    // 16: 32-bit with alpha; 24: 24-bit with an AND mask; 48: PNG stream.
    const std::string ico = qtest::MakeIco({
        {16, qtest::IcoEntry::Bitmap32},
        {24, qtest::IcoEntry::Bitmap24},
        {48, qtest::IcoEntry::Png},
    });
    struct Case {
        int preferred;
        int expected;
    } cases[] = {{16, 16}, {20, 24}, {24, 24}, {30, 48}, {64, 48}, {1, 16}};
    for (const Case& c : cases) {
        SkinImagePtr img = DecodeIco(ico.data(), ico.size(), c.preferred);
        ASSERT_TRUE(img) << c.preferred;
        EXPECT_EQ(img->width, c.expected) << c.preferred;
        EXPECT_EQ(img->height, c.expected) << c.preferred;
    }
    // Each entry is filled with the colour of its size, and its first row
    // (the top) is transparent: alpha for the 32-bit, the mask for the 24-bit.
    for (int side : {16, 24, 48}) {
        SkinImagePtr img = DecodeIco(ico.data(), ico.size(), side);
        ASSERT_TRUE(img);
        EXPECT_EQ(img->At(0, 0) >> 24, 0u) << side;
        EXPECT_EQ(img->At(side - 1, side - 1), qtest::IcoColour(side)) << side;
    }
}

TEST(SkinImage, RefusesMalformedIcons)
{
    const std::string good = qtest::MakeIco({{16, qtest::IcoEntry::Bitmap32}});
    ASSERT_TRUE(DecodeIco(good.data(), good.size(), 16));
    std::string badOffset = good;
    badOffset[6 + 12] = static_cast<char>(0xF0); // entry offset far beyond the file
    std::string badLength = good;
    badLength[6 + 10] = 0x7F; // entry length beyond the file
    std::string noEntries = good;
    noEntries[4] = 0;
    std::string wrongType = good;
    wrongType[2] = 3;
    for (const std::string* bad : {&badOffset, &badLength, &noEntries, &wrongType})
        EXPECT_FALSE(DecodeIco(bad->data(), bad->size(), 16));
    EXPECT_FALSE(DecodeIco(good.data(), good.size() - 100, 16)) << "bitmap rows cut";
    EXPECT_FALSE(DecodeIco(good.data(), 5, 16));
}

TEST(SkinImage, CacheDecodesEachFileOnceAndNoticesChanges)
{
    ClearSkinImageCache();
    TempDir dir;
    const std::string path = dir.WriteFile("a.png", qtest::EncodePng(2, 1, {0xFF010203, 0xFF010203}));
    const uint64_t before = SkinImageDecodeCount();
    SkinImagePtr first = LoadSkinImage(path);
    SkinImagePtr second = LoadSkinImage(path);
    ASSERT_TRUE(first);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(SkinImageDecodeCount() - before, 1u);
    EXPECT_EQ(SkinImageCacheSize(), 1u);

    // Replaced on disk by an image of another size: decoded again.
    dir.WriteFile("a.png", qtest::EncodePng(3, 1, {0xFF0000FF, 0xFF0000FF, 0xFF0000FF}));
    SkinImagePtr third = LoadSkinImage(path);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->width, 3);
    EXPECT_EQ(first->width, 2) << "an image already handed out never changes";

    // Missing and broken files give null and leave nothing in the cache.
    EXPECT_FALSE(LoadSkinImage(dir.Path() + "/missing.png"));
    const std::string broken = dir.WriteFile("broken.png", "\x89PNG\r\n\x1a\n garbage");
    EXPECT_FALSE(LoadSkinImage(broken));
    EXPECT_FALSE(LoadSkinImage(dir.Path())) << "a folder is not an image";
    EXPECT_EQ(SkinImageCacheSize(), 1u);
}

TEST(SkinImage, CommittedSkinDecodes)
{
    const std::string skin = MAVORA_SKIN_SOURCE;
    SkinImagePtr stop = DecodeSkinFile(skin + "/main/button-stop-normal.png");
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->width, 148);
    EXPECT_EQ(stop->height, 59);
    SkinImagePtr icon = DecodeSkinFile(skin + "/main/icoTaskbar.ico");
    ASSERT_TRUE(icon) << "the icon written by ImageMagick (bitmap entries and a PNG entry)";
    EXPECT_EQ(icon->width, kIconImageSize);
    EXPECT_EQ(icon->At(kIconImageSize / 2, kIconImageSize / 2) >> 24, 0xFFu) << "the mark is opaque inside";
    SkinImagePtr big = DecodeSkinFile(skin + "/main/icoTaskbar.ico", 256);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->width, 256);
}

} // namespace
