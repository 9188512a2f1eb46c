// The player core's remote mode against a real media listener on loopback:
// pictures and sound, seek, stop, a local open while a remote file plays,
// paths the listener must not serve, unreachable peers, unusual describe
// responses from a peer, answers from a replaced receiver, timestamps that
// pass 2^31 and 2^32 ticks, and control calls racing the threads.
#include "OutputRecorder.h"
#include "PlayerTestUtil.h"
#include "RemoteTestUtil.h"
#include "TestSupport.h"
#include "engine/PlayerControl.h"
#include "engine/VideoPlayer.h"
#include "net/DescribeRsp.h"
#include "net/Package.h"
#include "net/PkgStream.h"
#include "net/VideoRecver.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <functional>
#include <random>

using namespace enginetest;
using mavora::test::MakeMedia;
using mavora::test::TempDir;

namespace {

constexpr int kTimeoutMs = 30000;

// Opens `path` on the test listener with the global player and plays it.
void PlayRemote(const ShareServer& server, const std::string& path)
{
    ASSERT_EQ(mavora::GlobalPlayer().OpenRemote("127.0.0.1", server.Port(), path.c_str()), 0);
    EXPECT_TRUE(mavora::GlobalPlayer().IsPaused());
    PlayerPlay();
}

bool Ended()
{
    return mavora::GlobalPlayer().ReachedEnd();
}

} // namespace

TEST(RemotePlayer, PicturesSoundSeekAndStop)
{
    ShareServer server;
    ASSERT_TRUE(server.Started());
    std::string path = server.Share(ShortClip(3), "clips/three.mp4");
    ResetRecorder(false);
    PlayRemote(server, path);
    ASSERT_TRUE(WaitFor([] { return Snapshot().frames >= 5; }, kTimeoutMs));
    VideoPlayer& player = mavora::GlobalPlayer();
    EXPECT_TRUE(player.IsDescribed());
    EXPECT_EQ(PlayerGetDuration(), 3);
    EXPECT_EQ(player.FrameRate(), 25);
    Recording rec = Snapshot();
    EXPECT_EQ(rec.width, 160);
    EXPECT_EQ(rec.height, 120);
    EXPECT_EQ(rec.formatCalls, 1);
    EXPECT_EQ(rec.format.channels, 2);
    EXPECT_EQ(rec.format.rate, 44100);
    EXPECT_EQ(rec.format.bytesPerSample, 2);
    ASSERT_TRUE(WaitFor([] { return Snapshot().audioBytes > 0; }, kTimeoutMs));

    // Seek forward: the pictures continue from the new place to the end.
    EXPECT_EQ(PlayerSeek(2), 0);
    ASSERT_TRUE(WaitFor([] { return mavora::GlobalPlayer().VideoClock() >= 1.9; }, kTimeoutMs));
    ASSERT_TRUE(WaitFor(Ended, kTimeoutMs));
    EXPECT_GE(PlayerGetPlayTime(), 2);

    // A seek after the end plays again (the end of input does not stick).
    int before = Snapshot().frames;
    EXPECT_EQ(PlayerSeek(1), 0);
    ASSERT_TRUE(WaitFor([&] { return Snapshot().frames >= before + 20; }, kTimeoutMs));
    ASSERT_TRUE(WaitFor(Ended, kTimeoutMs));

    // A pause stops the pictures; a seek while paused plays again.
    PlayerSeek(1);
    ASSERT_TRUE(WaitFor([&] { return Snapshot().frames >= before + 30; }, kTimeoutMs));
    PlayerPause();
    mavora::SleepMs(100); // a frame being presented may still land
    int paused = Snapshot().frames;
    mavora::SleepMs(300);
    EXPECT_EQ(Snapshot().frames, paused);

    EXPECT_EQ(PlayerStop(), 0);
    EXPECT_EQ(PlayerGetDuration(), 0);
    EXPECT_FALSE(player.IsDescribed());
    EXPECT_FALSE(player.ReadThreadRunning());
    EXPECT_FALSE(Snapshot().badStride);
}

TEST(RemotePlayer, EveryPictureAndAllSoundOfTheFile)
{
    // The same clip played locally and remotely gives the same pictures and
    // the same amount of sound.
    std::string clip = ShortClip(2);
    ResetRecorder(false);
    PlayerOpenLocal(clip.c_str());
    ASSERT_TRUE(WaitFor(Ended, kTimeoutMs));
    Recording local = Snapshot();
    PlayerStop();
    ASSERT_EQ(local.frames, 50);

    ShareServer server;
    ASSERT_TRUE(server.Started());
    ResetRecorder(false);
    PlayRemote(server, server.Share(clip, "two.mp4"));
    ASSERT_TRUE(WaitFor(Ended, kTimeoutMs));
    Recording remote = Snapshot();
    PlayerStop();
    EXPECT_EQ(remote.frames, local.frames);
    EXPECT_EQ(remote.audioBytes, local.audioBytes);
    EXPECT_EQ(remote.firstPicture, local.firstPicture);
    EXPECT_EQ(remote.format.rate, local.format.rate);
}

TEST(RemotePlayer, OpenLocalWhileRemotePlays)
{
    ShareServer server;
    ASSERT_TRUE(server.Started());
    ResetRecorder(false);
    PlayRemote(server, server.Share(ShortClip(3), "three.mp4"));
    ASSERT_TRUE(WaitFor([] { return Snapshot().frames >= 3; }, kTimeoutMs));

    int formatCalls = Snapshot().formatCalls;
    std::string local = SilentClip(1);
    PlayerOpenLocal(local.c_str()); // joins the remote threads and drops the receiver
    EXPECT_FALSE(mavora::GlobalPlayer().IsDescribed());
    EXPECT_EQ(PlayerGetDuration(), 1);
    ASSERT_TRUE(WaitFor(Ended, kTimeoutMs));
    EXPECT_EQ(mavora::GlobalPlayer().PresentedFrames(), 25);
    EXPECT_EQ(Snapshot().formatCalls, formatCalls);
    PlayerStop();
}

TEST(RemotePlayer, LocalOpenOfTheFileARemoteOpenJustPlayedOpensIt)
{
    // On one machine the served file and the local file are the same path;
    // what played was the remote copy, so the local open is a new file.
    ShareServer server;
    ASSERT_TRUE(server.Started());
    ResetRecorder(false);
    const std::string shared = server.Share(SilentClip(1), "one.mp4");
    PlayRemote(server, shared);
    ASSERT_TRUE(WaitFor(Ended, kTimeoutMs));
    ASSERT_EQ(Snapshot().frames, 25);
    PlayerOpenLocal(shared.c_str());
    EXPECT_FALSE(mavora::GlobalPlayer().IsDescribed());
    ASSERT_TRUE(WaitFor([] { return Snapshot().frames == 50; }, kTimeoutMs)) << "the local file did not play";
    PlayerStop();
}

TEST(RemotePlayer, PathsTheListenerDoesNotServePlayNothing)
{
    ShareServer server;
    ASSERT_TRUE(server.Started());
    std::string clip = ShortClip(1);
    server.Share(clip, "inside.mp4");
    TempDir outside;
    std::string outsideClip = outside.Path() + "/outside.mp4";
    std::filesystem::copy_file(clip, outsideClip);
    // A sibling folder whose name merely starts with the shared folder's.
    std::string sibling = server.Folder() + "-sibling/clip.mp4";
    std::filesystem::create_directories(server.Folder() + "-sibling");
    std::filesystem::copy_file(clip, sibling, std::filesystem::copy_options::overwrite_existing);

    for (const std::string& path : {outsideClip, server.Folder() + "/../" + std::filesystem::path(server.Folder()).filename().string() + "-sibling/clip.mp4",
             sibling, server.Folder() + "/missing.mp4", std::string()}) {
        ResetRecorder(false);
        PlayRemote(server, path);
        EXPECT_TRUE(WaitFor(Ended, kTimeoutMs)) << path;
        EXPECT_TRUE(mavora::GlobalPlayer().IsDescribed()) << path;
        EXPECT_EQ(PlayerGetDuration(), 0) << path;
        Recording rec = Snapshot();
        EXPECT_EQ(rec.frames, 0) << path;
        EXPECT_EQ(rec.audioBytes, 0) << path;
        EXPECT_EQ(rec.formatCalls, 0) << path;
        EXPECT_EQ(PlayerStop(), 0);
    }
    std::filesystem::remove_all(server.Folder() + "-sibling");
}

TEST(RemotePlayer, UnreachablePeerEndsTheReadThread)
{
    int closedPort;
    {
        TcpServer probe(0, std::make_unique<VideoSender>());
        ASSERT_EQ(probe.Start(), 0);
        closedPort = probe.Port();
    } // nothing listens there any more
    struct Case {
        const char* host;
        int port;
    } cases[] = {{"127.0.0.1", closedPort}, {"not-an-address", 8888}, {"127.0.0.1", 0}};
    for (const Case& c : cases) {
        ResetRecorder(false);
        VideoPlayer& player = mavora::GlobalPlayer();
        ASSERT_EQ(player.OpenRemote(c.host, c.port, "/srv/a.mp4"), 0);
        player.Play();
        EXPECT_TRUE(WaitFor([&] { return !player.ReadThreadRunning(); }, kTimeoutMs)) << c.host << ":" << c.port;
        EXPECT_FALSE(player.IsDescribed());
        EXPECT_EQ(player.Close(), 0);
        EXPECT_EQ(Snapshot().frames, 0);
    }
    VideoPlayer player;
    EXPECT_EQ(player.OpenRemote(nullptr, 8888, "/a.mp4"), -1);
    EXPECT_EQ(player.OpenRemote("127.0.0.1", 8888, nullptr), -1);
}

// ---------------------------------------------------------------- describe responses from another peer

namespace {

using Bytes = std::vector<uint8_t>;
using Rewrite = std::function<Bytes(mavora::MediaDescription)>;

constexpr uint32_t kAudioExtraLengthAt = mavora::kPackageBodyOffset + mavora::kAudioBlockFixedBytes - 4;

void PutU32(Bytes& b, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

uint32_t GetU32(const Bytes& b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// A sender that opens any file it is asked for and answers the describe
// request with its own rewrite of the true description.
class RewritingSender : public VideoSender {
public:
    explicit RewritingSender(Rewrite rewrite) : m_rewrite(std::move(rewrite)) {}
    std::unique_ptr<TcpConnection> CreateNew() override { return std::make_unique<RewritingSender>(m_rewrite); }
    int ProcessDescribePkg(uint8_t, uint16_t, PkgStream* stream) override
    {
        uint32_t ignored = 0;
        std::string path;
        stream->SetPos(mavora::kPackageBodyOffset);
        stream->ReadU32(ignored);
        stream->ReadShortString(path);
        Demuxer()->open(path.c_str());
        Bytes package = m_rewrite(Describe());
        Send(package.data(), static_cast<uint32_t>(package.size()));
        return 0;
    }

private:
    Rewrite m_rewrite;
};

} // namespace

TEST(RemotePlayer, DescribeResponsesFromAnotherPeer)
{
    std::string clip = ShortClip(1);
    struct Case {
        const char* name;
        Rewrite rewrite;
        bool video;  // pictures expected
        bool sound;  // sound expected
        int frameRate;
    } cases[] = {
        {"absent audio block carrying 20 extradata bytes",
            [](mavora::MediaDescription d) {
                d.audio = {};
                Bytes b = mavora::BuildDescribeRsp(d);
                PutU32(b, kAudioExtraLengthAt, 20);
                b.insert(b.begin() + kAudioExtraLengthAt + 4, 20, 0xA5);
                PutU32(b, 4, static_cast<uint32_t>(b.size()));
                return b;
            },
            true, false, 25},
        {"frame rate 0",
            [](mavora::MediaDescription d) {
                d.video.frameRate = 0;
                return mavora::BuildDescribeRsp(d);
            },
            true, true, 0},
        {"video extradata longer than the package",
            [](mavora::MediaDescription d) {
                Bytes b = mavora::BuildDescribeRsp(d);
                size_t at = kAudioExtraLengthAt + 4 + d.audio.extradata.size() + mavora::kVideoBlockFixedBytes - 4;
                EXPECT_EQ(GetU32(b, at), d.video.extradata.size());
                PutU32(b, at, static_cast<uint32_t>(b.size() - at)); // one more than is left
                return b;
            },
            false, true, 25},
        {"audio extradata longer than the package",
            [](mavora::MediaDescription d) {
                Bytes b = mavora::BuildDescribeRsp(d);
                PutU32(b, kAudioExtraLengthAt, 0x7FFFFFF0);
                return b;
            },
            false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShareServer server(0, std::make_unique<RewritingSender>(c.rewrite));
        ASSERT_TRUE(server.Started());
        ResetRecorder(false);
        PlayRemote(server, clip);
        VideoPlayer& player = mavora::GlobalPlayer();
        ASSERT_TRUE(WaitFor(Ended, kTimeoutMs));
        Recording rec = Snapshot();
        EXPECT_TRUE(player.IsDescribed());
        EXPECT_EQ(player.VideoDecoderOpen(), c.video);
        EXPECT_EQ(player.AudioDecoderOpen(), c.sound);
        EXPECT_EQ(rec.frames, c.video ? 25 : 0);
        EXPECT_EQ(rec.audioBytes > 0, c.sound);
        EXPECT_EQ(rec.formatCalls, c.sound ? 1 : 0);
        EXPECT_EQ(player.FrameRate(), c.frameRate);
        EXPECT_EQ(PlayerGetDuration(), c.video || c.sound ? 1 : 0);
        EXPECT_FALSE(rec.badStride);
        PlayerStop();
    }
}

TEST(RemotePlayer, ReplacedReceiverIsRefusedAndClosed)
{
    ShareServer server;
    ASSERT_TRUE(server.Started());
    std::string path = server.Share(ShortClip(2), "two.mp4");
    ResetRecorder(false);
    PlayRemote(server, path);
    VideoPlayer& player = mavora::GlobalPlayer();
    ASSERT_TRUE(WaitFor([] { return Snapshot().frames >= 1; }, kTimeoutMs));

    // A receiver the player does not use asks for the description over a
    // real connection: the answer is refused and that receiver closed.
    VideoRecver stranger;
    ASSERT_EQ(stranger.Connect("127.0.0.1", server.Port()), 0);
    stranger.SetListener(&player);
    stranger.SetFilePath(path.c_str());
    ASSERT_EQ(stranger.SendDescribe(), 0);
    EXPECT_TRUE(WaitFor([&] { return !stranger.SocketLive(); }, kTimeoutMs));

    // Handed a packet, a description and an end directly: each is refused,
    // the packet released (ownership passed with the call), nothing changes.
    VideoRecver other;
    ASSERT_EQ(other.Connect("127.0.0.1", server.Port()), 0);
    AVPacket* packet = av_packet_alloc();
    ASSERT_EQ(av_new_packet(packet, 64), 0);
    EXPECT_EQ(player.OnMediaPkg(packet, AV_CODEC_ID_H264, 1, &other), -1);
    EXPECT_TRUE(WaitFor([&] { return !other.SocketLive(); }, kTimeoutMs));
    mavora::MediaDescription d;
    d.video.present = true;
    d.video.durationSeconds = 99;
    Bytes describe = mavora::BuildDescribeRsp(d);
    PkgStream stream;
    stream.Attach(describe.data(), static_cast<uint32_t>(describe.size()));
    EXPECT_EQ(player.OnDescribe(&stream, &other), -1);
    EXPECT_EQ(player.OnMediaEnd(&stream, &other), -1);
    EXPECT_EQ(player.OnMediaPkg(nullptr, 0, 0, nullptr), -1);

    EXPECT_EQ(PlayerGetDuration(), 2);
    ASSERT_TRUE(WaitFor(Ended, kTimeoutMs));
    EXPECT_EQ(Snapshot().frames, 50);
    PlayerStop();
}

TEST(RemotePlayer, TimestampsPastTwoToThe31And32Ticks)
{
    // MPEG transport streams count 90 kHz ticks: 2^31 ticks is 23860.9 s,
    // 2^32 is 47721.9 s. Each clip starts just before one of them.
    ShareServer server;
    ASSERT_TRUE(server.Started());
    for (const char* offset : {"23859.5", "47720.5"}) {
        SCOPED_TRACE(offset);
        std::string clip = MakeMedia(std::string("remote-ts-") + offset + ".ts",
            "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 -t 2 "
            "-c:v libx264 -g 25 -pix_fmt yuv420p -c:a aac -ac 2 -output_ts_offset "
                + std::string(offset) + " -f mpegts");
        ASSERT_FALSE(clip.empty());
        ResetRecorder(true);
        PlayRemote(server, server.Share(clip, std::string("ts-") + offset + ".ts"));
        // The clocks only move forward and cover the clip, no more.
        struct Track {
            bool started = false;
            double first = 0, last = 0;
            bool backwards = false;
            void Add(double value)
            {
                if (!started)
                    first = last = value, started = true;
                backwards = backwards || value < last;
                last = value;
            }
        } play, video;
        ASSERT_TRUE(WaitFor(
            [&] {
                VideoPlayer& p = mavora::GlobalPlayer();
                if (p.PresentedFrames() >= 2) // the clock of a presented picture is stored
                    video.Add(p.VideoClock());
                if (Snapshot().audioBytes > 0) // the clock of the sound handed on is stored
                    play.Add(PlayerGetPlayTime());
                return p.ReachedEnd();
            },
            kTimeoutMs));
        for (const Track* t : {&play, &video}) {
            EXPECT_TRUE(t->started);
            EXPECT_FALSE(t->backwards) << t->first << " .. " << t->last;
            EXPECT_LE(t->last - t->first, 3) << t->first << " .. " << t->last;
        }
        EXPECT_EQ(Snapshot().frames, 50);
        EXPECT_GT(Snapshot().audioBytes, 0);
        PlayerStop();
    }
}

TEST(RemotePlayer, ControlCallsWhilePlaying)
{
    // Remote and local opens, seeks, pauses and stops in a random order while
    // the threads and the receiver run; the sanitizer builds turn any race
    // or leak into a failure.
    ShareServer server;
    ASSERT_TRUE(server.Started());
    std::string remote[] = {server.Share(ShortClip(3), "a.mp4"), server.Share(SilentClip(3), "b.mp4")};
    std::string local = ShortClip(1);
    std::mt19937 random(4321);
    ResetRecorder(true);
    VideoPlayer player;
    player.OpenRemote("127.0.0.1", server.Port(), remote[0].c_str());
    player.Play();
    for (int step = 0; step < 30; ++step) {
        switch (random() % 7) {
        case 0:
        case 1:
            player.Seek(static_cast<int>(random() % 4));
            break;
        case 2:
            player.Pause();
            break;
        case 3:
            player.Play();
            break;
        case 4:
            player.Close();
            break;
        case 5:
            player.OpenLocal(local.c_str());
            break;
        default:
            player.OpenRemote("127.0.0.1", server.Port(), remote[random() % 2].c_str());
            player.Play();
            break;
        }
        (void)player.GetPlayTime();
        (void)player.GetDuration();
        (void)player.ReachedEnd();
        mavora::SleepMs(static_cast<int>(random() % 150));
    }
    // Still plays after all that.
    ResetRecorder(false);
    player.OpenRemote("127.0.0.1", server.Port(), remote[1].c_str());
    player.Play();
    EXPECT_TRUE(WaitFor([&] { return player.ReachedEnd(); }, kTimeoutMs));
    EXPECT_EQ(Snapshot().frames, 75);
    player.Close();
}
