// The wire layer without sockets: PkgStream bounds, package building, and the
// reassembler fed with tables of chunkings.
#include "WireTestUtil.h"
#include "net/DataBuff.h"
#include "net/PackageReassembler.h"
#include "platform/LiveCounters.h"

#include <functional>
#include <gtest/gtest.h>

using mavora::test::Concat;
using mavora::test::MakePackage;
using Bytes = std::vector<uint8_t>;

TEST(PkgStream, WritesAreBigEndianAndStopAtTheEnd)
{
    uint8_t buf[8] = {};
    PkgStream s;
    // Attach starts the stream over: position 0 and no failure. The later parts of this test rely
    // on that to reuse one buffer.
    s.Attach(buf, sizeof buf);
    EXPECT_TRUE(s.WriteU8(0x01));
    EXPECT_TRUE(s.WriteU16(0x0203));
    EXPECT_TRUE(s.WriteU32(0x04050607));
    EXPECT_FALSE(s.WriteU16(0x0809)); // 7 + 2 > 8
    EXPECT_FALSE(s.Ok());
    // One byte is still free at position 7, but a failure sticks until the next Attach. The last
    // byte of the buffer therefore stays 0.
    EXPECT_FALSE(s.WriteU8(0x0A)); // fits, but the stream has failed
    EXPECT_EQ(s.Pos(), 7u);
    EXPECT_EQ(Bytes(buf, buf + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 0}));

    s.Attach(buf, sizeof buf);
    // Patching takes an absolute offset and leaves the position alone. 4 + 4 = 8 just fits the
    // buffer, while offset 5 would need a ninth byte.
    EXPECT_TRUE(s.PatchU32(0xA0B0C0D0, 4));
    EXPECT_EQ(s.Pos(), 0u);
    EXPECT_FALSE(s.PatchU32(1, 5)); // offset + 4 > size
    EXPECT_EQ(Bytes(buf + 4, buf + 8), (Bytes{0xA0, 0xB0, 0xC0, 0xD0}));

    s.Attach(buf, sizeof buf);
    EXPECT_FALSE(s.WriteShortString(std::string(8, 'x'))); // 1 + 8 > 8
    s.Attach(buf, sizeof buf);
    EXPECT_TRUE(s.WriteShortString("abc"));
    EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{3, 'a', 'b', 'c'}));

    // More than a length byte can announce is refused, not cut.
    Bytes big(600);
    // With 600 bytes of room, space cannot be the reason for the refusal; 256 simply does not fit
    // in one length byte.
    s.Attach(big.data(), static_cast<uint32_t>(big.size()));
    EXPECT_FALSE(s.WriteShortString(std::string(256, 'y')));
    EXPECT_EQ(s.Pos(), 0u);

    // A stream attached for reading refuses every write.
    const uint8_t constant[4] = {9, 9, 9, 9};
    s.Attach(constant, sizeof constant);
    EXPECT_FALSE(s.WriteU8(1));
    EXPECT_FALSE(s.Ok());
}

TEST(PkgStream, ReadsLeaveOutputsUnchangedPastTheEnd)
{
    // Seven bytes hold one 32-bit value and leave three, too few for a second.
    const uint8_t buf[7] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE};
    PkgStream s;
    s.Attach(buf, sizeof buf);
    uint32_t a = 0;
    uint16_t b = 0;
    uint8_t c = 0;
    EXPECT_TRUE(s.ReadU32(a));
    EXPECT_EQ(a, 0x12345678u);
    uint32_t untouched = 77;
    EXPECT_FALSE(s.ReadU32(untouched)); // 3 bytes left
    EXPECT_EQ(untouched, 77u);
    EXPECT_FALSE(s.ReadU16(b)); // failed streams read nothing more
    EXPECT_FALSE(s.ReadU8(c));
    EXPECT_EQ(b, 0);
    EXPECT_EQ(c, 0);

    s.Attach(buf, sizeof buf);
    // Moving exactly to the end is allowed, one step beyond is not, and a refused move does not
    // fail the stream.
    EXPECT_TRUE(s.Skip(7));
    EXPECT_FALSE(s.Skip(1));
    EXPECT_TRUE(s.Ok()); // Skip and SetPos leave ok alone
    EXPECT_FALSE(s.SetPos(8));
    EXPECT_TRUE(s.SetPos(7));
    EXPECT_TRUE(s.Ok());
    EXPECT_EQ(s.Pos(), 7u);
    uint8_t out[2];
    // One byte is left at position 6, so asking for two must fail.
    s.SetPos(6);
    EXPECT_FALSE(s.ReadBytes(out, 2));
}

TEST(PkgStream, ShortStrings)
{
    struct Case {
        const char* what;
        Bytes data;
        bool ok;
        std::string text;
        uint32_t posAfter;
    };
    // One length byte, 255 text bytes and four bytes that follow the string. Index 255 is the last
    // text byte, and the 'z' there would show if it were copied.
    Bytes full255(1 + 255 + 4, 'a');
    full255[0] = 255;
    full255[255] = 'z'; // the 255th text byte is not copied
    // The data is 255 bytes in all, so the position ends at 255, the end of the data, and not at
    // 256 as in the full case.
    Bytes cut255(1 + 254, 'b');
    cut255[0] = 255; // the 255th byte is missing, but only 254 are copied
    Bytes missing(1 + 10, 'c');
    missing[0] = 20;
    const Case cases[] = {
        {"empty", {0, 'x'}, true, "", 1},
        {"three", {3, 'a', 'b', 'c', 'x'}, true, "abc", 4},
        {"255 read as 254, position after all 255", full255, true, std::string(254, 'a'), 256},
        {"255 announced, 254 present", cut255, true, std::string(254, 'b'), 255},
        {"shorter than announced", missing, false, "", 0},
        {"no length byte", {}, false, "", 0},
    };
    for (const Case& c : cases) {
        PkgStream s;
        s.Attach(c.data.data(), static_cast<uint32_t>(c.data.size()));
        // Starting from a non-empty string shows that a failed read clears the output instead of
        // leaving the old text.
        std::string out = "previous";
        EXPECT_EQ(s.ReadShortString(out), c.ok) << c.what;
        EXPECT_EQ(out, c.text) << c.what;
        EXPECT_EQ(s.Ok(), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(s.Pos(), c.posAfter) << c.what;
        }
    }
}

TEST(Package, LengthIsPatchedWhateverTheHint)
{
    Bytes buf(64);
    PkgStream s;
    s.Attach(buf.data(), static_cast<uint32_t>(buf.size()));
    // The real package is 17 bytes: 4 mark, 4 length, 1, 2 type, 4 body and 2 closing bytes.
    // EndPackage must write that over the hint.
    BeginPackage(s, PKG_SEEK, 1000); // a wrong hint
    s.WriteU32(42);
    ASSERT_TRUE(EndPackage(s));
    EXPECT_EQ(s.Pos(), 17u);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 17),
              (Bytes{0x23, 0x00, 0x55, 0xFF, 0, 0, 0, 17, 1, 0x03, 0xEA, 0, 0, 0, 42, 0xFF, 0x00}));
    uint8_t small[17];
    EXPECT_EQ(BuildU32Package(small, sizeof small, PKG_FETCH_MEDIA, 0), 17u);
    // One byte short of the 17 needed gives 0 instead of a partial package.
    EXPECT_EQ(BuildU32Package(small, 16, PKG_FETCH_MEDIA, 0), 0u);
}

namespace {

// The callback holds this object's address, so a Delivered must not be copied or moved. Packages
// is declared first so that it exists before the reassembler and outlives it. The bytes are copied
// out so they can be compared later.
struct Delivered {
    std::vector<Bytes> packages;
    PackageReassembler reassembler{[this](const uint8_t* d, uint32_t n) { packages.emplace_back(d, d + n); }};
};

// Feeds `input` cut into pieces of the given sizes (the last size repeats).
void FeedInPieces(PackageReassembler& r, const Bytes& input, const std::vector<size_t>& sizes)
{
    size_t at = 0;
    size_t i = 0;
    while (at < input.size()) {
        // Sizes {3, 2, 1, 7000} cut 3, 2 and 1 bytes, then 7000 at a time, with the last piece
        // trimmed to what is left. The list must not be empty and its sizes must be above zero, or
        // the loop could not advance.
        size_t n = std::min(sizes[std::min(i, sizes.size() - 1)], input.size() - at);
        r.Feed(input.data() + at, static_cast<int>(n));
        at += n;
        ++i;
    }
}

// Just the mark and the big-endian total length, so tests can announce lengths that MakePackage
// would not produce.
Bytes Header(uint32_t total)
{
    return {0x23, 0x00, 0x55, 0xFF, uint8_t(total >> 24), uint8_t(total >> 16), uint8_t(total >> 8), uint8_t(total)};
}

} // namespace

TEST(PackageReassembler, Chunkings)
{
    Bytes small = MakePackage(PKG_SEEK, {0, 0, 0, 5});
    Bytes other = MakePackage(PKG_FETCH_MEDIA, {0, 0, 0, 0});
    Bytes body(30000);
    // Values climb from 0 to 250 and start again, so 0x23 is followed by 0x24 and not by the 0x00
    // that the mark needs.
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<uint8_t>(i % 251); // carries 0x23 bytes, no false mark
    Bytes large = MakePackage(PKG_MEDIA_DATA, body);
    // A frame without a body already takes 13 bytes, so a total of 12 cannot be real.
    Bytes tiny = Concat({Header(12), {1, 2, 3, 4}}); // announces less than a frame
    Bytes falseMark = {0x23, 0x01, 0x55, 0xFF, 0, 0, 0, 17};
    // Rejected header bytes whose 0x23 starts the real header.
    Bytes markInside = {0x23, 0x00, 0x55, 0xFE};

    struct Case {
        const char* what;
        Bytes input;
        std::vector<size_t> pieces;
        std::vector<Bytes> expected;
    };
    std::vector<Case> cases = {
        {"whole", small, {1000}, {small}},
        {"one byte at a time", Concat({small, other}), {1}, {small, other}},
        {"several in one chunk", Concat({small, other, small}), {4096}, {small, other, small}},
        {"garbage before", Concat({{'x', 'y', 0, 0xFF, 0x55}, small}), {4096}, {small}},
        {"false mark before", Concat({falseMark, small}), {3}, {small}},
        {"0x23 inside rejected header bytes", Concat({markInside, small}), {4096}, {small}},
        {"0x23 inside rejected header bytes, bytewise", Concat({markInside, small}), {1}, {small}},
        {"header under 13 bytes dropped", Concat({tiny, other}), {4096}, {other}},
        {"header under 13 bytes dropped, bytewise", Concat({tiny, other}), {1}, {other}},
        {"oversized header dropped", Concat({Header(1024000), small}), {4096}, {small}},
        {"growth past 10240, header whole", large, {9000}, {large}},
        {"growth past 10240, header in pieces", Concat({large, small}), {3, 2, 1, 7000}, {large, small}},
        {"chunk ends inside a header", Concat({small, other}), {small.size() + 5, 4096}, {small, other}},
    };
    // The header split at every point.
    for (size_t k = 1; k < 13; ++k)
        cases.push_back({"split", Concat({other, small}), {other.size() + k, 4096}, {other, small}});

    for (const Case& c : cases) {
        Delivered d;
        FeedInPieces(d.reassembler, c.input, c.pieces);
        EXPECT_EQ(d.packages, c.expected) << c.what;
        // Garbage and dropped headers must not leave the reassembler in the middle of a package.
        EXPECT_FALSE(d.reassembler.InPackage()) << c.what;
    }
}

TEST(PackageReassembler, LengthLimitAndBufferGrowth)
{
    // The 13 bytes of framing bring the total to 1,023,999, the longest length accepted.
    Bytes body(1023999 - 13, 0x11);
    Bytes biggest = MakePackage(PKG_MEDIA_DATA, body);
    ASSERT_EQ(biggest.size(), 1023999u);
    Delivered d;
    EXPECT_EQ(d.reassembler.Capacity(), 10240u);
    FeedInPieces(d.reassembler, biggest, {65536});
    ASSERT_EQ(d.packages.size(), 1u);
    EXPECT_EQ(d.packages[0], biggest);
    // The buffer grows to the announced length plus 10240, here 1,034,239 bytes.
    EXPECT_EQ(d.reassembler.Capacity(), 1023999u + 10240u);

    // 1,024,000 is dropped: its body is scanned as garbage and nothing but the
    // package after it arrives.
    Bytes small = MakePackage(PKG_SEEK, {0, 0, 0, 1});
    // The zero filler holds no 0x23, so the scan finds nothing until the real package at offset
    // 2008, which lies in the third piece of 777.
    Bytes tooBig = Concat({Header(1024000), Bytes(2000, 0x00), small});
    Delivered e;
    FeedInPieces(e.reassembler, tooBig, {777});
    EXPECT_EQ(e.packages, std::vector<Bytes>{small});
}

TEST(PackageReassembler, IgnoresNullEmptyAndHugeFeedsAndSurvivesFreedBuffer)
{
    Bytes small = MakePackage(PKG_SEEK, {0, 0, 0, 1});
    Delivered d;
    d.reassembler.Feed(nullptr, 10);
    d.reassembler.Feed(small.data(), 0);
    d.reassembler.Feed(small.data(), -5);
    // Filled with the first byte of the mark, so a feed that was taken in could leave header bytes
    // held; zero held shows it was refused whole.
    Bytes huge(PackageReassembler::kMaxFeedLength + 1, 0x23);
    d.reassembler.Feed(huge.data(), static_cast<int>(huge.size()));
    EXPECT_EQ(d.reassembler.HeaderHeld(), 0u);
    // After the buffer was freed a new package allocates it again.
    d.reassembler.FreeBuffer();
    d.reassembler.Feed(small.data(), static_cast<int>(small.size()));
    EXPECT_EQ(d.packages, std::vector<Bytes>{small});
}

TEST(LiveCounters, CountPackageDataAndDataBuff)
{
    // The counters cover the whole process, so the test compares with their earlier values and not
    // with zero.
    int before = mavora::g_nLivePackageData.load();
    {
        // Building the reassembler raises the count by one, and leaving the scope must bring it
        // back.
        Delivered d;
        EXPECT_EQ(mavora::g_nLivePackageData.load(), before + 1);
    }
    EXPECT_EQ(mavora::g_nLivePackageData.load(), before);
    int buffs = mavora::g_nLiveDataBuff.load();
    {
        DataBuff b(nullptr, 10);
        EXPECT_EQ(mavora::g_nLiveDataBuff.load(), buffs + 1);
        EXPECT_EQ(b.m_pData[9], 0); // a null source queues zero bytes
    }
    EXPECT_EQ(mavora::g_nLiveDataBuff.load(), buffs);
}
