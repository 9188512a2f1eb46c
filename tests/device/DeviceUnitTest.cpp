// The texts and parsing of mavora-device, without a network.
#include "control/UdpSocket.h"
#include "device/ControlClient.h"
#include "device/HttpFetch.h"

#include <gtest/gtest.h>

using namespace mavora::device;

// Checks the text side of the device client: values cut from datagrams, play requests built and
// read back, byte ranges, HTTP targets and JSON lists. Each test feeds literal inputs and compares
// whole results, so a changed blank or quote counts as a failure. Parsers report bad input with an
// empty optional, while the builders that refuse input throw DeviceError. The tests share no state
// and can run in any order.
TEST(DeviceTexts, CatalogueEntriesComeBackWholeWithQuotesAndBlanks)
{
    struct Case {
        const char* datagram;
        std::optional<std::string> entry;
    } cases[] = {
        {"result:getsharefiles filename=\"/m/a.mp4\"", "/m/a.mp4"},
        {"result:getsharefiles filename=\"/m/say \"hi\" now.mkv\"", "/m/say \"hi\" now.mkv"},
        {"result:getsharefiles filename=\"/m/名前 à.webm\"", "/m/名前 à.webm"},
        {"result:getsharefiles filename=\"\"", ""},
        {"result:getsvrinfo  ip:127.0.0.1 port:5 ", std::nullopt},
        {"result:getsharefiles filename=\"/m/unterminated", std::nullopt},
        {"result:getsharefiles name=\"/m/a.mp4\"", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseCatalogueEntry(c.datagram), c.entry) << c.datagram;
}

TEST(DeviceTexts, PlayRequestIsCanonicalAndReadsBackOnTheServiceSide)
{
    std::string text = PlayRequestText("/m/clip 名前.mp4", "192.168.1.20", 1700000000, 7);
    EXPECT_EQ(text, "ridezido: strFileName=\"/m/clip 名前.mp4\" strSrcIP=\"192.168.1.20\" time=\"1700000000\" nSerial=\"7\" ");
    EXPECT_EQ(GetCommandWord(text), "ridezido:");
    EXPECT_EQ(GetQuotedValue(text, "strFileName"), "/m/clip 名前.mp4");
    EXPECT_EQ(GetQuotedValue(text, "strSrcIP"), "192.168.1.20");

    // What the request cannot carry is refused before anything is sent.
    for (const std::string& bad : {std::string("/m/say \"hi\".mp4"), std::string(), std::string(1024, 'a')}) {
        // A call that returns normally reaches ADD_FAILURE, so both the throw and its exit code
        // are checked.
        try {
            PlayRequestText(bad, "127.0.0.1", 0, 0);
            ADD_FAILURE() << bad;
        } catch (const DeviceError& e) {
            EXPECT_EQ(e.Code(), kExitUsage) << bad;
        }
    }
    // This pins the length limit: 1023 bytes pass, while the 1024 in the loop above are refused.
    EXPECT_NO_THROW(PlayRequestText(std::string(1023, 'a'), "127.0.0.1", 0, 0));
}

TEST(DeviceTexts, RangesAndHttpTargets)
{
    struct RangeCase {
        const char* text;
        bool valid;
        uint64_t start;
        std::optional<uint64_t> end;
    } ranges[] = {
        {"0-99", true, 0, 99}, {"1000-", true, 1000, std::nullopt}, {"5-5", true, 5, 5},
        {"-500", false, 0, {}}, {"9-3", false, 0, {}}, {"a-b", false, 0, {}}, {"", false, 0, {}},
        {"1-2-3", false, 0, {}}, {"12", false, 0, {}},
    };
    for (const RangeCase& c : ranges) {
        auto r = ParseByteRange(c.text);
        // A mismatch ends the test here, and the bounds below are read only when a range came
        // back.
        ASSERT_EQ(r.has_value(), c.valid) << c.text;
        if (r) {
            EXPECT_EQ(r->start, c.start) << c.text;
            EXPECT_EQ(r->end, c.end) << c.text;
        }
    }
    EXPECT_EQ(HttpTarget("clip.mp4"), "/clip.mp4");
    EXPECT_EQ(HttpTarget("/sub/clip.mp4"), "/sub/clip.mp4");
    // The path is cut after the DOZudevuve folder, then escaped byte by byte: the two characters
    // are six UTF-8 bytes and give six escapes.
    EXPECT_EQ(HttpTarget("/home/u/DOZudevuve/sub/名前.mp4"), "/sub/%E5%90%8D%E5%89%8D.mp4");
    EXPECT_EQ(HttpTarget("50% off? #1 (a+b).mp4"), "/50%25%20off%3F%20%231%20(a+b).mp4");
    EXPECT_EQ(HttpTarget("line\r\nend.mp4"), "/line%0D%0Aend.mp4");
    // The explicit length 3 keeps the zero byte inside the string; without it the literal would
    // end at "a".
    for (const std::string& bad : {std::string(""), std::string("/"), std::string("a\0b", 3)})
        EXPECT_THROW(HttpTarget(bad), DeviceError) << bad;
}

TEST(DeviceTexts, JsonArrayEscapes)
{
    EXPECT_EQ(JsonArray({}), "[]\n");
    EXPECT_EQ(JsonArray({"/a \"b\".mp4", "c\\d\te\x01", "名前"}),
              "[\n  \"/a \\\"b\\\".mp4\",\n  \"c\\\\d\\te\\u0001\",\n  \"名前\"\n]\n");
}
