/*
 * Checks SettingsStore against real files: values read back byte for byte, here and in a new
 * process, and a failed write changes nothing. The fixture points XDG_CONFIG_HOME at a temporary
 * folder before each test body, so stores opened there keep their files below it. Probe starts the
 * helper program on the same folder, which shows what reached the disk rather than what a store
 * might hold in memory.
 */
#include "platform/Settings.h"
#include "TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using namespace mavora;
using mavora::test::CaptureCommand;
using mavora::test::RunCommand;
using mavora::test::TempDir;

namespace {

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1);
    }
    void TearDown() override
    {
        // The failure limit is static and so outlives a single store. Clearing it here keeps it
        // from reaching the next test if a body ends early.
        SettingsStore::SetWriteFailureAfterForTest(-1);
        unsetenv("XDG_CONFIG_HOME");
    }
    std::string Probe(const std::string& args)
    {
        // args goes to the shell as it stands, so callers quote names with blanks themselves, as
        // in 'Share Path'.
        return CaptureCommand("XDG_CONFIG_HOME='" + dir.Path() + "' " PLATFORM_PROBE " " + args);
    }
    TempDir dir;
};

std::string ReadFile(const std::string& path)
{
    // Binary mode leaves line ends alone, and a file that cannot be opened gives an empty string.
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

} // namespace

TEST_F(SettingsTest, WrittenValueIsReadByANewProcess)
{
    SettingsStore store("mavora-service");
    ASSERT_TRUE(store.WriteString(kSettingsSection, kSettingsSharePath, "/srv/media/films"));
    EXPECT_EQ(store.FilePath(), dir.Path() + "/share play/mavora-service/settings.ini");
    EXPECT_EQ(Probe("get mavora-service Settings 'Share Path'"), "/srv/media/films");
}

TEST_F(SettingsTest, MissingFileSectionOrKeyReadsEmpty)
{
    SettingsStore store("prog");
    EXPECT_EQ(store.GetString("Settings", "Share Path"), "");
    // This creates the file. The read above met no file, the next one meets no section, and the
    // one after finds the section but not the key.
    ASSERT_TRUE(store.WriteString("Other", "k", "v"));
    EXPECT_EQ(store.GetString("Settings", "Share Path"), "");
    EXPECT_EQ(store.GetString("Other", "missing"), "");
    EXPECT_EQ(store.GetString("Other", "k"), "v");
}

TEST_F(SettingsTest, AwkwardValuesReadBackExactly)
{
    SettingsStore store("prog");
    const std::string values[] = {
        " leading and trailing blanks ",
        "semi;colon # hash",
        "back\\slash\\",
        "line\nbreak\rand\ttab",
        "\xE5\x85\xB1\xE4\xBA\xAB/\xE8\xA7\x86\xE9\xA2\x91", // 共享/视频
        "",
        "=equals=",
    };
    // Written raw, some of these would lose their outer blanks or end the line early, so the store
    // has to encode them and undo that on reading.
    for (const auto& v : values) {
        ASSERT_TRUE(store.WriteString("Settings", "Share Path", v));
        EXPECT_EQ(store.GetString("Settings", "Share Path"), v);
    }
    // Other keys survive a rewrite.
    ASSERT_TRUE(store.WriteString("Settings", "Other", "kept"));
    ASSERT_TRUE(store.WriteString("Settings", "Share Path", "/x"));
    EXPECT_EQ(store.GetString("Settings", "Other"), "kept");
}

TEST_F(SettingsTest, FailedWriteLeavesTheOldFileIntact)
{
    SettingsStore store("prog");
    ASSERT_TRUE(store.WriteString("Settings", "Share Path", "/old/folder"));
    std::string before = ReadFile(store.FilePath());

    SettingsStore::SetWriteFailureAfterForTest(5); // the disk fills after 5 bytes
    EXPECT_FALSE(store.WriteString("Settings", "Share Path", "/new/folder/that/is/longer"));
    SettingsStore::SetWriteFailureAfterForTest(-1);

    // Comparing all the bytes also catches a damaged file from which the old value could still be
    // read.
    EXPECT_EQ(ReadFile(store.FilePath()), before);
    EXPECT_EQ(store.GetString("Settings", "Share Path"), "/old/folder");
    // No temporary file is left behind.
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.Path() + "/share play/prog"))
        (void)e, ++files;
    EXPECT_EQ(files, 1);
}

TEST_F(SettingsTest, LongValuesSurviveARestartWhole)
{
    // A 200-character CJK path (600 bytes of UTF-8), a 1000-byte value, and a
    // value far beyond any line buffer, each read back by a new process.
    std::string cjk = "/";
    // The slash takes one byte and each of the 199 characters three, so a cut at a fixed byte
    // count could land inside a character.
    for (int i = 0; i < 199; ++i)
        cjk += i % 2 ? "\xE8\xA7\x86" : "\xE5\x85\xB1"; // 视 共
    std::string thousand(1000, 'a');
    for (size_t i = 0; i < thousand.size(); i += 37)
        thousand[i] = '/';
    std::string huge(200000, 'z');
    SettingsStore store("mavora-service");
    for (const std::string& value : {cjk, thousand, huge}) {
        ASSERT_TRUE(store.WriteString(kSettingsSection, kSettingsSharePath, value));
        // A second key makes the store rewrite the file with the long value in it, and shows that
        // the long line does not swallow its neighbour.
        ASSERT_TRUE(store.WriteString(kSettingsSection, "After", "next line"));
        EXPECT_EQ(Probe("get mavora-service Settings 'Share Path'"), value);
        EXPECT_EQ(SettingsStore("mavora-service").GetString(kSettingsSection, "After"), "next line");
    }
}

TEST_F(SettingsTest, HandWrittenFilesReadLikeBefore)
{
    // What an editor may leave: a byte-order mark, comments, blanks around
    // names and values, a "name: value" line, an inline comment, CRLF ends.
    std::filesystem::create_directories(dir.Path() + "/share play/prog");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // store reads it.
    std::ofstream(dir.Path() + "/share play/prog/settings.ini", std::ios::binary)
        << "\xEF\xBB\xBF; comment\r\n# another\r\n[Settings]\r\n  Share Path  =  /srv/a b  ; note\r\n"
           "Colon: yes\r\nno separator line\r\n[Empty]\r\n";
    SettingsStore store("prog");
    // Outer blanks, the inline comment and the carriage return go; the blank inside the value
    // stays.
    EXPECT_EQ(store.GetString("Settings", "Share Path"), "/srv/a b");
    EXPECT_EQ(store.GetString("Settings", "Colon"), "yes");
    EXPECT_EQ(store.GetString("Empty", "x"), "");
}
