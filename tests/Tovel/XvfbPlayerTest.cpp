// The real player program on a private Xvfb display: it comes up maximised
// with its skin (frame corners and the play button where the layout puts
// them, checked on a screenshot of the root window), publishes the copy-data
// endpoint of its dialog and answers messages there (a remote-play hand-off
// included), and ends cleanly, its endpoint withdrawn, on SIGTERM. Skipped
// only when Xvfb is missing.
#include "Quorvel/SkinImage.h"
#include "TestSupport.h"
#include "control/RemotePlayRecord.h"
#include "platform/CopyDataChannel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace mavora;
using mavora::test::TempDir;

namespace {

using Clock = std::chrono::steady_clock;

bool PathExists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

template <typename F>
bool Await(F condition, int seconds)
{
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (Clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// A process we start, with `env` added to ours and its output in files.
// Ended (TERM, then KILL after 10 s) and reaped when it goes out of scope.
class Process {
public:
    Process(std::vector<std::string> argv, const std::vector<std::string>& env, const std::string& outFile)
    {
        std::vector<std::string> envs(env);
        for (char** e = environ; *e; ++e)
            envs.emplace_back(*e); // the first of a name wins
        std::vector<char*> a, e;
        for (std::string& s : argv)
            a.push_back(s.data());
        a.push_back(nullptr);
        for (std::string& s : envs)
            e.push_back(s.data());
        e.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, (outFile + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawnp(&m_pid, a[0], &fa, nullptr, a.data(), e.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Process()
    {
        if (m_pid > 0 && !Signal(SIGTERM, 10))
            Signal(SIGKILL, 10);
    }
    pid_t Pid() const { return m_pid; }
    bool Alive()
    {
        if (m_pid > 0 && waitpid(m_pid, &m_status, WNOHANG) == m_pid)
            m_pid = -1;
        return m_pid > 0;
    }
    // Sends the signal and waits up to `seconds` for the end; true when it ended.
    bool Signal(int sig, int seconds)
    {
        if (m_pid > 0)
            kill(m_pid, sig);
        return Await([&] { return !Alive(); }, seconds);
    }
    int Status() const { return m_status; }

private:
    pid_t m_pid = -1;
    int m_status = 0;
};

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Share of an image's opaque pixels found at (x, y) of the screenshot.
double MatchAt(const SkinImage& shot, const SkinImage& img, int x, int y)
{
    int opaque = 0, same = 0;
    for (int j = 0; j < img.height; ++j)
        for (int i = 0; i < img.width; ++i) {
            const Pixel p = img.At(i, j);
            if (PixelAlpha(p) != 255)
                continue;
            ++opaque;
            const int sx = x + i, sy = y + j;
            if (sx < 0 || sy < 0 || sx >= shot.width || sy >= shot.height)
                continue;
            const Pixel s = shot.At(sx, sy);
            bool near = true;
            for (int shift : {0, 8, 16})
                near = near && std::abs(int((s >> shift) & 0xFF) - int((p >> shift) & 0xFF)) <= 3;
            same += near;
        }
    return opaque == 0 ? 0 : double(same) / opaque;
}

TEST(XvfbPlayer, ShowsItsSkinAnswersCopyDataAndEndsOnSigterm)
{
    if (mavora::test::RunCommand("command -v Xvfb >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "Xvfb is not installed";
    TempDir dir;
    std::unique_ptr<Process> xvfb;
    std::string display;
    for (int n = 120 + getpid() % 50; n < 120 + getpid() % 50 + 40 && display.empty(); ++n) {
        const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
        if (PathExists(sock) || PathExists("/tmp/.X" + std::to_string(n) + "-lock"))
            continue;
        xvfb = std::make_unique<Process>(
            std::vector<std::string>{"Xvfb", ":" + std::to_string(n), "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
            std::vector<std::string>{}, dir.Path() + "/xvfb.log");
        if (Await([&] { return PathExists(sock) || !xvfb->Alive(); }, 20) && xvfb->Alive())
            display = ":" + std::to_string(n);
    }
    ASSERT_FALSE(display.empty()) << "could not start Xvfb";

    // Started from another folder with no arguments, as the service starts it:
    // the skin is found beside the program all the same.
    const std::string out = dir.Path() + "/mavora.out";
    Process player({MAVORA_PROGRAM}, {"DISPLAY=" + display, "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy",
                                      "MAVORA_TRACE=1"},
                   out);
    const std::string maximised = "mavora: window 0 0 1280 800, client 1278 x 798";
    ASSERT_TRUE(Await([&] { return ReadAll(out + ".err").find(maximised) != std::string::npos || !player.Alive(); }, 30))
        << ReadAll(out + ".err");
    ASSERT_TRUE(player.Alive()) << ReadAll(out + ".err");

    // The screen: frame corners, and the play button at (598, H - 65) of the
    // client area, which starts one pixel in (the resizable frame's border).
    const std::string skin = std::string(MAVORA_PROGRAM).substr(0, std::string(MAVORA_PROGRAM).rfind('/')) + "/Skin/main/";
    SkinImagePtr play = DecodeSkinFile(skin + "button-play-normal.png");
    SkinImagePtr topLeft = DecodeSkinFile(skin + "bg-top-left.png");
    SkinImagePtr bottomRight = DecodeSkinFile(skin + "bg-bottom-right.png");
    ASSERT_TRUE(play && topLeft && bottomRight);
    const std::string shotPath = dir.Path() + "/shot.png";
    std::string problems = "no screenshot";
    Await(
        [&] {
            if (mavora::test::RunCommand("import -display " + display + " -window root png:" + shotPath + " 2>/dev/null") != 0)
                return false;
            SkinImagePtr shot = DecodeSkinFile(shotPath);
            if (!shot)
                return false;
            std::ostringstream p;
            const double playMatch = MatchAt(*shot, *play, 1 + 598, 1 + 798 - 65);
            if (playMatch < 0.95)
                p << "play button matches " << playMatch << "; ";
            if (shot->At(0, 0) != topLeft->At(0, 0))
                p << "top-left corner; ";
            if (shot->At(1279, 799) != bottomRight->At(bottomRight->width - 1, bottomRight->height - 1))
                p << "bottom-right corner; ";
            problems = p.str();
            return problems.empty();
        },
        20);
    mavora::test::RunCommand("cp " + shotPath + " tovel-xvfb-shot.png"); // kept for a person to look at
    EXPECT_EQ(problems, "");

    // The dialog's copy-data endpoint answers (another identifier: no action).
    std::vector<CopyDataTarget> windows = ListCopyDataEndpoints(player.Pid());
    CopyDataTarget dialog;
    for (const CopyDataTarget& t : windows)
        if (t.windowClass == kDialogWindowClass)
            dialog = t;
    ASSERT_FALSE(dialog.IsEmpty());
    const char bytes[] = "hello";
    EXPECT_EQ(SendCopyData(dialog, 98, bytes, sizeof bytes, 20000), std::optional<intptr_t>(0));
    // A hand-off (id 99) to a machine that serves nothing: the player tries,
    // answers once the connection was refused, and keeps running.
    RemotePlayRecord record;
    ASSERT_TRUE(FillRemotePlayRecord(record, 1, "127.0.0.1", "/no/such/file.mp4"));
    EXPECT_EQ(SendCopyData(dialog, REMOTE_PLAY_DATA_ID, &record, sizeof record, 20000), std::optional<intptr_t>(0));
    EXPECT_TRUE(player.Alive());

    // SIGTERM closes the window as its close button does: a normal exit.
    ASSERT_TRUE(player.Signal(SIGTERM, 20)) << ReadAll(out + ".err");
    EXPECT_TRUE(WIFEXITED(player.Status()) && WEXITSTATUS(player.Status()) == 0) << player.Status();
    EXPECT_TRUE(ListCopyDataEndpoints(dialog.pid).empty());
    EXPECT_FALSE(PathExists(dialog.path));
}

} // namespace
