/*
 * Brings decoded audio to interleaved 8-bit or 16-bit samples in one or two channels at the source
 * rate and hands it to m_sink in blocks. Write passes fitting data straight on and sends the rest
 * through a swresample context that is kept between calls and rebuilt when the input format
 * changes. That context is shared state without a lock here, so calls to Write on one object must
 * not overlap.
 */
#include "engine/AudioConverter.h"

#include "engine/EngineOutputs.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <memory>

AudioConverter::AudioConverter()
    : m_sink([](const uint8_t* data, int size, int) { PlayAudioData(data, size); })
{
}

AudioConverter::~AudioConverter()
{
    swr_free(&m_pResampler);
}

int AudioConverter::BytesPerSample(int format)
{
    // Planar formats are folded onto their packed twins, so planar float also gives 4. Formats not
    // listed give -1, which makes Write refuse the data.
    switch (av_get_packed_sample_fmt(static_cast<AVSampleFormat>(format))) {
    case AV_SAMPLE_FMT_U8:
        return 1;
    case AV_SAMPLE_FMT_S16:
        return 2;
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_FLT:
        return 4;
    case AV_SAMPLE_FMT_DBL:
        return 8;
    default:
        return -1;
    }
}

void AudioConverter::Emit(const uint8_t* data, int size, int bytesPerSecond)
{
    for (int offset = 0; offset < size; offset += kAudioBlockBytes)
        m_sink(data + offset, std::min(kAudioBlockBytes, size - offset), bytesPerSecond);
}

int AudioConverter::Write(int channels, int format, int rate, const uint8_t* const* data, int size,
    const AVChannelLayout* layout)
{
    if (channels < 1 || rate < 1 || !data || !data[0] || size < 1)
        return -1;
    const int outChannels = channels < 3 ? channels : 2;
    const int outFormat = format == AV_SAMPLE_FMT_U8 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16;
    const int outBytes = outFormat == AV_SAMPLE_FMT_U8 ? 1 : 2;
    const int bytesPerSecond = rate * outChannels * outBytes;

    // Planar U8 and S16 are distinct formats and do not pass here; they still go through the
    // resampler to be interleaved.
    if ((format == AV_SAMPLE_FMT_U8 || format == AV_SAMPLE_FMT_S16) && channels <= 2) {
        Emit(data[0], size, bytesPerSecond);
        return 0;
    }
    const int inBytes = BytesPerSample(format);
    if (inBytes < 1)
        return -1;

    AVChannelLayout inLayout{};
    if (layout && layout->nb_channels == channels && layout->order == AV_CHANNEL_ORDER_NATIVE)
        av_channel_layout_copy(&inLayout, layout);
    else
        av_channel_layout_default(&inLayout, channels);
    // The mask tells apart layouts with the same channel count but other speakers, so such a
    // change also rebuilds the resampler.
    const uint64_t inMask = inLayout.order == AV_CHANNEL_ORDER_NATIVE ? inLayout.u.mask : 0;

    if (!m_pResampler || m_nInChannels != channels || m_nInFormat != format || m_nOutChannels != outChannels
        || m_nOutFormat != outFormat || m_nRate != rate || m_nInMask != inMask) {
        swr_free(&m_pResampler);
        AVChannelLayout outLayout{};
        av_channel_layout_default(&outLayout, outChannels);
        int made = swr_alloc_set_opts2(&m_pResampler, &outLayout, static_cast<AVSampleFormat>(outFormat), rate,
            &inLayout, static_cast<AVSampleFormat>(format), rate, 0, nullptr);
        av_channel_layout_uninit(&outLayout);
        if (made < 0 || swr_init(m_pResampler) < 0) {
            // Freeing also sets the pointer to null, which makes the next call try again.
            swr_free(&m_pResampler);
            av_channel_layout_uninit(&inLayout);
            return -1;
        }
        m_nInChannels = channels;
        m_nInFormat = format;
        m_nOutChannels = outChannels;
        m_nOutFormat = outFormat;
        m_nRate = rate;
        m_nInMask = inMask;
    }
    av_channel_layout_uninit(&inLayout);

    // `size` covers all channels, planar data included: 8192 bytes of stereo float are 8192 / 4 /
    // 2 = 1024 samples, giving 4096 bytes of S16.
    const int samples = size / inBytes / channels;
    const int64_t total = static_cast<int64_t>(samples) * outBytes * outChannels;
    if (total < 1 || total >= kAudioMaxConvertedBytes)
        return 0;
    std::unique_ptr<uint8_t, decltype(&av_free)> out(static_cast<uint8_t*>(av_mallocz(total)), &av_free);
    if (!out)
        return -1;
    uint8_t* outPlanes[1] = {out.get()};
    // Input and output rates are equal, so room for `samples` is enough.
    int converted = swr_convert(m_pResampler, outPlanes, samples, const_cast<const uint8_t**>(data), samples);
    if (converted < 0)
        return -1;
    Emit(out.get(), converted * outBytes * outChannels, bytesPerSecond);
    return 0;
}
