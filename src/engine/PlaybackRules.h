// The rules of playback that need no threads: the pacing ladder, the cut of
// short groups from a backlog, the frame-interval estimate, the timestamp of
// a packet, and the wall-clock pacer. The player core's threads call them;
// tests call them with tables of values.
#pragma once

#include <cstdint>
#include <list>

extern "C" struct AVPacket;

namespace mavora {

// Groups of this many packets or fewer are cut from a backlog.
constexpr int kDropRunMax = 40;
// The interval is estimated from the timestamps only above this queue length.
constexpr int kEstimateMinPackets = 40;
// Clocks this many seconds or more apart are not compared (no shared time line).
constexpr int kLadderMaxDistanceSec = 60;
// The video is late when it trails the heard sound by more than this many
// frame intervals: a backlog, not the ladder's normal swing around the sound.
constexpr int kLateIntervals = 4;

// Sleep after a frame of `periodMs` (ms, truncated) when following the sound:
// the ladder over the video clock V and the heard sound clock A (seconds).
// Gives at least 1; -1 when the clocks are 60 s or more apart.
int LadderSleepMs(int periodMs, double videoClock, double audioClock);

// Milliseconds one frame stands for: the frame interval when above 0, else
// 1000 / frame rate (a rate of 0 counts as 24), times (repeat + 1) for the
// packets without a picture that preceded it.
double FramePeriodMs(int interval, int frameRate, int repeat);

// True when the presented picture trails the heard sound by more than
// kLateIntervals frame intervals.
bool VideoIsLate(double videoClock, double audioClock, double periodMs);

// Walks a video packet queue and releases every run of non-key packets
// (flags 0) of kDropRunMax packets or fewer that a later packet with a flag
// set closes; the newest run always stays. Returns the number released.
int DropShortRuns(std::list<AVPacket*>& queue);

// One step of the frame-interval estimate over `queued` packets whose first
// and last presentation timestamps are given (ticks of `timeBase` seconds).
// Updates `interval` (ms) and `settled`; returns `settled`.
bool EstimateFrameInterval(int queued, int64_t firstPts, int64_t lastPts, double timeBase, int frameRate,
    int& interval, bool& settled);

// Timestamp of a packet or picture: pts, else dts, else 0. With `low32` only
// the low 32 bits count, as a signed number (the wire's behaviour).
int64_t StreamTimestamp(int64_t pts, int64_t dts, bool low32);

// Presents pictures at their own speed on the wall clock when there is no
// heard sound to follow: each frame is due one frame duration after the
// previous one, the duration taken from the timestamps when they advance
// plausibly, else the frame period.
class WallClockPacer {
public:
    // Forget the time line (start, pause, seek, after following the sound).
    void Reset() { m_nDueUs = -1; }
    // Microseconds to wait before presenting a frame with video clock
    // `clock` (s) at time `nowUs`; `periodMs` is the frame's own period,
    // used as the previous frame's duration when the timestamps do not help.
    int64_t WaitBefore(int64_t nowUs, double clock, double periodMs);

private:
    int64_t m_nDueUs = -1;      // when the previous frame was due
    double m_dLastClock = 0;    // its video clock
    double m_dLastPeriodMs = 0; // its period
};

} // namespace mavora
