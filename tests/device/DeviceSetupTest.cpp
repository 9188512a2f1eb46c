// Setting the system up on a desktop: the service's install switches when the
// user's service manager cannot be reached or a desktop session is there, and
// the demo's private configuration.
#include "DeviceTestUtil.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using mavora::test::ReadWhole;
using mavora::test::RunResult;
using mavora::test::RunTool;
using mavora::test::TempDir;

namespace {

// A stand-in for systemctl, first on PATH: the user's service manager is an
// outside system these tests cannot reach. It logs its arguments; with
// STUB_NO_BUS set it fails the way systemctl does from a shell without a
// session of the user, otherwise "is-active" answers "inactive".
void WriteSystemctlStandIn(const TempDir& dir)
{
    // "$*" joins the arguments with blanks, so a call becomes one line of the calls file and a
    // test can compare the file as a whole. The verb is read from $2 because the service passes
    // --user first. An empty STUB_NO_BUS counts as unset, which is how Env switches the failure
    // off.
    std::string path = dir.WriteFile("bin/systemctl", R"(#!/bin/sh
echo "$*" >> "$STUB_DIR/calls"
if [ -n "$STUB_NO_BUS" ]; then
  echo "Failed to connect to bus: No medium found" >&2
  exit 1
fi
if [ "$2" = "is-active" ]; then
  echo inactive
  exit 3
fi
exit 0
)");
    fs::permissions(path, fs::perms::owner_all);
}

class ServiceSetup : public ::testing::Test {
protected:
    void SetUp() override { WriteSystemctlStandIn(home); }
    // Variables a case does not want are given as empty strings rather than left out. XAUTHORITY
    // stays empty even with a desktop, which the import test relies on.
    std::vector<std::string> Env(bool noBus, bool desktop) const
    {
        return {"HOME=" + home.Path(),
                "XDG_CONFIG_HOME=" + home.Path() + "/.config",
                "XDG_RUNTIME_DIR=" + home.Path() + "/run",
                "PATH=" + home.Path() + "/bin:/usr/bin:/bin",
                "STUB_DIR=" + home.Path(),
                std::string("STUB_NO_BUS=") + (noBus ? "1" : ""),
                std::string("DISPLAY=") + (desktop ? ":7" : ""),
                std::string("WAYLAND_DISPLAY=") + (desktop ? "wayland-1" : ""),
                "XAUTHORITY="};
    }
    RunResult Service(const std::string& sw, bool noBus, bool desktop = false)
    {
        fs::remove(home.Path() + "/calls");
        return RunTool(SERVICE_PROGRAM, {sw}, Env(noBus, desktop), scratch.Path());
    }
    std::string Unit() const { return home.Path() + "/.config/systemd/user/play-service.service"; }

    TempDir home;
    TempDir scratch;
};

} // namespace

TEST_F(ServiceSetup, WithoutTheUserManagerNothingIsInstalledOrRemovedAndItSaysWhy)
{
    RunResult install = Service("-install", true);
    EXPECT_EQ(install.code, 1);
    EXPECT_EQ(install.out.rfind("OpenSCManager failed - the user's service manager cannot be reached: "
                                "Failed to connect to bus: No medium found\n",
                                0),
              0u)
        << install.out;
    EXPECT_NE(install.out.find("loginctl enable-linger"), std::string::npos) << install.out;
    EXPECT_EQ(install.out.find("installed"), std::string::npos) << install.out;
    EXPECT_FALSE(fs::exists(Unit()));

    // Installed while the manager was there; now it cannot be reached.
    ASSERT_EQ(Service("-install", false).code, 0);
    ASSERT_TRUE(fs::exists(Unit()));
    // Kept to show below that the failed removal left the unit's text unchanged.
    std::string unit = ReadWhole(Unit());
    RunResult remove = Service("-remove", true);
    EXPECT_EQ(remove.code, 1);
    EXPECT_NE(remove.out.find("the user's service manager cannot be reached"), std::string::npos) << remove.out;
    EXPECT_EQ(remove.out.find("removed"), std::string::npos) << remove.out;
    // The failed is-active call is the last one: neither disable nor daemon-reload follows, so a
    // manager that cannot be reached leaves the installation whole.
    EXPECT_EQ(ReadWhole(home.Path() + "/calls"), "--user is-active play-service.service\n");
    EXPECT_EQ(ReadWhole(Unit()), unit);
}

TEST_F(ServiceSetup, RemovingAnInstalledUnitThatDoesNotRunEndsAtOnce)
{
    ASSERT_EQ(Service("-install", false).code, 0);
    auto start = std::chrono::steady_clock::now();
    RunResult remove = Service("-remove", false);
    EXPECT_EQ(remove.code, 0);
    EXPECT_EQ(remove.out, "play service removed.\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)); // no stop loop ran
    EXPECT_EQ(ReadWhole(home.Path() + "/calls"),
              "--user is-active play-service.service\n--user disable play-service.service\n--user daemon-reload\n");
    EXPECT_FALSE(fs::exists(Unit()));
}

TEST_F(ServiceSetup, InstallFromADesktopSessionHandsItsDisplayToTheUserManager)
{
    RunResult install = Service("-install", false, true);
    EXPECT_EQ(install.code, 0);
    EXPECT_EQ(install.out, "play service installed.\n");
    // XAUTHORITY is empty in Env and so is missing from the import, while the unit's
    // PassEnvironment line below still names it.
    EXPECT_EQ(ReadWhole(home.Path() + "/calls"),
              "--user daemon-reload\n--user enable play-service.service\n"
              "--user import-environment DISPLAY WAYLAND_DISPLAY XDG_RUNTIME_DIR\n");
    EXPECT_NE(ReadWhole(Unit()).find("\nPassEnvironment=DISPLAY WAYLAND_DISPLAY XAUTHORITY XDG_RUNTIME_DIR\n"),
              std::string::npos);
}

TEST(DemoSetup, LeavesTheUsersSettingsAlone)
{
    TempDir home;
    TempDir scratch;
    const std::string user = home.WriteFile(".config/share play/mavora-service/settings.ini",
                                            "[Settings]\nShare Path = /home/me/Videos\n");
    const std::string before = ReadWhole(user);
    // Clips already made: the step does not encode them again.
    for (const char* clip : {"testsrc-h264.mp4", "testsrc-vp8.webm", "tone.mp3"})
        home.WriteFile(std::string("DOZudevuve/") + clip, "x");
    // The empty entry leaves MAVORA_DEMO_DIR empty and expects the default folder under HOME; the
    // long one names a folder of its own, whose clips are put in place first.
    for (const char* demoDir : {"", "/a/folder/deep/enough/that/its/runtime/folder/moves/to/tmp"}) {
        std::string demo = home.Path() + "/DOZudevuve";
        if (*demoDir) {
            demo = home.Path() + demoDir;
            for (const char* clip : {"testsrc-h264.mp4", "testsrc-vp8.webm", "tone.mp3"})
                home.WriteFile(std::string(demoDir + 1) + "/" + clip, "x");
        }
        RunResult r = RunTool("/bin/bash", {MAVORA_SOURCE_DIR "/scripts/demo", "--prepare"},
                              {"HOME=" + home.Path(), "XDG_CONFIG_HOME=", "XDG_RUNTIME_DIR=",
                               std::string("MAVORA_DEMO_DIR=") + (*demoDir ? demo : "")},
                              scratch.Path());
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_EQ(ReadWhole(user), before);
        const std::string state = demo + "/.mavora-demo";
        EXPECT_EQ(ReadWhole(state + "/config/share play/mavora-service/settings.ini"),
                  "[Settings]\nShare Path = " + demo + "\n");
        // The runtime folder is private, and short enough for the endpoints' socket names.
        std::string run = r.out.substr(r.out.find("runtime folder ") + 15);
        // The output has the folder in the form "runtime folder /x/run)"; the 15 skipped
        // characters are the label with its blank, and the cut at the bracket leaves "/x/run".
        run = run.substr(0, run.find(')'));
        struct stat st {};
        ASSERT_EQ(stat(run.c_str(), &st), 0) << r.out;
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        // A Unix socket address holds 108 bytes on Linux, so 60 leaves room for file names. In the
        // default case 28 characters follow the home path, which may thus be at most 32 long.
        EXPECT_LE(run.size(), 60u) << run;
        // In the deep case the runtime folder is not expected below the state folder, so it is
        // removed by hand.
        if (!*demoDir)
            EXPECT_EQ(run, state + "/run");
        else
            fs::remove_all(run);
    }
}
