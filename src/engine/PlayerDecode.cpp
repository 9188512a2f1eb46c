// VideoPlayer: the two decode threads. Both take packets from the packet
// queue with the serial they were queued under, flush their decoder when the
// serial changes (a seek), feed the decoder and take out what it has ready,
// and drain it once when the input has ended.
#include "engine/VideoPlayer.h"

#include "demux/FrameRate.h"
#include "engine/PacketDump.h"
#include "platform/Clock.h"
#include "platform/Trace.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <algorithm>

using mavora::PacketQueue;

namespace {

// Once the audio queue ran dry, decoding waits for this many packets (unless
// the input has ended), so that sound is not fed one packet at a time.
constexpr size_t kAudioRestartPackets = 5;
// Repeat counts above this are not stretched further.
constexpr int kMaxRepeat = 4;
// Timestamps count in full, remote ones too: the receiver has already rebuilt
// the wire's low 32 bits into 64-bit values, and cutting them again would
// jump the clocks where a file passes 2^31 ticks.
constexpr bool kLow32 = false;

// Packets decoded since the last key frame, for the key-frame trace.
std::atomic<int> g_nPacketsSinceKey{0};

// The drained mark of a serial (0 stands for none).
uint64_t DrainedMark(uint32_t serial)
{
    return uint64_t(serial) + 1;
}

} // namespace

// ---------------------------------------------------------------- video

bool VideoPlayer::UpdateFrameInterval()
{
    int64_t first = AV_NOPTS_VALUE;
    int64_t last = AV_NOPTS_VALUE;
    int queued = static_cast<int>(m_packets.Span(PacketQueue::kVideo, first, last));
    if (queued <= mavora::kEstimateMinPackets)
        first = last = AV_NOPTS_VALUE;
    int interval = m_nFrameInterval;
    bool settled = m_bIntervalSettled;
    mavora::EstimateFrameInterval(queued, first, last, m_dVideoTimeBase, m_nFrameRate, interval, settled);
    m_nFrameInterval = interval;
    m_bIntervalSettled = settled;
    return settled;
}

void VideoPlayer::VideoDecodeThread()
{
    NameThread("mv-video");
    m_bIntervalSettled = false;
    // The interval of the previous media would pace this one until the
    // estimate settles: start from this media's own frame rate.
    m_nFrameInterval = 1000 / mavora::UsableFrameRate(m_nFrameRate);
    m_nNoPictureRun = 0;
    m_nTotalFram = 0;
    m_nTotalNoPicture = 0;
    uint32_t lastSerial = m_packets.Serial();

    // Waits for room for a picture, then for a packet (or the end).
    while (m_frames.WaitForRoom()) {
        AVPacket* packet = nullptr;
        uint32_t serial = 0;
        PacketQueue::Got got = m_packets.Get(PacketQueue::kVideo, 1, packet, serial);
        if (got == PacketQueue::Got::kAborted)
            break;
        if (got == PacketQueue::Got::kEnd) {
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
    if (late)
        m_nDropped += m_packets.DropShortRuns(PacketQueue::kVideo);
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
        m_frames.Push(std::move(frame), serial); // a picture of an older position is dropped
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
    m_nVideoDrained = DrainedMark(serial);
}

// ---------------------------------------------------------------- audio

void VideoPlayer::AudioDecodeThread()
{
    NameThread("mv-audio");
    uint32_t lastSerial = m_packets.Serial();
    for (;;) {
        // Paused, the output holds its sound: decoding on would only pile
        // up sound it cannot take.
        if (m_bPaused)
            WaitUntil(kForever, [this] { return !m_bPaused.load(); });
        if (m_bStop)
            break;
        // Once the queue has run dry, sound restarts only with a few packets.
        const bool starved = m_packets.Size(PacketQueue::kAudio) == 0;
        AVPacket* packet = nullptr;
        uint32_t serial = 0;
        PacketQueue::Got got =
            m_packets.Get(PacketQueue::kAudio, starved ? kAudioRestartPackets : 1, packet, serial);
        if (got == PacketQueue::Got::kAborted)
            break;
        if (got == PacketQueue::Got::kEnd) {
            if (m_bAudioOpen && avcodec_send_packet(m_pAudioContext, nullptr) == 0) {
                ReceiveSound(nullptr, serial);
                avcodec_flush_buffers(m_pAudioContext);
            }
            m_nAudioDrained = DrainedMark(serial);
            continue;
        }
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
        if (size > 0 && serial == m_nSerial) {
            // The heard clock starts from the sound's own timestamp.
            int64_t own = best != AV_NOPTS_VALUE ? mavora::StreamTimestamp(best, AV_NOPTS_VALUE, low32) : stamp;
            m_dAudioSentEnd = static_cast<double>(own) * m_dAudioTimeBase;
            m_converter.Write(channels, format, m_pSound->sample_rate, m_pSound->extended_data, size,
                &m_pSound->ch_layout);
        }
        if (mavora::TraceEnabled()) {
            const size_t videoQueued = m_packets.Size(PacketQueue::kVideo);
            const size_t audioQueued = m_packets.Size(PacketQueue::kAudio);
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
