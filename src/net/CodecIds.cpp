/*
 * Translates codec ids both ways through two hash maps built from one table; an id missing there
 * travels offset by kWireCodecIdExtension and is accepted back only if libavcodec has a descriptor
 * for it.
 */
#include "net/CodecIds.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/codec_desc.h>
}

#include <unordered_map>

namespace mavora {

namespace {

struct CodecIdRow {
    uint32_t wire;
    AVCodecID today;
    bool sendable;
};

const CodecIdRow kCodecIdRows[] = {
#include "CodecIdTable.inc"
};

struct CodecIdMaps {
    std::unordered_map<uint32_t, int> fromWire;
    std::unordered_map<int, uint32_t> toWire;
    CodecIdMaps()
    {
        for (const CodecIdRow& row : kCodecIdRows) {
            fromWire.emplace(row.wire, static_cast<int>(row.today));
            // Such a row is still understood when received, but its number is not sent.
            if (!row.sendable)
                continue;
            auto [it, added] = toWire.emplace(static_cast<int>(row.today), row.wire);
            // Makes row order irrelevant: 9 then 5 for one id leaves 5.
            if (!added && row.wire < it->second)
                it->second = row.wire;
        }
    }
};

const CodecIdMaps& Maps()
{
    // Built on the first call; C++ initialises it once even when threads race.
    static const CodecIdMaps maps;
    return maps;
}

} // namespace

uint32_t CodecIdToWire(int codecId)
{
    if (codecId <= AV_CODEC_ID_NONE)
        return 0;
    const auto& toWire = Maps().toWire;
    auto it = toWire.find(codecId);
    if (it != toWire.end())
        return it->second;
    return kWireCodecIdExtension + static_cast<uint32_t>(codecId);
}

int CodecIdFromWire(uint32_t wire)
{
    const auto& fromWire = Maps().fromWire;
    auto it = fromWire.find(wire);
    if (it != fromWire.end())
        return it->second;
    if (wire > kWireCodecIdExtension) {
        uint32_t today = wire - kWireCodecIdExtension;
        // The bound keeps huge wire values from turning negative in the int result.
        if (today < kWireCodecIdExtension && avcodec_descriptor_get(static_cast<AVCodecID>(today)))
            return static_cast<int>(today);
    }
    return AV_CODEC_ID_NONE;
}

} // namespace mavora
