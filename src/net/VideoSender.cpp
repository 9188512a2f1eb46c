/*
 * Answers a player's requests from one demuxer. A describe request opens a file and returns its
 * stream parameters, a seek moves the demuxer without a reply, and each fetch that finds send room
 * leads to SendOnePkg, which sends one media package or the end marker. All of them work on
 * whatever the last describe request left open, so describe comes first. The player sets the pace,
 * because nothing is read until a fetch arrives.
 */
#include "net/VideoSender.h"

#include "demux/VideoDemuxer.h"
#include "net/CodecIds.h"
#include "net/Package.h"
#include "net/PkgStream.h"
#include "net/SharedFolder.h"
#include "platform/TextConv.h"
#include "platform/Trace.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <vector>

namespace {

// Bytes a media package carries besides its payload, with room to spare.
constexpr uint32_t kMediaBufferSlack = 100;

// Keeps the value modulo 2^32, so 4294967301 becomes 5. FFmpeg's AV_NOPTS_VALUE has only its top
// bit set and so becomes 0, the wire's marker for a missing timestamp.
uint32_t Low32(int64_t value)
{
    return static_cast<uint32_t>(static_cast<uint64_t>(value));
}

} // namespace

VideoSender::VideoSender() : m_pDemuxer(std::make_unique<VideoDemuxer>()) {}

// The demuxer is released only after the join, since a handler may still be reading from it until
// then.
VideoSender::~VideoSender()
{
    Join(); // the receive thread uses the demuxer
    m_pDemuxer.reset();
}

std::unique_ptr<TcpConnection> VideoSender::CreateNew()
{
    return std::make_unique<VideoSender>();
}

// Only the closed flag is set here; the demuxer itself stays alive for a handler that may still be
// using it, and the destructor frees it.
void VideoSender::OnDisconnect()
{
    Release();
    if (m_pDemuxer)
        m_pDemuxer->m_bClosed = true;
    PackageConnection::OnDisconnect();
}

int VideoSender::OnPackage(const uint8_t* data, uint32_t total)
{
    MAVORA_TRACE("recv package %d\r\n", static_cast<int>(total));
    OpenPackage(data, total);
    return 0;
}

int VideoSender::ProcessPkg(uint8_t version, uint16_t type, PkgStream* stream)
{
    MAVORA_TRACE("VideoSender::ProcessPkg %d\r\n", type);
    switch (type) {
    case PKG_SEEK:
        return ProcessSeekPkg(version, type, stream);
    case PKG_DESCRIBE:
        return ProcessDescribePkg(version, type, stream);
    case PKG_FETCH_MEDIA:
        return ProcessFetchMediaPkg(version, type, stream);
    case PKG_MEDIA_DATA:
        return ProcessMediaData(version, type, stream);
    default:
        return 0;
    }
}

int VideoSender::ProcessMediaData(uint8_t, uint16_t, PkgStream*)
{
    return 0;
}

int VideoSender::ProcessFetchMediaPkg(uint8_t, uint16_t type, PkgStream*)
{
    MAVORA_TRACE("VideoSender::ProcessFetchMediaPkg %d\r\n", type);
    // One read may carry hundreds of fetches: answer each only once the
    // queue has room, so a peer that asks and never reads is held back by
    // TCP instead of growing our memory.
    if (!WaitForSendRoom())
        return 0;
    SendOnePkg();
    return 0;
}

int VideoSender::ProcessDescribePkg(uint8_t, uint16_t, PkgStream* stream)
{
    uint32_t ignored = 0;
    std::string wirePath;
    // The body starts with a 32-bit word that is read only to get past it; the path follows as
    // UTF-8.
    stream->SetPos(mavora::kPackageBodyOffset);
    stream->ReadU32(ignored);
    stream->ReadShortString(wirePath);
    std::string path = mavora::Utf8ToLocal(wirePath);
    if (!m_pDemuxer)
        return -1;
    MAVORA_TRACE("m_pDemuxer->open() %s\r\n", path.c_str());
    // Only a regular file inside the shared folder, judged on its real path
    // and opened beneath the folder, is read; anything else is answered like
    // a file that cannot be opened.
    std::string resolved;
    // When the request is refused, a file left open by an earlier describe is closed, so that
    // Describe reports nothing instead of the old file's streams.
    if (mavora::UniqueFd fd = mavora::OpenSharedFile(path, &resolved))
        m_pDemuxer->openDescriptor(fd.Get(), resolved.c_str());
    else if (!m_pDemuxer->path().empty())
        m_pDemuxer->close();
    // A reply goes out in either case; with nothing open it carries a description without audio or
    // video.
    std::vector<uint8_t> package = mavora::BuildDescribeRsp(Describe());
    Send(package.data(), static_cast<uint32_t>(package.size()));
    return 0;
}

// A block is filled only when both the codec context and the stream exist, because it takes fields
// from each. The casts put FFmpeg's signed values into the unsigned wire fields.
mavora::MediaDescription VideoSender::Describe() const
{
    mavora::MediaDescription d;
    const VideoDemuxer& dm = *m_pDemuxer;
    if (dm.path().empty())
        return d;
    if (const AVCodecContext* a = dm.audioContext(); a && dm.audioStream()) {
        const AVStream* s = dm.audioStream();
        d.audio.present = true;
        d.audio.codecId = a->codec_id;
        d.audio.sampleRate = static_cast<uint32_t>(a->sample_rate);
        d.audio.channels = static_cast<uint8_t>(a->ch_layout.nb_channels);
        d.audio.timeBaseDen = static_cast<uint32_t>(a->time_base.den);
        d.audio.timeBaseNum = static_cast<uint32_t>(a->time_base.num);
        d.audio.sampleFormat = static_cast<uint32_t>(a->sample_fmt);
        d.audio.blockAlign = static_cast<uint32_t>(a->block_align);
        // Packet timestamps count in the stream's time base, which can differ from the codec's.
        // The player's rebuilder uses this pair, so both are sent.
        d.audio.streamTimeBaseDen = static_cast<uint32_t>(s->time_base.den);
        d.audio.streamTimeBaseNum = static_cast<uint32_t>(s->time_base.num);
        if (a->extradata && a->extradata_size > 0)
            d.audio.extradata.assign(a->extradata, a->extradata + a->extradata_size);
    }
    if (const AVCodecContext* v = dm.videoContext(); v && dm.videoStream()) {
        const AVStream* s = dm.videoStream();
        d.video.present = true;
        d.video.codecId = v->codec_id;
        d.video.frameRate = static_cast<uint8_t>(dm.frameRate());
        d.video.sampleFormat = static_cast<uint32_t>(v->sample_fmt);
        d.video.timeBaseDen = static_cast<uint32_t>(v->time_base.den);
        d.video.timeBaseNum = static_cast<uint32_t>(v->time_base.num);
        d.video.durationSeconds = static_cast<uint32_t>(dm.duration());
        // A context made from stream parameters knows the picture size but
        // leaves the coded size to the decoder.
        d.video.codedWidth = static_cast<uint32_t>(v->coded_width > 0 ? v->coded_width : v->width);
        d.video.codedHeight = static_cast<uint32_t>(v->coded_height > 0 ? v->coded_height : v->height);
        d.video.streamTimeBaseDen = static_cast<uint32_t>(s->time_base.den);
        d.video.streamTimeBaseNum = static_cast<uint32_t>(s->time_base.num);
        if (v->extradata && v->extradata_size > 0)
            d.video.extradata.assign(v->extradata, v->extradata + v->extradata_size);
    }
    return d;
}

// Loops only to pass over oversized packets, so that a fetch still ends in one media package or
// one end marker.
int VideoSender::SendOnePkg()
{
    if (IsClosed())
        return -1;
    MAVORA_TRACE("VideoSender::SendOnePkg \r\n");
    for (;;) {
        uint8_t isVideo = 0;
        int codecId = 0;
        AVPacket* packet = m_pDemuxer ? m_pDemuxer->readPacket(isVideo, codecId) : nullptr;
        // At the end of the file, or with no demuxer, each further fetch gets the end marker
        // again.
        if (!packet)
            return SendMediaEnd();
        uint32_t size = packet->size > 0 ? static_cast<uint32_t>(packet->size) : 0;
        if (size + mavora::kMediaPackageOverhead >= mavora::kPackageLengthLimit) {
            // A player drops a package this long and would then look for
            // packages inside its payload: answer with the next packet instead.
            MAVORA_TRACE("pksize %d too large, skipped\r\n", static_cast<int>(size + mavora::kMediaPackageOverhead));
            // The skipped packet must be freed before the loop reads the next one, as the pointer
            // is local to each pass.
            FreePacket(packet);
            continue;
        }
        std::vector<uint8_t> buffer(size + kMediaBufferSlack);
        PkgStream stream;
        stream.Attach(buffer.data(), static_cast<uint32_t>(buffer.size()));
        // The length announced here must match what is written below: 1 byte and nine 32-bit words
        // make 37 bytes, followed by the payload. VideoRecver::ProcessVideoData drops a package
        // whose size field disagrees with its length.
        BeginPackage(stream, PKG_MEDIA_DATA, size + mavora::kMediaPackageOverhead - mavora::kPackageOverhead);
        uint32_t wireCodec = mavora::CodecIdToWire(codecId);
        stream.WriteU8(isVideo ? 1 : 0);
        stream.WriteU32(wireCodec);
        stream.WriteU32(Low32(packet->pts));
        stream.WriteU32(Low32(packet->dts));
        stream.WriteU32(size);
        stream.WriteU32(static_cast<uint32_t>(packet->stream_index));
        stream.WriteU32(static_cast<uint32_t>(packet->flags));
        stream.WriteU32(Low32(packet->duration));
        stream.WriteU32(Low32(packet->pos));
        stream.WriteU32(0); // convergence duration: no longer kept by the library
        stream.WriteBytes(packet->data, size);
        EndPackage(stream);
        MAVORA_TRACE("pksize %d nCodecID:%d duration:%d\r\n", static_cast<int>(size + mavora::kMediaPackageOverhead),
                     static_cast<int>(wireCodec), static_cast<int>(packet->duration));
        // Only the bytes written so far are sent, not the unused slack at the end of the buffer.
        Send(buffer.data(), stream.Pos());
        FreePacket(packet);
        return 0;
    }
}

int VideoSender::SendMediaEnd()
{
    uint8_t buffer[mavora::kSmallPackageBuffer];
    Send(buffer, BuildU32Package(buffer, sizeof buffer, PKG_MEDIA_END, 0));
    return 0;
}

// No reply is sent; the effect shows in the packets that later fetches return.
int VideoSender::ProcessSeekPkg(uint8_t, uint16_t, PkgStream* stream)
{
    MAVORA_TRACE("VideoSender::ProcessSeekPkg");
    uint32_t target = 0;
    stream->SetPos(mavora::kPackageBodyOffset);
    stream->ReadU32(target);
    // The cast restores the sign, so 4294967295 becomes -1 and, like 0, leaves the read position
    // alone.
    int seconds = static_cast<int>(target);
    if (seconds > 0 && m_pDemuxer)
        m_pDemuxer->seek(seconds);
    else
        MAVORA_TRACE("no open yeah\r\n");
    return 0;
}
