// TimestampRebuilder: turns the low 32 bits of packet timestamps, as the
// wire carries them, back into monotonic 64-bit timestamps, so a file whose
// timestamps pass 2^32 ticks (long files with fine time bases) still plays.
//
// Each stream rebuilds a value as the 64-bit number with those low bits that
// lies nearest its previous one. A stream's first packet, and the first after
// a seek, is placed nearest the shared play position (in seconds, converted
// with the stream's time base), so audio and video agree with each other and
// with the seek target. A value more than 2^20 ticks below zero is taken
// one wrap higher (a file whose timestamps start high, as an MPEG transport
// stream's may). A wire value of 0 is the marker of a missing
// timestamp and passes as 0.
//
// Threads: not locked; its owner serialises the calls.
#pragma once

#include <cstdint>

namespace mavora {

class TimestampRebuilder {
public:
    // Seconds per tick of a stream (0 = unknown).
    void SetTimeBase(bool isVideo, double secondsPerTick);
    // Forgets the streams' previous values; the next packets are placed near
    // `seconds`.
    void Restart(double seconds);
    // Rebuilds one packet's pts and dts.
    void Rebuild(bool isVideo, uint32_t pts, uint32_t dts, int64_t& pts64, int64_t& dts64);

    // The 64-bit value with low 32 bits `low` nearest `reference`.
    static int64_t Nearest(uint32_t low, int64_t reference);

private:
    struct Stream {
        double timeBase = 0;
        bool hasReference = false;
        int64_t reference = 0; // last rebuilt dts (or pts when it had none)
    };

    Stream m_streams[2]; // [0] audio, [1] video
    double m_dPosition = 0; // seconds of the last rebuilt timestamp of any stream
};

} // namespace mavora
