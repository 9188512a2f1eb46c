// The package frame of the media streaming protocol and the two steps that
// build one: BeginPackage writes the header, the caller writes the body,
// EndPackage writes the trailer and patches the real length into the header.
//
//   0  sync   0x23 0x00 0x55 0xFF
//   4  u32    length of the whole package (header, body and trailer)
//   8  u8     version (1 when sent, ignored on receipt)
//   9  u16    type
//   11 ...    body, all integers big-endian
//   .. 2      trailer 0xFF 0x00
#pragma once

#include <cstdint>

class PkgStream;

enum PackageType : uint16_t {
    PKG_FETCH = 1000,
    PKG_SEEK = 1002,
    PKG_DESCRIBE = 1004,
    PKG_DESCRIBE_RSP = 1005,
    PKG_FETCH_MEDIA = 1100,
    PKG_MEDIA_DATA = 1101,
    PKG_MEDIA_END = 1200,
};

namespace mavora {

inline constexpr uint8_t kPackageSync[4] = {0x23, 0x00, 0x55, 0xFF};
inline constexpr uint8_t kPackageVersion = 1;
inline constexpr uint32_t kPackageHeaderSize = 8;  // sync mark + length
inline constexpr uint32_t kPackageBodyOffset = 11; // header, version, type
inline constexpr uint32_t kPackageOverhead = 13;   // body offset + trailer: the smallest package
// A receiver accepts packages below this length; longer announcements are dropped.
inline constexpr uint32_t kPackageLengthLimit = 1024000;
// Fixed-size packages are built in a buffer of this size.
inline constexpr uint32_t kSmallPackageBuffer = 1024;
// A media package carries 50 bytes besides its payload.
inline constexpr uint32_t kMediaPackageOverhead = 50;

} // namespace mavora

// Writes the header with a provisional length of bodySizeHint + 13.
bool BeginPackage(PkgStream& stream, uint16_t type, uint32_t bodySizeHint = 0);
// Writes the trailer and patches the real length (the position) at offset 4.
bool EndPackage(PkgStream& stream);

// Builds a package whose body is one u32 (fetch, seek, end, fetch-media) in
// `buffer`; returns its length (17), or 0 when the buffer is too small.
uint32_t BuildU32Package(uint8_t* buffer, uint32_t capacity, uint16_t type, uint32_t value);
