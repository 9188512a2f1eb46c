// The launcher and the remote-play hand-off against real processes: a small
// stand-in player (fake_player) copied to temporary folders under the name
// "mavora", publishing its windows as copy-data endpoints.
#include "control/RemotePlayRecord.h"
#include "control/UdpSocket.h"
#include "platform/Clock.h"
#include "platform/CopyDataChannel.h"
#include "platform/MessageLoop.h"
#include "platform/ProcessTools.h"
#include "service/PlayerLauncher.h"
#include "service/RemotePlayHandOff.h"
#include "Loopback.h"
#include "TestSupport.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace mavora;

namespace {

// A file that is missing or cannot be opened gives an empty string, so a player that never wrote
// its log shows up as a failed comparison.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Stops every process whose executable is `path` (all of them children of
// this test) and reaps it.
void KillPlayersAt(const std::string& path)
{
    // Waits for each killed process, so none is left running when this returns and the next case
    // cannot find the old player.
    for (pid_t pid : ListProcessIds()) {
        std::optional<std::string> exe = ProcessExecutable(pid);
        if (exe && *exe == path) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
}

// Gives each test its own endpoint folder, program folder and log, so it finds no players or
// messages of another test. Settings reach the player through the environment, which a process
// inherits when it starts: they must be set before the start and do not change a player that is
// already running.
class PlayerLauncherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Endpoints of this test live in a folder of their own.
        setenv("XDG_RUNTIME_DIR", m_runtime.Path().c_str(), 1);
        setenv("FAKE_PLAYER_LOG", LogPath().c_str(), 1);
        unsetenv("FAKE_PLAYER_DELAY_MS");
        unsetenv("FAKE_PLAYER_WINDOWS");
        unsetenv("FAKE_PLAYER_HANDLER_MS");
        m_playerPath = InstallPlayer("service");
        // A global that the launcher fills in and does not clear, so a target left by an earlier
        // test would otherwise still be there.
        playerDialogWindow = CopyDataTarget{};
    }

    void TearDown() override
    {
        for (const std::string& path : m_installed)
            KillPlayersAt(path);
    }

    // Copies the stand-in player to <temp>/<folder>/mavora.
    std::string InstallPlayer(const std::string& folder)
    {
        // The same program under two folders gives two different executable paths, which is what
        // the launcher tells players apart by.
        fs::create_directories(m_programs.Path() + "/" + folder);
        std::string path = m_programs.Path() + "/" + folder + "/mavora";
        fs::copy_file(FAKE_PLAYER, path, fs::copy_options::overwrite_existing);
        m_installed.push_back(path);
        return path;
    }

    // Starts a player ourselves and waits until it shows `windows` windows.
    pid_t StartPlayer(const std::string& path, size_t windows = 1)
    {
        pid_t pid = 0;
        EXPECT_EQ(SpawnDetached(path, &pid), 0);
        // A limit of 20 seconds in microseconds. If it passes, the check below fails instead of
        // the test hanging.
        int64_t deadline = GetMonotonicMicros() + 20'000'000;
        // Counts the endpoints of this process only, so a second player does not end the wait too
        // soon.
        while (ListCopyDataEndpoints(pid).size() < windows && GetMonotonicMicros() < deadline)
            SleepMs(10);
        EXPECT_EQ(ListCopyDataEndpoints(pid).size(), windows);
        return pid;
    }

    // The player appends to this file, so a test that runs several players removes it between
    // them.
    std::string LogPath() const { return m_runtime.Path() + "/player.log"; }

    test::TempDir m_runtime;
    test::TempDir m_programs;
    std::string m_playerPath;
    std::vector<std::string> m_installed;
};

} // namespace

TEST_F(PlayerLauncherTest, FindsThePlayerRunningFromTheSamePathWithoutStartingAnother)
{
    pid_t running = StartPlayer(m_playerPath);
    PlayerLauncher launcher;
    ASSERT_TRUE(launcher.FindOrStartPlayer(m_playerPath));
    EXPECT_EQ(launcher.ProcessId(), running);
    EXPECT_EQ(launcher.FoundWindow().pid, running);
    EXPECT_EQ(playerDialogWindow.pid, running);
    EXPECT_EQ(playerDialogWindow.windowClass, "#32770");

    int players = 0;
    // A process whose path cannot be read gives an empty optional, which never equals the path, so
    // it is not counted.
    for (pid_t pid : ListProcessIds())
        players += ProcessExecutable(pid) == m_playerPath;
    EXPECT_EQ(players, 1);
}

TEST_F(PlayerLauncherTest, APlayerFromAnotherFolderDoesNotCountAndOneIsStarted)
{
    std::string elsewhere = InstallPlayer("elsewhere");
    pid_t other = StartPlayer(elsewhere);

    PlayerLauncher launcher;
    ASSERT_TRUE(launcher.FindOrStartPlayer(m_playerPath));
    EXPECT_NE(launcher.ProcessId(), other);
    // Checking the path as well as the different id shows that the right program was started and
    // not just another one found.
    EXPECT_EQ(ProcessExecutable(launcher.ProcessId()), m_playerPath);
    EXPECT_EQ(playerDialogWindow.pid, launcher.ProcessId());
}

TEST_F(PlayerLauncherTest, StartsAnAbsentPlayerAndWaitsForItsLateWindow)
{
    // The window appears 400 ms after the start, so a launcher that looked only once would come
    // back with no window.
    setenv("FAKE_PLAYER_DELAY_MS", "400", 1);
    PlayerLauncher launcher;
    ASSERT_TRUE(launcher.FindOrStartPlayer(m_playerPath));
    ASSERT_GT(launcher.ProcessId(), 0);
    EXPECT_EQ(ProcessExecutable(launcher.ProcessId()), m_playerPath);
    EXPECT_EQ(launcher.FoundWindow().pid, launcher.ProcessId());
    EXPECT_EQ(playerDialogWindow.pid, launcher.ProcessId());
    EXPECT_EQ(playerDialogWindow.windowId, 1u);
}

TEST_F(PlayerLauncherTest, AMissingProgramPrintsTheErrnoAndFails)
{
    std::string missing = m_programs.Path() + "/nowhere/mavora";
    PlayerLauncher launcher;
    testing::internal::CaptureStdout();
    bool started = launcher.FindOrStartPlayer(missing);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(started);
    // The number is the errno of the failed start: 2 is ENOENT, no such file.
    EXPECT_EQ(printed, "CreateProcess failed (2).\n");
    EXPECT_TRUE(playerDialogWindow.IsEmpty());
}

TEST_F(PlayerLauncherTest, ThePickOfTheDialogWindow)
{
    // Window ids count from 1 in the order of the list. For "#32770,Other,#32770" the dialogs are
    // 1 and 3: the first window found is 1, and the hand-off goes to 3.
    struct Case {
        const char* windows;
        size_t count;
        uint32_t foundId;      // first window of the player
        uint32_t dialogId;     // window that receives the hand-off
    } cases[] = {
        {"#32770,Other,#32770", 3, 1, 3}, // two dialogs: the last one wins
        {"Other,#32770", 2, 1, 2},       // the first window is no dialog: the dialog is still picked
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.windows);
        setenv("FAKE_PLAYER_WINDOWS", c.windows, 1);
        // Waits for all windows of the case, since a launcher that looked earlier could see only
        // some and pick another dialog.
        pid_t pid = StartPlayer(m_playerPath, c.count);
        PlayerLauncher launcher;
        ASSERT_TRUE(launcher.FindOrStartPlayer(m_playerPath));
        EXPECT_EQ(launcher.FoundWindow().windowId, c.foundId);
        EXPECT_EQ(playerDialogWindow.pid, pid);
        EXPECT_EQ(playerDialogWindow.windowId, c.dialogId);
        // The next case needs a player with other windows, and one still running from the same
        // path would be found and used instead.
        KillPlayersAt(m_playerPath);
    }
}

TEST_F(PlayerLauncherTest, TheWaitEndsAfterTenSecondsAndKeepsTheLastDialogWindow)
{
    // A made-up target whose id 77 no real player here would have, so it is easy to recognise
    // afterwards.
    CopyDataTarget earlier;
    earlier.path = "/nonexistent/earlier-window";
    earlier.windowId = 77;
    playerDialogWindow = earlier;
    setenv("FAKE_PLAYER_WINDOWS", "", 1); // a player that never shows a window

    PlayerLauncher launcher;
    uint32_t start = GetTickCountMs();
    // Running out of time without a window still counts as success, because the player itself was
    // started. Callers must look at the window to know whether there is one.
    ASSERT_TRUE(launcher.FindOrStartPlayer(m_playerPath));
    uint32_t elapsed = GetTickCountMs() - start;
    EXPECT_GE(elapsed, PlayerLauncher::kWaitLimitMs);
    EXPECT_LT(elapsed, PlayerLauncher::kWaitLimitMs + 20000); // sanity bound only
    EXPECT_TRUE(launcher.FoundWindow().IsEmpty());
    EXPECT_EQ(playerDialogWindow.windowId, 77u); // never cleared
}

TEST_F(PlayerLauncherTest, TheHandOffReachesThePlayersHandlerBeforeItReturns)
{
    // The slow handler makes an early return visible: a send that did not wait would come back
    // about 300 ms before the log line exists.
    setenv("FAKE_PLAYER_HANDLER_MS", "300", 1);
    std::optional<intptr_t> result =
        HandOffRemotePlay("192.168.1.20", "/srv/媒体/clip one.mp4", 0x1234, m_playerPath);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, 100); // window 1 answered
    // The handler wrote its line before the send came back: nothing to wait for.
    EXPECT_EQ(ReadFile(LogPath()), "window 1 id 99 play 192.168.1.20 /srv/媒体/clip one.mp4\n");
}

TEST_F(PlayerLauncherTest, TextsTooLongForTheRecordAreDroppedBeforeAnyPlayerIsSought)
{
    // The longest texts that pass are 254 and 1023 bytes. Each limit is tested with the other text
    // short, so a refusal has one possible cause.
    struct Case {
        size_t addressLength, fileLength;
        bool handedOver;
    } cases[] = {{254, 10, true}, {255, 10, false}, {9, 1023, true}, {9, 1024, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.addressLength) + "/" + std::to_string(c.fileLength));
        // Removed because the log is appended to, and a line from the case before would spoil the
        // exact comparison.
        std::filesystem::remove(LogPath());
        std::string address(c.addressLength, '1');
        // The slash counts towards the length, so the whole path has exactly fileLength bytes.
        std::string file = "/" + std::string(c.fileLength - 1, 'f');
        std::optional<intptr_t> result = HandOffRemotePlay(address, file, 1, m_playerPath);
        EXPECT_EQ(result.has_value(), c.handedOver);
        if (c.handedOver) {
            EXPECT_EQ(ReadFile(LogPath()), "window 1 id 99 play " + address + " " + file + "\n");
        } else {
            // A refused text must not even start a player, so none may be running from this path.
            PlayerLauncher probe;
            EXPECT_FALSE(probe.FindRunningPlayer(m_playerPath)) << "a player was started";
        }
        KillPlayersAt(m_playerPath);
    }
}

TEST_F(PlayerLauncherTest, APlayRequestToTheServiceEndpointReachesThePlayer)
{
    MessageLoop loop;
    UdpSocketOptions options;
    options.isService = true;
    std::vector<std::optional<intptr_t>> results;
    options.remotePlay = [&](const std::string& source, const std::string& file) {
        // Runs inside the service's loop turn, and stores a result for dropped requests as well,
        // so the waiting code below sees that each request was dealt with.
        results.push_back(HandOffRemotePlay(source, file, 7, m_playerPath));
    };
    UdpSocket service(loop, options);
    ASSERT_TRUE(service.Create(0));

    test::UdpPeer device;
    auto send = [&](const std::string& text) {
        device.SendTo(service.GetLocalPort(), text);
        // Taken after sending, which loses nothing: the request is handled only when this thread
        // turns the loop below.
        size_t before = results.size();
        int64_t deadline = GetMonotonicMicros() + 30'000'000;
        while (results.size() == before && GetMonotonicMicros() < deadline)
            loop.RunOnce(10);
    };
    // The source is 255 characters, one more than the record takes. The request is still read and
    // passed on, then dropped by the hand-off.
    send("ridezido: strFileName=\"/a.mp4\" strSrcIP=\"" + std::string(255, '1') + "\" time=\"0\" nSerial=\"1\" ");
    send("ridezido: strFileName=\"/srv/片.mp4\" strSrcIP=\"10.1.2.3\" time=\"0\" nSerial=\"2\" ");
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FALSE(results[0].has_value()); // too long: dropped, nothing started
    EXPECT_EQ(results[1], std::optional<intptr_t>(100));
    // A single line in the log shows that only the second request reached the player.
    EXPECT_EQ(ReadFile(LogPath()), "window 1 id 99 play 10.1.2.3 /srv/片.mp4\n");
}
