// Protocol pieces without sockets: codec numbers on the wire, the describe
// response, timestamp rebuilding and the receiver's package handlers fed
// through its reassembler.
#include "RecordingListener.h"
#include "WireTestUtil.h"
#include "net/CodecIds.h"
#include "net/DescribeRsp.h"
#include "net/TimestampRebuilder.h"
#include "net/VideoRecver.h"

extern "C" {
#include <libavcodec/codec_desc.h>
}

#include <gtest/gtest.h>

using namespace mavora;
using mavora::test::MakeMediaPackage;
using mavora::test::MakePackage;
using mavora::test::RecordingListener;
using Bytes = std::vector<uint8_t>;

// Tests the receiving side of the media protocol in memory, from single numbers up to whole
// packages. Codec ids are translated to wire numbers and back, and describe responses are built,
// altered at known offsets and read again. TimestampRebuilder turns 32-bit timestamps into 64-bit
// ones by keeping a reference that moves with the packets and is reset by a seek. The last tests
// combine these pieces: bytes fed to a VideoRecver's reassembler reach its package handlers, and a
// RecordingListener keeps what they deliver. Order matters there, as a describe response supplies
// the time bases that later seeks and packets use.
TEST(CodecIds, TranslateBothWays)
{
    // The wire has its own fixed numbering, separate from the enum values of the installed
    // library. A codec without a wire number of its own is sent as its current enum value plus
    // kWireCodecIdExtension.
    struct Case {
        AVCodecID today;
        uint32_t wire;
    } cases[] = {
        {AV_CODEC_ID_NONE, 0},
        {AV_CODEC_ID_MPEG1VIDEO, 1},
        {AV_CODEC_ID_H264, 28},
        {AV_CODEC_ID_MPEG4, 13},
        {AV_CODEC_ID_AAC, 86018},
        {AV_CODEC_ID_MP3, 86017},
        {AV_CODEC_ID_PCM_S16LE, 65536},
        {AV_CODEC_ID_IFF_ILBM, 141}, // two old ids, the lower is sent
        {AV_CODEC_ID_G723_1, 88065},  // the deprecated alias 158 is never sent
        {AV_CODEC_ID_HEVC, kWireCodecIdExtension + AV_CODEC_ID_HEVC},
        {AV_CODEC_ID_OPUS, kWireCodecIdExtension + AV_CODEC_ID_OPUS},
        {AV_CODEC_ID_AV1, kWireCodecIdExtension + AV_CODEC_ID_AV1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CodecIdToWire(c.today), c.wire) << avcodec_get_name(c.today);
        EXPECT_EQ(CodecIdFromWire(c.wire), c.today) << avcodec_get_name(c.today);
    }
    // Old numbers that read as another id, or as none.
    EXPECT_EQ(CodecIdFromWire(3), AV_CODEC_ID_MPEG2VIDEO);
    // Reading accepts more numbers than writing produces: 141 and 142 both mean this codec, but
    // only 141 is sent. The same holds for 158 below, whose codec is sent as 88065.
    EXPECT_EQ(CodecIdFromWire(142), AV_CODEC_ID_IFF_ILBM);
    EXPECT_EQ(CodecIdFromWire(158), AV_CODEC_ID_G723_1);
    EXPECT_EQ(CodecIdFromWire(159), AV_CODEC_ID_G729);
    EXPECT_EQ(CodecIdFromWire(160), AV_CODEC_ID_UTVIDEO);
    // Unknown numbers must become NONE and not be cast to the enum. That includes the bare
    // extension offset, which carries no id, and an offset id that the library does not define.
    for (uint32_t unknown : {100u, 86050u, 944985688u, kWireCodecIdExtension, kWireCodecIdExtension + 0x7FFFFFu,
                             0xFFFFFFFFu, 99999u})
        EXPECT_EQ(CodecIdFromWire(unknown), AV_CODEC_ID_NONE) << unknown;

    // Every codec today's library knows survives the round trip.
    for (const AVCodecDescriptor* d = avcodec_descriptor_next(nullptr); d; d = avcodec_descriptor_next(d))
        EXPECT_EQ(CodecIdFromWire(CodecIdToWire(d->id)), d->id) << d->name;
}

namespace {

// Sets both streams with differing values, so that many swapped fields would show up in a round
// trip. Other tests rely on its sizes, 2 and 3000 extradata bytes, and on the video stream time
// base of 1/12800.
MediaDescription SampleDescription()
{
    MediaDescription d;
    d.audio.present = true;
    d.audio.codecId = AV_CODEC_ID_AAC;
    d.audio.sampleRate = 44100;
    d.audio.channels = 2;
    d.audio.timeBaseDen = 44100;
    d.audio.timeBaseNum = 1;
    d.audio.sampleFormat = 8;
    d.audio.blockAlign = 0;
    d.audio.streamTimeBaseDen = 44100;
    d.audio.streamTimeBaseNum = 1;
    d.audio.extradata = {0x12, 0x10};
    d.video.present = true;
    d.video.codecId = AV_CODEC_ID_H264;
    d.video.frameRate = 25;
    // All 32 bits are set, the pattern of -1, so this field must travel without being clamped or
    // sign-checked.
    d.video.sampleFormat = 0xFFFFFFFF;
    d.video.timeBaseDen = 50;
    d.video.timeBaseNum = 1;
    d.video.durationSeconds = 3;
    d.video.codedWidth = 320;
    d.video.codedHeight = 240;
    d.video.streamTimeBaseDen = 12800;
    d.video.streamTimeBaseNum = 1;
    d.video.extradata.assign(3000, 0x5A); // larger than the 1024 bytes a fixed buffer would hold
    return d;
}

// Compares the listed fields of both streams. A field added to either description has to be added
// here as well, or the round-trip tests will not notice when it gets lost.
bool SameDescription(const MediaDescription& a, const MediaDescription& b)
{
    auto audio = [](const AudioDescription& x) {
        return std::tuple(x.present, x.codecId, x.sampleRate, x.channels, x.timeBaseDen, x.timeBaseNum,
                          x.sampleFormat, x.blockAlign, x.streamTimeBaseDen, x.streamTimeBaseNum, x.extradata);
    };
    auto video = [](const VideoDescription& x) {
        return std::tuple(x.present, x.codecId, x.frameRate, x.sampleFormat, x.timeBaseDen, x.timeBaseNum,
                          x.durationSeconds, x.codedWidth, x.codedHeight, x.streamTimeBaseDen, x.streamTimeBaseNum,
                          x.extradata);
    };
    return audio(a.audio) == audio(b.audio) && video(a.video) == video(b.video);
}

// Reads a whole package, header included, and returns the reader's verdict. Callers change single
// bytes of a built package and pass it in again.
bool Read(const Bytes& package, MediaDescription& out)
{
    PkgStream s;
    s.Attach(package.data(), static_cast<uint32_t>(package.size()));
    return ReadDescribeRsp(s, out);
}

} // namespace

TEST(DescribeRsp, RoundTripSizedForItsExtradata)
{
    MediaDescription d = SampleDescription();
    Bytes package = BuildDescribeRsp(d);
    // The first 13 bytes are 11 in front of the body and 2 behind it. Then come the fixed audio
    // block of 38 with 2 bytes of extradata and the fixed video block of 42 with 3000, 3095 in
    // all.
    EXPECT_EQ(package.size(), 13u + 38 + 2 + 42 + 3000);
    // Byte 11 is the audio present flag, so the codec id takes bytes 12 to 15, highest byte first.
    EXPECT_EQ((package[12] << 24) | (package[13] << 16) | (package[14] << 8) | package[15], 86018); // AAC keeps its number
    MediaDescription back;
    ASSERT_TRUE(Read(package, back));
    EXPECT_TRUE(SameDescription(back, d));
}

TEST(DescribeRsp, AbsentAudioIs38ZeroBytesAndVideoFollows)
{
    MediaDescription d = SampleDescription();
    d.audio = AudioDescription{};
    d.audio.sampleRate = 8000; // ignored: an absent block is written as zeros
    Bytes package = BuildDescribeRsp(d);
    // Bytes 11 to 48 are the audio block. It keeps its size when absent, so the video flag moves
    // only by the missing extradata, to byte 49.
    EXPECT_EQ(Bytes(package.begin() + 11, package.begin() + 49), Bytes(38, 0));
    EXPECT_EQ(package[49], 1);
    MediaDescription back;
    ASSERT_TRUE(Read(package, back));
    EXPECT_FALSE(back.audio.present);
    EXPECT_EQ(back.audio.sampleRate, 0u);
    // The expected value has its audio reset, because the rate of 8000 set above is not sent and
    // cannot come back.
    EXPECT_TRUE(SameDescription(back, [&] {
        MediaDescription e = d;
        e.audio = AudioDescription{};
        return e;
    }()));
}

TEST(DescribeRsp, AbsentBlockExtradataIsSkippedAndOverlongExtradataRefused)
{
    // An audio block marked absent that still carries 20 extradata bytes.
    Bytes body(38 + 20, 0);
    body[34] = 0;
    // Bytes 34 to 37 of the audio block hold the extradata length, highest byte first, so this
    // makes it 20.
    body[37] = 20;
    Bytes video = Bytes(BuildDescribeRsp(SampleDescription()));
    // Cuts the video block out of a built package: it starts after the 11 header bytes, the 38
    // audio bytes and 2 of extradata, and ends before the 2 closing bytes.
    Bytes videoBlock(video.begin() + 11 + 38 + 2, video.end() - 2);
    body.insert(body.end(), videoBlock.begin(), videoBlock.end());
    MediaDescription back;
    ASSERT_TRUE(Read(MakePackage(PKG_DESCRIBE_RSP, body), back));
    EXPECT_FALSE(back.audio.present);
    EXPECT_TRUE(back.audio.extradata.empty());
    // The width is right only if the 20 bytes were skipped. Otherwise the video block would be
    // read from those zeros and seem absent.
    EXPECT_EQ(back.video.codedWidth, 320u);
    EXPECT_EQ(back.video.extradata.size(), 3000u);

    // Extradata lengths beyond the package: refused, nothing allocated.
    Bytes overlong = BuildDescribeRsp(SampleDescription());
    overlong[11 + 34] = 0x7F; // audio extradata length 0x7F000002
    EXPECT_FALSE(Read(overlong, back));
    Bytes videoOver = BuildDescribeRsp(SampleDescription());
    // The video length field is the last 4 of the block's 42 bytes, so it starts 38 bytes in, at
    // offset 89 of the package.
    size_t videoLength = 11 + 38 + 2 + 38;
    // 3000 is 0x0BB8, and replacing its upper byte gives 0x10B8, or 4280. That is 1280 bytes more
    // than were written, so even a modest excess has to be refused.
    videoOver[videoLength + 2] = 0x10; // video extradata length + 4096
    EXPECT_FALSE(Read(videoOver, back));

    // A truncated response reads as zeros.
    Bytes truncated = MakePackage(PKG_DESCRIBE_RSP, {1, 0, 0, 0x56, 0x02});
    // The five body bytes cover only the audio flag and codec id. Missing fixed fields are
    // tolerated and read as zero, unlike an extradata length that points past the end.
    ASSERT_TRUE(Read(truncated, back));
    EXPECT_TRUE(back.audio.present);
    EXPECT_EQ(back.audio.sampleRate, 0u);
    EXPECT_FALSE(back.video.present);
}

// Of all 64-bit values with the given low 32 bits, the one closest to the reference is chosen.
// 0xFFFFFFFE near 0 becomes -2, since 4294967294 is much farther away. 10 near 2^32 - 20 becomes
// 2^32 + 10, only 30 ticks off.
TEST(TimestampRebuilder, Nearest)
{
    const int64_t wrap = int64_t(1) << 32;
    struct Case {
        uint32_t low;
        int64_t reference;
        int64_t expected;
    } cases[] = {
        {5, 0, 5},
        {0xFFFFFFFE, 0, -2},
        {10, wrap - 20, wrap + 10},
        {0xFFFFFFF0u, wrap + 5, wrap - 16},
        {7, 5 * wrap + 3, 5 * wrap + 7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TimestampRebuilder::Nearest(c.low, c.reference), c.expected) << c.low << " near " << c.reference;
}

TEST(TimestampRebuilder, LongFilesStayMonotonicAcrossTheWrap)
{
    // A microsecond time base passes 2^32 ticks after about 72 minutes.
    TimestampRebuilder r;
    r.SetTimeBase(true, 1e-6);
    r.SetTimeBase(false, 1e-6);
    int64_t pts = 0, dts = 0, last = -1;
    // Steps of 0.4 seconds run past 2^32 = 4294967296, so the 32-bit values passed in start again
    // from near zero during the loop while the results must keep rising.
    for (int64_t t = 40000; t < 4400000000; t += 400000) {
        r.Rebuild(true, static_cast<uint32_t>(t + 80000), static_cast<uint32_t>(t), pts, dts);
        EXPECT_EQ(dts, t);
        EXPECT_EQ(pts, t + 80000);
        EXPECT_GT(dts, last);
        last = dts;
        // Audio is interleaved as in a real stream, so both kinds of packet have to cross the wrap
        // correctly.
        r.Rebuild(false, static_cast<uint32_t>(t + 1000), static_cast<uint32_t>(t + 1000), pts, dts);
        EXPECT_EQ(dts, t + 1000);
    }

    // A seek places the next packets near its target, backwards too.
    const int64_t wrap = int64_t(1) << 32;
    // Restart takes seconds and uses the time base to get ticks. The low 32 bits of 10000000000
    // are 1410065408, and only the new reference tells that two full wraps belong on top.
    r.Restart(10000.0); // 1e10 ticks
    r.Rebuild(true, static_cast<uint32_t>(10000000000 + 5), static_cast<uint32_t>(10000000000), pts, dts);
    EXPECT_EQ(dts, 10000000000);
    EXPECT_EQ(pts, 10000000005);
    // Audio that starts after the seek lands next to the video.
    r.Rebuild(false, static_cast<uint32_t>(10000000100), static_cast<uint32_t>(10000000100), pts, dts);
    EXPECT_EQ(dts, 10000000100);
    // Going back needs the reset as well: next to the old position, 60000000 would be placed two
    // wraps higher, at 8649934592.
    r.Restart(60.0);
    r.Rebuild(true, 60000000, 60000000, pts, dts);
    EXPECT_EQ(dts, 60000000);
    EXPECT_LT(dts, wrap);
}

TEST(TimestampRebuilder, MissingNegativeAndHighStarts)
{
    int64_t pts = -1, dts = -1;
    TimestampRebuilder r;
    // No time base has been set on this rebuilder, so packets that arrive before any description
    // must work too.
    r.Rebuild(true, 0, 0, pts, dts); // the marker of a missing timestamp
    EXPECT_EQ(pts, 0);
    EXPECT_EQ(dts, 0);
    r.Rebuild(true, 0x1000, 0xFFFFFFFE, pts, dts); // a B-frame delay below zero
    EXPECT_EQ(dts, -2);
    EXPECT_EQ(pts, 0x1000);

    // A transport stream that starts high keeps its values.
    TimestampRebuilder high;
    high.SetTimeBase(true, 1.0 / 90000);
    // The nearest value to 0 would be 3000000000 - 2^32, which is negative. A first packet this
    // high must be kept as it is, and the next case tests the same closer to the limit.
    high.Rebuild(true, 3000000000u, 3000000000u, pts, dts);
    EXPECT_EQ(dts, 3000000000);
    TimestampRebuilder nearTop; // low bits just under 2^32
    nearTop.Rebuild(true, 4290000000u, 4290000000u, pts, dts);
    EXPECT_EQ(dts, 4290000000);
    // Five seconds are 450000 ticks, and the negative candidate would again be nearer to them. A
    // seek in such a stream must not push its timestamps below zero.
    high.Restart(5);
    high.Rebuild(true, 3000000000u, 3000000000u, pts, dts);
    EXPECT_EQ(dts, 3000000000);
}

namespace {

// A receiver without a socket: packages go straight into its reassembler.
struct FedRecver {
    // Declared before recver and so destroyed after it, because recver is given this object's
    // address.
    RecordingListener listener;
    VideoRecver recver;
    FedRecver() { recver.SetListener(&listener); }
    // Packages are handled inside this call, on the test's own thread, so results can be checked
    // right after it without waiting.
    void Feed(const Bytes& b) { recver.Reassembler().Feed(b.data(), static_cast<int>(b.size())); }
};

} // namespace

TEST(VideoRecver, MediaPackagesReachTheListenerWithTodaysCodecId)
{
    FedRecver f;
    Bytes payload = {1, 2, 3, 4, 5};
    // The arguments are the video flag, wire codec number, pts, dts and payload, then the declared
    // size and the flags. A size of -1 makes the helper declare the real one.
    f.Feed(MakeMediaPackage(1, 28, 3003, 3000, payload, -1, 1));
    f.Feed(MakeMediaPackage(0, 86018, 1024, 1024, {9}));
    auto packets = f.listener.Packets();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].codecId, AV_CODEC_ID_H264);
    EXPECT_EQ(packets[0].isVideo, 1);
    EXPECT_EQ(packets[0].pts, 3003);
    EXPECT_EQ(packets[0].dts, 3000);
    EXPECT_EQ(packets[0].flags, 1);
    EXPECT_EQ(packets[0].duration, 40);
    EXPECT_EQ(packets[0].payload, payload);
    EXPECT_EQ(packets[1].codecId, AV_CODEC_ID_AAC);
    EXPECT_EQ(packets[1].isVideo, 0);
}

// The declared payload size must equal the package length minus 50 and must not be zero. A package
// that breaks this is dropped whole, neither shortened nor padded, and reception goes on.
TEST(VideoRecver, BadMediaPackagesAreDropped)
{
    FedRecver f;
    f.Feed(MakeMediaPackage(1, 28, 1, 1, {}));               // length 50: no payload
    f.Feed(MakeMediaPackage(1, 28, 1, 1, {1, 2, 3}, 2));      // size one less than length - 50
    f.Feed(MakeMediaPackage(1, 28, 1, 1, {1, 2, 3}, 4));      // size one more
    f.Feed(MakeMediaPackage(1, 28, 1, 1, {1, 2}, 0xFFFFFFFF)); // absurd size
    f.Feed(MakePackage(PKG_MEDIA_DATA, {1, 0, 0}));           // truncated body
    EXPECT_TRUE(f.listener.Packets().empty());
    f.Feed(MakePackage(4242, {0, 0, 0, 0})); // unknown type: ignored
    // The end package still arrives after all the bad ones, so dropping them left the reassembler
    // at the right package boundary.
    f.Feed(MakePackage(PKG_MEDIA_END, {0, 0, 0, 0}));
    EXPECT_EQ(f.listener.Ends(), 1);
}

// With no listener set, nobody takes over the packet built from a media package, so the handler
// has to free it itself. The describe and end packages must cope without a listener too.
TEST(VideoRecver, WithoutListenerPacketsAreReleased)
{
    VideoRecver recver;
    Bytes media = MakeMediaPackage(1, 28, 1, 1, {1, 2, 3});
    recver.Reassembler().Feed(media.data(), static_cast<int>(media.size()));
    Bytes describe = BuildDescribeRsp(SampleDescription());
    recver.Reassembler().Feed(describe.data(), static_cast<int>(describe.size()));
    Bytes end = MakePackage(PKG_MEDIA_END, {0, 0, 0, 0});
    recver.Reassembler().Feed(end.data(), static_cast<int>(end.size()));
    SUCCEED(); // nothing to observe but the absence of leaks under the sanitizers
}

TEST(VideoRecver, DescribeResponseIsHandedOnAtTheBody)
{
    FedRecver f;
    f.Feed(BuildDescribeRsp(SampleDescription()));
    auto descriptions = f.listener.Descriptions();
    ASSERT_EQ(descriptions.size(), 1u);
    EXPECT_TRUE(SameDescription(descriptions[0], SampleDescription()));
    // The stream time bases place a wrapped timestamp next to the seek target:
    // 100000 s at 1/12800 is past 2^32 ticks.
    f.recver.SendSeekRsq(100000);
    const int64_t target = int64_t(100000) * 12800;
    f.Feed(MakeMediaPackage(1, 28, static_cast<uint32_t>(target + 512), static_cast<uint32_t>(target), {1}));
    auto packets = f.listener.Packets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].dts, target);
    EXPECT_EQ(packets[0].pts, target + 512);
}

// The return values differ: without a connection SendDescribe gives -1 and the other two give 0,
// so callers cannot use one failure test for all three.
TEST(VideoRecver, RequestsRefusedWithoutConnection)
{
    VideoRecver recver;
    recver.SetFilePath("/media/a.mp4");
    EXPECT_EQ(recver.SendDescribe(), -1);
    EXPECT_EQ(recver.SendFetchMediaPkgRsq(), 0);
    EXPECT_EQ(recver.SendSeekRsq(5), 0);
    // A null path is ignored and the earlier one stays set.
    recver.SetFilePath(nullptr);
    EXPECT_EQ(recver.FilePath(), "/media/a.mp4");
}
