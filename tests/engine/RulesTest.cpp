// The playback rules as tables: pacing ladder, backlog cut, interval estimate,
// timestamps, frame period and the wall-clock pacer.
#include "engine/PlaybackRules.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
}

#include <string>

using namespace mavora;

TEST(Rules, PacingLadder)
{
    struct Case {
        int period;
        double video, audio;
        int sleep;
    } cases[] = {
        {40, 10.0, 13.0, 20},   // sound 3 s ahead
        {40, 10.0, 11.5, 26},   // 1.5 s ahead: 2/3
        {40, 10.0, 10.5, 36},   // 0.5 s ahead: 9/10
        {40, 10.5, 10.0, 53},   // picture 0.5 s ahead: 4/3
        {40, 11.5, 10.0, 60},   // 1.5 s ahead: 3/2
        {40, 12.5, 10.0, 60},   // 2.5 s ahead: 3/2
        {40, 10.0, 10.0, 40},   // equal
        {1, 10.0, 13.0, 1},     // computed 0 sleeps 1 ms
        {120, 10.0, 10.0, 120}, // repeat count 2 at 40 ms
        {40, 0.0, 59.5, 20},    // just under a minute apart: still the ladder
        {40, 0.0, 60.0, -1},    // a minute or more: not comparable
        {40, 70.0, 5.0, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LadderSleepMs(c.period, c.video, c.audio), c.sleep)
            << c.period << " V=" << c.video << " A=" << c.audio;
}

TEST(Rules, FramePeriodAndLateness)
{
    EXPECT_DOUBLE_EQ(FramePeriodMs(0, 25, 0), 40.0);
    EXPECT_DOUBLE_EQ(FramePeriodMs(40, 25, 2), 120.0);
    EXPECT_DOUBLE_EQ(FramePeriodMs(0, 0, 0), 1000.0 / 24); // a peer's frame rate 0 is never divided by
    EXPECT_DOUBLE_EQ(FramePeriodMs(33, 30, 4), 165.0);
    // Late only beyond a few frame intervals behind the heard sound.
    EXPECT_FALSE(VideoIsLate(10.0, 10.1, 40));
    EXPECT_FALSE(VideoIsLate(10.0, 9.0, 40));
    EXPECT_TRUE(VideoIsLate(10.0, 10.2, 40));
}

namespace {

// A queue from a pattern: 'K' = key frame, '.' = other packet; the pts is the position.
std::list<AVPacket*> MakeQueue(const std::string& pattern)
{
    std::list<AVPacket*> queue;
    for (size_t i = 0; i < pattern.size(); ++i) {
        AVPacket* packet = av_packet_alloc();
        packet->flags = pattern[i] == 'K' ? AV_PKT_FLAG_KEY : 0;
        packet->pts = static_cast<int64_t>(i);
        queue.push_back(packet);
    }
    return queue;
}

std::string Describe(std::list<AVPacket*>& queue)
{
    std::string out;
    for (AVPacket* packet : queue) {
        out += std::to_string(packet->pts) + (packet->flags ? "K " : " ");
        av_packet_free(&packet);
    }
    queue.clear();
    return out;
}

std::string Positions(const std::string& pattern, int from, int to)
{
    std::string out;
    for (int i = from; i < to; ++i)
        out += std::to_string(i) + (pattern[i] == 'K' ? "K " : " ");
    return out;
}

} // namespace

TEST(Rules, DropShortRuns)
{
    {   // 10 packets, a key frame and 5 more: the 10 go.
        std::string pattern = std::string(10, '.') + "K" + std::string(5, '.');
        auto queue = MakeQueue(pattern);
        EXPECT_EQ(DropShortRuns(queue), 10);
        EXPECT_EQ(Describe(queue), Positions(pattern, 10, 16));
    }
    {   // 41 before the key frame: nothing goes.
        std::string pattern = std::string(41, '.') + "K...";
        auto queue = MakeQueue(pattern);
        EXPECT_EQ(DropShortRuns(queue), 0);
        EXPECT_EQ(Describe(queue), Positions(pattern, 0, 45));
    }
    {   // No key frame at all.
        std::string pattern(60, '.');
        auto queue = MakeQueue(pattern);
        EXPECT_EQ(DropShortRuns(queue), 0);
        EXPECT_EQ(Describe(queue).size(), Positions(pattern, 0, 60).size());
    }
    {   // Two short groups before the newest key frame: both go, with their key frame.
        std::string pattern = "...K....K..";
        auto queue = MakeQueue(pattern);
        EXPECT_EQ(DropShortRuns(queue), 8);
        EXPECT_EQ(Describe(queue), Positions(pattern, 8, 11));
    }
    {   // Exactly 40: cut; a key frame right at the front: no empty run counted.
        std::string pattern = std::string(40, '.') + "KK.";
        auto queue = MakeQueue(pattern);
        EXPECT_EQ(DropShortRuns(queue), 41);
        EXPECT_EQ(Describe(queue), Positions(pattern, 41, 43));
    }
}

TEST(Rules, FrameIntervalEstimate)
{
    struct Case {
        int queued;
        int64_t first, last;
        double timeBase;
        int frameRate;
        int intervalBefore;
        int intervalAfter;
        bool settled;
    } cases[] = {
        {40, 0, 0, 0.001, 25, 0, 40, false},        // 40 or fewer: 1000 / rate
        {10, 0, 0, 0.001, 0, 7, 41, false},         // rate 0 never divided by (24)
        {41, 0, 1600, 0.001, 25, 40, 39, true},     // 1600 / 41 = 39, close to 40
        {41, 0, 1600, 0.001, 25, 80, 39, true},     // close to half of 80
        {41, 0, 1600, 0.001, 25, 60, 60, false},    // neither: tried again later
        {41, 0, 144000, 1.0 / 90000, 25, 40, 39, true},
        {41, AV_NOPTS_VALUE, 1600, 0.001, 25, 40, 40, false},
    };
    for (const Case& c : cases) {
        int interval = c.intervalBefore;
        bool settled = false;
        EXPECT_EQ(EstimateFrameInterval(c.queued, c.first, c.last, c.timeBase, c.frameRate, interval, settled),
            c.settled) << c.queued << " " << c.last;
        EXPECT_EQ(interval, c.intervalAfter) << c.queued << " " << c.last;
    }
    int interval = 33;
    bool settled = true; // once settled, nothing changes
    EXPECT_TRUE(EstimateFrameInterval(10, 0, 0, 0.001, 25, interval, settled));
    EXPECT_EQ(interval, 33);
}

TEST(Rules, Timestamps)
{
    EXPECT_EQ(StreamTimestamp(100, 90, false), 100);
    EXPECT_EQ(StreamTimestamp(AV_NOPTS_VALUE, 90, false), 90);
    EXPECT_EQ(StreamTimestamp(AV_NOPTS_VALUE, AV_NOPTS_VALUE, false), 0);
    const int64_t big = (int64_t(1) << 32) + 5;
    EXPECT_EQ(StreamTimestamp(big, 0, false), big);     // local files keep all 64 bits
    EXPECT_EQ(StreamTimestamp(big, 0, true), 5);        // the wire's low 32 bits
    EXPECT_EQ(StreamTimestamp(0xFFFFFFFFll, 0, true), -1);
}

TEST(Rules, WallClockPacerKeepsTheFramesOwnSpeed)
{
    WallClockPacer pacer;
    // 29.97 fps: steps of 1001/30 ms from the timestamps, not the 33 ms period.
    const double step = 1001.0 / 30000.0;
    int64_t now = 1000000;
    EXPECT_EQ(pacer.WaitBefore(now, 0.0, 33), 0);
    int64_t due = now;
    for (int i = 1; i <= 300; ++i) {
        now += 5000; // presenting took 5 ms
        int64_t wait = pacer.WaitBefore(now, i * step, 33);
        now += wait;
        due = now;
    }
    EXPECT_NEAR(due - 1000000, 300 * step * 1e6, 300.0); // no drift over 10 s
    // A timestamp jump (or none) falls back to the frame period.
    int64_t wait = pacer.WaitBefore(now, 500.0, 40);
    EXPECT_EQ(wait, 33000);
    // Far behind: the time line restarts instead of rushing.
    now += 2000000;
    EXPECT_EQ(pacer.WaitBefore(now, 500.04, 40), 0);
    EXPECT_EQ(pacer.WaitBefore(now, 500.08, 40), 40000);
}
