// Building packages for the wire tests and the fuzz seeds.
#pragma once

#include "net/Package.h"
#include "net/PkgStream.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mavora::test {

// A whole package of `type` with `body`.
inline std::vector<uint8_t> MakePackage(uint16_t type, const std::vector<uint8_t>& body)
{
    // Sized exactly: a 4-byte body plus 13 bytes of framing gives 17, so the package fills the
    // vector with nothing over.
    std::vector<uint8_t> package(body.size() + kPackageOverhead);
    PkgStream stream;
    stream.Attach(package.data(), static_cast<uint32_t>(package.size()));
    BeginPackage(stream, type, static_cast<uint32_t>(body.size()));
    stream.WriteBytes(body.data(), static_cast<uint32_t>(body.size()));
    EndPackage(stream);
    return package;
}

// A PKG_MEDIA_DATA package; `sizeField` defaults to the payload size.
inline std::vector<uint8_t> MakeMediaPackage(uint8_t isVideo, uint32_t wireCodec, uint32_t pts, uint32_t dts,
                                             const std::vector<uint8_t>& payload, int64_t sizeField = -1,
                                             uint32_t flags = 0)
{
    // 37 is the flag byte plus nine 32-bit fields, all written before the payload.
    std::vector<uint8_t> body(37 + payload.size());
    PkgStream stream;
    stream.Attach(body.data(), static_cast<uint32_t>(body.size()));
    stream.WriteU8(isVideo);
    stream.WriteU32(wireCodec);
    stream.WriteU32(pts);
    stream.WriteU32(dts);
    // A negative sizeField means the payload's real size. Another value makes the inner size
    // disagree with the payload, while the package length around it stays correct.
    stream.WriteU32(sizeField >= 0 ? static_cast<uint32_t>(sizeField) : static_cast<uint32_t>(payload.size()));
    stream.WriteU32(isVideo ? 0 : 1); // stream index
    stream.WriteU32(flags);
    stream.WriteU32(40); // duration
    stream.WriteU32(1234); // pos
    stream.WriteU32(0);
    stream.WriteBytes(payload.data(), static_cast<uint32_t>(payload.size()));
    return MakePackage(PKG_MEDIA_DATA, body);
}

// Parts are joined as they stand, so garbage, cut headers and whole packages can be mixed in one
// input.
inline std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace mavora::test
