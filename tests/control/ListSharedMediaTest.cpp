// The shared media catalogue on a real folder tree: extension rules, depth
// first order, links to files and folders, unreadable and missing folders.
#include "control/ListSharedMedia.h"

#include "TestSupport.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;
using mavora::test::TempDir;

namespace {

std::vector<std::string> Scan(const std::string& folder)
{
    std::vector<std::string> list;
    ListSharedMedia(folder, list);
    return list;
}

std::vector<std::string> Sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

} // namespace

TEST(ListSharedMedia, ExtensionRules)
{
    struct Case {
        const char* name;
        bool media;
    } cases[] = {
        {"A.AVI", true},     {"b.Mkv", true},      {"c.h264", true},   {"track.ac3", true},  {"x.vob", true},
        {"film.3gp", true},  {"song.mp3", true},   {"a.b.mp4", true},  {"notes.txt", false}, {"README", false},
        {".mp4", false},     {"clip.", false},     {"clip.mp", false}, {"clip.p4", false},   {"clip.mp4.txt", false},
        {"clip.rmvb", true}, {"clip.rm", true},    {"clip.r", false},  {"clip.c3", false},   {"clip.", false},
        {"a.WebM", true},    {"b.ts", true},       {"c.m2ts", true},   {"d.opus", true},     {"e.3g2", true},
        {"f.t", false},      {"g.webma", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsMediaFileName(c.name), c.media) << c.name;
    // The 33 extensions of the original list come first, unchanged (135 characters).
    EXPECT_EQ(std::string(MEDIA_EXTENSIONS).substr(0, 135),
              ".ac3.3gp.aac.aiff.amr.amv.ape.asf.avi.au.f4v.flac.flv.m3u.m4a.m4v.mid.mkv.mov.mp3.mp4.mpeg.mpg.ogg.ra.rm."
              "rmvb.tta.wav.wma.wmv.h264.vob.");
}

TEST(ListSharedMedia, ListsMediaFilesDepthFirst)
{
    TempDir dir;
    dir.WriteFile("A.AVI", "x");
    dir.WriteFile("notes.txt", "x");
    dir.WriteFile(".mp4", "x");
    dir.WriteFile("sub/b.Mkv", "x");
    dir.WriteFile("sub/deeper/c.h264", "x");
    fs::create_directories(dir.Path() + "/movies.mp4");
    dir.WriteFile("movies.mp4/inner.wav", "x");

    std::vector<std::string> list = Scan(dir.Path());
    const std::string& root = dir.Path();
    EXPECT_EQ(Sorted(list), Sorted({root + "/A.AVI", root + "/sub/b.Mkv", root + "/sub/deeper/c.h264",
                                    root + "/movies.mp4/inner.wav"}));
    // A sub-folder's files come right where the sub-folder was met: b before c,
    // and nothing of another folder between them.
    auto b = std::find(list.begin(), list.end(), root + "/sub/b.Mkv");
    auto c = std::find(list.begin(), list.end(), root + "/sub/deeper/c.h264");
    ASSERT_NE(b, list.end());
    ASSERT_NE(c, list.end());
    EXPECT_EQ(std::distance(b, c), 1);

    // Entries are appended: the caller's list keeps what it had.
    std::vector<std::string> existing{"kept"};
    ListSharedMedia(root + "/sub/deeper", existing);
    EXPECT_EQ(existing, (std::vector<std::string>{"kept", root + "/sub/deeper/c.h264"}));
}

TEST(ListSharedMedia, LinksToFoldersAreNeverFollowedLinksToFilesAreListed)
{
    TempDir dir;
    TempDir outside;
    const std::string& root = dir.Path();
    dir.WriteFile("sub/a.mp4", "x");
    outside.WriteFile("far.mp3", "x");
    fs::create_directory_symlink(root, root + "/sub/loop");      // back up the tree
    fs::create_directory_symlink(outside.Path(), root + "/away"); // a folder elsewhere
    fs::create_symlink(outside.Path() + "/far.mp3", root + "/linked.mp3"); // outside: never served, not listed
    fs::create_symlink("../" + fs::path(root).filename().string() + "/sub/a.mp4", root + "/inner.mp4");
    fs::create_symlink(root + "/sub/a.mp4", root + "/absolute.mp4");
    fs::create_symlink("sub/../../" + fs::path(outside.Path()).filename().string() + "/far.mp3", root + "/climb.mp3");
    fs::create_symlink(root + "/missing.mp4", root + "/dangling.mp4");
    fs::create_directory_symlink(outside.Path(), root + "/folderlink.mkv");
    ASSERT_EQ(mkfifo((root + "/pipe.mp4").c_str(), 0600), 0);

    EXPECT_EQ(Sorted(Scan(root)), Sorted({root + "/sub/a.mp4", root + "/inner.mp4", root + "/absolute.mp4"}));
}

TEST(ListSharedMedia, AnEmptyFolderTextSharesNothing)
{
    // A fresh install has no shared folder: nothing is listed, "/" is not walked.
    EXPECT_TRUE(Scan("").empty());
}

TEST(ListSharedMedia, MissingOrUnreadableFoldersAddNothing)
{
    EXPECT_TRUE(Scan("/no/such/folder/here").empty());
    TempDir dir;
    dir.WriteFile("a.mp4", "x");
    dir.WriteFile("locked/b.mp4", "x");
    fs::permissions(dir.Path() + "/locked", fs::perms::none);
    std::vector<std::string> list = Scan(dir.Path());
    fs::permissions(dir.Path() + "/locked", fs::perms::owner_all);
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every folder";
    EXPECT_EQ(list, (std::vector<std::string>{dir.Path() + "/a.mp4"}));
}

TEST(ListSharedMedia, LinksBackUpTheTreeEndTheWalk)
{
    // A shared "/" holds /proc, whose links lead back up the tree; a tree
    // whose every folder links to the top stands in for it.
    TempDir dir;
    const std::string& root = dir.Path();
    for (int i = 0; i < 5; ++i) {
        std::string sub = root + "/d" + std::to_string(i);
        fs::create_directories(sub);
        fs::create_directory_symlink(root, sub + "/up");
        fs::create_directory_symlink("/proc/self/cwd", sub + "/cwd");
        dir.WriteFile("d" + std::to_string(i) + "/v.mov", "x");
    }
    EXPECT_EQ(Scan(root).size(), 5u);
}
