// Presentation against the heard sound on a slow screen, the play time as
// heard, the first picture after a seek, and threads that sleep while there
// is nothing to do.
#include "OutputRecorder.h"
#include "PlayerTestUtil.h"
#include "TestSupport.h"
#include "engine/EngineOutputs.h"
#include "engine/VideoPlayer.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace enginetest;
using mavora::test::CaptureCommand;
using mavora::test::MakeMedia;

namespace {

// A white flash and a 1 kHz beep at the same instant at every whole second.
std::string FlashBeepClip()
{
    return MakeMedia("pacing-flash-beep-6s.mkv",
        "-f lavfi -i \"color=c=black:s=160x120:r=25,drawbox=c=white:t=fill:enable='lt(mod(t,1),0.04)'\" "
        "-f lavfi -i \"aevalsrc='if(lt(mod(t,1),0.04),0.8*sin(2*PI*1000*t),0)|if(lt(mod(t,1),0.04),0.8*sin(2*PI*1000*t),0)':s=44100\" "
        "-t 6 -c:v libx264 -pix_fmt yuv420p -c:a pcm_s16le");
}

// The beep heard nearest to `flash`.
int64_t NearestBeep(const std::vector<int64_t>& beeps, int64_t flash)
{
    return *std::min_element(beeps.begin(), beeps.end(),
        [flash](int64_t a, int64_t b) { return std::llabs(a - flash) < std::llabs(b - flash); });
}

class SlowScreen : public ::testing::TestWithParam<int> {};

} // namespace

// The picture must not fall behind the sound when DisplayFrame takes time:
// each picture is due when the heard sound reaches it, however long the
// previous one took to present.
TEST_P(SlowScreen, FlashesStayWithTheBeepsAndOneSecondApart)
{
    const int costMs = GetParam();
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    // A sanitized build converts and decodes several times slower: a 25 ms
    // screen then leaves no time within a 40 ms frame on a loaded machine.
    if (costMs >= 25)
        GTEST_SKIP() << "no time budget left under the sanitizers";
#endif
    const std::string path = FlashBeepClip();
    ASSERT_FALSE(path.empty());
    ResetRecorder(true);
    SetDisplayCost(costMs * 1000);
    VideoPlayer player;
    ASSERT_EQ(player.OpenLocal(path.c_str()), 0);
    // The moments the play time turns to the next second.
    std::map<int, int64_t> turns;
    ASSERT_TRUE(WaitFor([&] {
        int seconds = player.GetPlayTime();
        if (!turns.count(seconds))
            turns[seconds] = mavora::GetMonotonicMicros();
        return player.ReachedEnd();
    }, 30000));
    Recording rec = Snapshot();
    player.Close();

    const int64_t twoPeriods = 80000;
    ASSERT_GE(rec.flashUs.size(), 5u);
    ASSERT_GE(rec.beepUs.size(), 5u);
    std::printf("cost %d ms, flash - beep (us):", costMs);
    int64_t least = INT64_MAX;
    int64_t most = INT64_MIN;
    for (int64_t flash : rec.flashUs) {
        const int64_t offset = flash - NearestBeep(rec.beepUs, flash);
        std::printf(" %lld", static_cast<long long>(offset));
        EXPECT_LE(std::llabs(offset), twoPeriods) << "flash at " << flash;
        least = std::min(least, offset);
        most = std::max(most, offset);
    }
    std::printf("\n");
    EXPECT_LE(most - least, twoPeriods) << "the offset drifts";
    for (size_t i = 1; i < rec.flashUs.size(); ++i)
        EXPECT_NEAR(rec.flashUs[i] - rec.flashUs[i - 1], 1000000, twoPeriods) << "flash " << i;

    // The play time follows what is heard: it turns to second n when the
    // beep of second n is heard, not when its sound is decoded (the modelled
    // device holds 400 ms).
    for (int second = 1; second < static_cast<int>(rec.beepUs.size()); ++second) {
        if (!turns.count(second))
            continue;
        const int64_t beep = NearestBeep(rec.beepUs, turns[second]);
        EXPECT_NEAR(turns[second], beep, 150000) << "second " << second;
    }
}

INSTANTIATE_TEST_SUITE_P(Engine, SlowScreen, ::testing::Values(0, 10, 25),
    [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "ms"; });

namespace {

struct SeekMedia {
    const char* label;
    const char* file;
    const char* args;
};

const SeekMedia kSeekMedia[] = {
    {"H264BFramesMp4", "seek-h264-bframes.mp4",
        "-c:v libx264 -bf 2 -g 25 -pix_fmt yuv420p -c:a aac -ac 2"},
    {"Mpeg2Ps", "seek-mpeg2.mpg", "-c:v mpeg2video -q:v 3 -g 25 -bf 2 -c:a mp2 -ac 2 -f mpeg"},
    {"Vp8Webm", "seek-vp8.webm", "-c:v libvpx -deadline realtime -b:v 500k -g 25 -c:a libvorbis -ac 2"},
};

void PrintTo(const SeekMedia& m, std::ostream* os)
{
    *os << m.label;
}

struct DecodedFrame {
    bool key = false;
    double seconds = 0; // the stream's own timestamp
    std::string bgr;    // as ffmpeg decodes and converts it
};

// Every picture of the clip as the ffmpeg tool decodes it, with its
// timestamp in the stream's time line and whether it is a key frame.
std::vector<DecodedFrame> DecodeAll(const std::string& path, size_t frameBytes)
{
    std::vector<DecodedFrame> frames;
    std::istringstream lines(CaptureCommand("ffprobe -v error -select_streams v:0 -show_entries "
                                            "frame=key_frame,best_effort_timestamp_time -of csv=p=0 '" + path + "'"));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find(',') == std::string::npos)
            continue; // the blank line after a frame's side data
        DecodedFrame f;
        f.key = line[0] == '1';
        f.seconds = std::atof(line.c_str() + line.find(',') + 1);
        frames.push_back(f);
    }
    std::string pixels = CaptureCommand("ffmpeg -nostdin -v error -copyts -i '" + path
        + "' -map 0:v:0 -fps_mode passthrough -sws_flags fast_bilinear -f rawvideo -pix_fmt bgr24 -");
    if (pixels.size() != frames.size() * frameBytes)
        return {};
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i].bgr = pixels.substr(i * frameBytes, frameBytes);
    return frames;
}

double MeanDifference(const std::string& a, const std::vector<uint8_t>& b)
{
    if (a.size() != b.size())
        return 255;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += std::abs(static_cast<int>(static_cast<uint8_t>(a[i])) - b[i]);
    return sum / a.size();
}

class SeekTable : public ::testing::TestWithParam<SeekMedia> {};

} // namespace

// Seeks forward and back while the clip plays: the first picture after each
// seek is the key frame at or before the target, as the ffmpeg tool decodes
// it (a key frame lost to the seek would show as no picture, or a broken
// one, until the next key frame).
TEST_P(SeekTable, FirstPictureAfterEachSeekIsTheKeyFrameBeforeTheTarget)
{
    const SeekMedia& m = GetParam();
    const int width = 160;
    const int height = 120;
    const std::string path = MakeMedia(m.file,
        "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 -t 6 "
            + std::string(m.args));
    ASSERT_FALSE(path.empty());
    const std::vector<DecodedFrame> reference = DecodeAll(path, size_t(width) * height * 3);
    ASSERT_GT(reference.size(), 100u);

    ResetRecorder(false);
    VideoPlayer player;
    ASSERT_EQ(player.OpenLocal(path.c_str()), 0);
    ASSERT_TRUE(WaitFor([] { return Snapshot().frames >= 3; }, 10000));
    for (int target : {3, 1, 4, 2, 5, 0, 3, 3, 1}) {
        SCOPED_TRACE("seek to " + std::to_string(target));
        // The key frame at or before the target, on the stream's time line
        // (the first one when the stream starts after the target).
        const DecodedFrame* expected = nullptr;
        for (const DecodedFrame& f : reference) {
            if (f.key && (!expected || f.seconds <= target + 0.001))
                expected = &f;
            if (f.seconds > target + 0.001)
                break;
        }
        ASSERT_NE(expected, nullptr);
        ArmCapture(2);
        const int64_t seekUs = mavora::GetMonotonicMicros();
        player.Seek(target);
        ASSERT_TRUE(WaitFor([] { return Snapshot().captured.size() >= 2; }, 5000));
        Recording rec = Snapshot();
        // A picture of the old position may have been on its way out while
        // the seek ran; the one after it must then be the key frame.
        size_t first = MeanDifference(expected->bgr, rec.captured[0]) < 4.0 ? 0 : 1;
        if (MeanDifference(expected->bgr, rec.captured[first]) >= 4.0) {
            // Name the pictures that were shown instead.
            std::ostringstream seen;
            for (const std::vector<uint8_t>& picture : rec.captured) {
                const DecodedFrame* shown = &reference[0];
                for (const DecodedFrame& f : reference) {
                    if (MeanDifference(f.bgr, picture) < MeanDifference(shown->bgr, picture))
                        shown = &f;
                }
                seen << " " << (shown->key ? "key " : "") << shown->seconds << " s";
            }
            ADD_FAILURE() << "expected the key frame at " << expected->seconds << " s, saw" << seen.str();
        }
        std::printf("%s: seek to %d s, key frame at %.3f s shown after %lld ms (picture %zu)\n", m.label, target,
            expected->seconds, static_cast<long long>((rec.capturedUs[first] - seekUs) / 1000), first);
        mavora::SleepMs(150); // let it play a little before the next seek
    }
    player.Close();
}

INSTANTIATE_TEST_SUITE_P(Engine, SeekTable, ::testing::ValuesIn(kSeekMedia),
    [](const ::testing::TestParamInfo<SeekMedia>& info) { return std::string(info.param.label); });

namespace {

// Context switches (voluntary and forced) of this process's threads whose
// name starts with "mv-" (the engine's), by thread id.
std::map<std::string, long> EngineThreadSwitches()
{
    std::map<std::string, long> switches;
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return switches;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        std::string name;
        std::getline(std::ifstream(task + "/comm"), name);
        if (name.rfind("mv-", 0) != 0)
            continue;
        std::ifstream status(task + "/status");
        std::string line;
        long total = 0;
        while (std::getline(status, line)) {
            if (line.find("ctxt_switches:") != std::string::npos)
                total += std::atol(line.c_str() + line.find(':') + 1);
        }
        switches[name + "/" + entry->d_name] = total;
    }
    closedir(dir);
    return switches;
}

// Expects no engine thread to wake more than `most` times over `ms`.
void ExpectAsleep(int ms, long most, const char* state)
{
    std::map<std::string, long> before = EngineThreadSwitches();
    ASSERT_EQ(before.size(), 4u) << state;
    mavora::SleepMs(ms);
    std::map<std::string, long> after = EngineThreadSwitches();
    std::printf("wake-ups over %d ms while %s:", ms, state);
    for (const auto& [thread, count] : before) {
        ASSERT_TRUE(after.count(thread)) << thread;
        std::printf(" %s %ld", thread.c_str(), after[thread] - count);
        EXPECT_LE(after[thread] - count, most) << thread << " woke while " << state;
    }
    std::printf("\n");
}

} // namespace

// Paused and after the end the four engine threads wait on their conditions:
// over a second none of them wakes more than a handful of times (a thread
// that polls every few milliseconds wakes hundreds of times).
TEST(Idle, EngineThreadsSleepWhilePausedAndAfterTheEnd)
{
    ResetRecorder(true);
    const std::string path = ShortClip(2);
    VideoPlayer player;
    ASSERT_EQ(player.OpenLocal(path.c_str()), 0);
    ASSERT_TRUE(WaitFor([] { return Snapshot().frames >= 5; }, 10000));
    player.Pause();
    // The sound already queued plays on: the threads settle once it is heard.
    ASSERT_TRUE(WaitFor([] { return GetAudioQueuedMs() == 0; }, 10000));
    mavora::SleepMs(300);
    ExpectAsleep(1000, 10, "paused");
    player.Play();
    ASSERT_TRUE(WaitFor([&] { return player.ReachedEnd(); }, 15000));
    mavora::SleepMs(600);
    ExpectAsleep(1000, 10, "at the end");
    player.Close();
}
