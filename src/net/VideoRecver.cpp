/*
 * Turns replies from the serving machine into listener calls, and the player's requests into
 * packages. Incoming bytes go through OnPackage to the base's OpenPackage, and ProcessPkg picks a
 * handler by package type. A describe response supplies the time bases that the timestamp
 * rebuilder then uses for media packets, so it should come before them. A seek restarts that
 * rebuilder from the requesting thread, which is why the two share m_timestampLock. The listener
 * pointer is atomic and loaded once per call.
 */
#include "net/VideoRecver.h"

#include "demux/VideoDemuxer.h"
#include "net/CodecIds.h"
#include "net/DescribeRsp.h"
#include "net/Package.h"
#include "net/PkgStream.h"
#include "net/RecverListener.h"
#include "platform/TextConv.h"
#include "platform/Trace.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

double TimeBase(uint32_t num, uint32_t den)
{
    return den != 0 ? static_cast<double>(num) / den : 0;
}

} // namespace

VideoRecver::VideoRecver() = default;

// The join has to happen in this destructor: once it ends, the members are destroyed and virtual
// calls no longer reach this class.
VideoRecver::~VideoRecver()
{
    Join(); // the receive thread calls the handlers below
}

std::unique_ptr<TcpConnection> VideoRecver::CreateNew()
{
    return std::make_unique<VideoRecver>();
}

int VideoRecver::SetListener(RecverListener* listener)
{
    m_pListener = listener;
    return 0;
}

int VideoRecver::SetFilePath(const char* path)
{
    if (path) {
        mavora::MutexLock lock(m_pathLock);
        m_strFilePath = path;
    }
    return 0;
}

std::string VideoRecver::FilePath()
{
    mavora::MutexLock lock(m_pathLock);
    return m_strFilePath;
}

int VideoRecver::OnPackage(const uint8_t* data, uint32_t total)
{
    MAVORA_TRACE("recv package %d\r\n", static_cast<int>(total));
    OpenPackage(data, total);
    return 0;
}

int VideoRecver::ProcessPkg(uint8_t version, uint16_t type, PkgStream* stream)
{
    MAVORA_TRACE("VideoRecver::ProcessPkg() %d\r\n", type);
    switch (type) {
    case PKG_DESCRIBE_RSP:
        return ProcessDescribeRsp(version, type, stream);
    case PKG_MEDIA_DATA:
        return ProcessVideoData(version, type, stream);
    case PKG_MEDIA_END:
        return ProcessMediaEnd(version, type, stream);
    default:
        return 0;
    }
}

int VideoRecver::ProcessDescribeRsp(uint8_t, uint16_t, PkgStream* stream)
{
    // The stream time bases place the rebuilt timestamps of the packets to come.
    PkgStream reader;
    // A second reader over the same bytes does the parsing, so the listener's stream can be handed
    // on at the start of the body.
    reader.Attach(stream->Data(), stream->Size());
    mavora::MediaDescription description;
    // The listener is told even when parsing fails; only the time bases then stay as they were.
    // The lock ends with this block, so the callback runs without it.
    if (mavora::ReadDescribeRsp(reader, description)) {
        mavora::MutexLock lock(m_timestampLock);
        const auto& a = description.audio;
        const auto& v = description.video;
        if (a.present)
            m_timestamps.SetTimeBase(false, TimeBase(a.streamTimeBaseNum, a.streamTimeBaseDen));
        if (v.present)
            m_timestamps.SetTimeBase(true, TimeBase(v.streamTimeBaseNum, v.streamTimeBaseDen));
    }
    stream->SetPos(mavora::kPackageBodyOffset);
    if (RecverListener* listener = m_pListener.load())
        listener->OnDescribe(stream, this);
    return 0;
}

int VideoRecver::ProcessVideoData(uint8_t, uint16_t type, PkgStream* stream)
{
    MAVORA_TRACE("VideoRecver::ProcessVideoData() %d\r\n", type);
    uint32_t length = stream->Size();
    if (length <= mavora::kMediaPackageOverhead)
        return -1;
    uint32_t payload = length - mavora::kMediaPackageOverhead;

    uint8_t isVideo = 0;
    uint32_t codec = 0, pts = 0, dts = 0, size = 0, streamIndex = 0, flags = 0, duration = 0, pos = 0, convergence = 0;
    // The fields are read in the order VideoSender::SendOnePkg writes them: one byte, then nine
    // 32-bit words, then the payload.
    stream->SetPos(mavora::kPackageBodyOffset);
    stream->ReadU8(isVideo);
    for (uint32_t* field : {&codec, &pts, &dts, &size, &streamIndex, &flags, &duration, &pos, &convergence})
        stream->ReadU32(*field);
    // Both tests must pass before the copy below, which fills a packet buffer of exactly payload
    // bytes.
    if (size != payload || stream->Remaining() < payload)
        return -1;

    AVPacket* packet = av_packet_alloc();
    if (!packet)
        return -1;
    if (av_new_packet(packet, static_cast<int>(payload)) != 0) {
        FreePacket(packet);
        return -1;
    }
    stream->ReadBytes(packet->data, payload);
    {
        // Rebuilding happens even without a listener, so the stream's reference keeps up with the
        // packets that arrive.
        mavora::MutexLock lock(m_timestampLock);
        m_timestamps.Rebuild(isVideo == 1, pts, dts, packet->pts, packet->dts);
    }
    packet->stream_index = static_cast<int>(streamIndex);
    packet->flags = static_cast<int>(flags);
    packet->duration = duration;
    packet->pos = pos;

    RecverListener* listener = m_pListener.load();
    if (!listener) {
        FreePacket(packet);
        return 0;
    }
    // The packet now belongs to the listener; this method frees it only on the paths that never
    // get here.
    listener->OnMediaPkg(packet, mavora::CodecIdFromWire(codec), isVideo, this);
    return 0;
}

int VideoRecver::ProcessMediaEnd(uint8_t, uint16_t, PkgStream* stream)
{
    if (RecverListener* listener = m_pListener.load())
        listener->OnMediaEnd(stream, this);
    return 0;
}

int VideoRecver::SendU32Package(uint16_t type, uint32_t value)
{
    uint8_t buffer[mavora::kSmallPackageBuffer];
    return Send(buffer, BuildU32Package(buffer, sizeof buffer, type, value));
}

int VideoRecver::SendDescribe()
{
    MAVORA_TRACE("VideoRecver::SendDescribe() \r\n");
    std::string path = mavora::LocalToUtf8(FilePath());
    uint8_t buffer[mavora::kSmallPackageBuffer];
    PkgStream stream;
    stream.Attach(buffer, sizeof buffer);
    // The body is a 32-bit zero, a length byte and the path, so a 20-byte path makes 25 bytes.
    BeginPackage(stream, PKG_DESCRIBE, 4 + 1 + static_cast<uint32_t>(path.size()));
    stream.WriteU32(0);
    stream.WriteShortString(path);
    if (!EndPackage(stream))
        return -1; // a path a short string cannot carry names no file over there
    return Send(buffer, stream.Pos());
}

int VideoRecver::SendFetchMediaPkgRsq()
{
    MAVORA_TRACE("VideoRecver::SendFetchMediaPkgRsq() \r\n");
    SendU32Package(PKG_FETCH_MEDIA, 0);
    return 0;
}

int VideoRecver::SendSeekRsq(int seconds)
{
    if (seconds > 0) {
        // Packets after the seek are placed near its target (the sender
        // ignores a target of 0 or less and goes on where it was).
        mavora::MutexLock lock(m_timestampLock);
        // Restarting before the request leaves ensures that no packet read after the seek is
        // rebuilt against the old position.
        m_timestamps.Restart(seconds);
    }
    // A negative value survives the cast: -1 travels as 4294967295 and VideoSender::ProcessSeekPkg
    // casts it back to -1.
    SendU32Package(PKG_SEEK, static_cast<uint32_t>(seconds));
    return 0;
}

int VideoRecver::SendFetchRsq()
{
    MAVORA_TRACE("VideoRecver::SendFetchRsq() \r\n");
    SendU32Package(PKG_FETCH, 0);
    return 0;
}
