// Every kind of media the player meets, made by the ffmpeg tool and played to
// its end: pictures of the right size and content reach DisplayFrame, every
// frame of the file is presented at the file's own speed, and sound of the
// right format reaches the audio output.
#include "OutputRecorder.h"
#include "PlayerTestUtil.h"
#include "TestSupport.h"
#include "engine/VideoPlayer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>

using namespace enginetest;
using mavora::test::CaptureCommand;
using mavora::test::MakeMedia;

namespace {

// Plays one generated clip per table row through VideoPlayer and compares what reached the
// recording outputs with the row. Expand turns a row's shorthand into ffmpeg arguments, MakeMedia
// builds the file, and the player runs until ReachedEnd. The outputs record into shared global
// state, so ResetRecorder must come before the player and Snapshot copies the result afterwards.
// The reference values come from outside the engine: ffprobe counts the packets and ffmpeg decodes
// the first picture.
struct Media {
    const char* label;
    const char* file;
    const char* args;
    int width;       // 0: no video
    int height;
    AudioFormat sound; // channels 0: no sound
};

// The blank at the end matters: Expand appends this text as it is, and the next argument would
// otherwise stick to it.
const char* const kPattern = "-f lavfi -i testsrc2=size=320x240:rate=25 ";
const char* const kSine44 = "-f lavfi -i sine=frequency=440:sample_rate=44100 ";

// The sound column is what the output should receive, not what the file holds: six AAC channels
// arrive as two, 8-bit mono stays at one byte per sample, and of two tracks the second one plays,
// mono at 22050 Hz. A picture 854 wide has rows of 2562 bytes, not a multiple of 4, so row padding
// would show.
const Media kTable[] = {
    {"H264AacMp4", "tbl-h264-aac.mp4", "V A44 -t 1 -c:v libx264 -pix_fmt yuv420p -c:a aac -ac 2", 320, 240, {2, 44100, 2}},
    {"Mpeg4Mp3Avi", "tbl-mpeg4-mp3.avi", "V A44 -t 1 -c:v mpeg4 -q:v 3 -c:a libmp3lame -ac 2", 320, 240, {2, 44100, 2}},
    {"Vp8VorbisWebm", "tbl-vp8-vorbis.webm",
        "V -f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 -c:v libvpx -deadline realtime -b:v 1M -c:a libvorbis -ac 2",
        320, 240, {2, 48000, 2}},
    {"Mpeg2Mp2Ps", "tbl-mpeg2-mp2.mpg", "V A44 -t 1 -c:v mpeg2video -q:v 3 -c:a mp2 -ac 2 -f mpeg", 320, 240, {2, 44100, 2}},
    {"MjpegPcmMov", "tbl-mjpeg-pcm.mov", "V A44 -t 1 -c:v mjpeg -q:v 3 -pix_fmt yuvj420p -c:a pcm_s16le -ac 2", 320, 240,
        {2, 44100, 2}},
    {"TheoraVorbisOgg", "tbl-theora-vorbis.ogg", "V A44 -t 1 -c:v libtheora -q:v 7 -c:a libvorbis -ac 2", 320, 240,
        {2, 44100, 2}},
    {"Mp3Only", "tbl-only.mp3", "A44 -t 1 -c:a libmp3lame -ac 2", 0, 0, {2, 44100, 2}},
    {"U8MonoWav", "tbl-u8-mono.wav", "A44 -t 1 -c:a pcm_u8 -ac 1 -ar 22050", 0, 0, {1, 22050, 1}},
    {"VideoOnly", "tbl-video-only.mp4", "V -t 1 -c:v libx264 -pix_fmt yuv420p", 320, 240, {0, 0, 0}},
    {"Aac51", "tbl-aac-51.m4a", "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 -c:a aac -ac 6", 0, 0,
        {2, 48000, 2}},
    {"SecondAudioTrackPlays", "tbl-two-tracks.mkv",
        "V A44 -f lavfi -i sine=frequency=880:sample_rate=22050 -t 1 -map 0:v -map 1:a -map 2:a -c:v libx264 "
        "-pix_fmt yuv420p -c:a aac -ac:a:0 2 -ac:a:1 1",
        320, 240, {1, 22050, 2}},
    {"Width854", "tbl-854.mp4",
        "-f lavfi -i testsrc2=size=854x480:rate=25 A44 -t 1 -c:v libx264 -pix_fmt yuv420p -c:a aac -ac 2", 854, 480,
        {2, 44100, 2}},
};

// Replaces the words V and A44 with the pattern and sine inputs. Only whole words match, so "-c:v"
// is left alone: "V -t 1" becomes the pattern input followed by "-t 1 ".
std::string Expand(const std::string& args)
{
    std::string out;
    size_t pos = 0;
    while (pos < args.size()) {
        size_t end = args.find(' ', pos);
        if (end == std::string::npos)
            end = args.size();
        std::string word = args.substr(pos, end - pos);
        if (word == "V")
            out += kPattern;
        else if (word == "A44")
            out += kSine44;
        else
            out += word + " ";
        // After the last word this lies past the end of the text, which ends the loop.
        pos = end + 1;
    }
    return out;
}

// Counts the packets of the first video stream. If ffprobe prints nothing, atoi gives 0 and the
// caller's lower bound of 20 fails the test.
int CountVideoPackets(const std::string& path)
{
    std::string out = CaptureCommand("ffprobe -v error -select_streams v:0 -count_packets -show_entries "
                                     "stream=nb_read_packets -of csv=p=0 '" + path + "'");
    return std::atoi(out.c_str());
}

// GoogleTest finds this overload through the type's namespace and prints the label for a parameter
// instead of its raw bytes.
void PrintTo(const Media& m, std::ostream* os)
{
    *os << m.label;
}

class MediaTable : public ::testing::TestWithParam<Media> {};

} // namespace

TEST_P(MediaTable, PlaysToTheEnd)
{
    const Media& m = GetParam();
    std::string path = MakeMedia(m.file, Expand(m.args));
    ASSERT_FALSE(path.empty()) << "ffmpeg could not make " << m.file;

    ResetRecorder(false);
    VideoPlayer player;
    ASSERT_EQ(player.OpenLocal(path.c_str()), 0);
    EXPECT_EQ(player.GetDuration(), 1);
    ASSERT_TRUE(WaitFor([&] { return player.ReachedEnd(); }, 20000));
    Recording rec = Snapshot();
    player.Close();
    EXPECT_EQ(player.GetDuration(), 0);

    if (m.width) {
        int packets = CountVideoPackets(path);
        ASSERT_GT(packets, 20);
        EXPECT_EQ(rec.frames, packets); // every frame of the file is presented
        EXPECT_EQ(player.DroppedPackets(), 0);
        EXPECT_EQ(rec.width, m.width);
        EXPECT_EQ(rec.height, m.height);
        // The file's own speed (only a lower bound: a loaded machine is slower).
        EXPECT_GE(rec.lastFrameUs - rec.firstFrameUs, (packets - 1) * 40000LL * 7 / 10);
        // Content: the first picture as the ffmpeg tool decodes and converts it.
        std::string reference = CaptureCommand("ffmpeg -nostdin -v error -i '" + path
            + "' -map 0:v:0 -frames:v 1 -sws_flags fast_bilinear -f rawvideo -pix_fmt bgr24 -");
        // Equal sizes must be certain before the loop, which uses one index for both buffers.
        ASSERT_EQ(reference.size(), rec.firstPicture.size());
        double diff = 0;
        // The cast to uint8_t comes first because char may be signed, and a bright byte such as
        // 200 would otherwise read as negative.
        for (size_t i = 0; i < reference.size(); ++i)
            diff += std::abs(static_cast<int>(static_cast<uint8_t>(reference[i])) - rec.firstPicture[i]);
        // The limit is a mean difference of 4 levels out of 255 per byte, which allows for small
        // decoder and scaler differences but not for a wrong picture.
        EXPECT_LT(diff / reference.size(), 4.0);
        // A few pixels of the pattern itself: the top-left corner is not black
        // and the picture is not one flat colour.
        const auto& p = rec.firstPicture;
        // Byte offset of the centre pixel at three bytes each: for 320x240 it is (120 * 320 + 160)
        // * 3 = 115680.
        size_t mid = (static_cast<size_t>(m.height / 2) * m.width + m.width / 2) * 3;
        EXPECT_NE(p[0] + p[1] + p[2], 0);
        EXPECT_NE(std::abs(p[0] - p[mid]) + std::abs(p[1] - p[mid + 1]) + std::abs(p[2] - p[mid + 2]), 0);
    } else {
        EXPECT_EQ(rec.frames, 0);
    }

    if (m.sound.channels) {
        // The format is announced once per clip, not once per block.
        EXPECT_EQ(rec.formatCalls, 1);
        EXPECT_EQ(rec.format.channels, m.sound.channels);
        EXPECT_EQ(rec.format.rate, m.sound.rate);
        EXPECT_EQ(rec.format.bytesPerSample, m.sound.bytesPerSample);
        // Bytes in one second of sound: stereo 16-bit at 44100 Hz gives 176400, so the bounds
        // below are 149940 and 229320. The margin covers the samples codecs add or trim at either
        // end.
        int64_t second = int64_t(m.sound.channels) * m.sound.rate * m.sound.bytesPerSample;
        EXPECT_GT(rec.audioBytes, second * 85 / 100);
        EXPECT_LT(rec.audioBytes, second * 130 / 100);
        EXPECT_LE(rec.maxBlock, 10240);
        // The total must be whole sample frames, or the channels would be swapped or split from
        // there on.
        EXPECT_EQ(rec.audioBytes % (m.sound.channels * m.sound.bytesPerSample), 0);
    } else {
        EXPECT_EQ(rec.formatCalls, 0);
        EXPECT_EQ(rec.audioBytes, 0);
        EXPECT_EQ(player.GetPlayTime(), 0);
    }
}

// The labels become part of the test names, so they must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Engine, MediaTable, ::testing::ValuesIn(kTable),
    [](const ::testing::TestParamInfo<Media>& info) { return std::string(info.param.label); });
