// VideoPlayer: the remote source. The receiver (VideoRecver) and its
// requests, the read thread's remote steps (describe until described, then
// fetch one packet at a time), the receiver's callbacks that feed the packet
// queue, and the set-up of the decoders from the description. The only part
// of the engine that talks to the streaming protocol.
#include "engine/VideoPlayer.h"

#include "engine/EngineOutputs.h"
#include "net/DescribeRsp.h"
#include "net/Package.h"
#include "net/PkgStream.h"
#include "net/VideoRecver.h"
#include "platform/Clock.h"
#include "platform/Trace.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

using mavora::PacketQueue;

namespace {

// A missing description is asked for once a second.
constexpr int kDescribeRetryMs = 1000;
// One packet is asked for per this many ms while the queues are short.
constexpr int kFetchIntervalMs = 5;
// FFmpeg's "guess motion vectors" and "deblock" error concealment together.
constexpr int kRemoteErrorConcealment = 3;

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

void VideoPlayer::RecverDeleter::operator()(VideoRecver* recver) const
{
    delete recver;
}

void VideoPlayer::ConnectRecver(const char* host, int port, const char* path)
{
    m_pRecver.reset(new VideoRecver());
    m_pCurrentRecver = m_pRecver.get();
    m_pRecver->Connect(host, port); // a failure shows as a refused describe request
    m_pRecver->SetListener(this);
    m_pRecver->SetFilePath(path);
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

void VideoPlayer::SendSeekRequest(int seconds)
{
    if (m_pRecver)
        m_pRecver->SendSeekRsq(seconds);
}

// ---------------------------------------------------------------- read thread

bool VideoPlayer::ReadRemoteStep()
{
    if (!m_pRecver) {
        WaitUntil(kForever, nullptr); // nothing to read from: wait for the stop
        return true;
    }
    if (!m_bDescribed)
        return DescribeStep();
    if (!m_packets.WaitForRoom([this] { return m_bPaused.load(); }))
        return false;
    {
        mavora::MutexLock source(m_sourceLock);
        {
            // Counted before it is sent: the answer may come back at once.
            mavora::MutexLock remote(m_remoteLock);
            ++m_nFetchesPending;
        }
        m_pRecver->SendFetchMediaPkgRsq();
    }
    mavora::SleepMs(kFetchIntervalMs);
    return true;
}

bool VideoPlayer::DescribeStep()
{
    // Paused or at the end the request goes out whatever becomes of it;
    // while playing, a request that cannot be sent means there is no
    // connection (never made, or gone): nothing can ever arrive.
    const bool playing = !m_bPaused && !m_packets.Ended();
    if (m_pRecver->SendDescribe() < 0 && playing)
        return false;
    // The answer ends the wait as soon as it is in; a peer that stays
    // silent is asked again after a second.
    WaitUntil(mavora::GetMonotonicMicros() + int64_t(kDescribeRetryMs) * 1000,
        [this] { return m_bDescribed.load(); });
    return true;
}

// ---------------------------------------------------------------- receiver callbacks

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

void VideoPlayer::ForgetFetchesLocked()
{
    // The peer answers the fetches sent before the seek request first:
    // those answers are dropped when they arrive.
    m_nStaleAnswers += m_nFetchesPending;
    m_nFetchesPending = 0;
}

int VideoPlayer::OnMediaPkg(AVPacket* packet, int, int isVideo, VideoRecver* recver)
{
    if (!IsCurrentRecver(recver)) {
        FreePacket(packet);
        return -1;
    }
    if (!packet)
        return 0;
    mavora::MutexLock remote(m_remoteLock);
    // A fresh answer belongs to the current position (Seek moves the serial
    // under this lock); an answer to a fetch from before the last seek is
    // released.
    if (CountAnswerLocked())
        m_packets.Put(isVideo == 1 ? PacketQueue::kVideo : PacketQueue::kAudio, packet, m_nSerial);
    else
        FreePacket(packet);
    return 0;
}

int VideoPlayer::OnMediaEnd(PkgStream*, VideoRecver* recver)
{
    if (!IsCurrentRecver(recver))
        return -1;
    mavora::MutexLock remote(m_remoteLock);
    // An end that answers a fetch from before the last seek says nothing
    // about the new position.
    if (CountAnswerLocked())
        m_packets.PutEnd(m_nSerial);
    return 0;
}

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
    WakeAll(); // the read thread starts fetching now
    return 0;
}
