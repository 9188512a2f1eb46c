// The describe response (PKG_DESCRIBE_RSP): the audio block, then the video
// block, each written in full even when its stream is absent (all zero,
// extradata length 0).
//
//   audio: u8 present, u32 codecId, u32 sampleRate, u8 channels,
//          u32 timeBaseDen, u32 timeBaseNum, u32 sampleFormat, u32 blockAlign,
//          u32 streamTimeBaseDen, u32 streamTimeBaseNum, u32 extradataLength,
//          extradata
//   video: u8 present, u32 codecId, u8 frameRate, u32 sampleFormat,
//          u32 timeBaseDen, u32 timeBaseNum, u32 durationSeconds,
//          u32 codedWidth, u32 codedHeight, u32 streamTimeBaseDen,
//          u32 streamTimeBaseNum, u32 extradataLength, extradata
//
// Codec ids in these structures are today's ids; the wire carries the old
// numbering (CodecIds.h), translated here in both directions.
#pragma once

#include <cstdint>
#include <vector>

class PkgStream;

namespace mavora {

struct AudioDescription {
    bool present = false;
    int codecId = 0; // today's id
    uint32_t sampleRate = 0;
    uint8_t channels = 0;
    uint32_t timeBaseDen = 0;
    uint32_t timeBaseNum = 0;
    uint32_t sampleFormat = 0;
    uint32_t blockAlign = 0;
    uint32_t streamTimeBaseDen = 0;
    uint32_t streamTimeBaseNum = 0;
    std::vector<uint8_t> extradata; // empty when the block is absent
};

struct VideoDescription {
    bool present = false;
    int codecId = 0; // today's id
    uint8_t frameRate = 0;
    uint32_t sampleFormat = 0; // the context's sample-format word, carried unchanged
    uint32_t timeBaseDen = 0;
    uint32_t timeBaseNum = 0;
    uint32_t durationSeconds = 0;
    uint32_t codedWidth = 0;
    uint32_t codedHeight = 0;
    uint32_t streamTimeBaseDen = 0;
    uint32_t streamTimeBaseNum = 0;
    std::vector<uint8_t> extradata; // empty when the block is absent
};

struct MediaDescription {
    AudioDescription audio;
    VideoDescription video;
};

// Bytes of each block without its extradata.
inline constexpr uint32_t kAudioBlockFixedBytes = 38;
inline constexpr uint32_t kVideoBlockFixedBytes = 42;

// Reads the response; `stream` is attached to the whole package (its
// position does not matter: reading starts at the body). Fields that a
// truncated package lacks read as 0. Returns false, leaving `out` unusable,
// when an extradata length exceeds what the package still holds: nothing is
// allocated beyond the package and no byte that was not received is handed
// on. An absent block's extradata is skipped.
bool ReadDescribeRsp(PkgStream& stream, MediaDescription& out);

// The whole package, sized for the extradata it carries.
std::vector<uint8_t> BuildDescribeRsp(const MediaDescription& description);

} // namespace mavora
