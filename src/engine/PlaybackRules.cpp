/*
 * Holds the timing arithmetic and the backlog cut as functions that take no locks. With sound to
 * follow, LadderSleepMs turns the clock difference into a sleep and VideoIsLate detects a real
 * backlog; without it, WallClockPacer keeps its own due times from call to call. DropShortRuns
 * edits the caller's list in place, so the caller must guard that list.
 */
#include "engine/PlaybackRules.h"

#include "platform/Trace.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
}

#include <cmath>
#include <vector>

namespace mavora {

namespace {

// A presentation more than this late restarts the time line instead of
// rushing the following frames.
constexpr int64_t kMaxLagUs = 200000;
// A timestamp step longer than this many periods is a gap, not a duration.
constexpr double kMaxStepPeriods = 10.0;

} // namespace

int LadderSleepMs(int periodMs, double videoClock, double audioClock)
{
    // Truncation makes 59.9 s count as 59 and still compare, while 60.0 s is rejected. The negated
    // test also rejects a NaN clock.
    double distance = std::fabs(std::trunc(audioClock - videoClock));
    if (!(distance < kLadderMaxDistanceSec))
        return -1;
    const int p = periodMs;
    const double v = videoClock;
    const double a = audioClock;
    int sleep;
    // The widest gap is tested first, as later branches would match it too. For a 40 ms period,
    // video 1.5 s behind sleeps 80 / 3 = 26 ms, and video 0.5 s ahead sleeps 160 / 3 = 53 ms.
    if (v + 2 < a)
        sleep = p / 2;
    else if (v + 1 < a)
        sleep = p * 2 / 3;
    else if (v < a)
        sleep = p * 9 / 10;
    else if (a + 2 < v)
        sleep = p * 3 / 2;
    else if (a + 1 < v)
        sleep = p * 3 / 2;
    else if (a < v)
        sleep = p * 4 / 3;
    else
        sleep = p;
    return sleep > 0 ? sleep : 1;
}

double FramePeriodMs(int interval, int frameRate, int repeat)
{
    double period = interval > 0 ? interval : 1000.0 / (frameRate > 0 ? frameRate : 24);
    return repeat > 0 ? period * (repeat + 1) : period;
}

bool VideoIsLate(double videoClock, double audioClock, double periodMs)
{
    // At a 40 ms period the limit is 4 * 40 / 1000 = 0.16 s.
    return audioClock - videoClock > kLateIntervals * periodMs / 1000.0;
}

int DropShortRuns(std::list<AVPacket*>& queue)
{
    std::list<AVPacket*> kept;
    std::vector<AVPacket*> run;
    int dropped = 0;
    for (AVPacket* packet : queue) {
        if (packet->flags == 0) {
            run.push_back(packet);
            continue;
        }
        // The flagged packet that opened the run counts towards its length: with 39 plain packets
        // after it the run is 40 long and is freed, with 40 it is kept.
        if (static_cast<int>(run.size()) <= kDropRunMax) {
            // Frees through the loop's copy, so run still holds the stale pointers; only its size
            // may be used until it is cleared.
            for (AVPacket* p : run)
                av_packet_free(&p);
            if (!run.empty()) {
                dropped += static_cast<int>(run.size());
                MAVORA_TRACE("DropFrames %d", static_cast<int>(run.size()));
            }
        } else {
            kept.insert(kept.end(), run.begin(), run.end());
        }
        run.clear();
        run.push_back(packet);
    }
    kept.insert(kept.end(), run.begin(), run.end());
    queue.swap(kept);
    return dropped;
}

bool EstimateFrameInterval(int queued, int64_t firstPts, int64_t lastPts, double timeBase, int frameRate,
    int& interval, bool& settled)
{
    if (settled)
        return true;
    if (queued <= kEstimateMinPackets) {
        interval = 1000 / (frameRate > 0 ? frameRate : 24);
        return settled;
    }
    if (firstPts == AV_NOPTS_VALUE || lastPts == AV_NOPTS_VALUE)
        return settled;
    double span = static_cast<double>(lastPts - firstPts);
    int estimate = static_cast<int>(span * timeBase * 1000.0 / queued);
    // Also accepts an estimate near half the interval. An estimate of 39 settles against 40 or 80;
    // otherwise interval stays as it was and a later call tries again.
    if (std::abs(estimate - interval) < 3 || std::abs(estimate - interval / 2) < 3) {
        interval = estimate;
        settled = true;
    }
    return settled;
}

int64_t StreamTimestamp(int64_t pts, int64_t dts, bool low32)
{
    int64_t t = pts != AV_NOPTS_VALUE ? pts : dts != AV_NOPTS_VALUE ? dts : 0;
    // For example, 4294967295 becomes -1.
    return low32 ? static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(t))) : t;
}

int64_t WallClockPacer::WaitBefore(int64_t nowUs, double clock, double periodMs)
{
    if (m_nDueUs < 0) {
        m_nDueUs = nowUs;
    } else {
        double stepMs = (clock - m_dLastClock) * 1000.0;
        // With a last period of 40 ms, steps above 400 ms, zero steps and backward steps all count
        // as 40 ms.
        if (!(stepMs > 0 && stepMs <= kMaxStepPeriods * m_dLastPeriodMs))
            stepMs = m_dLastPeriodMs;
        m_nDueUs += std::llround(stepMs * 1000.0);
        if (m_nDueUs < nowUs - kMaxLagUs)
            m_nDueUs = nowUs;
    }
    m_dLastClock = clock;
    m_dLastPeriodMs = periodMs;
    return m_nDueUs > nowUs ? m_nDueUs - nowUs : 0;
}

} // namespace mavora
