#include "engine/VideoPlayer.h"

#include "engine/EngineOutputs.h"
#include "engine/FrameRate.h"
#include "engine/PacketDump.h"
#include "platform/Clock.h"
#include "platform/Trace.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Packets read ahead in both queues together.
constexpr size_t kReadAheadPackets = 100;
// Decoded pictures waiting for presentation before video decoding pauses.
constexpr size_t kFrameQueueMax = 30;
// Once the audio queue ran dry, decoding waits for this many packets (unless
// the input has ended), so that sound is not fed one packet at a time.
constexpr size_t kAudioRestartPackets = 5;
// Repeat counts above this are not stretched further.
constexpr int kMaxRepeat = 4;
// Longest single wait of a thread, so that stop, pause and seek are seen soon.
constexpr int64_t kWaitSliceUs = 10000;

// Packets decoded since the last key frame, for the key-frame trace.
std::atomic<int> g_nPacketsSinceKey{0};

} // namespace

VideoPlayer::VideoPlayer()
    : m_pPicture(av_frame_alloc())
    , m_pSound(av_frame_alloc())
{
    // Each block advances the end of the sound handed to the output before
    // it is handed, so that the heard clock never lags what the output holds.
    m_converter.SetSink([this](const uint8_t* data, int size, int bytesPerSecond) {
        if (bytesPerSecond > 0)
            m_dAudioSentEnd = m_dAudioSentEnd + static_cast<double>(size) / bytesPerSecond;
        m_bAudioSentKnown = true;
        PlayAudioData(data, size);
    });
}

VideoPlayer::~VideoPlayer()
{
    Close();
    av_frame_free(&m_pPicture);
    av_frame_free(&m_pSound);
}

bool VideoPlayer::OpenDecoder(AVCodecContext* context)
{
    const AVCodec* codec = avcodec_find_decoder(context->codec_id);
    if (!codec || avcodec_open2(context, codec, nullptr) < 0) {
        MAVORA_TRACE("local open codec error!\r\n");
        return false;
    }
    return true;
}

int VideoPlayer::OpenLocal(const char* path)
{
    m_bPaused = false;
    m_dVideoClock = 0;
    m_dAudioClock = 0;
    m_bDescribed = false;
    if (!path || m_strPath == path)
        return -1;
    m_strPath = path;
    Close();

    if (!m_pDemuxer)
        m_pDemuxer = std::make_unique<VideoDemuxer>();
    m_pDemuxer->close();
    m_pDemuxer->open(path); // a file that cannot be opened ends the input at once

    m_nDuration = m_pDemuxer->duration();
    m_dVideoTimeBase = 0.001;
    m_dAudioTimeBase = 0.001;
    m_nFrameRate = m_pDemuxer->frameRate();
    m_pVideoContext = m_pDemuxer->videoContext();
    m_pAudioContext = m_pDemuxer->audioContext();

    if (m_pAudioContext) {
        if (m_pDemuxer->m_dAudioTimeBase > 0)
            m_dAudioTimeBase = m_pDemuxer->m_dAudioTimeBase;
        m_bAudioOpen = OpenDecoder(m_pAudioContext);
        int channels = m_pAudioContext->ch_layout.nb_channels;
        int rate = m_pAudioContext->sample_rate;
        // Unsigned 8-bit stays 1 byte; every other format (unknown included) becomes 2.
        int bytes = m_pAudioContext->sample_fmt == AV_SAMPLE_FMT_U8 ? 1 : 2;
        if (channels > 0 && rate > 0)
            SetAudioFormat(std::min(channels, 2), rate, bytes);
        else
            MAVORA_TRACE("local open: no audio format (channels %d rate %d)\r\n", channels, rate);
    }
    if (m_pVideoContext) {
        if (m_pDemuxer->m_dVideoTimeBase > 0)
            m_dVideoTimeBase = m_pDemuxer->m_dVideoTimeBase;
        m_bVideoOpen = OpenDecoder(m_pVideoContext);
    }

    m_bStop = false;
    m_bEndOfInput = false;
    m_bLocalSource = true;
    m_bDescribed = false;
    m_bVideoDrained = false;
    m_bAudioDrained = false;
    m_bRenderIdle = true;
    m_bVideoLate = false;
    m_bAudioSentKnown = false;
    m_dAudioSentEnd = 0;
    m_nPresented = 0;
    m_nDropped = 0;
    MAVORA_TRACE("local open OK!\r\n");
    StartThreads();
    return 0;
}

void VideoPlayer::StartThreads()
{
    if (!m_readThread.joinable())
        m_readThread = std::thread(&VideoPlayer::ReadThread, this);
    if (!m_videoThread.joinable())
        m_videoThread = std::thread(&VideoPlayer::VideoDecodeThread, this);
    if (!m_audioThread.joinable())
        m_audioThread = std::thread(&VideoPlayer::AudioDecodeThread, this);
    if (!m_renderThread.joinable())
        m_renderThread = std::thread(&VideoPlayer::RenderThread, this);
}

int VideoPlayer::Seek(int seconds)
{
    if (m_pDemuxer && m_bLocalSource)
        m_pDemuxer->seek(seconds);
    // The remote mode sends its seek request here.
    {
        mavora::MutexLock guard(m_lock);
        ClearQueuesLocked();
        m_nSeenSerial = ++m_nSerial;
        m_bEndOfInput = false;
        m_bVideoDrained = false;
        m_bAudioDrained = false;
    }
    m_bAudioSentKnown = false;
    m_bVideoLate = false;
    m_bPaused = false;
    return 0;
}

void VideoPlayer::ReleaseQueues()
{
    mavora::MutexLock guard(m_lock);
    ClearQueuesLocked();
}

void VideoPlayer::ClearQueuesLocked()
{
    for (AVPacket* packet : m_audioPackets)
        FreePacket(packet);
    for (AVPacket* packet : m_videoPackets)
        FreePacket(packet);
    m_audioPackets.clear();
    m_videoPackets.clear();
    m_frames.clear();
}

int VideoPlayer::Close()
{
    m_bStop = true;
    m_strPath.clear();
    for (std::thread* thread : {&m_readThread, &m_renderThread, &m_videoThread, &m_audioThread}) {
        if (thread->joinable())
            thread->join();
    }
    m_bDescribed = false;
    // The remote mode tears its receiver down here.
    ReleaseQueues();
    // Local contexts are the demuxer's: closed here, freed by its close.
    if (m_bAudioOpen)
        avcodec_close(m_pAudioContext);
    if (m_bVideoOpen)
        avcodec_close(m_pVideoContext);
    m_bAudioOpen = false;
    m_bVideoOpen = false;
    m_pAudioContext = nullptr;
    m_pVideoContext = nullptr;
    m_nDuration = 0;
    return 0;
}

bool VideoPlayer::ReachedEnd()
{
    mavora::MutexLock guard(m_lock);
    return m_bEndOfInput && m_audioPackets.empty() && m_videoPackets.empty() && m_frames.empty()
        && m_bVideoDrained && m_bAudioDrained && m_bRenderIdle;
}

// ---------------------------------------------------------------- reading

void VideoPlayer::ReadThread()
{
    while (!m_bStop) {
        if (m_bEndOfInput || m_bPaused) {
            mavora::SleepMs(1);
            // The remote mode asks for the description here while it is missing.
            continue;
        }
        uint32_t serial;
        size_t queued;
        {
            mavora::MutexLock guard(m_lock);
            queued = m_audioPackets.size() + m_videoPackets.size();
            serial = m_nSerial;
        }
        if (queued >= kReadAheadPackets) {
            mavora::SleepMs(1);
            continue;
        }
        if (!m_bLocalSource || !m_pDemuxer) {
            ReadRemoteStep();
            continue;
        }
        uint8_t isVideo = 0;
        int codecId = 0;
        AVPacket* packet = m_pDemuxer->readPacket(isVideo, codecId);
        {
            mavora::MutexLock guard(m_lock);
            if (serial == m_nSerial) { // a seek since the read makes the packet stale
                if (!packet)
                    m_bEndOfInput = true;
                else if (isVideo == 1)
                    m_videoPackets.push_back(packet);
                else
                    m_audioPackets.push_back(packet);
                packet = nullptr;
            }
        }
        FreePacket(packet);
        mavora::SleepMs(1);
    }
}

void VideoPlayer::ReadRemoteStep()
{
    mavora::SleepMs(1);
}

// ---------------------------------------------------------------- video

bool VideoPlayer::UpdateFrameInterval()
{
    int queued;
    int64_t first = AV_NOPTS_VALUE;
    int64_t last = AV_NOPTS_VALUE;
    {
        mavora::MutexLock guard(m_lock);
        queued = static_cast<int>(m_videoPackets.size());
        if (queued > mavora::kEstimateMinPackets) {
            first = m_videoPackets.front()->pts;
            last = m_videoPackets.back()->pts;
        }
    }
    int interval = m_nFrameInterval;
    bool settled = m_bIntervalSettled;
    mavora::EstimateFrameInterval(queued, first, last, m_dVideoTimeBase, m_nFrameRate, interval, settled);
    m_nFrameInterval = interval;
    m_bIntervalSettled = settled;
    return settled;
}

void VideoPlayer::VideoDecodeThread()
{
    m_bIntervalSettled = false;
    // The interval of the previous media would pace this one until the
    // estimate settles: start from this media's own frame rate.
    m_nFrameInterval = 1000 / mavora::UsableFrameRate(m_nFrameRate);
    m_nNoPictureRun = 0;
    m_nTotalFram = 0;
    m_nTotalNoPicture = 0;
    uint32_t lastSerial = m_nSeenSerial;

    while (!m_bStop) {
        mavora::SleepMs(1);
        // Read before looking at the queue: once the input has ended, an
        // empty queue means every packet has been taken.
        bool ended = m_bEndOfInput;
        AVPacket* packet = nullptr;
        uint32_t serial;
        bool full;
        {
            mavora::MutexLock guard(m_lock);
            serial = m_nSerial;
            full = m_frames.size() >= kFrameQueueMax;
            if (!full && !m_videoPackets.empty()) {
                packet = m_videoPackets.front();
                m_videoPackets.pop_front();
                m_bVideoDrained = false;
            }
        }
        if (full) {
            mavora::SleepMs(1);
            continue;
        }
        if (!packet) {
            if (ended && !m_bVideoDrained)
                DrainVideoDecoder(serial);
            continue;
        }
        if (serial != lastSerial) {
            if (m_bVideoOpen)
                avcodec_flush_buffers(m_pVideoContext);
            m_nNoPictureRun = 0;
            lastSerial = serial;
        }
        if (m_bVideoOpen)
            DecodeOneVideoFram(packet, serial);
        int count = ++g_nPacketsSinceKey;
        if (packet->flags & AV_PKT_FLAG_KEY) {
            MAVORA_TRACE("DecodeOneVideoFram %d %d", packet->flags, count);
            g_nPacketsSinceKey = 0;
        }
        FreePacket(packet);
    }
}

int VideoPlayer::DecodeOneVideoFram(AVPacket* packet, uint32_t serial)
{
    if (!packet)
        return -1;
    UpdateFrameInterval();
    const bool late = m_bVideoLate;
    if (late) {
        mavora::MutexLock guard(m_lock);
        m_nDropped += mavora::DropShortRuns(m_videoPackets);
    }
    mavora::DumpVideoPacket(packet->data, packet->size);

    // Fast mode only while the picture trails the sound and the previous
    // packet gave a picture; full decoding otherwise.
    const bool fast = late && m_nNoPictureRun == 0;
    m_pVideoContext->skip_loop_filter = fast ? AVDISCARD_ALL : AVDISCARD_DEFAULT;
    m_pVideoContext->skip_idct = fast ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
    m_pVideoContext->skip_frame = fast ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;

    const int repeat = std::min(m_nNoPictureRun, kMaxRepeat);
    int pictures = 0;
    int result = avcodec_send_packet(m_pVideoContext, packet);
    if (result == AVERROR(EAGAIN)) { // output still waiting: take it, then feed again
        pictures += ReceivePictures(packet, serial, repeat);
        result = avcodec_send_packet(m_pVideoContext, packet);
    }
    if (result < 0) {
        MAVORA_TRACE("avcodec_decode_video2 fail: %d\n", result);
        return -1;
    }
    ++m_nTotalFram;
    pictures += ReceivePictures(packet, serial, pictures > 0 ? 0 : repeat);
    if (pictures > 0) {
        m_nNoPictureRun = 0;
    } else {
        ++m_nNoPictureRun;
        ++m_nTotalNoPicture;
        MAVORA_TRACE("Skip %d  m_nTotalFram:%5d %5d\r\n", m_nNoPictureRun, m_nTotalFram, m_nTotalNoPicture);
    }
    return 0;
}

int VideoPlayer::ReceivePictures(const AVPacket* packet, uint32_t serial, int repeat)
{
    int pictures = 0;
    while (avcodec_receive_frame(m_pVideoContext, m_pPicture) == 0) {
        // The picture's own timestamp (presentation order), else the packet's.
        int64_t best = m_pPicture->best_effort_timestamp;
        int64_t stamp = best != AV_NOPTS_VALUE
            ? mavora::StreamTimestamp(best, AV_NOPTS_VALUE, !m_bLocalSource)
            : packet ? mavora::StreamTimestamp(packet->pts, packet->dts, !m_bLocalSource) : 0;
        std::unique_ptr<VideoFrame> frame =
            VideoFrame::CopyOf(*m_pPicture, static_cast<double>(stamp), pictures == 0 ? repeat : 0);
        av_frame_unref(m_pPicture);
        ++pictures;
        if (frame) {
            mavora::MutexLock guard(m_lock);
            if (serial == m_nSerial)
                m_frames.push_back(std::move(frame));
        }
    }
    return pictures;
}

void VideoPlayer::DrainVideoDecoder(uint32_t serial)
{
    if (m_bVideoOpen && avcodec_send_packet(m_pVideoContext, nullptr) == 0) {
        if (ReceivePictures(nullptr, serial, 0) > 0)
            m_nNoPictureRun = 0;
        avcodec_flush_buffers(m_pVideoContext); // ready for packets after a seek
    }
    m_bVideoDrained = true;
}

// ---------------------------------------------------------------- audio

void VideoPlayer::AudioDecodeThread()
{
    bool starved = false;
    uint32_t lastSerial = m_nSeenSerial;
    while (!m_bStop) {
        mavora::SleepMs(1);
        bool ended = m_bEndOfInput;
        AVPacket* packet = nullptr;
        uint32_t serial;
        bool waiting;
        {
            mavora::MutexLock guard(m_lock);
            serial = m_nSerial;
            waiting = m_audioPackets.size() < kAudioRestartPackets && starved && !ended;
            if (!waiting && !m_audioPackets.empty()) {
                packet = m_audioPackets.front();
                m_audioPackets.pop_front();
                m_bAudioDrained = false;
            }
        }
        if (waiting) {
            mavora::SleepMs(10);
            continue;
        }
        if (!packet) {
            if (ended && !m_bAudioDrained) {
                if (m_bAudioOpen && avcodec_send_packet(m_pAudioContext, nullptr) == 0) {
                    ReceiveSound(nullptr, serial);
                    avcodec_flush_buffers(m_pAudioContext);
                }
                m_bAudioDrained = true;
            }
            mavora::SleepMs(10);
            starved = true;
            continue;
        }
        starved = false;
        if (serial != lastSerial) {
            if (m_bAudioOpen)
                avcodec_flush_buffers(m_pAudioContext);
            lastSerial = serial;
        }
        if (m_bAudioOpen)
            DecodeAudioPacket(packet, serial);
        FreePacket(packet);
    }
}

int VideoPlayer::DecodeAudioPacket(AVPacket* packet, uint32_t serial)
{
    if (!packet)
        return -1;
    int result = avcodec_send_packet(m_pAudioContext, packet);
    if (result == AVERROR(EAGAIN)) {
        ReceiveSound(packet, serial);
        result = avcodec_send_packet(m_pAudioContext, packet);
    }
    if (result < 0)
        return 0; // a packet the decoder refuses is dropped silently
    ReceiveSound(packet, serial);
    return 0;
}

void VideoPlayer::ReceiveSound(const AVPacket* packet, uint32_t serial)
{
    const bool low32 = !m_bLocalSource;
    while (avcodec_receive_frame(m_pAudioContext, m_pSound) == 0) {
        int64_t start = mavora::GetMonotonicMicros();
        int64_t best = m_pSound->best_effort_timestamp;
        int64_t stamp = packet ? mavora::StreamTimestamp(packet->pts, packet->dts, low32)
                               : mavora::StreamTimestamp(best, AV_NOPTS_VALUE, low32);
        // The play time follows the packet being decoded.
        m_dAudioClock = static_cast<double>(stamp) * m_dAudioTimeBase;
        int channels = m_pSound->ch_layout.nb_channels;
        int format = m_pSound->format;
        int bytes = AudioConverter::BytesPerSample(format);
        int size = bytes > 0 ? m_pSound->nb_samples * bytes * channels : 0;
        if (size > 0 && serial == m_nSeenSerial) {
            // The heard clock starts from the sound's own timestamp.
            int64_t own = best != AV_NOPTS_VALUE ? mavora::StreamTimestamp(best, AV_NOPTS_VALUE, low32) : stamp;
            m_dAudioSentEnd = static_cast<double>(own) * m_dAudioTimeBase;
            m_converter.Write(channels, format, m_pSound->sample_rate, m_pSound->extended_data, size,
                &m_pSound->ch_layout);
        }
        if (mavora::TraceEnabled()) {
            size_t videoQueued;
            size_t audioQueued;
            {
                mavora::MutexLock guard(m_lock);
                videoQueued = m_videoPackets.size();
                audioQueued = m_audioPackets.size();
            }
            int64_t spent = mavora::GetMonotonicMicros() - start;
            int packetSize = packet ? packet->size : 0;
            MAVORA_TRACE("debug avcodec_decode_audio3 time1:%8d time:%8d got:%6d size:%4d pksize:%4d VPkgSize:%3d  "
                         "nAudioPkgSize:%3d pkg->size:%d duration:%f id%d name:%s\r\n",
                0, static_cast<int>(spent), size, packetSize, packetSize, static_cast<int>(videoQueued),
                static_cast<int>(audioQueued), packetSize,
                packet ? static_cast<double>(packet->duration) * m_dAudioTimeBase : 0.0,
                static_cast<int>(m_pAudioContext->codec_id),
                m_pAudioContext->codec ? m_pAudioContext->codec->name : "");
        }
        av_frame_unref(m_pSound);
    }
}

// ---------------------------------------------------------------- presentation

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

void VideoPlayer::RenderThread()
{
    mavora::WallClockPacer pacer;
    SwsContext* scaler = nullptr;
    std::vector<uint8_t> picture;
    uint32_t lastSerial = m_nSeenSerial;
    bool wasBehind = false;

    // Waits up to `us`, in slices, ending early on stop, pause or seek.
    auto wait = [this](int64_t us, uint32_t serial) {
        int64_t until = mavora::GetMonotonicMicros() + us;
        do {
            int64_t left = until - mavora::GetMonotonicMicros();
            mavora::SleepMs(std::max<int64_t>(1, std::min(left, kWaitSliceUs) / 1000));
        } while (!m_bStop && !m_bPaused && m_nSeenSerial == serial && mavora::GetMonotonicMicros() < until);
    };

    while (!m_bStop) {
        if (m_bPaused) {
            mavora::SleepMs(10);
            pacer.Reset();
            continue;
        }
        std::unique_ptr<VideoFrame> frame;
        uint32_t serial;
        bool decoderAhead = false; // more pictures wait behind this one
        {
            mavora::MutexLock guard(m_lock);
            serial = m_nSerial;
            if (!m_frames.empty()) {
                frame = std::move(m_frames.front());
                m_frames.pop_front();
                decoderAhead = !m_frames.empty();
                m_bRenderIdle = false;
            } else {
                m_bRenderIdle = true;
            }
        }
        if (!frame) {
            mavora::SleepMs(1);
            continue;
        }
        if (serial != lastSerial) {
            pacer.Reset();
            lastSerial = serial;
        }
        const double clock = frame->m_dTimestamp * m_dVideoTimeBase;
        const int width = frame->m_nWidth;
        const int height = frame->m_nHeight;
        scaler = sws_getCachedContext(scaler, width, height, static_cast<AVPixelFormat>(frame->m_nPixFmt), width,
            height, AV_PIX_FMT_BGR24, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
        if (!scaler)
            continue; // a format or size that cannot be converted: the frame is dropped
        picture.resize(static_cast<size_t>(width) * height * 3);
        uint8_t* planes[4] = {picture.data(), nullptr, nullptr, nullptr};
        int strides[4] = {width * 3, 0, 0, 0};
        sws_scale(scaler, frame->m_pData, frame->m_nLinesize, 0, height, planes, strides);

        const double period = mavora::FramePeriodMs(m_nFrameInterval, m_nFrameRate, frame->m_nRepeat);
        frame.reset();

        double heard = 0;
        const bool follow = HeardAudioClock(heard)
            && std::fabs(std::trunc(heard - clock)) < mavora::kLadderMaxDistanceSec;
        if (follow)
            pacer.Reset();
        else
            wait(pacer.WaitBefore(mavora::GetMonotonicMicros(), clock, period), serial);

        DisplayFrame(picture.data(), width, height);
        m_dVideoClock = clock;
        ++m_nPresented;

        if (follow) {
            if (!HeardAudioClock(heard))
                heard = clock;
            int sleep = mavora::LadderSleepMs(static_cast<int>(period), clock, heard);
            // Behind the sound with nothing decoded ahead, twice in a row:
            // decoding cannot keep up, so the decoder may cut and hurry. A
            // picture that is merely behind (start, after a pause) catches
            // up through the ladder.
            bool behind = mavora::VideoIsLate(clock, heard, period) && !decoderAhead;
            m_bVideoLate = behind && wasBehind;
            wasBehind = behind;
            wait((sleep > 0 ? sleep : static_cast<int64_t>(period)) * 1000, serial);
        } else {
            m_bVideoLate = false;
            wasBehind = false;
        }
    }
    sws_freeContext(scaler);
}
