// Codec identifiers on the wire. The media protocol numbers codecs as
// libavcodec 53 did; the table is generated at build time from
// codec-ids-v53.tsv. A codec that numbering did not know travels as
// kWireCodecIdExtension + today's id, a range no old peer uses.
#pragma once

#include <cstdint>

namespace mavora {

inline constexpr uint32_t kWireCodecIdExtension = 0x01000000;

// Today's id -> the number on the wire. Where two old numbers name one id
// the lower is used. AV_CODEC_ID_NONE gives 0.
uint32_t CodecIdToWire(int codecId);

// The number on the wire -> today's id; AV_CODEC_ID_NONE (0) when no codec
// of today's library answers to it (no decoder).
int CodecIdFromWire(uint32_t wire);

} // namespace mavora
