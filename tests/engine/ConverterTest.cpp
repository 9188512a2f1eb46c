// AudioConverter: block cutting and conversion of today's decoder formats.
#include "engine/AudioConverter.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/samplefmt.h>
}

#include <cstring>
#include <vector>

namespace {

// Feeds synthetic PCM to AudioConverter and checks the blocks that come out. Capture installs a
// sink that gathers every block into a Blocks, so a test can compare the sizes, the joined bytes
// and the byte rate after Write returns. The sink must be set before the first Write whose output
// is to be seen. Each test has its own converter, and one of them changes the format between two
// writes.
struct Blocks {
    std::vector<int> sizes;
    std::vector<uint8_t> bytes;
    int bytesPerSecond = 0;
};

// The lambda holds a reference, so the Blocks object must stay alive for as long as the converter
// may call the sink.
void Capture(AudioConverter& converter, Blocks& blocks)
{
    converter.SetSink([&blocks](const uint8_t* data, int size, int bytesPerSecond) {
        blocks.sizes.push_back(size);
        // The bytes are appended, so blocks joined in call order can be compared with the whole
        // input.
        blocks.bytes.insert(blocks.bytes.end(), data, data + size);
        blocks.bytesPerSecond = bytesPerSecond;
    });
}

} // namespace

TEST(Converter, PassesStereo16BitUnchangedIn10240ByteBlocks)
{
    AudioConverter converter;
    Blocks blocks;
    Capture(converter, blocks);
    std::vector<uint8_t> pcm(16384);
    // A changing pattern makes shifted or swapped bytes show up, which a constant fill would hide.
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<uint8_t>(i * 7);
    const uint8_t* planes[1] = {pcm.data()};
    ASSERT_EQ(converter.Write(2, AV_SAMPLE_FMT_S16, 44100, planes, 16384), 0);
    EXPECT_EQ(blocks.sizes, (std::vector<int>{10240, 6144}));
    EXPECT_EQ(blocks.bytes, pcm);
    // 44100 samples per second * 2 channels * 2 bytes = 176400.
    EXPECT_EQ(blocks.bytesPerSecond, 176400);
}

TEST(Converter, KeepsUnsigned8BitMono)
{
    AudioConverter converter;
    Blocks blocks;
    Capture(converter, blocks);
    std::vector<uint8_t> pcm(30000, 0x90);
    const uint8_t* planes[1] = {pcm.data()};
    ASSERT_EQ(converter.Write(1, AV_SAMPLE_FMT_U8, 22050, planes, 30000), 0);
    // 30000 bytes make two full blocks of 10240 and a rest of 9520, which is delivered in the same
    // Write.
    EXPECT_EQ(blocks.sizes, (std::vector<int>{10240, 10240, 9520}));
    EXPECT_EQ(blocks.bytes, pcm);
    EXPECT_EQ(blocks.bytesPerSecond, 22050);
}

TEST(Converter, DownMixesSixChannelFloatToStereo16Bit)
{
    AudioConverter converter;
    Blocks blocks;
    Capture(converter, blocks);
    std::vector<float> packed(1024 * 6, 0.25f);
    const uint8_t* planes[1] = {reinterpret_cast<const uint8_t*>(packed.data())};
    // The input is 1024 frames * 6 channels * 4 bytes = 24576; the output is 1024 * 2 channels * 2
    // bytes = 4096, which fits one block.
    ASSERT_EQ(converter.Write(6, AV_SAMPLE_FMT_FLT, 48000, planes, 24576), 0);
    EXPECT_EQ(blocks.sizes, (std::vector<int>{4096}));
    EXPECT_EQ(blocks.bytesPerSecond, 48000 * 4);
}

TEST(Converter, InterleavesPlanarFormatsOfTodaysDecoders)
{
    // Float planar (AAC, MP3, Vorbis, AC-3): left 0.5, right -0.5.
    AudioConverter converter;
    Blocks blocks;
    Capture(converter, blocks);
    std::vector<float> left(1152, 0.5f), right(1152, -0.5f);
    const uint8_t* planes[2] = {reinterpret_cast<const uint8_t*>(left.data()),
        reinterpret_cast<const uint8_t*>(right.data())};
    // The size covers both planes together: 1152 samples * 4 bytes * 2 channels = 9216.
    ASSERT_EQ(converter.Write(2, AV_SAMPLE_FMT_FLTP, 44100, planes, 1152 * 4 * 2), 0);
    ASSERT_EQ(blocks.bytes.size(), 1152u * 4);
    int16_t first[2];
    std::memcpy(first, blocks.bytes.data(), 4);
    // 0.5 of the 16-bit full scale of 32768 is 16384; the tolerance of 2 leaves room for rounding.
    EXPECT_NEAR(first[0], 16384, 2);
    EXPECT_NEAR(first[1], -16384, 2);

    // The format changes mid-stream: the resampler is made again (s16 planar mono).
    std::vector<int16_t> mono(500, 1000);
    const uint8_t* monoPlane[1] = {reinterpret_cast<const uint8_t*>(mono.data())};
    // Assigning a fresh value empties the same object the sink refers to, so Capture need not be
    // called again.
    blocks = Blocks();
    ASSERT_EQ(converter.Write(1, AV_SAMPLE_FMT_S16P, 8000, monoPlane, 1000), 0);
    ASSERT_EQ(blocks.bytes.size(), 1000u);
    int16_t sample;
    std::memcpy(&sample, blocks.bytes.data(), 2);
    EXPECT_EQ(sample, 1000);
    EXPECT_EQ(blocks.bytesPerSecond, 16000);
}

TEST(Converter, RefusesWhatItCannotConvertAndDropsHugeResults)
{
    AudioConverter converter;
    Blocks blocks;
    Capture(converter, blocks);
    std::vector<uint8_t> data(4096);
    const uint8_t* planes[2] = {data.data(), data.data()};
    EXPECT_EQ(converter.Write(2, AV_SAMPLE_FMT_NONE, 44100, planes, 4096), -1);
    EXPECT_EQ(converter.Write(0, AV_SAMPLE_FMT_S16, 44100, planes, 4096), -1);
    EXPECT_EQ(converter.Write(2, AV_SAMPLE_FMT_S16, 44100, planes, 0), -1);
    // 262,144 float stereo samples give 1,048,576 bytes of output: dropped.
    std::vector<float> big(262144 * 2);
    const uint8_t* bigPlanes[1] = {reinterpret_cast<const uint8_t*>(big.data())};
    // Dropping the oversized result is not an error: Write returns 0 and the sink is not called.
    EXPECT_EQ(converter.Write(2, AV_SAMPLE_FMT_FLT, 44100, bigPlanes, static_cast<int>(big.size() * 4)), 0);
    EXPECT_TRUE(blocks.sizes.empty());
    EXPECT_EQ(AudioConverter::BytesPerSample(AV_SAMPLE_FMT_DBLP), 8);
    EXPECT_EQ(AudioConverter::BytesPerSample(AV_SAMPLE_FMT_S64), -1);
}
