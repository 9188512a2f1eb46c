// The player's file helpers: what a command line or a dropped item names,
// the neighbours of a file for previous and next, and the time display.
#include "Tovel/MediaFiles.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <unistd.h>

using namespace mavora;
using mavora::test::TempDir;

namespace {

TEST(TovelMediaFiles, LocalMediaPathOfPathsAndFileUris)
{
    // The files must really exist: a well-formed path to a missing file gives no result, as the
    // last case shows.
    TempDir dir;
    const std::string plain = dir.WriteFile("clip.mp4", "x");
    const std::string spaced = dir.WriteFile("my clip #1.mkv", "x");
    // The accented letter is two UTF-8 bytes, C3 A9, which the URIs below spell as two escapes, in
    // upper and in lower case hex.
    const std::string accented = dir.WriteFile("caf\xC3\xA9.mp4", "x");
    struct Case {
        std::string argument;
        std::optional<std::string> path;
    } cases[] = {
        {plain, plain},
        {"file://" + plain, plain},
        {"file://localhost" + plain, plain},
        {"file://" + dir.Path() + "/my%20clip%20%231.mkv", spaced},
        {"file://" + dir.Path() + "/caf%C3%A9.mp4", accented},
        {"file://" + dir.Path() + "/caf%c3%a9.mp4", accented},
        {"", std::nullopt},
        {"file://otherhost" + plain, std::nullopt},   // another machine's file
        {"http://example.invalid/clip.mp4", std::nullopt},
        {"file://" + dir.Path() + "/clip%2", std::nullopt}, // broken escape
        {"file://" + dir.Path() + "/clip.mp4%00", std::nullopt},
        {dir.Path(), std::nullopt},                   // a folder
        {dir.Path() + "/missing.mp4", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LocalMediaPath(c.argument), c.path) << c.argument;

    // A relative path is taken from the current folder.
    char cwd[PATH_MAX];
    // Kept so the process can go back afterwards; the current folder is shared by the whole test
    // program.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    // EXPECT rather than ASSERT, so that a mismatch still reaches the chdir back.
    EXPECT_EQ(LocalMediaPath("clip.mp4"), dir.Path() + "/clip.mp4");
    ASSERT_EQ(chdir(cwd), 0);
}

TEST(TovelMediaFiles, NeighboursInNameOrderAmongMediaFiles)
{
    TempDir dir;
    for (const char* name : {"b.mkv", "a.mp4", "c.txt", "d.MP4", "e.avi"})
        dir.WriteFile(name, "x");
    // It sorts after e.avi, so the empty result for the step on from e.avi shows that it is
    // skipped.
    dir.WriteFile("f.mp4/inner.mp4", "x"); // a folder with a media name is no neighbour
    const std::string d = dir.Path() + "/";
    // A direction of +1 asks for the next file and -1 for the previous one. An empty result means
    // there is none: the list does not wrap round at its ends.
    struct Case {
        const char* current;
        int direction;
        std::string expected;
    } cases[] = {
        {"a.mp4", +1, d + "b.mkv"},  {"b.mkv", +1, d + "d.MP4"}, {"d.MP4", +1, d + "e.avi"},
        {"e.avi", +1, ""},           {"b.mkv", -1, d + "a.mp4"}, {"a.mp4", -1, ""},
        {"c.txt", +1, d + "d.MP4"},  {"c.txt", -1, d + "b.mkv"}, // not media itself: its place counts
        {"gone.mp4", -1, d + "e.avi"},                             // removed meanwhile
    };
    for (const Case& c : cases)
        EXPECT_EQ(NeighbourMediaFile(d + c.current, c.direction), c.expected) << c.current << " " << c.direction;
    // A folder that cannot be listed gives an empty result, not an error.
    EXPECT_EQ(NeighbourMediaFile(dir.Path() + "/no/such/folder/a.mp4", +1), "");
    EXPECT_EQ(NeighbourMediaFile("a.mp4", +1), "");
}

TEST(TovelMediaFiles, TimeDisplayText)
{
    // A duration of 0 leaves out the total. A duration of an hour or more puts hours on both
    // sides, so 59 of 3600 reads 0:00:59. Negative elapsed time shows as 0:00. Without a duration
    // the elapsed time decides: 3700 = 3600 + 60 + 40 gives 1:01:40.
    struct Case {
        int elapsed, duration;
        const char* text;
    } cases[] = {
        {0, 0, "0:00"},          {5, 0, "0:05"},         {62, 200, "1:02 / 3:20"},
        {0, 59, "0:00 / 0:59"},  {3723, 6300, "1:02:03 / 1:45:00"}, {59, 3600, "0:00:59 / 1:00:00"},
        {-3, 10, "0:00 / 0:10"}, {3700, 0, "1:01:40"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatPlayTime(c.elapsed, c.duration), c.text) << c.elapsed << " " << c.duration;
}

} // namespace
