#include "net/TimestampRebuilder.h"

#include <cmath>

namespace mavora {

namespace {

constexpr int64_t kWrap = int64_t(1) << 32;
constexpr int64_t kHalfWrap = int64_t(1) << 31;
// References beyond this many ticks are not representable after conversion.
constexpr double kMaxReference = 4.0e18;
// Files may start slightly below zero (a B-frame delay gives a dts a few
// frames below 0, some thousand ticks); a value this far below zero is a file
// whose timestamps start high (a transport stream's, say), not a negative one.
constexpr int64_t kMostNegative = -(int64_t(1) << 20);

int64_t Place(uint32_t low, int64_t reference)
{
    int64_t value = TimestampRebuilder::Nearest(low, reference);
    return value < kMostNegative ? value + kWrap : value;
}

} // namespace

int64_t TimestampRebuilder::Nearest(uint32_t low, int64_t reference)
{
    if (reference > kMaxReference || reference < -kMaxReference)
        reference = 0;
    int64_t candidate = (reference & ~(kWrap - 1)) | int64_t(low);
    if (candidate - reference > kHalfWrap)
        candidate -= kWrap;
    else if (reference - candidate > kHalfWrap)
        candidate += kWrap;
    return candidate;
}

void TimestampRebuilder::SetTimeBase(bool isVideo, double secondsPerTick)
{
    m_streams[isVideo ? 1 : 0].timeBase = std::isfinite(secondsPerTick) && secondsPerTick > 0 ? secondsPerTick : 0;
}

void TimestampRebuilder::Restart(double seconds)
{
    for (Stream& s : m_streams)
        s.hasReference = false;
    m_dPosition = std::isfinite(seconds) ? seconds : 0;
}

void TimestampRebuilder::Rebuild(bool isVideo, uint32_t pts, uint32_t dts, int64_t& pts64, int64_t& dts64)
{
    Stream& s = m_streams[isVideo ? 1 : 0];
    int64_t reference = s.reference;
    if (!s.hasReference) {
        double ticks = s.timeBase > 0 ? m_dPosition / s.timeBase : 0;
        reference = std::fabs(ticks) < kMaxReference ? static_cast<int64_t>(ticks) : 0;
    }
    dts64 = dts != 0 ? Place(dts, reference) : 0;
    pts64 = pts != 0 ? Place(pts, dts != 0 ? dts64 : reference) : 0;
    int64_t latest = dts != 0 ? dts64 : pts64;
    if (dts == 0 && pts == 0)
        return;
    s.reference = latest;
    s.hasReference = true;
    if (s.timeBase > 0)
        m_dPosition = static_cast<double>(latest) * s.timeBase;
}

} // namespace mavora
