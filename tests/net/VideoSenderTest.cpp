// The media sender on a real loopback listener, driven by a real receiver:
// describe, fetches answered one by one with exactly the demuxer's packets,
// end of file, fetch before describe, seek, and paths outside the shared
// folder or not regular files.
#include "NetTestUtil.h"
#include "RecordingListener.h"
#include "TestSupport.h"
#include "WireTestUtil.h"
#include "demux/VideoDemuxer.h"
#include "net/CodecIds.h"
#include "net/SharedFolder.h"
#include "net/TcpServer.h"
#include "net/VideoRecver.h"
#include "net/VideoSender.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <filesystem>
#include <sys/stat.h>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace mavora::test;

namespace {

// Two seconds at 25 frames per second give 50 video packets, and the sine source adds one mono
// audio channel at 22050 Hz. With -g 10 keyframes are at most 0.4 s apart, so a seek to 1 s has
// one close by.
std::string AvClip()
{
    return MakeMedia("net-av-2s.mp4", "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=22050 "
                                      "-t 2 -g 10 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest");
}

// Has no audio input, so the file carries a video stream alone.
std::string VideoOnlyClip()
{
    return MakeMedia("net-video-1s.mp4",
                     "-f lavfi -i testsrc2=size=160x120:rate=25 -t 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p");
}

// A listener serving a fresh shared folder, and a receiver connected to it.
class SenderFixture : public ::testing::Test {
protected:
    // The order matters: the server must have started before Port() can name the port it got, and
    // the listener is set before Connect so that no reply can arrive without one.
    void SetUp() override
    {
        mavora::SetSharedFolder(m_share.Path());
        ASSERT_EQ(m_server.Start(), 0);
        m_recver.SetListener(&m_listener);
        ASSERT_EQ(m_recver.Connect("127.0.0.1", m_server.Port()), 0);
    }
    // The shared folder is set outside the fixture's own objects, so it is cleared here; otherwise
    // the next test would start with a folder that is already gone.
    void TearDown() override { mavora::SetSharedFolder(""); }

    // Copies a clip into the shared folder; returns its path there.
    std::string Share(const std::string& clip, const std::string& name)
    {
        // The name may hold a subfolder, as in "inside/ok.mp4", so its parent is created first.
        std::string path = m_share.Path() + "/" + name;
        fs::create_directories(fs::path(path).parent_path());
        fs::copy_file(clip, path, fs::copy_options::overwrite_existing);
        return path;
    }

    // Works for refused paths too, since they are answered with a description whose streams are
    // marked absent. A failed ASSERT ends this helper but not the test that called it.
    void Describe(const std::string& path)
    {
        size_t before = m_listener.Descriptions().size();
        m_recver.SetFilePath(path.c_str());
        ASSERT_EQ(m_recver.SendDescribe(), 0);
        ASSERT_TRUE(WaitFor([&] { return m_listener.Descriptions().size() == before + 1; }));
    }

    // Sends one fetch and waits for its one reply.
    void FetchOne()
    {
        // Packets and ends both count as replies, so this also serves the fetches that meet the
        // end of the file. Having one fetch in flight at a time ties each reply to its request.
        int before = m_listener.Replies();
        m_recver.SendFetchMediaPkgRsq();
        ASSERT_TRUE(WaitFor([&] { return m_listener.Replies() == before + 1; }));
    }

    // Members are destroyed in reverse order: the receiver goes before the listener it points to,
    // and the server stops before the folder it serves is removed.
    TempDir m_share;
    TcpServer m_server{0, std::make_unique<VideoSender>()};
    RecordingListener m_listener;
    VideoRecver m_recver;
};

// Compares what came over the wire with the local demuxer's packet. The expected packet stays the
// caller's to free, and the index just labels failure messages.
void ExpectSamePacket(const ReceivedPacket& got, AVPacket* expected, uint8_t isVideo, int codecId, size_t index)
{
    ASSERT_NE(expected, nullptr) << "packet " << index;
    EXPECT_EQ(got.isVideo, isVideo) << index;
    EXPECT_EQ(got.codecId, codecId) << index;
    EXPECT_EQ(got.payload, std::vector<uint8_t>(expected->data, expected->data + expected->size)) << index;
    // A missing timestamp travels as 0, so AV_NOPTS_VALUE on the local side is matched with 0
    // here.
    EXPECT_EQ(got.pts, expected->pts == AV_NOPTS_VALUE ? 0 : expected->pts) << index;
    EXPECT_EQ(got.dts, expected->dts == AV_NOPTS_VALUE ? 0 : expected->dts) << index;
    EXPECT_EQ(got.flags, expected->flags) << index;
    EXPECT_EQ(got.duration, expected->duration) << index;
    EXPECT_EQ(got.streamIndex, expected->stream_index) << index;
}

} // namespace

TEST_F(SenderFixture, DescribeThenEveryFetchGetsTheDemuxersNextPacketThenEnd)
{
    std::string clip = AvClip();
    ASSERT_FALSE(clip.empty());
    std::string path = Share(clip, "clip.mp4");
    Describe(path);

    // A second demuxer walks the same file in step with the sender, so the expected values come
    // from the file itself and not from a fixed table.
    VideoDemuxer local;
    ASSERT_EQ(local.open(path.c_str()), 0);
    auto d = m_listener.Descriptions().back();
    ASSERT_TRUE(m_listener.DescribeOk().back());
    EXPECT_TRUE(d.audio.present);
    EXPECT_EQ(d.audio.codecId, AV_CODEC_ID_AAC);
    EXPECT_EQ(d.audio.sampleRate, 22050u);
    EXPECT_EQ(d.audio.channels, 1);
    EXPECT_EQ(d.audio.extradata,
              std::vector<uint8_t>(local.audioContext()->extradata,
                                   local.audioContext()->extradata + local.audioContext()->extradata_size));
    EXPECT_TRUE(d.video.present);
    EXPECT_EQ(d.video.codecId, AV_CODEC_ID_H264);
    EXPECT_EQ(d.video.frameRate, 25);
    EXPECT_EQ(d.video.codedWidth, 160u);
    EXPECT_EQ(d.video.codedHeight, 120u);
    EXPECT_EQ(d.video.durationSeconds, static_cast<uint32_t>(local.duration()));
    EXPECT_EQ(d.video.streamTimeBaseNum, static_cast<uint32_t>(local.videoStream()->time_base.num));
    EXPECT_EQ(d.video.streamTimeBaseDen, static_cast<uint32_t>(local.videoStream()->time_base.den));
    EXPECT_EQ(d.video.extradata.size(), static_cast<size_t>(local.videoContext()->extradata_size));

    size_t index = 0;
    for (;;) {
        uint8_t isVideo = 0;
        int codecId = 0;
        AVPacket* expected = local.readPacket(isVideo, codecId);
        // The fetch is made even when the local demuxer has run out, because that last fetch must
        // bring the end: n packets take n + 1 fetches.
        FetchOne();
        if (!expected)
            break;
        auto packets = m_listener.Packets();
        // An exact count shows that one fetch brings one packet, with nothing sent ahead.
        ASSERT_EQ(packets.size(), index + 1);
        ExpectSamePacket(packets[index], expected, isVideo, codecId, index);
        FreePacket(expected);
        ++index;
    }
    // The clip has 50 video frames, so more than 50 packets means that audio was delivered as
    // well.
    EXPECT_GT(index, 50u);
    EXPECT_EQ(m_listener.Ends(), 1);
    // Every later fetch is answered with another end.
    FetchOne();
    // Two more fetches raise the ends from 1 to 3 while the packet count stays where it was.
    FetchOne();
    EXPECT_EQ(m_listener.Ends(), 3);
    EXPECT_EQ(m_listener.Packets().size(), index);
}

TEST_F(SenderFixture, FetchBeforeDescribeIsAnsweredWithEnd)
{
    // No file has been described on this connection, yet the fetch still gets a reply, so a
    // receiver is not left waiting.
    FetchOne();
    EXPECT_EQ(m_listener.Ends(), 1);
    EXPECT_TRUE(m_listener.Packets().empty());
}

TEST_F(SenderFixture, SeekMovesTheWalkAndZeroIsIgnored)
{
    std::string path = Share(AvClip(), "seek.mp4");
    Describe(path);
    VideoDemuxer local;
    ASSERT_EQ(local.open(path.c_str()), 0);
    uint8_t isVideo = 0;
    int codecId = 0;
    // Both walks take three packets, which leaves them at the fourth. A rewind would then show up
    // as the first packet coming again.
    for (int i = 0; i < 3; ++i) {
        FetchOne();
        FreePacket(local.readPacket(isVideo, codecId));
    }
    // Seek to 0 (and below) is ignored: the walk goes on.
    m_recver.SendSeekRsq(0);
    // Seeks are not waited for here. They go out on the same connection ahead of the next fetch,
    // whose packet shows whether the walk moved.
    m_recver.SendSeekRsq(-3);
    FetchOne();
    AVPacket* next = local.readPacket(isVideo, codecId);
    ExpectSamePacket(m_listener.Packets().back(), next, isVideo, codecId, 3);
    FreePacket(next);

    m_recver.SendSeekRsq(1);
    // The local demuxer makes the same seek, so the test does not need to know which packet the
    // seek lands on.
    local.seek(1);
    for (int i = 0; i < 4; ++i) {
        FetchOne();
        AVPacket* expected = local.readPacket(isVideo, codecId);
        // Labels from 100 up tell these failures apart from the check before the seek, which uses
        // 3.
        ExpectSamePacket(m_listener.Packets().back(), expected, isVideo, codecId, 100 + i);
        if (i == 0 && expected) {
            // Audio and video count time in different units, so the packet's own stream must
            // supply the time base that turns pts into seconds.
            AVStream* stream = isVideo ? local.videoStream() : local.audioStream();
            EXPECT_GE(expected->pts * av_q2d(stream->time_base), 0.5); // the walk moved
        }
        FreePacket(expected);
    }
}

TEST_F(SenderFixture, PathsOutsideTheSharedFolderAreAnsweredAsAbsent)
{
    std::string clip = AvClip();
    TempDir sibling; // another folder
    std::string outsideCopy = sibling.Path() + "/outside.mp4";
    fs::copy_file(clip, outsideCopy);
    std::string share = m_share.Path();
    // A sibling folder whose name merely starts with the shared folder's name.
    std::string prefixed = share + "2";
    fs::create_directories(prefixed);
    fs::copy_file(clip, prefixed + "/x.mp4");
    Share(clip, "inside/ok.mp4");
    fs::create_symlink(outsideCopy, share + "/link-out.mp4");
    fs::create_directory_symlink(share + "/inside", share + "/alias");
    // A pipe with a media name: nothing is ever written into it, so a sender
    // that opened it would wait for ever.
    ASSERT_EQ(mkfifo((share + "/pipe.mp4").c_str(), 0600), 0);

    struct Case {
        std::string what;
        std::string path;
        bool served;
    };
    // The dot-dot case climbs from inside to the share, then to the share's parent, and goes down
    // into the sibling folder by its name.
    const Case cases[] = {
        {"absolute path elsewhere", outsideCopy, false},
        {"dot-dot out of the folder", share + "/inside/../../" + fs::path(sibling.Path()).filename().string() + "/outside.mp4", false},
        {"sibling with a common prefix", prefixed + "/x.mp4", false},
        {"link inside pointing outside", share + "/link-out.mp4", false},
        {"relative path", "inside/ok.mp4", false},
        {"missing file", share + "/none.mp4", false},
        {"pipe inside", share + "/pipe.mp4", false},
        {"repeated separators and dot-dot inside", share + "//inside/./../inside/ok.mp4", true},
        {"folder link inside to a folder inside", share + "/alias/ok.mp4", true},
    };
    // The cases share one connection, so the served paths at the end also show that earlier
    // refusals do not spoil later describes.
    for (const Case& c : cases) {
        Describe(c.path);
        auto d = m_listener.Descriptions().back();
        EXPECT_EQ(d.audio.present, c.served) << c.what;
        EXPECT_EQ(d.video.present, c.served) << c.what;
        if (!c.served) {
            // Read afresh for each case, because every refused path before it has added an end of
            // its own.
            int ends = m_listener.Ends();
            FetchOne();
            EXPECT_EQ(m_listener.Ends(), ends + 1) << c.what;
        }
    }
    // This folder lies beside the temporary share, not in it, so it has to be removed by hand.
    fs::remove_all(prefixed);

    // Nothing is served while no folder is shared.
    mavora::SetSharedFolder("");
    // The plain path to a file that was just served through other spellings; the cleared shared
    // folder is what makes the difference.
    Describe(share + "/inside/ok.mp4");
    EXPECT_FALSE(m_listener.Descriptions().back().video.present);
}

TEST_F(SenderFixture, FileWithoutAudioHasAZeroAudioBlock)
{
    std::string path = Share(VideoOnlyClip(), "video.mp4");
    // A raw client sees the package bytes themselves.
    PackageCollector raw;
    ASSERT_EQ(raw.Connect("127.0.0.1", m_server.Port()), 0);
    // The describe body is four zero bytes, one length byte and the path, so the path must be no
    // longer than 255 characters.
    std::vector<uint8_t> body = {0, 0, 0, 0, static_cast<uint8_t>(path.size())};
    body.insert(body.end(), path.begin(), path.end());
    std::vector<uint8_t> request = MakePackage(PKG_DESCRIBE, body);
    ASSERT_EQ(raw.Send(request.data(), static_cast<uint32_t>(request.size())), 0);
    ASSERT_TRUE(WaitFor([&] { return raw.Count() == 1; }));
    auto response = raw.Packages()[0];
    ASSERT_GT(response.size(), 11u + 38 + 42);
    // The 11 bytes before the body are followed by the audio block at 11 to 48. It keeps its 38
    // bytes even without audio, so the video block starts at 49 either way.
    EXPECT_EQ(std::vector<uint8_t>(response.begin() + 11, response.begin() + 49), std::vector<uint8_t>(38, 0));
    EXPECT_EQ(response[49], 1); // the video block follows
    // After the presence byte comes the codec number, most significant byte first.
    uint32_t wire = (response[50] << 24) | (response[51] << 16) | (response[52] << 8) | response[53];
    EXPECT_EQ(wire, 28u); // H.264 as the old numbering had it
    EXPECT_EQ(mavora::CodecIdFromWire(wire), AV_CODEC_ID_H264);
}
