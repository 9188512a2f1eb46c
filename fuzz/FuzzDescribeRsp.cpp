// Fuzz target: the describe-response reader on an arbitrary package, and
// the writer's output read back unchanged.
#include "net/DescribeRsp.h"
#include "net/PkgStream.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1024000)
        return 0;
    PkgStream stream;
    stream.Attach(data, static_cast<uint32_t>(size));
    mavora::MediaDescription d;
    if (!mavora::ReadDescribeRsp(stream, d))
        return 0;
    // Nothing read may exceed what the package holds.
    if (d.audio.extradata.size() + d.video.extradata.size() > size)
        std::abort();
    std::vector<uint8_t> rebuilt = mavora::BuildDescribeRsp(d);
    PkgStream again;
    again.Attach(rebuilt.data(), static_cast<uint32_t>(rebuilt.size()));
    mavora::MediaDescription back;
    if (!mavora::ReadDescribeRsp(again, back) || back.audio.extradata != d.audio.extradata ||
        back.video.extradata != d.video.extradata || back.video.codedWidth != (d.video.present ? d.video.codedWidth : 0))
        std::abort();
    return 0;
}
