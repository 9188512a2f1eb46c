#include "engine/VideoPlayer.h"

#include "engine/EngineOutputs.h"
#include "engine/FrameRate.h"
#include "engine/PacketDump.h"
#include "net/DescribeRsp.h"
#include "net/Package.h"
#include "net/PkgStream.h"
#include "net/VideoRecver.h"
#include "platform/Clock.h"
#include "platform/Trace.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <climits>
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
// Timestamps count in full, remote ones too: the receiver has already rebuilt
// the wire's low 32 bits into 64-bit values, and cutting them again would
// jump the clocks where a file passes 2^31 ticks.
constexpr bool kLow32 = false;
// Remote: a missing description is asked for once a second.
constexpr int kDescribeRetryMs = 1000;
// Remote: one packet is asked for per this many ms while the queues are short.
constexpr int kFetchIntervalMs = 5;
// FFmpeg's "guess motion vectors" and "deblock" error concealment together.
constexpr int kRemoteErrorConcealment = 3;
// Longest wait of a picture for its sound to reach an output that is opening
// its device (the output pauses before it opens); beyond it the picture plays
// on its own clock rather than stall.
constexpr int64_t kSoundStartWaitUs = 1000000;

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

    m_bStop = false;
    m_bEndOfInput = false;
    m_bLocalSource = true;
    m_bDescribed = false;
    ResetPlaybackState();
    MAVORA_TRACE("local open OK!\r\n");
    StartThreads();
    return 0;
}

void VideoPlayer::ResetPlaybackState()
{
    m_bVideoDrained = false;
    m_bAudioDrained = false;
    m_bRenderIdle = true;
    m_bVideoLate = false;
    m_bAudioSentKnown = false;
    m_dAudioSentEnd = 0;
    m_nPresented = 0;
    m_nDropped = 0;
    m_nUnderruns = 0;
}

int VideoPlayer::OpenRemote(const char* host, int port, const char* path)
{
    m_bPaused = true;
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

    m_pRecver = std::make_unique<VideoRecver>();
    m_pCurrentRecver = m_pRecver.get();
    m_pRecver->Connect(host, port); // a failure shows as a refused describe request
    m_pRecver->SetListener(this);
    m_pRecver->SetFilePath(path);

    m_nDuration = 0;
    m_dVideoTimeBase = 0.001;
    m_dAudioTimeBase = 0.001;
    m_nFrameRate = mavora::kDefaultFrameRate;
    {
        mavora::MutexLock guard(m_lock);
        m_nFetchesPending = 0;
        m_nStaleAnswers = 0;
    }
    m_bStop = false;
    m_bEndOfInput = false;
    m_bLocalSource = false;
    ResetPlaybackState();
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
    mavora::MutexLock requests(m_requestLock);
    if (m_pRecver && !m_bLocalSource)
        m_pRecver->SendSeekRsq(seconds);
    {
        mavora::MutexLock guard(m_lock);
        // The peer answers the fetches sent before the seek request first:
        // those answers are dropped when they arrive.
        m_nStaleAnswers += m_nFetchesPending;
        m_nFetchesPending = 0;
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
    // The receiver goes before the described flag, so that a description
    // still arriving is not processed again.
    TearDownRecver();
    m_bDescribed = false;
    ReleaseQueues();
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

void VideoPlayer::TearDownRecver()
{
    if (!m_pRecver)
        return;
    m_pRecver->Close();
    m_pRecver->Join();
    m_pRecver->Release();
    m_pCurrentRecver = nullptr;
    m_pRecver.reset();
}

void VideoPlayer::FreeRemoteContexts()
{
    // avcodec_free_context closes an opened decoder and frees its extradata.
    avcodec_free_context(&m_pAudioContext);
    avcodec_free_context(&m_pVideoContext);
    m_bRemoteContexts = false;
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
    m_bReadRunning = true;
    while (!m_bStop) {
        if (m_bEndOfInput || m_bPaused) {
            mavora::SleepMs(1);
            // A remote player asks for the description even while paused.
            if (m_pRecver && !m_bLocalSource && !m_bDescribed) {
                SendDescribe();
                WaitUnlessStopped(kDescribeRetryMs);
            }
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
            if (!ReadRemoteStep())
                break;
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
    m_bReadRunning = false;
}

bool VideoPlayer::ReadRemoteStep()
{
    if (!m_pRecver) {
        mavora::SleepMs(1);
        return true;
    }
    if (!m_bDescribed) {
        // No connection (never made, or gone): nothing can ever arrive.
        if (SendDescribe() < 0)
            return false;
        WaitUnlessStopped(kDescribeRetryMs);
        return true;
    }
    {
        mavora::MutexLock requests(m_requestLock);
        {
            // Counted before it is sent: the answer may come back at once.
            mavora::MutexLock guard(m_lock);
            ++m_nFetchesPending;
        }
        m_pRecver->SendFetchMediaPkgRsq();
    }
    mavora::SleepMs(kFetchIntervalMs);
    return true;
}

int VideoPlayer::SendDescribe()
{
    return m_pRecver->SendDescribe();
}

void VideoPlayer::WaitUnlessStopped(int ms)
{
    int64_t until = mavora::GetMonotonicMicros() + int64_t(ms) * 1000;
    while (!m_bStop) {
        int64_t left = until - mavora::GetMonotonicMicros();
        if (left <= 0)
            break;
        mavora::SleepMs(std::max<int64_t>(1, std::min(left, kWaitSliceUs) / 1000));
    }
}

// ---------------------------------------------------------------- remote source

bool VideoPlayer::IsCurrentRecver(VideoRecver* recver)
{
    if (recver && recver == m_pCurrentRecver.load())
        return true;
    if (recver)
        recver->Close();
    return false;
}

bool VideoPlayer::CountAnswerLocked()
{
    if (m_nStaleAnswers > 0) {
        --m_nStaleAnswers;
        return false;
    }
    if (m_nFetchesPending > 0)
        --m_nFetchesPending;
    return true;
}

int VideoPlayer::OnMediaPkg(AVPacket* packet, int, int isVideo, VideoRecver* recver)
{
    if (!IsCurrentRecver(recver)) {
        FreePacket(packet);
        return -1;
    }
    if (!packet)
        return 0;
    {
        mavora::MutexLock guard(m_lock);
        if (CountAnswerLocked()) {
            if (isVideo == 1)
                m_videoPackets.push_back(packet);
            else
                m_audioPackets.push_back(packet);
            packet = nullptr;
        }
    }
    FreePacket(packet); // an answer to a fetch from before the last seek
    return 0;
}

int VideoPlayer::OnMediaEnd(PkgStream*, VideoRecver* recver)
{
    if (!IsCurrentRecver(recver))
        return -1;
    mavora::MutexLock guard(m_lock);
    // An end that answers a fetch from before the last seek says nothing
    // about the new position.
    if (CountAnswerLocked())
        m_bEndOfInput = true;
    return 0;
}

namespace {

// Seconds per tick, or 0 when the fraction is not a usable time base.
double TimeBase(uint32_t num, uint32_t den)
{
    if (den == 0)
        return 0;
    double value = static_cast<double>(num) / den;
    return std::isfinite(value) && value > 0 ? value : 0;
}

AVRational Rational(uint32_t num, uint32_t den)
{
    if (num > INT_MAX || den > INT_MAX)
        return AVRational{0, 1};
    return AVRational{static_cast<int>(num), static_cast<int>(den)};
}

int ClampToInt(uint32_t value)
{
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

// Seconds per tick of a stream's timestamps: the stream's time base when it
// is usable, else the decoder context's, else a millisecond.
double StreamUnit(uint32_t num, uint32_t den, uint32_t streamNum, uint32_t streamDen)
{
    if (double tb = TimeBase(streamNum, streamDen); tb > 0)
        return tb;
    if (double tb = TimeBase(num, den); tb > 0)
        return tb;
    return 0.001;
}

// The fields both described contexts take alike. Only a sample format this
// library knows goes into the context.
void DescribeContext(AVCodecContext* c, AVMediaType type, int codecId, uint32_t sampleFormat, uint32_t num,
    uint32_t den, uint32_t streamNum, uint32_t streamDen)
{
    c->codec_type = type;
    c->codec_id = static_cast<AVCodecID>(codecId);
    c->sample_fmt = sampleFormat < AV_SAMPLE_FMT_NB ? static_cast<AVSampleFormat>(sampleFormat) : AV_SAMPLE_FMT_NONE;
    c->time_base = Rational(num, den);
    c->pkt_timebase = Rational(streamNum, streamDen);
}

// A copy of the block's extradata in FFmpeg's allocator, followed by the
// zeroed padding its decoders read past the end.
bool SetExtradata(AVCodecContext* context, const std::vector<uint8_t>& bytes)
{
    if (bytes.empty())
        return true;
    if (bytes.size() > static_cast<size_t>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
        return false;
    auto* data = static_cast<uint8_t*>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!data)
        return false;
    std::copy(bytes.begin(), bytes.end(), data);
    context->extradata = data;
    context->extradata_size = static_cast<int>(bytes.size());
    return true;
}

// True when the audio block's extradata length fits in the package, so the
// audio block was received whole (then only the video block can be short).
bool AudioBlockWhole(const PkgStream& stream)
{
    PkgStream reader;
    reader.Attach(stream.Data(), stream.Size());
    uint32_t length = 0;
    reader.SetPos(mavora::kPackageBodyOffset + mavora::kAudioBlockFixedBytes - 4);
    reader.ReadU32(length);
    return length <= reader.Remaining();
}

} // namespace

int VideoPlayer::OnDescribe(PkgStream* stream, VideoRecver* recver)
{
    if (!IsCurrentRecver(recver))
        return -1;
    // Several describe requests may be under way; the decoders are set up
    // once, from the first answer, while the decode threads wait for packets.
    if (!stream || m_bDescribed || m_bRemoteContexts)
        return 0;

    PkgStream reader;
    reader.Attach(stream->Data(), stream->Size());
    mavora::MediaDescription d;
    if (!mavora::ReadDescribeRsp(reader, d)) {
        // An extradata length beyond the package: that block is taken as
        // absent (after a short audio block there is no video block at all).
        if (AudioBlockWhole(*stream)) {
            d.video.present = false;
            d.video.extradata.clear();
        } else {
            d = mavora::MediaDescription{};
        }
        MAVORA_TRACE("describe: extradata longer than the package, block dropped\r\n");
    }
    m_bRemoteContexts = true;

    const mavora::AudioDescription& a = d.audio;
    m_dAudioTimeBase = StreamUnit(a.timeBaseNum, a.timeBaseDen, a.streamTimeBaseNum, a.streamTimeBaseDen);
    m_pAudioContext = avcodec_alloc_context3(nullptr);
    if (a.present && m_pAudioContext) {
        AVCodecContext* c = m_pAudioContext;
        m_nAudioCodecId = a.codecId;
        DescribeContext(c, AVMEDIA_TYPE_AUDIO, a.codecId, a.sampleFormat, a.timeBaseNum, a.timeBaseDen,
            a.streamTimeBaseNum, a.streamTimeBaseDen);
        c->sample_rate = ClampToInt(a.sampleRate);
        av_channel_layout_default(&c->ch_layout, a.channels);
        c->block_align = ClampToInt(a.blockAlign);
        // Unsigned 8-bit stays 1 byte; every other format becomes 2.
        int bytes = a.sampleFormat == AV_SAMPLE_FMT_U8 ? 1 : 2;
        if (a.channels > 0 && a.sampleRate > 0)
            SetAudioFormat(std::min<int>(a.channels, 2), c->sample_rate, bytes);
        else
            MAVORA_TRACE("remote open: no audio format (channels %d rate %u)\r\n", a.channels, a.sampleRate);
        const AVCodec* codec = avcodec_find_decoder(c->codec_id);
        if (codec && SetExtradata(c, a.extradata) && avcodec_open2(c, codec, nullptr) == 0)
            m_bAudioOpen = true;
    }

    const mavora::VideoDescription& v = d.video;
    // Frame rate and duration count whatever the block says; a rate of 0 is
    // kept and read as 24 wherever it is divided by.
    m_nFrameRate = v.frameRate;
    m_nDuration = ClampToInt(v.durationSeconds);
    m_dVideoTimeBase = StreamUnit(v.timeBaseNum, v.timeBaseDen, v.streamTimeBaseNum, v.streamTimeBaseDen);
    m_pVideoContext = avcodec_alloc_context3(nullptr);
    if (v.present && m_pVideoContext) {
        AVCodecContext* c = m_pVideoContext;
        m_nVideoCodecId = v.codecId;
        DescribeContext(c, AVMEDIA_TYPE_VIDEO, v.codecId, v.sampleFormat, v.timeBaseNum, v.timeBaseDen,
            v.streamTimeBaseNum, v.streamTimeBaseDen);
        c->coded_width = ClampToInt(v.codedWidth);
        c->coded_height = ClampToInt(v.codedHeight);
        c->workaround_bugs = FF_BUG_AUTODETECT;
        c->err_recognition = AV_EF_CAREFUL;
        c->error_concealment = kRemoteErrorConcealment;
        c->debug = 0;
        c->flags2 |= AV_CODEC_FLAG2_FAST;
        c->thread_count = 1;
        c->skip_idct = AVDISCARD_DEFAULT;
        c->skip_frame = AVDISCARD_DEFAULT;
        const AVCodec* codec = avcodec_find_decoder(c->codec_id);
        if (codec && SetExtradata(c, v.extradata) && avcodec_open2(c, codec, nullptr) == 0)
            m_bVideoOpen = true;
        else
            MAVORA_TRACE("Open Video Error!\r\n");
    }
    m_bDescribed = true;
    return 0;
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
        int64_t stamp = best != AV_NOPTS_VALUE ? mavora::StreamTimestamp(best, AV_NOPTS_VALUE, kLow32)
            : packet ? mavora::StreamTimestamp(packet->pts, packet->dts, kLow32) : 0;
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
    const bool low32 = kLow32;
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
    bool dry = false; // within a spell without a ready picture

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
            if (!dry && m_nPresented > 0 && !m_bEndOfInput && !m_bPaused && serial == lastSerial)
                ++m_nUnderruns;
            dry = true;
            mavora::SleepMs(1);
            continue;
        }
        dry = false;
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
        // The sound is on its way to a device that is still opening: hold the
        // picture until it is heard, so that picture and sound start together
        // instead of the picture running ahead by the output's start-up.
        if (m_bAudioOpen && IsAudioOutputStarting() && !HeardAudioClock(heard)) {
            const int64_t until = mavora::GetMonotonicMicros() + kSoundStartWaitUs;
            while (!m_bStop && !m_bPaused && m_nSeenSerial == serial && IsAudioOutputStarting() &&
                   !HeardAudioClock(heard) && mavora::GetMonotonicMicros() < until)
                mavora::SleepMs(1);
        }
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

// The default for programs whose audio output has no opening phase to wait
// for (tests, benchmarks); the player's output defines its own.
__attribute__((weak)) bool IsAudioOutputStarting()
{
    return false;
}
