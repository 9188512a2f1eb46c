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
#include <utility>
#include <vector>
#include <pthread.h>

namespace {

// Packets read ahead in both queues together.
constexpr size_t kReadAheadPackets = 100;
// Decoded pictures waiting for presentation before video decoding pauses.
constexpr size_t kFrameQueueMax = 30;
// A seek reads at most this many packets looking for its key frame.
constexpr int kSeekScanPackets = 1500;
// A key frame this little after the target still counts as at the target
// (timestamps rounded by the container).
constexpr double kSeekSlackSec = 0.001;
// How far back (seconds, doubling) a seek looks for a key frame before the target.
constexpr int kSeekMaxBackSec = 16;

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
    HoldAudioOutput(false);
    WakeAll();
}

void VideoPlayer::Pause()
{
    m_bPaused = true;
    ++m_nPauses;
    HoldAudioOutput(true);
    WakeAll();
}

int VideoPlayer::OpenLocal(const char* path)
{
    Play();
    m_dVideoClock = 0;
    m_dAudioClock = 0;
    m_bDescribed = false;
    // A path equal to the stored one gives -1. The stored path of a remote
    // file names a file of another machine: the same name here is another
    // file, and opens.
    if (!path || (m_bLocalSource && m_strPath == path))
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
        if (!m_bLocalSource)
            SendSeekRequest(seconds);
        uint32_t serial;
        {
            mavora::MutexLock remote(m_remoteLock);
            ForgetFetchesLocked();
            serial = m_nSerial + 1;
            m_nSerial = serial;
            m_bAudioSentKnown = false;
            m_frames.Flush(serial);
            m_packets.Flush(serial);
        }
        // What the output still holds would play the old position.
        if (m_bAudioOpen)
            FlushAudioOutput();
        if (m_bLocalSource && m_pDemuxer)
            SeekLocalToKeyFrame(seconds, serial);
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
    // What the output still holds of this media is not played after it.
    if (m_bAudioOpen)
        FlushAudioOutput();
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

void VideoPlayer::NameThread(const char* name)
{
    pthread_setname_np(pthread_self(), name);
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
        if (until == kForever) {
            m_wakeCond.wait(guard);
            continue;
        }
        const int64_t left = until - mavora::GetMonotonicMicros();
        if (left <= 0)
            break;
        m_wakeCond.wait_for(guard, std::chrono::microseconds(left));
    }
}

// ---------------------------------------------------------------- reading

void VideoPlayer::ReadThread()
{
    NameThread("mv-read");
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

void VideoPlayer::SeekLocalToKeyFrame(int seconds, uint32_t serial)
{
    VideoDemuxer& demuxer = *m_pDemuxer;
    demuxer.seek(seconds);
    const double timeBase = demuxer.m_dVideoTimeBase;
    if (!demuxer.videoStream() || !(timeBase > 0))
        return; // sound only: any packet is a place to start
    // A container without an index (a program stream) lands near the target
    // and its first key frame may lie after it. The packets are read from
    // the last key frame at or before the target (searching further back
    // while the first key frame found lies after it) until the key frame
    // after the target, and queued for the new position from that key frame
    // on; the read thread goes on from there.
    const double limit = seconds + kSeekSlackSec;
    std::vector<std::pair<AVPacket*, bool>> kept; // from the chosen key frame on, with is-video
    auto release = [&kept] {
        for (auto& [packet, isVideo] : kept)
            FreePacket(packet);
        kept.clear();
    };
    int back = 1;
    bool haveKey = false;
    bool ended = false;
    for (int read = 0; read < kSeekScanPackets; ++read) {
        uint8_t isVideo = 0;
        int codecId = 0;
        AVPacket* packet = demuxer.readPacket(isVideo, codecId);
        if (!packet) {
            ended = true;
            break;
        }
        const bool video = isVideo == 1;
        if (video && (packet->flags & AV_PKT_FLAG_KEY)) {
            const double at = mavora::StreamTimestamp(packet->pts, packet->dts, false) * timeBase;
            if (at <= limit) {
                release(); // a later key frame still at or before the target
                haveKey = true;
            } else if (!haveKey && seconds - back >= 0 && back <= kSeekMaxBackSec) {
                // The first key frame lies after the target: start earlier.
                FreePacket(packet);
                release();
                demuxer.seek(seconds - back);
                back *= 2;
                continue;
            } else {
                kept.emplace_back(packet, video);
                break; // the key frame after the target: enough
            }
        }
        if (haveKey)
            kept.emplace_back(packet, video);
        else
            FreePacket(packet); // before any usable key frame
    }
    if (!haveKey && !ended) {
        // No key frame to start from within reach: the plain position.
        release();
        demuxer.seek(seconds);
        return;
    }
    for (auto& [packet, isVideo] : kept)
        m_packets.Put(isVideo ? mavora::PacketQueue::kVideo : mavora::PacketQueue::kAudio, packet, serial);
    kept.clear();
    if (ended)
        m_packets.PutEnd(serial);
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
