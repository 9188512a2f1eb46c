// VideoPlayer: the render thread. Takes the decoded pictures in order,
// converts each for the screen (straight into the program's picture target
// at the size it shows, else to packed BGR24 for DisplayFrame) and paces the
// pictures: against the heard sound while the output plays this media's
// sound, else on the wall clock at the pictures' own speed.
#include "engine/VideoPlayer.h"

#include "engine/EngineOutputs.h"
#include "platform/Clock.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Longest wait of a picture for its sound to reach an output that is opening
// its device (the output pauses before it opens); beyond it the picture plays
// on its own clock rather than stall.
constexpr int64_t kSoundStartWaitUs = 1000000;
// A picture this close to its moment is presented rather than waited for.
constexpr int64_t kPresentSlackUs = 1000;
// Longest single wait for the heard sound before the clock is read again.
constexpr int64_t kFollowStepUs = 50000;

// The conversion of decoded pictures for the screen. With a picture target,
// one libswscale pass converts and scales the decoded planes into it
// (bilinear); without one, the picture becomes packed BGR24 at its own size
// (no scaling) for DisplayFrame. The context is kept while sizes and formats
// stay the same. Render thread only.
class PictureConversion {
public:
    PictureConversion() = default;
    PictureConversion(const PictureConversion&) = delete;
    PictureConversion& operator=(const PictureConversion&) = delete;
    ~PictureConversion() { sws_freeContext(m_scaler); }

    // False when the picture cannot be converted (it is then dropped).
    bool Convert(const VideoFrame& frame)
    {
        const auto format = static_cast<AVPixelFormat>(frame.m_nPixFmt);
        PictureTarget target;
        m_bTarget = AcquirePictureTarget(frame.m_nWidth, frame.m_nHeight, target) && target.pixels != nullptr &&
                    target.width > 0 && target.height > 0 && target.stride >= target.width * 4;
        if (m_bTarget) {
            m_scaler = sws_getCachedContext(m_scaler, frame.m_nWidth, frame.m_nHeight, format, target.width,
                target.height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
            if (!m_scaler)
                return false;
            uint8_t* planes[4] = {target.pixels, nullptr, nullptr, nullptr};
            int strides[4] = {target.stride, 0, 0, 0};
            sws_scale(m_scaler, frame.m_pData, frame.m_nLinesize, 0, frame.m_nHeight, planes, strides);
            return true;
        }
        m_nWidth = frame.m_nWidth;
        m_nHeight = frame.m_nHeight;
        m_scaler = sws_getCachedContext(m_scaler, m_nWidth, m_nHeight, format, m_nWidth, m_nHeight,
            AV_PIX_FMT_BGR24, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
        if (!m_scaler)
            return false;
        m_picture.resize(static_cast<size_t>(m_nWidth) * m_nHeight * 3);
        uint8_t* planes[4] = {m_picture.data(), nullptr, nullptr, nullptr};
        int strides[4] = {m_nWidth * 3, 0, 0, 0};
        sws_scale(m_scaler, frame.m_pData, frame.m_nLinesize, 0, m_nHeight, planes, strides);
        return true;
    }

    // Hands the picture last converted to the screen.
    void Present()
    {
        if (m_bTarget)
            PresentPictureTarget();
        else
            DisplayFrame(m_picture.data(), m_nWidth, m_nHeight);
    }

private:
    SwsContext* m_scaler = nullptr;
    bool m_bTarget = false;
    std::vector<uint8_t> m_picture; // the BGR24 picture for DisplayFrame
    int m_nWidth = 0, m_nHeight = 0;
};

} // namespace

bool VideoPlayer::HeardAudioClock(double& clock)
{
    if (!m_bAudioOpen || !m_bAudioSentKnown || !IsAudioOutputPlaying())
        return false;
    int queued = GetAudioQueuedMs();
    if (queued <= 0) // nothing left to hear: no sound to follow
        return false;
    clock = m_dAudioSentEnd - queued / 1000.0;
    return true;
}

double VideoPlayer::PlayClock()
{
    // What has been heard: the end of the sound handed over minus what the
    // output still holds. Before any sound of this position has been handed
    // over, the clock of the sound decoded.
    if (m_bAudioOpen && m_bAudioSentKnown) {
        // An output restarting for a seek or a new media still holds the
        // sound handed over.
        const int queued = IsAudioOutputPlaying() || IsAudioOutputStarting() ? GetAudioQueuedMs() : 0;
        return std::max(0.0, m_dAudioSentEnd - std::max(queued, 0) / 1000.0);
    }
    return m_dAudioClock;
}

void VideoPlayer::RenderThread()
{
    NameThread("mv-render");
    mavora::WallClockPacer pacer;
    PictureConversion conversion;
    uint32_t lastSerial = m_nSerial;
    unsigned pauses = m_nPauses;
    bool wasBehind = false;

    for (;;) {
        uint32_t serial = 0;
        bool decoderAhead = false; // more pictures wait behind this one
        bool dry = false;
        std::unique_ptr<VideoFrame> frame =
            m_frames.Take([this] { return m_bPaused.load(); }, serial, decoderAhead, dry);
        if (!frame)
            break; // stopped
        if (dry && m_nPresented > 0 && !m_packets.Ended() && serial == lastSerial)
            ++m_nUnderruns;
        const double clock = frame->m_dTimestamp * m_dVideoTimeBase;
        if (!conversion.Convert(*frame)) {
            m_frames.Done();
            continue; // a format or size that cannot be converted: the frame is dropped
        }

        const double period = mavora::FramePeriodMs(m_nFrameInterval, m_nFrameRate, frame->m_nRepeat);
        frame.reset();

        double heard = 0;
        // The sound is on its way to a device that is still opening: hold the
        // picture until it is heard, so that picture and sound start together
        // instead of the picture running ahead by the output's start-up.
        if (m_bAudioOpen && IsAudioOutputStarting() && !HeardAudioClock(heard)) {
            const int64_t until = mavora::GetMonotonicMicros() + kSoundStartWaitUs;
            while (!m_bStop && !m_bPaused && m_nSerial == serial && IsAudioOutputStarting() &&
                   !HeardAudioClock(heard) && mavora::GetMonotonicMicros() < until)
                mavora::SleepMs(1);
        }

        // Each picture has a moment of its own: when the heard sound reaches
        // its timestamp, or (without sound to follow) its place on the wall
        // clock. Conversion and the previous hand-off have already used up
        // part of the wait, and nothing is added after a picture, so no time
        // spent presenting accumulates. A paused picture waits for Play and
        // is then scheduled afresh; a seek drops it.
        int64_t wallDueUs = -1;
        bool follow = false;
        bool present = false;
        while (!m_bStop && m_nSerial == serial) {
            if (m_bPaused) {
                WaitUntil(kForever, [this, serial] { return !m_bPaused || m_nSerial != serial; });
                wallDueUs = -1;
                continue;
            }
            if (serial != lastSerial || pauses != m_nPauses) {
                pacer.Reset(); // a new time line after a seek or a pause
                lastSerial = serial;
                pauses = m_nPauses;
            }
            const int64_t now = mavora::GetMonotonicMicros();
            follow = HeardAudioClock(heard) && std::fabs(std::trunc(heard - clock)) < mavora::kLadderMaxDistanceSec;
            int64_t waitUs;
            if (follow) {
                pacer.Reset();
                wallDueUs = -1;
                // Ahead of the sound: wait for it, in steps, since the heard
                // clock is only an estimate of the device's progress. Behind
                // it (by any amount): present at once.
                waitUs = std::llround((clock - heard) * 1e6);
                waitUs = std::min(waitUs, kFollowStepUs);
            } else {
                if (wallDueUs < 0)
                    wallDueUs = now + pacer.WaitBefore(now, clock, period);
                waitUs = wallDueUs - now;
            }
            if (waitUs < kPresentSlackUs) {
                present = true;
                break;
            }
            WaitUntil(now + waitUs, [this, serial] { return m_bPaused || m_nSerial != serial; });
        }
        if (!present) { // stopped, or a seek made the picture stale
            m_frames.Done();
            continue;
        }

        conversion.Present();
        m_dVideoClock = clock;
        ++m_nPresented;
        m_frames.Done();

        if (follow) {
            // Behind the sound with nothing decoded ahead, twice in a row:
            // decoding cannot keep up, so the decoder may cut and hurry. A
            // picture that is merely behind (start, after a pause) catches
            // up by being presented at once.
            bool behind = mavora::VideoIsLate(clock, heard, period) && !decoderAhead;
            m_bVideoLate = behind && wasBehind;
            wasBehind = behind;
        } else {
            m_bVideoLate = false;
            wasBehind = false;
        }
    }
}

// The default for programs whose audio output has no opening phase to wait
// for (tests, benchmarks); the player's output defines its own.
__attribute__((weak)) bool IsAudioOutputStarting()
{
    return false;
}

__attribute__((weak)) void HoldAudioOutput(bool)
{
}

__attribute__((weak)) void FlushAudioOutput()
{
}

// The defaults for programs that take every picture through DisplayFrame.
__attribute__((weak)) bool AcquirePictureTarget(int, int, PictureTarget&)
{
    return false;
}

__attribute__((weak)) void PresentPictureTarget() {}
