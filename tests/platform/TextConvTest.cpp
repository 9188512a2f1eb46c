#include "platform/TextConv.h"

#include <gtest/gtest.h>

using namespace mavora;

TEST(TextConv, NonAsciiRoundTripsThroughUtf8)
{
    const std::string samples[] = {
        "plain ascii",
        "\xE8\xA7\x86\xE9\xA2\x91/\xE7\x94\xB5\xE5\xBD\xB1.mp4", // 视频/电影.mp4
        "Caf\xC3\xA9 \xE2\x80\x94 na\xC3\xAFve",
        "\xF0\x9F\x8E\xAC clip.mkv", // a four-byte character
        "",
    };
    for (const auto& s : samples) {
        std::string wire = LocalToUtf8(s);
        EXPECT_EQ(Utf8ToLocal(wire), s) << s;
    }
}

TEST(TextConv, InvalidUtf8PassesUnchangedOnUtf8Locales)
{
    // File names on Linux are bytes: a name that is not valid UTF-8 must still
    // name the same file after it crossed the wire.
    if (!LocalCodePageIsUtf8())
        GTEST_SKIP() << "local code page is not UTF-8";
    const std::string invalid[] = {"\xFF\xFE", "abc\xC3", "\xC0\xAF", "a\x80z", std::string("nul\0in", 6)};
    for (const auto& s : invalid) {
        EXPECT_EQ(Utf8ToLocal(s), s);
        EXPECT_EQ(LocalToUtf8(s), s);
    }
}

TEST(TextConv, CutNeverSplitsAMultibyteCharacter)
{
    if (!LocalCodePageIsUtf8())
        GTEST_SKIP() << "local code page is not UTF-8";
    const std::string text = "ab\xE4\xB8\xAD\xE6\x96\x87"; // ab中文
    struct Case { size_t max; size_t expect; } cases[] = {
        {0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 2}, {5, 5}, {6, 5}, {7, 5}, {8, 8}, {100, 8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MultibyteCutLength(text, c.max), c.expect) << "max " << c.max;
}
