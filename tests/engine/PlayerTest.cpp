// The player core through its control functions and on its own: lifecycle,
// pause and seek, bad input, lip sync against a modelled sound device, and
// control calls racing the playback threads (run under TSan and ASan builds).
#include "OutputRecorder.h"
#include "PlayerTestUtil.h"
#include "TestSupport.h"
#include "engine/PlayerControl.h"
#include "engine/VideoPlayer.h"
#include "platform/LiveCounters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>

using namespace enginetest;
using mavora::test::MakeMedia;
using mavora::test::TempDir;

TEST(Player, PauseStopsPicturesAndSeekPlaysAgain)
{
    ResetRecorder(false);
    std::string path = SilentClip(3);
    PlayerOpenLocal(path.c_str());
    EXPECT_EQ(PlayerGetDuration(), 3);
    ASSERT_TRUE(WaitFor([] { return Snapshot().frames >= 5; }, 10000));
    PlayerPause();
    mavora::SleepMs(100); // a frame being presented may still land
    int paused = Snapshot().frames;
    mavora::SleepMs(300);
    EXPECT_EQ(Snapshot().frames, paused);
    EXPECT_TRUE(mavora::GlobalPlayer().IsPaused());

    // Seek plays again without PlayerPlay, from the new place.
    EXPECT_EQ(PlayerSeek(2), 0);
    EXPECT_FALSE(mavora::GlobalPlayer().IsPaused());
    ASSERT_TRUE(WaitFor([&] { return Snapshot().frames > paused; }, 10000));
    ASSERT_TRUE(WaitFor([] { return mavora::GlobalPlayer().VideoClock() >= 1.9; }, 10000));
    ASSERT_TRUE(WaitFor([] { return mavora::GlobalPlayer().ReachedEnd(); }, 10000));
    // No sound: the play time follows the audio clock and stays 0.
    EXPECT_EQ(PlayerGetPlayTime(), 0);
    EXPECT_EQ(PlayerStop(), 0);
    EXPECT_EQ(PlayerGetDuration(), 0);
}

TEST(Player, PlayTimeFollowsTheSoundAndSecondOpenReplacesTheFirst)
{
    ResetRecorder(true);
    std::string first = ShortClip(3);
    std::string second = SilentClip(1);
    PlayerOpenLocal(first.c_str());
    ASSERT_TRUE(WaitFor([] { return PlayerGetPlayTime() >= 1; }, 10000));
    EXPECT_EQ(Snapshot().format.rate, 44100);
    ResetRecorder(true);
    PlayerOpenLocal(second.c_str()); // joins the first file's threads first
    EXPECT_EQ(PlayerGetDuration(), 1);
    EXPECT_EQ(PlayerGetPlayTime(), 0);
    ASSERT_TRUE(WaitFor([] { return mavora::GlobalPlayer().ReachedEnd(); }, 10000));
    // Every picture of the second; the first may still have shown one
    // between the reset above and the open stopping it.
    EXPECT_GE(Snapshot().frames, 25);
    EXPECT_LE(Snapshot().frames, 26);
    EXPECT_EQ(Snapshot().formatCalls, 0);
    static int hookCalls = 0;
    mavora::SetPlayerShutdownHook([] { ++hookCalls; });
    PlayerShutdown();
    EXPECT_EQ(hookCalls, 1);
    EXPECT_EQ(PlayerGetDuration(), 0);
    mavora::SetPlayerShutdownHook(nullptr);
}

TEST(Player, BadInputEndsQuietly)
{
    TempDir dir;
    std::string good = ShortClip(2);
    std::ifstream in(good, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::string corrupt = bytes;
    for (size_t i = bytes.size() / 4; i < bytes.size(); i += 97)
        corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5a);
    // A RIFF WAVE header whose format tag no decoder knows.
    std::string wav("RIFF\x24\x10\0\0WAVEfmt \x10\0\0\0\x34\x12\x02\0\x44\xac\0\0\x10\xb1\x02\0\x04\0\x10\0data\0\x10\0\0",
        44);
    wav += std::string(4096, '\x11');
    std::string srt = dir.WriteFile("only.srt", "1\n00:00:00,000 --> 00:00:01,000\nhello\n");
    std::string subtitlesOnly = dir.Path() + "/subtitles-only.mkv";
    ASSERT_EQ(mavora::test::RunCommand("ffmpeg -nostdin -v error -y -i '" + srt + "' '" + subtitlesOnly + "'"), 0);

    struct Case {
        std::string path;
        bool durationKnown;
    } cases[] = {
        {dir.Path() + "/missing.mp4", false},
        {dir.WriteFile("empty.mp4", ""), false},
        {dir.WriteFile("junk.avi", std::string(8192, '\x7f')), false},
        {dir.WriteFile("cut.mp4", bytes.substr(0, bytes.size() / 2)), true},
        {dir.WriteFile("corrupt.mp4", corrupt), true},
        {dir.WriteFile("unknown-codec.wav", wav), true},
        {subtitlesOnly, true},
    };
    for (const Case& c : cases) {
        ResetRecorder(false);
        VideoPlayer player;
        ASSERT_EQ(player.OpenLocal(c.path.c_str()), 0) << c.path;
        if (!c.durationKnown) {
            EXPECT_EQ(player.GetDuration(), 0) << c.path;
        }
        EXPECT_TRUE(WaitFor([&] { return player.ReachedEnd(); }, 15000)) << c.path;
        EXPECT_EQ(player.Close(), 0);
        EXPECT_EQ(player.GetDuration(), 0);
        Recording rec = Snapshot();
        EXPECT_FALSE(rec.badStride);
        if (!c.durationKnown) {
            EXPECT_EQ(rec.frames, 0) << c.path;
        }
    }
    VideoPlayer player;
    EXPECT_EQ(player.OpenLocal(nullptr), -1);
}

TEST(Player, OpenAndCloseTwoHundredTimes)
{
    ResetRecorder(false);
    std::string path = ShortClip(1);
    int liveBefore = mavora::g_nLiveVideoDemuxer;
    {
        VideoPlayer player;
        for (int i = 0; i < 200; ++i) {
            ASSERT_EQ(player.OpenLocal(path.c_str()), 0);
            if (i % 50 == 0) // now and then let it get going
                WaitFor([] { return Snapshot().frames > 0; }, 5000);
            ASSERT_EQ(player.Close(), 0);
        }
    }
    EXPECT_EQ(mavora::g_nLiveVideoDemuxer, liveBefore);
}

TEST(Player, PicturesFollowTheHeardSound)
{
    // A white flash and a beep at the same instant every second; the modelled
    // device holds 400 ms of sound, so the decoded sound runs that far ahead
    // of what is heard.
    std::string path = MakeMedia("player-flash-beep.mkv",
        "-f lavfi -i \"color=c=black:s=160x120:r=25,drawbox=c=white:t=fill:enable='lt(mod(t,1),0.04)'\" "
        "-f lavfi -i \"aevalsrc='if(lt(mod(t,1),0.04),0.8*sin(2*PI*1000*t),0)|if(lt(mod(t,1),0.04),0.8*sin(2*PI*1000*t),0)':s=44100\" "
        "-t 5 -c:v libx264 -pix_fmt yuv420p -c:a pcm_s16le");
    ASSERT_FALSE(path.empty());
    ResetRecorder(true);
    VideoPlayer player;
    ASSERT_EQ(player.OpenLocal(path.c_str()), 0);
    ASSERT_TRUE(WaitFor([&] { return player.ReachedEnd(); }, 30000));
    Recording rec = Snapshot();
    player.Close();
    // A start behind the sound on a loaded machine may cost a few frames.
    EXPECT_GE(rec.frames, 100);
    ASSERT_GE(rec.flashUs.size(), 4u);
    ASSERT_GE(rec.beepUs.size(), 4u);
    std::vector<int64_t> offsets;
    for (int64_t flash : rec.flashUs) {
        auto nearest = std::min_element(rec.beepUs.begin(), rec.beepUs.end(),
            [flash](int64_t a, int64_t b) { return std::llabs(a - flash) < std::llabs(b - flash); });
        offsets.push_back(flash - *nearest);
    }
    std::sort(offsets.begin(), offsets.end());
    int64_t median = offsets[offsets.size() / 2];
    RecordProperty("median_offset_us", std::to_string(median));
    std::printf("flash - beep offsets (us):");
    for (int64_t offset : offsets)
        std::printf(" %lld", static_cast<long long>(offset));
    std::printf("\n");
    // Without the correction the picture leads by about the 400 ms queued;
    // half of that separates the fault from scheduling noise on a loaded
    // machine (the benchmark measures the real offset).
    EXPECT_LT(std::llabs(median), 200000) << "median offset " << median << " us";
}

TEST(Player, ControlCallsWhilePlaying)
{
    // Seek, pause, play, stop and open in a random order while the threads
    // run; the sanitizer builds turn any race or leak into a failure.
    std::string clips[] = {ShortClip(3), SilentClip(3), ShortClip(1)};
    std::mt19937 random(1234);
    for (bool device : {true, false}) {
        ResetRecorder(device);
        VideoPlayer player;
        player.OpenLocal(clips[0].c_str());
        for (int step = 0; step < 40; ++step) {
            switch (random() % 6) {
            case 0:
                player.Seek(static_cast<int>(random() % 4));
                break;
            case 1:
                player.Pause();
                break;
            case 2:
                player.Play();
                break;
            case 3:
                player.Close();
                break;
            default:
                player.OpenLocal(clips[random() % 3].c_str());
                break;
            }
            (void)player.GetPlayTime();
            (void)player.GetDuration();
            (void)player.ReachedEnd();
            mavora::SleepMs(static_cast<int>(random() % 60));
        }
        player.Close();
    }
    EXPECT_GT(Snapshot().frames, 0);
}
