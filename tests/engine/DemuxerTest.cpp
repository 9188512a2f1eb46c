// The container layer on real files made by the ffmpeg tool.
#include "demux/FrameRate.h"
#include "demux/VideoDemuxer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <fstream>

using mavora::test::MakeMedia;

namespace {

// Runs VideoDemuxer over generated clips and damaged files, and checks the frame rate rules on
// plain numbers. The order of use is open, then readPacket until it returns null, or seek in
// between; close or a failed open leaves nothing to read. Each packet returned is the caller's and
// goes back through FreePacket. Several tests share the clip made here, two seconds of 25 fps
// H.264 with stereo AAC, and ReadAll counts what is left in an open file.
std::string H264Aac()
{
    return MakeMedia("dmx-h264-aac.mp4",
        "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 "
        "-t 2 -c:v libx264 -g 25 -pix_fmt yuv420p -c:a aac -ac 2");
}

struct Counts {
    int video = 0;
    int audio = 0;
};

// Reads from the current position to the end, so after earlier reads it returns only the
// remainder. It also checks that each packet's codec id agrees with its video flag.
Counts ReadAll(VideoDemuxer& demuxer)
{
    Counts counts;
    // The start value 2 is neither flag value: were the flag left unset, the packet would count as
    // video and the codec check would fail on id 0.
    uint8_t isVideo = 2;
    int codecId = 0;
    while (AVPacket* packet = demuxer.readPacket(isVideo, codecId)) {
        if (isVideo) {
            ++counts.video;
            EXPECT_EQ(codecId, AV_CODEC_ID_H264);
        } else {
            ++counts.audio;
            EXPECT_EQ(codecId, AV_CODEC_ID_AAC);
        }
        FreePacket(packet);
    }
    return counts;
}

} // namespace

TEST(Demuxer, OpensBothStreamsAndReadsEveryPacket)
{
    VideoDemuxer demuxer;
    ASSERT_EQ(demuxer.open(H264Aac().c_str()), 0);
    ASSERT_NE(demuxer.videoContext(), nullptr);
    ASSERT_NE(demuxer.audioContext(), nullptr);
    EXPECT_EQ(demuxer.videoContext()->width, 160);
    EXPECT_EQ(demuxer.audioContext()->sample_rate, 44100);
    EXPECT_EQ(demuxer.frameRate(), 25);
    EXPECT_EQ(demuxer.duration(), 2);
    EXPECT_GT(demuxer.m_dVideoTimeBase, 0);
    // The audio time base is one sample long, so audio timestamps count samples.
    EXPECT_DOUBLE_EQ(demuxer.m_dAudioTimeBase, 1.0 / 44100);
    Counts counts = ReadAll(demuxer);
    // Two seconds at 25 frames per second give 50 video packets.
    EXPECT_EQ(counts.video, 50);
    // AAC packs 1024 samples per packet, so two seconds at 44100 Hz need about 86; the bound
    // leaves room for encoder differences.
    EXPECT_GT(counts.audio, 80);
}

TEST(Demuxer, SamePathDoesNotRewindAndNullPathKeepsTheFile)
{
    VideoDemuxer demuxer;
    std::string path = H264Aac();
    ASSERT_EQ(demuxer.open(path.c_str()), 0);
    uint8_t isVideo = 0;
    int codecId = 0;
    int before = 0;
    // Ten packets are taken first so that a rewind by the second open would be noticed.
    for (; before < 10; ++before)
        FreePacket(demuxer.readPacket(isVideo, codecId));
    EXPECT_EQ(demuxer.open(path.c_str()), 0);
    EXPECT_EQ(demuxer.open(nullptr), -1);
    EXPECT_EQ(demuxer.path(), path);
    Counts rest = ReadAll(demuxer);
    VideoDemuxer fresh;
    ASSERT_EQ(fresh.open(path.c_str()), 0);
    Counts all = ReadAll(fresh);
    // Had the second open rewound the file, the left side would be ten packets too high.
    EXPECT_EQ(rest.video + rest.audio + before, all.video + all.audio);
}

TEST(Demuxer, AfterCloseNothingIsReadOrSought)
{
    VideoDemuxer demuxer;
    ASSERT_EQ(demuxer.open(H264Aac().c_str()), 0);
    demuxer.close();
    uint8_t isVideo = 0;
    int codecId = 0;
    EXPECT_EQ(demuxer.readPacket(isVideo, codecId), nullptr);
    EXPECT_EQ(demuxer.seek(1), -1);
    EXPECT_TRUE(demuxer.path().empty());
    // The closed flag alone (as the media sender sets it) refuses too.
    ASSERT_EQ(demuxer.open(H264Aac().c_str()), 0);
    // Here the file is still open and only the flag is set, so the refusal must come from the flag
    // itself.
    demuxer.m_bClosed = true;
    EXPECT_EQ(demuxer.readPacket(isVideo, codecId), nullptr);
    EXPECT_EQ(demuxer.seek(1), -1);
}

TEST(Demuxer, FrameRateOf2997Is29AndContainerWithoutDurationGives0)
{
    VideoDemuxer demuxer;
    std::string ntsc = MakeMedia("dmx-2997.mp4",
        "-f lavfi -i testsrc2=size=160x120:rate=30000/1001 -t 1 -c:v libx264 -pix_fmt yuv420p");
    // 30000/1001 is about 29.97 and is cut to 29, not rounded to 30.
    ASSERT_EQ(demuxer.open(ntsc.c_str()), 0);
    EXPECT_EQ(demuxer.frameRate(), 29);
    EXPECT_EQ(demuxer.audioContext(), nullptr);

    std::string raw = MakeMedia("dmx-raw.h264",
        "-f lavfi -i testsrc2=size=160x120:rate=25 -t 1 -c:v libx264 -f h264");
    // The demuxer still holds the previous clip; opening a different path replaces it without a
    // close in between.
    ASSERT_EQ(demuxer.open(raw.c_str()), 0);
    EXPECT_EQ(demuxer.duration(), 0);
    EXPECT_NE(demuxer.videoContext(), nullptr);
}

TEST(Demuxer, FrameRateRules)
{
    // Three fractions in order of preference: average rate, real base rate and codec time base.
    // The time base is a duration, so it is inverted: 1/25 gives 25. When nothing usable results,
    // 24 is expected.
    struct Case {
        int avgNum, avgDen, realNum, realDen, tbNum, tbDen, expected;
    } cases[] = {
        {30000, 1001, 0, 0, 0, 0, 29},
        {25, 1, 50, 1, 0, 0, 25},     // the average comes first
        {0, 0, 30, 1, 0, 0, 30},      // then the real base rate
        {0, 1, 0, 1, 1, 25, 25},      // then 1 / codec time base
        {0, 0, 0, 0, 0, 1, 24},       // a zero time base is never divided by
        {0, 0, 0, 0, 0, 0, 24},
        {120, 1, 0, 0, 0, 0, 24},     // outside 1..100
        {1, 2, 0, 0, 0, 0, 24},       // 0.5 truncates to 0
        {100, 1, 0, 0, 0, 0, 100},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mavora::ChooseFrameRate(c.avgNum, c.avgDen, c.realNum, c.realDen, c.tbNum, c.tbDen), c.expected)
            << c.avgNum << "/" << c.avgDen << " " << c.realNum << "/" << c.realDen << " " << c.tbNum << "/" << c.tbDen;
    // Zero and negative rates fall back to the same 24, so callers can divide by the result.
    EXPECT_EQ(mavora::UsableFrameRate(0), 24);
    EXPECT_EQ(mavora::UsableFrameRate(-5), 24);
    EXPECT_EQ(mavora::UsableFrameRate(30), 30);
}

TEST(Demuxer, SecondAudioTrackIsChosen)
{
    std::string path = MakeMedia("dmx-two-audio.mkv",
        "-f lavfi -i sine=frequency=440:sample_rate=44100 -f lavfi -i sine=frequency=880:sample_rate=22050 "
        "-t 1 -map 0:a -map 1:a -c:a pcm_s16le");
    VideoDemuxer demuxer;
    // The two -map options fix the order: stream 0 is the 44100 Hz tone and stream 1 the 22050 Hz
    // one, so the sample rate shows which was opened.
    ASSERT_EQ(demuxer.open(path.c_str()), 0);
    ASSERT_NE(demuxer.audioStream(), nullptr);
    EXPECT_EQ(demuxer.audioStream()->index, 1);
    EXPECT_EQ(demuxer.audioContext()->sample_rate, 22050);
    EXPECT_EQ(demuxer.videoStream(), nullptr);
    // Starting at 1 proves that readPacket really writes 0 for sound.
    uint8_t isVideo = 1;
    int codecId = 0;
    AVPacket* packet = demuxer.readPacket(isVideo, codecId);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(isVideo, 0);
    // The very first packet returned is from stream 1, so packets of the unchosen track are
    // skipped inside readPacket.
    EXPECT_EQ(packet->stream_index, 1);
    FreePacket(packet);
}

TEST(Demuxer, AudioOnlySeeksOnTheAudioStream)
{
    std::string path = MakeMedia("dmx-audio.mp3",
        "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 3 -c:a libmp3lame");
    VideoDemuxer demuxer;
    ASSERT_EQ(demuxer.open(path.c_str()), 0);
    EXPECT_EQ(demuxer.videoStream(), nullptr);
    EXPECT_EQ(demuxer.seek(2), 0);
    uint8_t isVideo = 1;
    int codecId = 0;
    AVPacket* packet = demuxer.readPacket(isVideo, codecId);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(codecId, AV_CODEC_ID_MP3);
    // The packet's timestamp times the time base gives seconds; half a second either way is
    // allowed around the target of 2.
    double seconds = packet->pts * demuxer.m_dAudioTimeBase;
    EXPECT_GT(seconds, 1.5);
    EXPECT_LT(seconds, 2.5);
    FreePacket(packet);
}

TEST(Demuxer, BadFilesFailCleanly)
{
    mavora::test::TempDir dir;
    std::string empty = dir.WriteFile("empty.mp4", "");
    std::string junk = dir.WriteFile("junk.avi", std::string(4096, '\x5a'));
    std::string full = H264Aac();
    std::ifstream in(full, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // Only the first third of the bytes is kept, so the file breaks off in the middle of its
    // contents.
    std::string truncated = dir.WriteFile("cut.mp4", bytes.substr(0, bytes.size() / 3));

    VideoDemuxer demuxer;
    uint8_t isVideo = 0;
    int codecId = 0;
    // One demuxer takes all three failures in turn, so each open also has to cope with what the
    // previous failure left behind.
    for (const std::string& path : {dir.Path() + "/missing.mp4", empty, junk}) {
        EXPECT_EQ(demuxer.open(path.c_str()), -1) << path;
        EXPECT_EQ(demuxer.readPacket(isVideo, codecId), nullptr);
        EXPECT_EQ(demuxer.seek(1), -1);
        EXPECT_EQ(demuxer.duration(), 0);
    }
    // A cut file opens (its index is at the front) or fails; either way reading ends.
    if (demuxer.open(truncated.c_str()) == 0) {
        int n = 0;
        while (AVPacket* packet = demuxer.readPacket(isVideo, codecId)) {
            FreePacket(packet);
            // The bound turns a read that never ends into a test failure instead of a hang.
            ASSERT_LT(++n, 10000);
        }
    }
}
