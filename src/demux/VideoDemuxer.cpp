/*
 * Opens a media file through FFmpeg, keeps one video and one audio stream of it and hands out
 * their packets one by one. Opening records the time bases with which seeking turns seconds into
 * stream units. One lock guards the container against reading, seeking and closing at the same
 * time. Closing raises the closed flag first, waits a moment, and only then frees everything under
 * the lock.
 */
#include "demux/VideoDemuxer.h"

#include "demux/FrameRate.h"
#include "platform/Clock.h"
#include "platform/LiveCounters.h"
#include "platform/Trace.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdint>

namespace {

// Grace period of close: a thread that is about to enter readPacket sees the
// closed flag before the container goes away.
constexpr int kCloseGraceMs = 100;

double ToSeconds(AVRational r)
{
    return r.den != 0 ? static_cast<double>(r.num) / r.den : 0.0;
}

} // namespace

void FreePacket(AVPacket* packet)
{
    // Only the local copy of the pointer becomes null; the caller's own pointer must not be used
    // afterwards.
    if (packet)
        av_packet_free(&packet);
}

VideoDemuxer::VideoDemuxer()
{
    ++mavora::g_nLiveVideoDemuxer;
}

VideoDemuxer::~VideoDemuxer()
{
    close();
    --mavora::g_nLiveVideoDemuxer;
}

int VideoDemuxer::open(const char* path)
{
    return OpenAs(path, path);
}

int VideoDemuxer::openDescriptor(int fd, const char* name)
{
    if (fd < 0 || !name)
        return -1;
    // The descriptor's own entry in /proc opens the very file it holds, with
    // FFmpeg's ordinary file reading and seeking.
    const std::string source = "file:/proc/self/fd/" + std::to_string(fd);
    return OpenAs(source.c_str(), name);
}

int VideoDemuxer::OpenAs(const char* source, const char* name)
{
    if (!source || !name)
        return -1;
    // The comparison uses the name, not the source, so opening the same name again keeps the
    // current container and its read position.
    if (!m_strPath.empty() && m_strPath == name)
        return 0;
    // close takes m_lock itself, so it has to run before the guard below.
    if (!m_strPath.empty() || m_pContainer)
        close();

    m_dAudioTimeBase = 0;
    m_dVideoTimeBase = 0;
    m_nFrameRate = 24;
    m_strPath = name;

    mavora::MutexLock guard(m_lock);
    AVFormatContext* container = nullptr;
    if (avformat_open_input(&container, source, nullptr, nullptr) != 0) {
        CloseLocked();
        m_strPath.clear();
        m_bClosed = true;
        MAVORA_TRACE("av_open_input_file fail :%s\r\n", name);
        return -1;
    }
    m_pContainer = container;
    // Makes FFmpeg generate presentation times for packets that lack them.
    m_pContainer->flags |= AVFMT_FLAG_GENPTS;
    avformat_find_stream_info(m_pContainer, nullptr); // a failure keeps what was found

    // The container counts in microseconds, and the division drops the fraction: 90500000 gives 90
    // seconds.
    m_nDuration = m_pContainer->duration != AV_NOPTS_VALUE
        ? static_cast<int>(m_pContainer->duration / 1000000)
        : 0;

    for (unsigned i = 0; i < m_pContainer->nb_streams; ++i) {
        AVStream* stream = m_pContainer->streams[i];
        AVMediaType type = stream->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO)
            continue;
        AVCodecContext* context = avcodec_alloc_context3(nullptr);
        if (!context || avcodec_parameters_to_context(context, stream->codecpar) < 0) {
            avcodec_free_context(&context);
            continue;
        }
        // Tells a decoder using this context the unit of the packet timestamps.
        context->pkt_timebase = stream->time_base;
        if (type == AVMEDIA_TYPE_VIDEO) {
            avcodec_free_context(&m_pVideoContext); // a later stream replaces an earlier one
            m_pVideoStream = stream;
            m_pVideoContext = context;
            m_nVideoIndex = static_cast<int>(i);
            m_dVideoTimeBase = ToSeconds(stream->time_base);
            m_nFrameRate = mavora::ChooseFrameRate(stream->avg_frame_rate.num, stream->avg_frame_rate.den,
                stream->r_frame_rate.num, stream->r_frame_rate.den,
                context->time_base.num, context->time_base.den);
        } else {
            avcodec_free_context(&m_pAudioContext);
            m_pAudioStream = stream;
            m_pAudioContext = context;
            m_nAudioIndex = static_cast<int>(i);
            m_dAudioTimeBase = ToSeconds(stream->time_base);
        }
    }
    // Lowered last, so that on a closed object readPacket and seek turn back until the streams are
    // set up.
    m_bClosed = false;
    return 0;
}

AVPacket* VideoDemuxer::readPacket(uint8_t& isVideo, int& codecId)
{
    if (m_bClosed)
        return nullptr;
    AVPacket* packet = av_packet_alloc();
    if (!packet)
        return nullptr;
    mavora::MutexLock guard(m_lock);
    // Checked again under the lock: close may have run since the flag was read.
    while (m_pContainer && !m_bClosed) {
        // End of file and a read error look alike to the caller: both give a null packet.
        if (av_read_frame(m_pContainer, packet) != 0)
            break;
        if (packet->stream_index == m_nAudioIndex && m_pAudioStream && m_pAudioContext) {
            isVideo = 0;
            codecId = m_pAudioContext->codec_id;
            return packet;
        }
        if (packet->stream_index == m_nVideoIndex && m_pVideoStream && m_pVideoContext) {
            isVideo = 1;
            codecId = m_pVideoContext->codec_id;
            return packet;
        }
        // A packet of another stream is emptied so that the same AVPacket can take the next read.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return nullptr;
}

int VideoDemuxer::seek(int seconds)
{
    if (m_bClosed)
        return -1;
    bool useVideo = m_dVideoTimeBase > 0;
    double timeBase = useVideo ? m_dVideoTimeBase : m_dAudioTimeBase;
    if (!(timeBase > 0))
        return 0;
    mavora::MutexLock guard(m_lock);
    AVStream* stream = useVideo ? m_pVideoStream : m_pAudioStream;
    if (!m_pContainer || !stream)
        return 0;
    // With a time base of 1/90000, 10 seconds become 900000 units.
    auto target = static_cast<int64_t>(seconds / timeBase);
    // The wide limits allow a landing point on either side of the target. The result is not passed
    // on, so 0 does not prove that the position moved.
    avformat_seek_file(m_pContainer, stream->index, INT64_MIN + 1, target, INT64_MAX, 0);
    return 0;
}

void VideoDemuxer::close()
{
    m_strPath.clear();
    m_bClosed = true;
    bool open;
    {
        // Held just long enough to look at the container; keeping it through the sleep would stop
        // a reader from finishing.
        mavora::MutexLock guard(m_lock);
        open = m_pContainer != nullptr;
    }
    if (open)
        mavora::SleepMs(kCloseGraceMs);
    mavora::MutexLock guard(m_lock);
    CloseLocked();
}

void VideoDemuxer::CloseLocked()
{
    avcodec_free_context(&m_pAudioContext);
    avcodec_free_context(&m_pVideoContext);
    if (m_pContainer)
        avformat_close_input(&m_pContainer);
    // The streams belong to the container, so their pointers are invalid once it is closed.
    // Resetting everything makes a second call harmless.
    m_pContainer = nullptr;
    m_pAudioStream = nullptr;
    m_pVideoStream = nullptr;
    m_nAudioIndex = -1;
    m_nVideoIndex = -1;
    m_nDuration = 0;
}
