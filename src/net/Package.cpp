/*
 * Frames a body as one package: the length is written provisionally and corrected once the trailer
 * shows the real size.
 */
#include "net/Package.h"

#include "net/PkgStream.h"

bool BeginPackage(PkgStream& stream, uint16_t type, uint32_t bodySizeHint)
{
    for (uint8_t b : mavora::kPackageSync)
        stream.WriteU8(b);
    stream.WriteU32(bodySizeHint + mavora::kPackageOverhead);
    stream.WriteU8(mavora::kPackageVersion);
    return stream.WriteU16(type);
}

bool EndPackage(PkgStream& stream)
{
    stream.WriteU8(0xFF);
    stream.WriteU8(0x00);
    return stream.PatchU32(stream.Pos(), 4);
}

uint32_t BuildU32Package(uint8_t* buffer, uint32_t capacity, uint16_t type, uint32_t value)
{
    PkgStream stream;
    stream.Attach(buffer, capacity);
    BeginPackage(stream, type, 4);
    stream.WriteU32(value);
    // Single write results need no check: a failed write clears the stream's ok flag, and the
    // final patch then fails too.
    return EndPackage(stream) ? stream.Pos() : 0;
}
