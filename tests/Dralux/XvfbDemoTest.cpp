// The demo dialog shown for real on a private Xvfb display: a screenshot of
// the root window (ImageMagick's import) must show the window's frame at its
// corners and every button's image where the window says it put it.
// Skipped only when Xvfb is not installed.
#include "Quorvel/SkinImage.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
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

bool Exists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// A child process that is stopped (TERM, then KILL) and reaped when it goes.
class Child {
public:
    Child() = default;
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, const std::string& out)
    {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string kv = *e;
            bool replaced = false;
            for (const std::string& x : extraEnv)
                replaced = replaced || kv.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
            if (!replaced)
                env.push_back(kv);
        }
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        std::vector<char*> a, e;
        for (const std::string& s : argv)
            a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        for (const std::string& s : env)
            e.push_back(const_cast<char*>(s.c_str()));
        e.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, (out + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawnp(&m_pid, a[0], &actions, nullptr, a.data(), e.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() { Stop(); }
    Child(const Child&) = delete;
    Child& operator=(Child&& o) noexcept
    {
        Stop();
        m_pid = o.m_pid;
        o.m_pid = -1;
        return *this;
    }
    bool Running()
    {
        if (m_pid <= 0)
            return false;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        return true;
    }
    void Stop()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Running() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
};

template <typename F>
bool WaitFor(F condition, int seconds)
{
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

struct Report {
    int left = 0, top = 0, right = 0, bottom = 0;
    struct Image {
        std::string file;
        int x, y;
    };
    std::vector<Image> images;
    bool ready = false;
};

Report ReadReport(const std::string& path)
{
    Report r;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string word;
        s >> word;
        if (word == "window")
            s >> r.left >> r.top >> r.right >> r.bottom;
        else if (word == "image") {
            Report::Image i;
            s >> i.file >> i.x >> i.y;
            r.images.push_back(i);
        } else if (word == "ready")
            r.ready = true;
    }
    return r;
}

bool Near(Pixel a, Pixel b, int tolerance = 3)
{
    for (int shift : {0, 8, 16})
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance)
            return false;
    return true;
}

// Share of the image's opaque pixels found at (x, y) of the screenshot; -1
// when the image has none.
double OpaqueMatch(const SkinImage& shot, const SkinImage& img, int x, int y)
{
    int opaque = 0, match = 0;
    for (int j = 0; j < img.height; ++j)
        for (int i = 0; i < img.width; ++i) {
            if (PixelAlpha(img.At(i, j)) != 255)
                continue;
            ++opaque;
            const int sx = x + i, sy = y + j;
            if (sx >= 0 && sy >= 0 && sx < shot.width && sy < shot.height && Near(shot.At(sx, sy), img.At(i, j)))
                ++match;
        }
    return opaque == 0 ? -1 : double(match) / opaque;
}

// What the screenshot must show; empty when all is there.
std::string Check(const SkinImage& shot, const Report& r, const std::string& skin)
{
    std::ostringstream problems;
    struct Corner {
        const char* piece;
        int px, py; // pixel of the piece
        int sx, sy; // where it must be on the screen
    } corners[] = {
        {"bg-top-left.png", 0, 0, r.left, r.top},
        {"bg-top-right.png", 15, 0, r.right - 1, r.top},
        {"bg-bottom-left.png", 0, 79, r.left, r.bottom - 1},
        {"bg-bottom-right.png", 15, 79, r.right - 1, r.bottom - 1},
    };
    for (const Corner& c : corners) {
        SkinImagePtr piece = DecodeSkinFile(skin + "/main/" + c.piece);
        if (!piece)
            return std::string("missing ") + c.piece;
        if (!Near(shot.At(c.sx, c.sy), piece->At(c.px, c.py)))
            problems << c.piece << " not at (" << c.sx << "," << c.sy << "); ";
    }
    if (Near(shot.At(r.left - 1, r.top - 1), shot.At(r.left, r.top)))
        problems << "no edge outside the top-left corner; ";
    for (const Report::Image& i : r.images) {
        SkinImagePtr img = DecodeSkinFile(i.file);
        if (!img)
            return "missing " + i.file;
        const double share = OpaqueMatch(shot, *img, i.x, i.y);
        if (share >= 0 && share < 0.98)
            problems << i.file << " at (" << i.x << "," << i.y << ") matches " << share << "; ";
        if (share < 0) { // the close glyph has no fully opaque pixel: look for its light strokes
            bool light = false;
            for (int y = i.y; y < i.y + img->height; ++y)
                for (int x = i.x; x < i.x + img->width; ++x)
                    light = light || (shot.At(x, y) & 0xFF) > 0xB0;
            if (!light)
                problems << "no close glyph at (" << i.x << "," << i.y << "); ";
        }
    }
    return problems.str();
}

TEST(XvfbDemo, DialogCornersAndButtonsOnTheScreen)
{
    if (mavora::test::RunCommand("command -v Xvfb >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "Xvfb is not installed";
    TempDir dir;

    // A free display number: no socket, no lock, and our server stays up.
    Child xvfb;
    int display = -1;
    for (int n = 90 + getpid() % 60; n < 90 + getpid() % 60 + 40 && display < 0; ++n) {
        const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
        if (Exists(sock) || Exists("/tmp/.X" + std::to_string(n) + "-lock"))
            continue;
        xvfb = Child({"Xvfb", ":" + std::to_string(n), "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, {},
                     dir.Path() + "/xvfb.log");
        if (WaitFor([&] { return Exists(sock) || !xvfb.Running(); }, 20) && xvfb.Running())
            display = n;
    }
    ASSERT_GE(display, 0) << "could not start Xvfb";
    const std::string disp = ":" + std::to_string(display);

    const std::string out = dir.Path() + "/demo.out";
    Child demo({DRALUX_DEMO}, {"DISPLAY=" + disp, "SDL_VIDEODRIVER=x11"}, out);
    ASSERT_TRUE(WaitFor([&] { return ReadReport(out).ready || !demo.Running(); }, 30));
    const Report report = ReadReport(out);
    ASSERT_TRUE(report.ready) << "the demo ended early; see " << out << ".err";
    // Centred on the 1280 x 800 screen (the pointer of a fresh display rests
    // at the centre, over the video area, away from every button).
    ASSERT_EQ(report.left, (1280 - 840) / 2);
    ASSERT_EQ(report.top, (800 - 360) / 2);
    ASSERT_EQ(report.images.size(), 6u);

    const std::string skin = std::string(DRALUX_DEMO).substr(0, std::string(DRALUX_DEMO).rfind('/')) + "/Skin";
    const std::string shotPath = dir.Path() + "/shot.png";
    std::string problems = "no screenshot";
    // The window reaches the screen within a few loop turns: poll until it shows.
    WaitFor(
        [&] {
            if (mavora::test::RunCommand("import -display " + disp + " -window root png:" + shotPath + " 2>/dev/null") != 0)
                return false;
            SkinImagePtr shot = DecodeSkinFile(shotPath);
            problems = shot ? Check(*shot, report, skin) : "unreadable screenshot";
            return problems.empty();
        },
        20);
    // Kept for a person to look at.
    mavora::test::RunCommand("cp " + shotPath + " dralux-xvfb-shot.png");
    EXPECT_EQ(problems, "");
}

} // namespace
