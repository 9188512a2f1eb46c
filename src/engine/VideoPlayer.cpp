// VideoPlayer: open, close, seek, the threads' start and the read thread's
// local steps. Decoding is in PlayerDecode.cpp, presentation and pacing in
// PlayerRender.cpp, the remote source in PlayerRemote.cpp.
#include "engine/VideoPlayer.h"

#include "demux/FrameRate.h"
#include "engine/EngineOutputs.h"
#include "platform/Clock.h"
#include "platform/Trace.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <chrono>

namespace {

// Packets read ahead in both queues together.
constexpr size_t kReadAheadPackets = 100;
// Decoded pictures waiting for presentation before video decoding pauses.
constexpr size_t kFrameQueueMax = 30;

} // namespace

VideoPlayer::VideoPlayer()
    : m_packets(kReadAheadPackets)
    , m_frames(kFrameQueueMax)
    , m_pPicture(av_frame_alloc())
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

void VideoPlayer::Play()
{
    m_bPaused = false;
    WakeAll();
}

void VideoPlayer::Pause()
{
    m_bPaused = true;
    ++m_nPauses;
    WakeAll();
}

int VideoPlayer::OpenLocal(const char* path)
{
    Play();
    m_dVideoClock = 0;
    m_dAudioClock = 0;
    m_bDescribed = false;
    if (!path || m_strPath == path)
        return -1;
    m_strPath = path;
    Close();
    // The threads of what played may have moved the clocks until Close
    // joined them: a file without sound would show their play time.
    m_dVideoClock = 0;
    m_dAudioClock = 0;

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

    m_bLocalSource = true;
    m_bDescribed = false;
    ResetPlaybackState();
    MAVORA_TRACE("local open OK!\r\n");
    StartThreads();
    return 0;
}

void VideoPlayer::ResetPlaybackState()
{
    m_bStop = false;
    m_packets.Restart(m_nSerial);
    m_frames.Restart(m_nSerial);
    {
        mavora::MutexLock remote(m_remoteLock);
        m_nFetchesPending = 0;
        m_nStaleAnswers = 0;
    }
    m_nVideoDrained = 0;
    m_nAudioDrained = 0;
    m_bVideoLate = false;
    m_bAudioSentKnown = false;
    m_dAudioSentEnd = 0;
    m_nPresented = 0;
    m_nDropped = 0;
    m_nUnderruns = 0;
}

int VideoPlayer::OpenRemote(const char* host, int port, const char* path)
{
    Pause();
    m_dVideoClock = 0;
    m_dAudioClock = 0;
    m_bDescribed = false;
    if (!host || !path)
        return -1;
    // What plays is stopped first: its threads would otherwise go on using
    // the receiver (and the decoders) that this open replaces.
    Close();
    m_bPaused = true;
    m_dVideoClock = 0; // the joined threads may have moved them
    m_dAudioClock = 0;
    m_strPath = path;
    m_strHost = host;
    m_nPort = port;

    m_nDuration = 0;
    m_dVideoTimeBase = 0.001;
    m_dAudioTimeBase = 0.001;
    m_nFrameRate = mavora::kDefaultFrameRate;
    m_bLocalSource = false;
    ResetPlaybackState();
    ConnectRecver(host, port, path);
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
    {
        // Reposition, new serial and flush in one step for the read side:
        // a packet read before it is flushed, one read after it carries the
        // new serial.
        mavora::MutexLock source(m_sourceLock);
        if (m_bLocalSource) {
            if (m_pDemuxer)
                m_pDemuxer->seek(seconds);
        } else {
            SendSeekRequest(seconds);
        }
        mavora::MutexLock remote(m_remoteLock);
        ForgetFetchesLocked();
        const uint32_t serial = m_nSerial + 1;
        m_nSerial = serial;
        m_bAudioSentKnown = false;
        m_frames.Flush(serial);
        m_packets.Flush(serial);
    }
    m_bVideoLate = false;
    Play();
    return 0;
}

int VideoPlayer::Close()
{
    m_bStop = true;
    m_strPath.clear();
    m_packets.Abort();
    m_frames.Abort();
    WakeAll();
    for (std::thread* thread : {&m_readThread, &m_renderThread, &m_videoThread, &m_audioThread}) {
        if (thread->joinable())
            thread->join();
    }
    // The receiver goes before the described flag, so that a description
    // still arriving is not processed again.
    TearDownRecver();
    m_bDescribed = false;
    m_packets.Flush(m_nSerial);
    m_frames.Flush(m_nSerial);
    m_nAudioCodecId = 0;
    m_nVideoCodecId = 0;
    if (m_bRemoteContexts) {
        FreeRemoteContexts();
    } else {
        // Local contexts are the demuxer's: closed here, freed by its close.
        if (m_bAudioOpen)
            avcodec_close(m_pAudioContext);
        if (m_bVideoOpen)
            avcodec_close(m_pVideoContext);
    }
    m_bAudioOpen = false;
    m_bVideoOpen = false;
    m_pAudioContext = nullptr;
    m_pVideoContext = nullptr;
    m_nDuration = 0;
    return 0;
}

bool VideoPlayer::ReachedEnd()
{
    const uint64_t drained = uint64_t(m_packets.Serial()) + 1;
    return m_packets.Ended() && m_packets.Total() == 0 && m_nVideoDrained == drained && m_nAudioDrained == drained
        && m_frames.Idle();
}

void VideoPlayer::WakeAll()
{
    {
        std::lock_guard<std::mutex> guard(m_wakeLock);
    }
    m_wakeCond.notify_all();
    m_packets.Wake();
    m_frames.Wake();
}

void VideoPlayer::WaitUntil(int64_t until, const std::function<bool()>& done)
{
    std::unique_lock<std::mutex> guard(m_wakeLock);
    while (!m_bStop && !(done && done())) {
        const int64_t left = until - mavora::GetMonotonicMicros();
        if (left <= 0)
            break;
        m_wakeCond.wait_for(guard, std::chrono::microseconds(left));
    }
}

// ---------------------------------------------------------------- reading

void VideoPlayer::ReadThread()
{
    m_bReadRunning = true;
    while (!m_bStop) {
        if (!m_bLocalSource) {
            if (!ReadRemoteStep())
                break;
            continue;
        }
        // Paused, full or at the end: the thread sleeps until that changes.
        if (!m_packets.WaitForRoom([this] { return m_bPaused.load(); }))
            break;
        ReadLocalStep();
        mavora::SleepMs(1);
    }
    m_bReadRunning = false;
}

void VideoPlayer::ReadLocalStep()
{
    mavora::MutexLock source(m_sourceLock);
    const uint32_t serial = m_nSerial;
    uint8_t isVideo = 0;
    int codecId = 0;
    AVPacket* packet = m_pDemuxer ? m_pDemuxer->readPacket(isVideo, codecId) : nullptr;
    if (!packet)
        m_packets.PutEnd(serial);
    else
        m_packets.Put(isVideo == 1 ? mavora::PacketQueue::kVideo : mavora::PacketQueue::kAudio, packet, serial);
}
