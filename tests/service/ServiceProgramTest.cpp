// The real mavora-service program, run as a person or systemd would run it.
#include "ServiceProcess.h"
#include "TestSupport.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;
using mavora::test::Program;
using mavora::test::ReadFile;
using mavora::test::TempDir;

namespace {

// A datagram socket bound at `path` that collects what is sent to it.
class DatagramSink {
public:
    // The constructor records whether binding worked instead of failing the test, so a caller that
    // depends on the socket has to check Bound() first.
    explicit DatagramSink(const std::string& path)
        : m_path(path)
    {
        m_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The address was zeroed above and at most sizeof sun_path - 1 bytes are copied, so the
        // path stays null-terminated.
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        // A socket file left behind by an earlier run would make bind() fail with EADDRINUSE, even
        // with nobody listening on it.
        unlink(path.c_str());
        m_bound = bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~DatagramSink()
    {
        close(m_fd);
        unlink(m_path.c_str());
    }
    bool Bound() const { return m_bound; }
    // Waits until a received datagram contains `text`; returns everything received so far.
    bool WaitFor(const std::string& text, int timeoutMs)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // The text is searched for in everything received so far before any wait, so something
        // that arrived during an earlier call is found at once, even with a time-out of 0.
        while (m_all.find(text) == std::string::npos) {
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            if (left <= 0)
                return false;
            // poll() gets only the time that remains, so a stream of unrelated datagrams cannot
            // stretch the wait beyond timeoutMs.
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, left) > 0) {
                char buf[4096];
                ssize_t n = recv(m_fd, buf, sizeof buf, 0);
                // The newline keeps datagrams apart: a text without a newline can match only
                // inside one datagram, never across the seam of two.
                if (n > 0)
                    m_all.append(buf, static_cast<size_t>(n)).append("\n");
            }
        }
        return true;
    }
    const std::string& All() const { return m_all; }

private:
    std::string m_path;
    int m_fd = -1;
    bool m_bound = false;
    std::string m_all;
};

// GoogleTest builds a new fixture for each test, so every test gets a home of its own, and no
// installed unit or output file carries over to the next.
class ServiceProgram : public ::testing::Test {
protected:
    // HOME and both XDG directories are redirected together, because a program that follows the
    // XDG convention prefers those variables to HOME and would otherwise reach the real user's
    // configuration.
    std::vector<std::string> Env() const
    {
        return {"HOME=" + home.Path(), "XDG_CONFIG_HOME=" + home.Path() + "/.config",
                "XDG_RUNTIME_DIR=" + home.Path() + "/run"};
    }
    TempDir home;
};

} // namespace

TEST_F(ServiceProgram, WithoutASwitchFromAConsolePrintsUsageLogsTheFailureAndEnds)
{
    // Stand in for the system log when none runs here, to read the entry.
    std::unique_ptr<DatagramSink> log;
    // An existing /dev/log belongs to a running logger and is left alone; the log checks at the
    // end are then skipped, as they are when the bind fails.
    if (!fs::exists("/dev/log"))
        log = std::make_unique<DatagramSink>("/dev/log");
    Program p({"install"}, Env(), home.Path() + "/out.txt"); // no "-": not a switch
    ASSERT_TRUE(p.Started());
    EXPECT_EQ(p.Wait(20000), 1);
    EXPECT_EQ(p.Output(), "Mavora -install          to install the service\n"
                          "Mavora -remove           to remove the service\n"
                          "Mavora -debug <params>   to run as a console app for debugging\n"
                          "\nStartServiceCtrlDispatcher being called.\n"
                          "This may take several seconds.  Please wait.\n");
    if (log && log->Bound()) {
        EXPECT_TRUE(log->WaitFor("StartServiceCtrlDispatcher failed.", 5000)) << log->All();
        // This is checked without a wait of its own, so the entry has to arrive no later than the
        // "failed." text awaited just before.
        EXPECT_NE(log->All().find("play service error: "), std::string::npos) << log->All();
    }
}

TEST_F(ServiceProgram, UnderSystemdItReportsReadyThenStoppingOnSigterm)
{
    // The socket has to be bound before the program starts, since a notification sent to a path
    // that does not exist yet is lost.
    DatagramSink notify(home.Path() + "/notify.sock");
    ASSERT_TRUE(notify.Bound());
    auto env = Env();
    env.push_back("NOTIFY_SOCKET=" + home.Path() + "/notify.sock");
    Program p({}, env, home.Path() + "/out.txt");
    ASSERT_TRUE(notify.WaitFor("READY=1", 20000)) << notify.All();
    // WaitFor returned on READY=1, so finding the pending status here shows that it was sent
    // before readiness or together with it.
    EXPECT_NE(notify.All().find("STATUS=start pending, check point 1"), std::string::npos) << notify.All();
    p.Signal(SIGTERM);
    EXPECT_TRUE(notify.WaitFor("STOPPING=1", 20000)) << notify.All();
    EXPECT_EQ(p.Wait(20000), 0);
    // Reading after the exit works because datagrams already sent stay queued in the receiving
    // socket when their sender ends.
    EXPECT_TRUE(notify.WaitFor("STATUS=stopped, exit code 0", 5000)) << notify.All();
}

TEST_F(ServiceProgram, DebugConsoleStopsOnControlCAndControlBreak)
{
    // SIGINT is what a terminal sends for Ctrl-C and SIGQUIT what it sends for Ctrl-\, which plays
    // the part of Ctrl-Break here.
    for (int sig : {SIGINT, SIGQUIT}) {
        Program p({"-DEBUG", "extra", "args"}, Env(), home.Path() + "/out.txt");
        // The console line comes first; then the body runs until the control.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Output is read back from a regular file, so the line shows up while the program runs
        // only if the program has flushed it.
        while (p.Output().find("Debugging play service.\n") == std::string::npos &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The line is printed before the body runs, so a short pause gives the body time to get
        // going before the signal.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        p.Signal(sig);
        EXPECT_EQ(p.Wait(20000), 0) << sig;
        // The whole output is compared; the second pass can reuse out.txt because each start
        // truncates it.
        EXPECT_EQ(p.Output(), "Debugging play service.\nStopping play service.\n") << sig;
    }
}

namespace {

// A recording stand-in for systemctl, first on PATH: the user's service
// manager cannot be reached here. It logs its arguments and answers
// "is-active" from a state file that walks a list of states.
void WriteSystemctlStub(const TempDir& dir)
{
    // The script starts right after the opening parenthesis, since "#!" must be the first two
    // bytes. $1 is "--user", so the verb is $2. Each is-active call takes one line off the state
    // file; a missing or used-up file means inactive. Exit code 0 goes with active and 3 with the
    // other states, as with the real systemctl.
    std::string script = R"(#!/bin/sh
echo "$*" >> "$STUB_DIR/calls"
if [ "$2" = "is-active" ]; then
  state=$(head -n 1 "$STUB_DIR/states" 2>/dev/null || echo inactive)
  [ -s "$STUB_DIR/states" ] && sed -i 1d "$STUB_DIR/states"
  [ -n "$state" ] || state=inactive
  echo "$state"
  [ "$state" = active ] && exit 0
  exit 3
fi
exit 0
)";
    std::string path = dir.WriteFile("bin/systemctl", script);
    // Without the execute bit the PATH search would pass over the stub and find a real systemctl
    // further on.
    fs::permissions(path, fs::perms::owner_all);
}

} // namespace

TEST_F(ServiceProgram, InstallAndRemoveGoThroughTheUserServiceManager)
{
    WriteSystemctlStub(home);
    auto env = Env();
    // The system directories stay on PATH because the stub itself needs head and sed.
    env.push_back("PATH=" + home.Path() + "/bin:/usr/bin:/bin");
    env.push_back("STUB_DIR=" + home.Path());
    // No desktop session: nothing is imported into the manager.
    env.push_back("DISPLAY=");
    env.push_back("WAYLAND_DISPLAY=");
    const std::string unit = home.Path() + "/.config/systemd/user/play-service.service";

    // The second pass checks that a slash and capitals are accepted as well, and that installing
    // over an existing unit fails with exit code 1. The 0x11 in its message is errno 17, EEXIST.
    for (const char* sw : {"-install", "/INSTALL"}) {
        Program p({sw}, env, home.Path() + "/out.txt");
        EXPECT_EQ(p.Wait(20000), std::string(sw) == "-install" ? 0 : 1);
        if (std::string(sw) == "-install") {
            EXPECT_EQ(p.Output(), "play service installed.\n");
        } else {
            // Installed already.
            EXPECT_EQ(p.Output(), "CreateService failed - File exists (0x11)\n");
        }
    }
    std::string text = ReadFile(unit);
    EXPECT_NE(text.find("Description=play service\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Type=notify\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ExecStart=\"" + fs::canonical(SERVICE_PROGRAM).string() + "\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Restart=on-failure\n"), std::string::npos) << text;
    // Two calls after two runs: the refused second install never got as far as the service
    // manager.
    EXPECT_EQ(ReadFile(home.Path() + "/calls"), "--user daemon-reload\n--user enable play-service.service\n");

    // Running, then stop pending for two more queries, then stopped.
    std::ofstream(home.Path() + "/states") << "active\ndeactivating\ndeactivating\ninactive\n";
    // The install calls are cleared so that the comparison below sees the removal alone.
    fs::remove(home.Path() + "/calls");
    Program r({"-Remove"}, env, home.Path() + "/out.txt");
    EXPECT_EQ(r.Wait(30000), 0);
    EXPECT_EQ(r.Output(), "Stopping play service...\nplay service stopped.\nplay service removed.\n");
    EXPECT_FALSE(fs::exists(unit));
    // The four states match the four is-active calls: active leads to the stop, two times
    // deactivating keeps the program asking, and inactive lets it go on to disable. As --no-block
    // returns before the service has stopped, that polling is what puts the stop before the
    // removal.
    EXPECT_EQ(ReadFile(home.Path() + "/calls"),
              "--user is-active play-service.service\n--user stop --no-block play-service.service\n"
              "--user is-active play-service.service\n--user is-active play-service.service\n"
              "--user is-active play-service.service\n--user disable play-service.service\n"
              "--user daemon-reload\n");

    // Removing what is not installed.
    Program again({"-remove"}, env, home.Path() + "/out.txt");
    EXPECT_EQ(again.Wait(20000), 1);
    EXPECT_EQ(again.Output(), "OpenService failed - No such file or directory (0x2)\n");
}
