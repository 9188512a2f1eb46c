// Fuzz target: a byte stream fed to both ends' package handlers, the media
// sender's and the media receiver's (with a listener that reads the describe
// response and sets up extradata the way the player core does), each through
// its reassembler, cut into chunks whose size the first byte chooses.
#include "demux/VideoDemuxer.h"
#include "net/DescribeRsp.h"
#include "net/PkgStream.h"
#include "net/RecverListener.h"
#include "net/VideoRecver.h"
#include "net/VideoSender.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

#include <cstring>

namespace {

class PlayerLikeListener : public RecverListener {
public:
    int OnMediaPkg(AVPacket* packet, int, int, VideoRecver*) override
    {
        // Touch every byte handed over: a short payload shows under the sanitizers.
        volatile uint8_t sum = 0;
        for (int i = 0; i < packet->size; ++i)
            sum = static_cast<uint8_t>(sum + packet->data[i]);
        FreePacket(packet);
        return 0;
    }
    int OnDescribe(PkgStream* stream, VideoRecver*) override
    {
        mavora::MediaDescription d;
        if (!mavora::ReadDescribeRsp(*stream, d))
            return 0;
        for (const auto* extradata : {&d.audio.extradata, &d.video.extradata}) {
            auto* copy = static_cast<uint8_t*>(av_mallocz(extradata->size() + AV_INPUT_BUFFER_PADDING_SIZE));
            if (copy && !extradata->empty())
                std::memcpy(copy, extradata->data(), extradata->size());
            av_free(copy);
        }
        return 0;
    }
    int OnMediaEnd(PkgStream*, VideoRecver*) override { return 0; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    size_t chunk = data[0] % 64 + 1;
    if (data[0] >= 192)
        chunk = 1024; // whole packages more often
    ++data;
    --size;
    PlayerLikeListener listener;
    VideoRecver recver;
    recver.SetListener(&listener);
    VideoSender sender; // serves nothing: no folder is shared
    for (size_t at = 0; at < size; at += chunk) {
        int n = static_cast<int>(size - at < chunk ? size - at : chunk);
        recver.Reassembler().Feed(data + at, n);
        sender.Reassembler().Feed(data + at, n);
    }
    return 0;
}
