/*
 * Describes generated clips as ffmpeg arguments for MakeMedia, putting the length in both the file
 * name and -t.
 */
#include "PlayerTestUtil.h"

#include "TestSupport.h"

namespace enginetest {

std::string ShortClip(int seconds)
{
    std::string s = std::to_string(seconds);
    return mavora::test::MakeMedia("player-clip-" + s + "s.mp4",
        "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 -t " + s
            + " -c:v libx264 -g 25 -pix_fmt yuv420p -c:a aac -ac 2");
}

std::string SilentClip(int seconds)
{
    std::string s = std::to_string(seconds);
    // The different prefix keeps this clip's name apart from a ShortClip of equal length.
    return mavora::test::MakeMedia("player-silent-" + s + "s.mp4",
        "-f lavfi -i testsrc2=size=160x120:rate=25 -t " + s + " -c:v libx264 -g 25 -pix_fmt yuv420p");
}

} // namespace enginetest
