/*
 * Translates a MediaDescription to and from its package by walking one fixed field sequence by
 * hand in both directions. A field added, moved or resized on one side must change on the other
 * and in the fixed byte counts that size the package. The reader checks only the extradata
 * lengths. The writer fills a buffer sized in advance and finally cuts it to the stream position.
 */
#include "net/DescribeRsp.h"

#include "net/CodecIds.h"
#include "net/Package.h"
#include "net/PkgStream.h"

namespace mavora {

namespace {

// Reads an extradata length and its bytes; false when they are not all there.
bool ReadExtradata(PkgStream& stream, bool keep, std::vector<uint8_t>& out)
{
    uint32_t length = 0;
    stream.ReadU32(length);
    // With 10 bytes left, a length of 10 passes and 11 fails, before resize could allocate for it.
    if (length > stream.Remaining())
        return false;
    // An absent audio block may still carry extradata; without the skip the video block would be
    // read from the wrong position.
    if (!keep)
        return stream.Skip(length);
    out.resize(length);
    return length == 0 || stream.ReadBytes(out.data(), length);
}

void WriteExtradata(PkgStream& stream, bool present, const std::vector<uint8_t>& extradata)
{
    uint32_t length = present ? static_cast<uint32_t>(extradata.size()) : 0;
    stream.WriteU32(length);
    if (length > 0)
        stream.WriteBytes(extradata.data(), length);
}

} // namespace

bool ReadDescribeRsp(PkgStream& stream, MediaDescription& out)
{
    out = MediaDescription{};
    stream.SetPos(kPackageBodyOffset);

    AudioDescription& a = out.audio;
    uint8_t present = 0;
    uint32_t codec = 0;
    stream.ReadU8(present);
    stream.ReadU32(codec);
    stream.ReadU32(a.sampleRate);
    stream.ReadU8(a.channels);
    stream.ReadU32(a.timeBaseDen);
    stream.ReadU32(a.timeBaseNum);
    stream.ReadU32(a.sampleFormat);
    stream.ReadU32(a.blockAlign);
    stream.ReadU32(a.streamTimeBaseDen);
    stream.ReadU32(a.streamTimeBaseNum);
    // Only 1 means present; a 2 reads as absent, though the fields already read keep their values.
    a.present = present == 1;
    a.codecId = CodecIdFromWire(codec);
    if (!ReadExtradata(stream, a.present, a.extradata))
        return false;

    VideoDescription& v = out.video;
    // These locals are shared with the audio block: without the reset, a package ending after the
    // audio could hand its flag and codec to the video.
    present = 0;
    codec = 0;
    stream.ReadU8(present);
    stream.ReadU32(codec);
    stream.ReadU8(v.frameRate);
    stream.ReadU32(v.sampleFormat);
    stream.ReadU32(v.timeBaseDen);
    stream.ReadU32(v.timeBaseNum);
    stream.ReadU32(v.durationSeconds);
    stream.ReadU32(v.codedWidth);
    stream.ReadU32(v.codedHeight);
    stream.ReadU32(v.streamTimeBaseDen);
    stream.ReadU32(v.streamTimeBaseNum);
    v.present = present == 1;
    v.codecId = CodecIdFromWire(codec);
    return ReadExtradata(stream, v.present, v.extradata);
}

std::vector<uint8_t> BuildDescribeRsp(const MediaDescription& d)
{
    const AudioDescription& a = d.audio;
    const VideoDescription& v = d.video;
    // Two absent blocks give 38 + 42 = 80 bytes; 5 bytes of audio extradata make it 85.
    size_t body = kAudioBlockFixedBytes + kVideoBlockFixedBytes + (a.present ? a.extradata.size() : 0) +
                  (v.present ? v.extradata.size() : 0);
    std::vector<uint8_t> package(body + kPackageOverhead);
    PkgStream stream;
    stream.Attach(package.data(), static_cast<uint32_t>(package.size()));
    BeginPackage(stream, PKG_DESCRIBE_RSP, static_cast<uint32_t>(body));

    stream.WriteU8(a.present ? 1 : 0);
    stream.WriteU32(a.present ? CodecIdToWire(a.codecId) : 0);
    stream.WriteU32(a.present ? a.sampleRate : 0);
    stream.WriteU8(a.present ? a.channels : 0);
    // The order of this list is the wire order.
    for (uint32_t field : {a.timeBaseDen, a.timeBaseNum, a.sampleFormat, a.blockAlign, a.streamTimeBaseDen,
                           a.streamTimeBaseNum})
        stream.WriteU32(a.present ? field : 0);
    WriteExtradata(stream, a.present, a.extradata);

    stream.WriteU8(v.present ? 1 : 0);
    stream.WriteU32(v.present ? CodecIdToWire(v.codecId) : 0);
    stream.WriteU8(v.present ? v.frameRate : 0);
    for (uint32_t field : {v.sampleFormat, v.timeBaseDen, v.timeBaseNum, v.durationSeconds, v.codedWidth,
                           v.codedHeight, v.streamTimeBaseDen, v.streamTimeBaseNum})
        stream.WriteU32(v.present ? field : 0);
    WriteExtradata(stream, v.present, v.extradata);

    EndPackage(stream);
    package.resize(stream.Pos());
    return package;
}

} // namespace mavora
