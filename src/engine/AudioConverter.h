// AudioConverter: brings decoded sound to what the audio output takes (at
// most 2 channels, unsigned 8-bit or signed 16-bit interleaved, the stream's
// own rate) and hands it on in blocks of at most kAudioBlockBytes.
//
// Threads: used by the audio decode thread only (tests call it directly).
#pragma once

#include <cstdint>
#include <functional>

extern "C" {
struct SwrContext;
struct AVChannelLayout;
}

// The largest block handed to the audio output in one call.
constexpr int kAudioBlockBytes = 10240;
// One conversion that produces this many bytes or more is dropped.
constexpr int kAudioMaxConvertedBytes = 1048576;

class AudioConverter {
public:
    // Receives each block: bytes, size, and the bytes per second of the
    // converted sound (so the receiver can tell the block's duration).
    using Sink = std::function<void(const uint8_t* data, int size, int bytesPerSecond)>;

    AudioConverter();
    ~AudioConverter();
    AudioConverter(const AudioConverter&) = delete;
    AudioConverter& operator=(const AudioConverter&) = delete;

    // Bytes per sample of a sample format (planar or packed): u8 1, s16 2,
    // s32 4, float 4, double 8; -1 for anything else.
    static int BytesPerSample(int format);

    // Converts `size` bytes of sound: `data[0]` for packed formats, one
    // pointer per channel for planar ones. `layout` (optional) names the
    // channels for a proper down-mix. 0, or -1 when no resampler or buffer
    // could be made or the conversion failed (the block is lost).
    int Write(int channels, int format, int rate, const uint8_t* const* data, int size,
        const AVChannelLayout* layout = nullptr);

    // Where blocks go; PlayAudioData unless replaced.
    void SetSink(Sink sink) { m_sink = std::move(sink); }

private:
    void Emit(const uint8_t* data, int size, int bytesPerSecond);

    Sink m_sink;
    SwrContext* m_pResampler = nullptr; // owned; rebuilt when the formats change
    int m_nOutChannels = 0;
    int m_nOutFormat = -1;
    int m_nInChannels = 0;
    int m_nInFormat = -1;
    int m_nRate = 0;
    uint64_t m_nInMask = 0;
};
