// The real player program on a private Xvfb display, driven as a person
// drives it: synthetic X input (xdotool, through the XTEST extension) and
// screenshots of the root window. It comes up maximised with its skin,
// publishes the copy-data endpoint of its dialog and answers messages there,
// and ends cleanly on SIGTERM; a file on its command line plays at once, in
// its own shape with black bars; files dragged to the picture with the X drag
// and drop protocol (our own drag source, as a file manager drags) play, the
// next replacing the first; the slider and the time display move while
// it plays and stand still while paused; keys seek and mute (the disk audio
// driver's samples turn to zeros while the picture goes on); the restored
// window still shows every control; the share button reaches a running
// service. Skipped only when Xvfb or xdotool is missing.
//
// Geometry of the maximised window on the 1280 x 800 screen: the client area
// starts one pixel in (the resizable frame's border) and is 1278 x 798; the
// video surface is at (0, 30) of it, 1276 x 692.
#include "Quorvel/SkinImage.h"
#include "Loopback.h"
#include "TestSupport.h"
#include "XdndDrop.h"
#include "control/RemotePlayRecord.h"
#include "platform/CopyDataChannel.h"

#include <gtest/gtest.h>


#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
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

// Client area and video surface of the maximised window, screen coordinates.
constexpr int kClientX = 1, kClientY = 1, kClientW = 1278, kClientH = 798;
const CRect kSurface(1, 31, 1277, 723);

std::string SkinFolder()
{
    const std::string program = MAVORA_PROGRAM;
    return program.substr(0, program.rfind('/')) + "/Skin/main/";
}

// A private Xvfb display (1280 x 800) for one test, and what a test does on
// it: start the player, look at the screen, type and click.
class XvfbPlayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (mavora::test::RunCommand("command -v Xvfb >/dev/null 2>&1 && command -v xdotool >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "Xvfb or xdotool is not installed";
        for (int n = 120 + getpid() % 50; n < 120 + getpid() % 50 + 40 && m_display.empty(); ++n) {
            const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
            if (PathExists(sock) || PathExists("/tmp/.X" + std::to_string(n) + "-lock"))
                continue;
            m_xvfb = std::make_unique<Process>(
                std::vector<std::string>{"Xvfb", ":" + std::to_string(n), "-screen", "0", "1280x800x24", "-nolisten",
                                         "tcp"},
                std::vector<std::string>{}, m_dir.Path() + "/xvfb.log");
            if (Await([&] { return PathExists(sock) || !m_xvfb->Alive(); }, 20) && m_xvfb->Alive())
                m_display = ":" + std::to_string(n);
        }
        ASSERT_FALSE(m_display.empty()) << "could not start Xvfb";
    }
    void TearDown() override
    {
        m_player.reset();
        m_xvfb.reset();
    }

    // Starts the player with arguments and extra environment; waits until it
    // shows maximised.
    void StartPlayer(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
    {
        std::vector<std::string> argv{MAVORA_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> e{"DISPLAY=" + m_display, "SDL_VIDEODRIVER=x11", "MAVORA_TRACE=1"};
        e.insert(e.end(), env.begin(), env.end());
        e.push_back("SDL_AUDIODRIVER=dummy"); // unless env chose one (the first of a name wins)
        m_out = m_dir.Path() + "/mavora.out";
        m_player = std::make_unique<Process>(argv, e, m_out);
        const std::string maximised = "mavora: window 0 0 1280 800, client 1278 x 798";
        ASSERT_TRUE(Await([&] { return Trace().find(maximised) != std::string::npos || !m_player->Alive(); }, 30))
            << Trace();
        ASSERT_TRUE(m_player->Alive()) << Trace();
    }
    std::string Trace() const { return ReadAll(m_out + ".err"); }

    // The last time display the player traced ("m:ss / ..." or "h:mm:ss /
    // ..."): elapsed seconds, -1 for none.
    // The seconds of the "mavora: time" line of `t` that starts at `at`.
    static int TimeAt(const std::string& t, size_t at)
    {
        std::istringstream in(t.substr(at + 13, t.find_first_of(" \n", at + 13) - (at + 13)));
        int seconds = 0;
        for (std::string field; std::getline(in, field, ':');)
            seconds = seconds * 60 + std::atoi(field.c_str());
        return seconds;
    }
    int LastTime() const
    {
        const std::string t = Trace();
        const size_t at = t.rfind("mavora: time ");
        return at == std::string::npos ? -1 : TimeAt(t, at);
    }
    bool AwaitTime(int atLeast, int seconds)
    {
        return Await([&] { return LastTime() >= atLeast; }, seconds);
    }

    SkinImagePtr Shot()
    {
        const std::string path = m_dir.Path() + "/shot.png";
        if (mavora::test::RunCommand("import -display " + m_display + " -window root png:" + path + " 2>/dev/null") != 0)
            return nullptr;
        return DecodeSkinFile(path);
    }
    // Takes screenshots until `check` writes no problem about one, for up to
    // `seconds`; answers the problems with the last shot ("" = all well).
    std::string AwaitScreen(const std::function<void(const SkinImage&, std::ostream&)>& check, int seconds)
    {
        std::string problems = "no screenshot";
        Await(
            [&] {
                SkinImagePtr shot = Shot();
                if (!shot)
                    return false;
                std::ostringstream o;
                check(*shot, o);
                problems = o.str();
                return problems.empty();
            },
            seconds);
        return problems;
    }
    // Keeps the screen for a person to look at (in the test's folder).
    void KeepShot(const std::string& name)
    {
        mavora::test::RunCommand("import -display " + m_display + " -window root png:" + name + " 2>/dev/null");
    }
    // xdotool with the display: "key space", "mousemove 10 10 click 1", ...
    void XDo(const std::string& args)
    {
        ASSERT_EQ(mavora::test::RunCommand("DISPLAY=" + m_display + " xdotool " + args), 0) << args;
    }

    TempDir m_dir;
    std::unique_ptr<Process> m_xvfb;
    std::string m_display;
    std::unique_ptr<Process> m_player;
    std::string m_out;
};

// Pixels of rect that differ between two shots.
int Differences(const SkinImage& a, const SkinImage& b, const CRect& rect)
{
    int n = 0;
    for (int y = rect.top; y < rect.bottom; ++y)
        for (int x = rect.left; x < rect.right; ++x)
            n += a.At(x, y) != b.At(x, y);
    return n;
}

bool NearColour(Pixel p, int r, int g, int b, int tolerance)
{
    return std::abs(int((p >> 16) & 0xFF) - r) <= tolerance && std::abs(int((p >> 8) & 0xFF) - g) <= tolerance &&
           std::abs(int(p & 0xFF) - b) <= tolerance;
}

// The slider and time display band above and on it (screen coordinates).
CRect ProgressArea()
{
    return CRect(kClientX + 1072, kClientY + kClientH - 40, kClientX + 1272, kClientY + kClientH);
}

// The picture at `p` (screen coordinates) on the surface: of colour (r, g,
// b) a few pixels in from each edge, black outside it on the surface.
void CheckPicture(const SkinImage& shot, const CRect& p, int r, int g, int b, std::ostream& o)
{
    const int midY = (p.top + p.bottom) / 2, midX = (p.left + p.right) / 2;
    for (CPoint in :
         {CPoint(p.left + 3, midY), CPoint(p.right - 4, midY), CPoint(midX, p.top + 3), CPoint(midX, p.bottom - 4)})
        if (!NearColour(shot.At(in.x, in.y), r, g, b, 24))
            o << "not " << r << "," << g << "," << b << " at " << in.x << "," << in.y << "; ";
    const bool sideBars = p.left > kSurface.left;
    const CPoint bars[] = {sideBars ? CPoint(p.left - 3, midY) : CPoint(midX, p.top - 3),
                           sideBars ? CPoint(p.right + 2, midY) : CPoint(midX, p.bottom + 2),
                           CPoint(kSurface.left + 1, kSurface.top + 1)};
    for (CPoint out : bars)
        if (!NearColour(shot.At(out.x, out.y), 0, 0, 0, 0))
            o << "not black at " << out.x << "," << out.y << "; ";
}

// A clip of one colour, w x h, 30 s, with sound.
std::string ColourClip(int w, int h, const std::string& colour = "red")
{
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    return mavora::test::MakeMedia("xvfb-" + colour + "-" + size + ".mp4",
                                   "-f lavfi -i color=c=" + colour + ":size=" + size +
                                       ":rate=10:duration=30 -f lavfi -i sine=frequency=440:duration=30 "
                                       "-c:v mpeg4 -q:v 2 -c:a aac -shortest");
}

TEST_F(XvfbPlayer, ShowsItsSkinAnswersCopyDataAndEndsOnSigterm)
{
    // Started from another folder with no arguments, as the service starts it:
    // the skin is found beside the program all the same.
    StartPlayer({});
    Process& player = *m_player;

    // The screen: frame corners, and the play button at (598, H - 65) of the
    // client area.
    const std::string skin = SkinFolder();
    SkinImagePtr play = DecodeSkinFile(skin + "button-play-normal.png");
    SkinImagePtr topLeft = DecodeSkinFile(skin + "bg-top-left.png");
    SkinImagePtr bottomRight = DecodeSkinFile(skin + "bg-bottom-right.png");
    ASSERT_TRUE(play && topLeft && bottomRight);
    const std::string problems = AwaitScreen(
        [&](const SkinImage& shot, std::ostream& p) {
            const double playMatch = MatchAt(shot, *play, kClientX + 598, kClientY + kClientH - 65);
            if (playMatch < 0.95)
                p << "play button matches " << playMatch << "; ";
            if (shot.At(0, 0) != topLeft->At(0, 0))
                p << "top-left corner; ";
            if (shot.At(1279, 799) != bottomRight->At(bottomRight->width - 1, bottomRight->height - 1))
                p << "bottom-right corner; ";
        },
        20);
    KeepShot("tovel-xvfb-shot.png");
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
    ASSERT_TRUE(player.Signal(SIGTERM, 20)) << Trace();
    EXPECT_TRUE(WIFEXITED(player.Status()) && WEXITSTATUS(player.Status()) == 0) << player.Status();
    EXPECT_TRUE(ListCopyDataEndpoints(dialog.pid).empty());
    EXPECT_FALSE(PathExists(dialog.path));
}

// The picture keeps its shape: for each clip, where the picture and the bars
// must be on the maximised window's 1276 x 692 surface.
TEST_F(XvfbPlayer, CommandLineFilePlaysInItsOwnShapeWithBlackBars)
{
    struct Case {
        int w, h;
        CRect picture; // within the surface
    };
    const Case cases[] = {
        {320, 180, CRect(23, 0, 1253, 692)},  // 16:9: narrow bars left and right
        {320, 240, CRect(176, 0, 1099, 692)}, // 4:3: wide bars left and right
        {480, 200, CRect(0, 80, 1276, 612)},  // 2.4:1: bars above and below
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const std::string clip = ColourClip(c.w, c.h);
        ASSERT_FALSE(clip.empty());
        // A file:// URI, as a file manager hands it over, with an escaped blank.
        const std::string spaced = m_dir.Path() + "/my clip " + std::to_string(c.w) + ".mp4";
        ASSERT_EQ(mavora::test::RunCommand("cp '" + clip + "' '" + spaced + "'"), 0);
        std::string uri = "file://" + spaced;
        for (size_t at; (at = uri.find(' ')) != std::string::npos;)
            uri.replace(at, 1, "%20");
        StartPlayer({uri});
        XDo("mousemove 640 400");
        const CRect p = c.picture.Offset(kSurface.TopLeft());
        const std::string problems = AwaitScreen(
            [&](const SkinImage& shot, std::ostream& o) { CheckPicture(shot, p, 254, 0, 0, o); }, 20);
        KeepShot("tovel-xvfb-shape-" + std::to_string(c.w) + "x" + std::to_string(c.h) + ".png");
        EXPECT_EQ(problems, "");
        ASSERT_TRUE(m_player->Signal(SIGTERM, 20));
    }
}

// Files dragged from a file manager and dropped on the picture, through the
// X drag and drop protocol: names with a blank, letters beyond ASCII, "%" and
// "#" travel escaped in the URI and are played as they are on the disk.
TEST_F(XvfbPlayer, FilesDroppedOnThePicturePlayAndTheNextReplacesTheFirst)
{
    const std::string red = ColourClip(320, 180), blue = ColourClip(320, 240, "blue");
    ASSERT_FALSE(red.empty() || blue.empty());
    const std::string first = m_dir.Path() + "/dropped clip é.mp4";
    const std::string second = m_dir.Path() + "/100% #2 ü.mp4";
    ASSERT_EQ(mavora::test::RunCommand("cp '" + red + "' '" + first + "' && cp '" + blue + "' '" + second + "'"), 0);
    StartPlayer({});
    const CPoint at = kSurface.CenterPoint();
    const auto shows = [&](const CRect& picture, int r, int g, int b, int seconds) {
        return AwaitScreen(
            [&](const SkinImage& shot, std::ostream& o) { CheckPicture(shot, picture, r, g, b, o); }, seconds);
    };

    // The first: red in its 16:9 shape, and the time moves.
    ASSERT_EQ(mavora::test::XdndDropFile(m_display, at.x, at.y, first), "") << Trace();
    const CRect wide = CRect(23, 0, 1253, 692).Offset(kSurface.TopLeft());
    EXPECT_EQ(shows(wide, 254, 0, 0, 20), "");
    KeepShot("tovel-xvfb-dropped.png");
    ASSERT_TRUE(AwaitTime(3, 20)) << Trace();

    // The second, dropped while the first plays, takes its place: blue in
    // 4:3 with wide bars, its own time from the start.
    const int before = LastTime();
    ASSERT_EQ(mavora::test::XdndDropFile(m_display, at.x, at.y, second), "") << Trace();
    const CRect narrow = CRect(176, 0, 1099, 692).Offset(kSurface.TopLeft());
    EXPECT_EQ(shows(narrow, 0, 0, 254, 20), "");
    KeepShot("tovel-xvfb-dropped-second.png");
    EXPECT_TRUE(Await([&] { return LastTime() >= 0 && LastTime() <= 1; }, 5)) << before << "\n" << Trace();
    EXPECT_TRUE(AwaitTime(2, 10)) << Trace();

    // A folder dropped there is nothing to play: the second plays on.
    ASSERT_EQ(mavora::test::XdndDropFile(m_display, at.x, at.y, m_dir.Path()), "") << Trace();
    EXPECT_TRUE(Await([&] { return Trace().find("dropped " + m_dir.Path() + " is not") != std::string::npos; }, 5))
        << Trace();
    EXPECT_TRUE(AwaitTime(LastTime() + 1, 5)) << Trace();
    EXPECT_EQ(shows(narrow, 0, 0, 254, 5), "");
    EXPECT_TRUE(m_player->Alive());
}

TEST_F(XvfbPlayer, ProgressMovesWhilePlayingNotWhilePausedAndKeysSeek)
{
    const std::string clip = mavora::test::MakeMedia(
        "xvfb-60s.mp4", "-f lavfi -i testsrc2=size=320x180:rate=10:duration=60 -f lavfi -i "
                        "sine=frequency=440:duration=60 -c:v mpeg4 -c:a aac -shortest");
    ASSERT_FALSE(clip.empty());
    StartPlayer({clip});
    XDo("mousemove 640 300"); // over the picture, away from every button
    ASSERT_TRUE(AwaitTime(1, 20)) << Trace();
    SkinImagePtr pause = DecodeSkinFile(SkinFolder() + "button-pause-normal.png");
    SkinImagePtr play = DecodeSkinFile(SkinFolder() + "button-play-normal.png");
    ASSERT_TRUE(pause && play);
    const CPoint playAt(kClientX + 598, kClientY + kClientH - 65);

    // Playing: the play button offers to pause, and the progress moves.
    SkinImagePtr a = Shot();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    SkinImagePtr b = Shot();
    ASSERT_TRUE(a && b);
    KeepShot("tovel-xvfb-playing.png");
    EXPECT_GT(Differences(*a, *b, ProgressArea()), 20);
    EXPECT_GT(MatchAt(*b, *pause, playAt.x, playAt.y), 0.95);

    // Space pauses: the button offers to play, and nothing moves any more.
    XDo("key space");
    ASSERT_TRUE(Await([&] {
        SkinImagePtr s = Shot();
        return s && MatchAt(*s, *play, playAt.x, playAt.y) > 0.95;
    }, 10)) << Trace();
    // The sound stops with the picture, and the clock with it: after the
    // window's next one-second look everything stands.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    SkinImagePtr c = Shot();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    SkinImagePtr d = Shot();
    ASSERT_TRUE(c && d);
    KeepShot("tovel-xvfb-paused.png");
    EXPECT_EQ(Differences(*c, *d, ProgressArea()), 0);
    EXPECT_EQ(Differences(*c, *d, kSurface), 0);

    // Space again plays on; Right seeks ten seconds ahead.
    XDo("key space");
    ASSERT_TRUE(Await([&] {
        SkinImagePtr s = Shot();
        return s && MatchAt(*s, *pause, playAt.x, playAt.y) > 0.95;
    }, 10)) << Trace();
    const int before = LastTime();
    const size_t seekAt = Trace().size();
    XDo("key Right");
    ASSERT_TRUE(AwaitTime(before + 9, 5)) << Trace();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_GE(LastTime(), before + 10);
    EXPECT_LE(LastTime(), before + 16);
    // The sound of the old position is not played after the seek: the time
    // shown never falls back towards it. (Playing starts at the key frame at
    // or before the target, at most a key-frame distance, 1.2 s, before it.)
    const std::string after = Trace().substr(seekAt);
    for (size_t at = after.find("mavora: time "); at != std::string::npos; at = after.find("mavora: time ", at + 1))
        EXPECT_GE(TimeAt(after, at), before + 8) << after;
    EXPECT_TRUE(m_player->Alive());
}

TEST_F(XvfbPlayer, RestoredWindowAtItsSmallestShowsEveryControl)
{
    const std::string clip = mavora::test::MakeMedia(
        "xvfb-60s.mp4", "-f lavfi -i testsrc2=size=320x180:rate=10:duration=60 -f lavfi -i "
                        "sine=frequency=440:duration=60 -c:v mpeg4 -c:a aac -shortest");
    ASSERT_FALSE(clip.empty());
    StartPlayer({clip}); // previous and next active, the play button offering to pause
    // The maximise/restore button: third from the right of the title band.
    XDo("mousemove " + std::to_string(kClientX + kClientW - 84 + 20) + " 16 sleep 0.3 click 1");
    int l = 0, t = 0, r = 0, b = 0, cw = 0, ch = 0;
    ASSERT_TRUE(Await([&] {
        const std::string trace = Trace();
        const size_t at = trace.rfind("mavora: window ");
        return at != std::string::npos &&
               std::sscanf(trace.c_str() + at, "mavora: window %d %d %d %d, client %d x %d", &l, &t, &r, &b, &cw,
                           &ch) == 6 &&
               ch < kClientH;
    }, 10)) << Trace();
    XDo("mousemove 5 5");
    // Each button's resting image where the layout puts it, inside the client area.
    struct Control {
        const char* image;
        int x, bottomOffset; // left edge; bottom = client bottom + offset
    };
    const Control controls[] = {
        {"button-audio-normal.png", 18, -15}, {"button-stop-normal.png", 300, 0},
        {"button-pro-normal.png", 468, 0},    {"button-pause-normal.png", 598, 4},
        {"button-next-normal.png", 690, 0},   {"button-file-open.png", 820, 0},
        {"button_share_normal.png", 1028, -20},
    };
    const CPoint client(l + 1, t + 1);
    const std::string problems = AwaitScreen(
        [&](const SkinImage& shot, std::ostream& o) {
            for (const Control& c : controls) {
                SkinImagePtr img = DecodeSkinFile(SkinFolder() + c.image);
                const int x = client.x + c.x, y = client.y + ch + c.bottomOffset - img->height;
                if (c.x + img->width > cw)
                    o << c.image << " outside; ";
                if (MatchAt(shot, *img, x, y) < 0.9)
                    o << c.image << " " << MatchAt(shot, *img, x, y) << "; ";
            }
            // The position slider's right end lies inside the client area too.
            if (1072 + 200 > cw)
                o << "position slider outside; ";
        },
        10);
    KeepShot("tovel-xvfb-restored.png");
    EXPECT_EQ(problems, "") << "window " << l << "," << t << " " << cw << "x" << ch;
}

TEST_F(XvfbPlayer, HoverAboutBoxFullscreenIconAndMinimumSizeForTheDesktop)
{
    const std::string clip = mavora::test::MakeMedia(
        "xvfb-60s.mp4", "-f lavfi -i testsrc2=size=320x180:rate=10:duration=60 -f lavfi -i "
                        "sine=frequency=440:duration=60 -c:v mpeg4 -c:a aac -shortest");
    ASSERT_FALSE(clip.empty());
    StartPlayer({clip});
    XDo("mousemove 640 300");
    // What the desktop is told: the icon, and the smallest size (the bar's width).
    const std::string props = mavora::test::CaptureCommand(
        "export DISPLAY=" + m_display +
        "; xprop -id $(xwininfo -root -tree | awk '/Mavora/ {print $1; exit}') _NET_WM_ICON WM_NORMAL_HINTS 2>&1");
    EXPECT_NE(props.find("Icon (64 x 64)"), std::string::npos) << props.substr(0, 300);
    EXPECT_NE(props.find("minimum size: 1280 by 206"), std::string::npos) << props.substr(0, 300);

    // Pointing at a button shows its hover image.
    SkinImagePtr openOver = DecodeSkinFile(SkinFolder() + "button-file-open-over.png");
    ASSERT_TRUE(openOver);
    const CPoint openAt(kClientX + 820, kClientY + kClientH - 59);
    XDo("mousemove " + std::to_string(openAt.x + 74) + " " + std::to_string(openAt.y + 30));
    EXPECT_EQ(AwaitScreen(
                  [&](const SkinImage& shot, std::ostream& o) {
                      if (MatchAt(shot, *openOver, openAt.x, openAt.y) < 0.95)
                          o << "open button not in its hover look; ";
                  },
                  10),
              "");
    XDo("mousemove 640 300");

    // The About box from a right-click on the title band, closed with Enter:
    // the keyboard comes back to the player (Xvfb has no window manager to
    // give it back), so the F below reaches it.
    XDo("mousemove 400 15 click 3");
    const auto aboutShown = [&](const SkinImage& shot, std::ostream& o) {
        for (CPoint at : {CPoint(500, 445), CPoint(780, 340)})
            if (!NearColour(shot.At(at.x, at.y), 240, 240, 240, 12))
                o << "no About box at " << at.x << "," << at.y << "; ";
    };
    EXPECT_EQ(AwaitScreen(aboutShown, 10), "");
    XDo("key Return");
    EXPECT_NE(AwaitScreen(aboutShown, 1), "");
    XDo("mousemove 640 300");

    // F: the picture alone on the whole screen (16:9 on 16:10: bars above and
    // below, where the title band and the control bar were); Esc: back.
    SkinImagePtr pause = DecodeSkinFile(SkinFolder() + "button-pause-normal.png");
    ASSERT_TRUE(pause);
    const CPoint playAt(kClientX + 598, kClientY + kClientH - 65);
    XDo("key f");
    EXPECT_EQ(AwaitScreen(
                  [&](const SkinImage& shot, std::ostream& o) {
                      for (CPoint bar : {CPoint(640, 20), CPoint(640, 780), CPoint(0, 0), CPoint(1279, 799)})
                          if (!NearColour(shot.At(bar.x, bar.y), 0, 0, 0, 0))
                              o << "not black at " << bar.x << "," << bar.y << "; ";
                      if (NearColour(shot.At(640, 400), 0, 0, 0, 8))
                          o << "no picture; ";
                      if (MatchAt(shot, *pause, playAt.x, playAt.y) > 0.5)
                          o << "control bar shown; ";
                  },
                  10),
              "");
    KeepShot("tovel-xvfb-fullscreen.png");
    XDo("key Escape");
    EXPECT_EQ(AwaitScreen(
                  [&](const SkinImage& shot, std::ostream& o) {
                      if (MatchAt(shot, *pause, playAt.x, playAt.y) < 0.95)
                          o << "no pause button; ";
                  },
                  10),
              "");
    EXPECT_TRUE(m_player->Alive());
}

// Signed 16-bit samples of the disk driver's file from `from` on; true when
// every one is zero (what is still to come is not read).
bool AllSilent(const std::string& path, size_t from, size_t* end)
{
    const std::string all = ReadAll(path);
    *end = all.size();
    if (all.size() <= from)
        return false;
    for (size_t i = from; i < all.size(); ++i)
        if (all[i] != 0)
            return false;
    return true;
}

TEST_F(XvfbPlayer, MuteWritesSilenceWhileThePictureGoesOn)
{
    const std::string clip = mavora::test::MakeMedia(
        "xvfb-tone-30s.mp4", "-f lavfi -i testsrc2=size=320x180:rate=10:duration=30 -f lavfi -i "
                             "sine=frequency=440:duration=30 -c:v mpeg4 -c:a aac -shortest");
    ASSERT_FALSE(clip.empty());
    const std::string audio = m_dir.Path() + "/audio.raw";
    StartPlayer({clip}, {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + audio});
    XDo("mousemove 640 300");
    ASSERT_TRUE(AwaitTime(2, 20)) << Trace();
    size_t size = 0;
    EXPECT_FALSE(AllSilent(audio, 0, &size)); // the tone is heard

    XDo("key m");
    std::this_thread::sleep_for(std::chrono::milliseconds(800)); // what the device already held
    size_t mark = 0;
    AllSilent(audio, 0, &mark);
    const int timeAtMute = LastTime();
    SkinImagePtr a = Shot();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    SkinImagePtr b = Shot();
    size_t end = 0;
    EXPECT_TRUE(AllSilent(audio, mark, &end)) << "bytes " << mark << ".." << end;
    EXPECT_GT(end, mark + 44100); // the sound is still consumed at its pace
    ASSERT_TRUE(a && b);
    EXPECT_GT(Differences(*a, *b, kSurface), 1000); // the picture goes on
    EXPECT_GE(LastTime(), timeAtMute + 1);

    // M again: the tone is back.
    XDo("key m");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(AllSilent(audio, end, &size));
}

TEST_F(XvfbPlayer, ShareButtonMakesTheServiceListThatFolder)
{
    // The service, in its console mode, with a home of its own.
    const std::string home = m_dir.Path() + "/home";
    const std::string shared = m_dir.Path() + "/films";
    ASSERT_EQ(mavora::test::RunCommand("mkdir -p '" + home + "/run' '" + shared + "' && chmod 700 '" + home +
                                       "/run' && touch '" + shared + "/a.mp4' '" + shared + "/b.mkv' '" + shared +
                                       "/notes.txt'"),
              0);
    Process service({MAVORA_SERVICE_PROGRAM, "-debug"},
                    {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config", "XDG_RUNTIME_DIR=" + home + "/run"},
                    m_dir.Path() + "/service.out");
    mavora::test::UdpPeer device; // a device asking the service
    ASSERT_TRUE(Await([&] { return !device.Ask(1999, "req:getsvrinfo x", 200).empty(); }, 20));
    // It starts out sharing an empty folder.
    const std::string empty = m_dir.Path() + "/empty";
    ASSERT_EQ(mavora::test::RunCommand("mkdir -p '" + empty + "'"), 0);
    device.Ask(1999, "setShareFile:" + empty, 200);
    ASSERT_TRUE(device.Ask(1999, "getsharefiles: all", 500).empty());

    // The chooser stand-in: a "zenity" that prints the folder.
    const std::string bin = m_dir.Path() + "/bin";
    ASSERT_EQ(mavora::test::RunCommand("mkdir -p '" + bin + "' && printf '#!/bin/sh\\necho \"" + shared +
                                       "\"\\n' > '" + bin + "/zenity' && chmod 755 '" + bin + "/zenity'"),
              0);
    const char* path = std::getenv("PATH");
    StartPlayer({}, {"PATH=" + bin + ":" + (path ? path : "")});
    // The share button, 34 x 32 at (1028, H - 52) of the client area.
    XDo("mousemove " + std::to_string(kClientX + 1028 + 17) + " " + std::to_string(kClientY + kClientH - 52 + 16) +
        " sleep 0.3 click 1");
    std::vector<std::string> list;
    Await(
        [&] {
            list = device.Ask(1999, "getsharefiles: all", 500);
            return list.size() == 2;
        },
        15);
    std::sort(list.begin(), list.end());
    EXPECT_EQ(list, (std::vector<std::string>{"result:getsharefiles filename=\"" + shared + "/a.mp4\"",
                                              "result:getsharefiles filename=\"" + shared + "/b.mkv\""}));
    EXPECT_TRUE(service.Alive());
}

} // namespace
