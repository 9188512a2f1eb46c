/*
 * Checks that the program folder is that of the real executable, whatever the current folder or
 * starting path, by running the probe as a separate process and by asking within the test process.
 */
#include "platform/ProgramFolder.h"
#include "TestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace mavora;
namespace fs = std::filesystem;

TEST(ProgramFolder, IsTheExecutablesFolderFromAnyCurrentFolder)
{
    std::string probe = PLATFORM_PROBE;
    // Links are resolved here too, so both runs below must print this same folder.
    std::string expected = fs::canonical(probe).parent_path().string();
    mavora::test::TempDir other;
    // Started from another current folder, and through a link placed elsewhere.
    fs::create_symlink(probe, other.Path() + "/linked-probe");
    EXPECT_EQ(mavora::test::CaptureCommand("cd '" + other.Path() + "' && '" + probe + "' folder"), expected);
    EXPECT_EQ(mavora::test::CaptureCommand("cd / && '" + other.Path() + "/linked-probe' folder"), expected);
}

TEST(ProgramFolder, HasNoTrailingSeparator)
{
    std::string folder = GetProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_NE(folder.back(), '/');
    EXPECT_TRUE(fs::exists(folder + "/platform_tests"));
}
