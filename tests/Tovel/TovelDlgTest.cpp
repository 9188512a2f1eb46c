// The player's main window on the headless host, with the real engine on
// real media, the real copy-data channel and real loopback sockets. The
// desktop chooser is the one stand-in: a small "zenity" script on PATH
// plays the person who picks a file or folder.
#include "Tovel/TopLevelEndpoints.h"
#include "Tovel/TovelApp.h"
#include "Tovel/AboutDlg.h"
#include "Tovel/MediaFiles.h"
#include "Tovel/TovelDlg.h"
#include "Loopback.h"
#include "TestSupport.h"
#include "Tovel/audio/AudioOutputGlue.h"
#include "TovelTestUtil.h"
#include "control/RemotePlayRecord.h"
#include "engine/PlayerControl.h"
#include "engine/VideoPlayer.h"
#include "platform/CopyDataChannel.h"
#include "platform/window/WindowHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace mavora;
using mavora::test::TempDir;
using ttest::PumpUntil;

namespace {

// 20 s of sound and a small picture: long enough that a seek is told apart
// from playback reaching the same time by itself.
std::string Clip()
{
    return mavora::test::MakeMedia("tovel-20s.mp4",
                                   "-f lavfi -i sine=frequency=440:duration=20 -f lavfi -i "
                                   "color=c=blue:size=64x48:rate=5:duration=20 -c:v mpeg4 -c:a aac -shortest");
}

// Puts a stand-in "zenity" first on PATH for the life of the object. It
// writes its arguments, one a line, to args.txt and answers `answer` with
// exit status `status`.
class FakeChooser {
public:
    FakeChooser(const std::string& answer, int status)
    {
        m_args = m_dir.Path() + "/args.txt";
        const std::string script = m_dir.WriteFile(
            "bin/zenity", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + m_args +
                              "'\nprintf '%s\\n' '" + answer + "'\nexit " + std::to_string(status) + "\n");
        chmod(script.c_str(), 0755);
        Use(m_dir.Path() + "/bin");
    }
    // No chooser at all: PATH names an empty folder.
    FakeChooser() { Use(m_dir.Path()); }
    ~FakeChooser() { setenv("PATH", m_oldPath.c_str(), 1); }
    std::string Args() const
    {
        std::ifstream in(m_args);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    void Use(const std::string& path)
    {
        m_oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", path.c_str(), 1);
    }
    TempDir m_dir;
    std::string m_args;
    std::string m_oldPath;
};

class TovelDlgTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        InstallHeadlessHosts();
        InstallTopLevelEndpoints();
        theApp.programFolder = MAVORA_BIN_DIR;
    }
    static void TearDownTestSuite() { UninstallTopLevelEndpoints(); }

    void SetUp() override
    {
        TovelDlgOptions options;
        options.controlPort = 0;
        options.servicePort = m_service.Port();
        options.remotePlay = [this](const std::string& address, const std::string& file) {
            m_remote.emplace_back(address, file);
        };
        m_dlg = std::make_unique<CTovelDlg>(options);
        ASSERT_TRUE(m_dlg->CreateModeless());
        ASSERT_TRUE(PumpUntil([&] { return m_dlg->IsFirstPaintDone(); }));
    }

    void TearDown() override { m_dlg.reset(); }

    // A click (press and release) at a point of a child's client area.
    void Click(Window& child, CPoint p)
    {
        Press(child, p, WM_LBUTTONDOWN);
        Press(child, p, WM_LBUTTONUP);
    }
    void Press(Window& child, CPoint p, UINT message)
    {
        child.ClientToScreen(&p);
        const CRect w = m_dlg->GetWindowRect();
        m_time += 700; // never a double-click
        DeliverMouse(*m_dlg, message, CPoint(p.x - w.left, p.y - w.top), message == WM_LBUTTONDOWN ? MK_LBUTTON : 0,
                     m_time);
    }
    void ClickButton(UINT id)
    {
        Window& b = m_dlg->GetButton(id);
        Click(b, b.GetClientRect().CenterPoint());
    }
    // Drags the position slider's thumb to x (slider client coordinates).
    void DragThumb(int x) { DragSlider(m_dlg->GetPositionSlider(), x); }
    void DragSlider(CSliderCtrlEx& s, int x)
    {
        const CPoint from = s.GetThumbRect().CenterPoint();
        Press(s, from, WM_LBUTTONDOWN);
        CPoint to(x, from.y);
        s.ClientToScreen(&to);
        const CRect w = m_dlg->GetWindowRect();
        DeliverMouse(*m_dlg, WM_MOUSEMOVE, CPoint(to.x - w.left, to.y - w.top), MK_LBUTTON, m_time + 10);
        Press(s, CPoint(x, from.y), WM_LBUTTONUP);
    }

    test::UdpPeer m_service; // the service's stand-in
    std::vector<std::pair<std::string, std::string>> m_remote;
    std::unique_ptr<CTovelDlg> m_dlg;
    uint32_t m_time = 1000;
};

TEST_F(TovelDlgTest, InitialisedMaximisedWithTheBarInPlace)
{
    EXPECT_TRUE(m_dlg->IsZoomed());
    EXPECT_EQ(m_dlg->GetSkinRoot(), std::string(MAVORA_BIN_DIR) + "/Skin");
    EXPECT_EQ(m_dlg->GetTitleText(), "   Mavora");
    EXPECT_EQ(m_dlg->GetPendingSeek(), -1);
    ASSERT_NE(m_dlg->GetControlEndpoint(), nullptr);
    EXPECT_TRUE(m_dlg->GetControlEndpoint()->IsOpen());
    EXPECT_EQ(videoSurface.load(), &m_dlg->GetVideoSurface());
    EXPECT_TRUE(playSound.IsThreadRunning());

    const CRect c = m_dlg->GetClientRect();
    const int H = c.Height();
    EXPECT_EQ(m_dlg->GetDlgItem(IDC_BTN_STOP)->GetRectInParent(), CRect(300, H - 59, 448, H));
    EXPECT_EQ(m_dlg->GetDlgItem(IDC_BTN_PLAY)->GetRectInParent(), CRect(598, H - 65, 670, H + 4));
    EXPECT_EQ(m_dlg->GetDlgItem(IDC_SLIDER_POSITION)->GetRectInParent(), CRect(1072, H - 20, 1272, H));
    // The surface fills the frame between the title band and the control bar.
    EXPECT_EQ(m_dlg->GetVideoSurface().GetRectInParent(), m_dlg->VideoSurfaceRect(c));
    EXPECT_EQ(m_dlg->VideoSurfaceRect(c),
              CRect(0, m_dlg->m_szTopRight.cy - 4, c.Width() - m_dlg->m_szRight.cx + 4,
                    H - m_dlg->m_szBottomRight.cy + 4));

    // The smallest client area the window allows still holds every control,
    // with room for the time display and the picture.
    const CSize minimum = m_dlg->MinimumClientSize();
    for (const auto& [id, rect] : m_dlg->GetLayout().Compute(CRect(0, 0, minimum.cx, minimum.cy)))
        EXPECT_TRUE(rect.left >= 0 && rect.right <= minimum.cx && rect.top > m_dlg->m_szTopRight.cy) << id;
    EXPECT_LT(minimum.cy, 300);

    // Narrower than the bar (the program may still ask for it): the layout
    // still places the rightmost controls.
    m_dlg->MaxOrNormal();
    m_dlg->MoveWindow(CRect(0, 0, 640, 400));
    const int H2 = m_dlg->GetClientRect().Height();
    EXPECT_EQ(m_dlg->GetDlgItem(IDC_SLIDER_POSITION)->GetRectInParent(), CRect(1072, H2 - 20, 1272, H2));
    EXPECT_EQ(m_dlg->GetVideoSurface().GetRectInParent(), m_dlg->VideoSurfaceRect(m_dlg->GetClientRect()));
}

TEST_F(TovelDlgTest, PositionSliderSeeksWhereClickedOrDraggedAndFollowsThePlayTime)
{
    const std::string clip = Clip();
    ASSERT_FALSE(clip.empty());
    const uint32_t opened = GetTickCountMs();
    m_dlg->OpenLocalMedia(clip);
    ASSERT_EQ(PlayerGetDuration(), 20);
    CSliderCtrlEx& slider = m_dlg->GetPositionSlider();
    const int y = slider.GetClientRect().CenterPoint().y;
    auto xOf = [&](int pos) {
        const CRect c = slider.GetChannelRect();
        return c.left + (c.right - c.left) * pos / 100;
    };

    // A click on the track: the thumb jumps there and playback follows at once.
    Click(slider, CPoint(xOf(75), y));
    EXPECT_NEAR(slider.GetPos(), 75, 2);
    EXPECT_EQ(m_dlg->GetPendingSeek(), -1);
    const int target = 20 * slider.GetPos() / 100;
    ASSERT_TRUE(PumpUntil([&] { return PlayerGetPlayTime() >= target - 1; }, 30));
    EXPECT_LT(GetTickCountMs() - opened, uint32_t(target - 1) * 1000) << "the play time was reached by playing";

    // While the thumb is dragged the place waits for the timer (and shows in
    // the time display); the release seeks at once.
    const CPoint thumb = slider.GetThumbRect().CenterPoint();
    Press(slider, thumb, WM_LBUTTONDOWN);
    CPoint to(xOf(40), y);
    slider.ClientToScreen(&to);
    const CRect w = m_dlg->GetWindowRect();
    DeliverMouse(*m_dlg, WM_MOUSEMOVE, CPoint(to.x - w.left, to.y - w.top), MK_LBUTTON, m_time + 10);
    const int back = 20 * slider.GetPos() / 100;
    EXPECT_EQ(m_dlg->GetPendingSeek(), back);
    EXPECT_EQ(m_dlg->GetTimeText(), FormatPlayTime(back, 20));
    Press(slider, CPoint(xOf(40), y), WM_LBUTTONUP);
    EXPECT_EQ(m_dlg->GetPendingSeek(), -1);
    ASSERT_TRUE(PumpUntil([&] { return PlayerGetPlayTime() <= back + 1; }, 10));

    // The leftmost place is the start of the media.
    DragThumb(-50);
    EXPECT_EQ(slider.GetPos(), 0);
    ASSERT_TRUE(PumpUntil([&] { return PlayerGetPlayTime() <= 1; }, 10));

    // The next tick moves the slider and the time display to the play time.
    ASSERT_TRUE(PumpUntil([&] { return PlayerGetPlayTime() >= 2; }, 10));
    const int before = PlayerGetPlayTime();
    m_dlg->SendMessage(WM_TIMER, CTovelDlg::kTimerId);
    const int after = PlayerGetPlayTime();
    EXPECT_GE(slider.GetPos(), before * 100 / 20);
    EXPECT_LE(slider.GetPos(), after * 100 / 20);
    EXPECT_TRUE(m_dlg->GetTimeText() == FormatPlayTime(before, 20) || m_dlg->GetTimeText() == FormatPlayTime(after, 20))
        << m_dlg->GetTimeText();

    // The surface shows the pictures of the render thread.
    EXPECT_TRUE(PumpUntil([&] { return m_dlg->GetVideoSurface().DrawCount() > 0; }));
    ClickButton(IDC_BTN_STOP);
    EXPECT_EQ(PlayerGetDuration(), 0);
    EXPECT_EQ(m_dlg->GetTimeText(), "0:00");
    EXPECT_EQ(slider.GetPos(), 0);
}

TEST_F(TovelDlgTest, PlayButtonShowsTheActionAfterEveryChange)
{
    const std::string clip = Clip();
    ASSERT_FALSE(clip.empty());
    auto shows = [&](bool pause) {
        return m_dlg->IsPlaying() == pause &&
               m_dlg->GetPlayImage() == (pause ? "button-pause-normal.png" : "button-play-normal.png");
    };
    EXPECT_TRUE(shows(false));
    m_dlg->OpenLocalMedia(clip);
    EXPECT_TRUE(shows(true)) << "opened";
    ClickButton(IDC_BTN_PLAY);
    EXPECT_TRUE(GlobalPlayer().IsPaused());
    EXPECT_TRUE(shows(false)) << "paused";
    // A seek plays on.
    DeliverKey(*m_dlg, WM_KEYDOWN, VK_RIGHT);
    DeliverKey(*m_dlg, WM_KEYUP, VK_RIGHT);
    EXPECT_FALSE(GlobalPlayer().IsPaused());
    EXPECT_TRUE(shows(true)) << "seeked";
    // Space pauses and plays, wherever the focus is.
    m_dlg->GetButton(IDC_BTN_STOP).SetFocus();
    DeliverKey(*m_dlg, WM_KEYDOWN, VK_SPACE);
    DeliverKey(*m_dlg, WM_KEYUP, VK_SPACE);
    EXPECT_TRUE(shows(false)) << "space";
    EXPECT_EQ(PlayerGetDuration(), 20) << "the focused stop button was not pressed";
    DeliverKey(*m_dlg, WM_KEYDOWN, VK_SPACE);
    EXPECT_TRUE(shows(true)) << "space again";

    // The end of the media: the next tick offers to play, which starts again.
    PlayerSeek(19);
    ASSERT_TRUE(PumpUntil([&] { return GlobalPlayer().ReachedEnd(); }, 20));
    m_dlg->SendMessage(WM_TIMER, CTovelDlg::kTimerId);
    EXPECT_TRUE(shows(false)) << "ended";
    ClickButton(IDC_BTN_PLAY);
    EXPECT_TRUE(shows(true)) << "played after the end";
    EXPECT_LE(PlayerGetPlayTime(), 2);

    // Stop, then play: the same media from the start.
    ASSERT_TRUE(PumpUntil([&] { return PlayerGetPlayTime() >= 1; }, 10));
    ClickButton(IDC_BTN_STOP);
    EXPECT_EQ(PlayerGetDuration(), 0);
    EXPECT_TRUE(shows(false)) << "stopped";
    ClickButton(IDC_BTN_PLAY);
    EXPECT_EQ(PlayerGetDuration(), 20);
    EXPECT_LE(PlayerGetPlayTime(), 1);
    EXPECT_TRUE(shows(true)) << "played after the stop";
    PlayerStop();
}

TEST_F(TovelDlgTest, MuteAndVolumeFromButtonsAndKeys)
{
    ClickButton(IDC_BTN_AUDIO);
    EXPECT_TRUE(m_dlg->IsAudioToggled());
    EXPECT_TRUE(playSound.IsMuted());
    EXPECT_EQ(m_dlg->GetAudioImage(), "button-mute-normal.png");
    DeliverKey(*m_dlg, WM_KEYDOWN, 'M');
    EXPECT_FALSE(playSound.IsMuted());
    EXPECT_EQ(m_dlg->GetAudioImage(), "button-audio-normal.png");

    CSliderCtrlEx& volume = m_dlg->GetVolumeSlider();
    const int start = volume.GetPos();
    DeliverKey(*m_dlg, WM_KEYDOWN, VK_DOWN);
    EXPECT_LT(volume.GetPos(), start);
    if (m_dlg->UsesSoftwareGain()) {
        EXPECT_EQ(playSound.GetGain(), volume.GetPos());
    }
    DeliverKey(*m_dlg, WM_KEYDOWN, VK_UP);
    EXPECT_EQ(volume.GetPos(), start);

    // Esc does not close the window; Ctrl+W does.
    DeliverKey(*m_dlg, WM_KEYDOWN, VK_ESCAPE);
    EXPECT_TRUE(m_dlg->IsWindow());
    EXPECT_TRUE(m_dlg->IsWindowVisible());
    DeliverKey(*m_dlg, WM_KEYDOWN, VK_CONTROL);
    DeliverKey(*m_dlg, WM_KEYDOWN, 'W');
    // As the close button: the dialog ends (run modelessly here, it hides).
    EXPECT_TRUE(PumpUntil([&] { return !m_dlg->IsWindowVisible(); }, 10));
}

TEST_F(TovelDlgTest, PreviousAndNextWalkTheFolderOfTheLocalFile)
{
    const std::string clip = Clip();
    ASSERT_FALSE(clip.empty());
    TempDir dir;
    for (const char* name : {"a.mp4", "b.mkv", "d.mp4"})
        ASSERT_EQ(mavora::test::RunCommand("cp '" + clip + "' '" + dir.Path() + "/" + name + "'"), 0);
    dir.WriteFile("c.txt", "not media");
    // Nothing plays: both inactive.
    EXPECT_FALSE(m_dlg->GetButton(IDC_BTN_PREVIOUS).IsWindowEnabled());
    EXPECT_FALSE(m_dlg->GetButton(IDC_BTN_NEXT).IsWindowEnabled());

    m_dlg->OpenLocalMedia(dir.Path() + "/b.mkv");
    EXPECT_TRUE(m_dlg->GetButton(IDC_BTN_NEXT).IsWindowEnabled());
    const std::pair<UINT, const char*> steps[] = {{IDC_BTN_NEXT, "d.mp4"}, {IDC_BTN_NEXT, "d.mp4"},
                                                  {IDC_BTN_PREVIOUS, "b.mkv"}, {IDC_BTN_PREVIOUS, "a.mp4"},
                                                  {IDC_BTN_PREVIOUS, "a.mp4"}};
    for (const auto& [button, name] : steps) {
        ClickButton(button);
        EXPECT_EQ(m_dlg->GetCurrentMedia().path, dir.Path() + "/" + name);
    }
    EXPECT_EQ(PlayerGetDuration(), 20);
    EXPECT_TRUE(m_dlg->IsPlaying());
    PlayerStop();
}

TEST_F(TovelDlgTest, RightClickOnTheTitleBandOpensTheAboutBox)
{
    // The About box runs modally: a timer of the loop answers it with Enter.
    bool seen = false;
    const int timer = ThreadLoop().AddTimer(200, [&] {
        if (CAboutDlg* about = m_dlg->GetAboutBox()) {
            seen = about->GetWindowText() == CAboutDlg::kTitle;
            DeliverKey(*about, WM_KEYDOWN, VK_RETURN);
        }
    });
    // Below the band, on the picture: nothing.
    DeliverMouse(*m_dlg, WM_RBUTTONDOWN, CPoint(300, 200), MK_RBUTTON, m_time += 700);
    DeliverMouse(*m_dlg, WM_RBUTTONUP, CPoint(300, 200), 0, m_time += 10);
    EXPECT_FALSE(seen);
    DeliverMouse(*m_dlg, WM_RBUTTONDOWN, CPoint(300, 10), MK_RBUTTON, m_time += 700);
    DeliverMouse(*m_dlg, WM_RBUTTONUP, CPoint(300, 10), 0, m_time += 10);
    ThreadLoop().KillTimer(timer);
    EXPECT_TRUE(seen);
    EXPECT_TRUE(m_dlg->IsWindow());
}

TEST_F(TovelDlgTest, FullscreenMinimumSizeAndDroppedFiles)
{
    // F: the picture alone over the whole screen; Esc: back.
    DeliverKey(*m_dlg, WM_KEYDOWN, 'F');
    ASSERT_TRUE(m_dlg->IsFullscreen());
    EXPECT_EQ(m_dlg->GetWindowRect(), GetWorkArea()); // no host here: the work area
    EXPECT_EQ(m_dlg->GetClientRect(), CRect(CPoint(0, 0), GetWorkArea().GetSize())); // no frame
    EXPECT_EQ(m_dlg->GetVideoSurface().GetRectInParent(), m_dlg->GetClientRect());
    EXPECT_FALSE(m_dlg->GetButton(IDC_BTN_PLAY).IsWindowVisible());
    EXPECT_FALSE(m_dlg->SystemButton(CSkinDlg::kIdClose).IsWindowVisible());
    DeliverKey(*m_dlg, WM_KEYDOWN, VK_ESCAPE);
    ASSERT_FALSE(m_dlg->IsFullscreen());
    EXPECT_TRUE(m_dlg->IsZoomed());
    EXPECT_TRUE(m_dlg->GetButton(IDC_BTN_PLAY).IsWindowVisible());
    EXPECT_TRUE(m_dlg->SystemButton(CSkinDlg::kIdClose).IsWindowVisible());
    EXPECT_EQ(m_dlg->GetVideoSurface().GetRectInParent(), m_dlg->VideoSurfaceRect(m_dlg->GetClientRect()));
    // A double-click on the picture does the same.
    CStaticVideo& video = m_dlg->GetVideoSurface();
    CPoint at = video.GetClientRect().CenterPoint();
    video.ClientToScreen(&at);
    const CRect w = m_dlg->GetWindowRect();
    const CPoint p(at.x - w.left, at.y - w.top);
    const uint32_t t = m_time += 700;
    DeliverMouse(*m_dlg, WM_LBUTTONDOWN, p, MK_LBUTTON, t);
    DeliverMouse(*m_dlg, WM_LBUTTONUP, p, 0, t + 10);
    DeliverMouse(*m_dlg, WM_LBUTTONDOWN, p, MK_LBUTTON, t + 100);
    DeliverMouse(*m_dlg, WM_LBUTTONUP, p, 0, t + 110);
    EXPECT_TRUE(m_dlg->IsFullscreen());
    m_dlg->SetPlayerFullscreen(false);

    // The desktop sizing the restored window below its bar: held at the minimum.
    m_dlg->MaxOrNormal();
    ASSERT_FALSE(m_dlg->IsZoomed());
    const CRect restored = m_dlg->GetWindowRect();
    HostBoundsChanged(*m_dlg, CRect(restored.left, restored.top, restored.left + 300, restored.top + 100));
    EXPECT_EQ(m_dlg->GetClientRect().GetSize(), m_dlg->MinimumClientSize());
    for (UINT id : {IDC_BTN_OPEN, IDC_BTN_SHARE, IDC_BTN_NEXT})
        EXPECT_LE(m_dlg->GetDlgItem(int(id))->GetRectInParent().right, m_dlg->GetClientRect().right) << id;

    // A dropped file plays (a file:// URI too); anything else is ignored.
    const std::string clip = Clip();
    ASSERT_FALSE(clip.empty());
    HostFileDropped(*m_dlg, ("file://" + clip).c_str());
    EXPECT_EQ(m_dlg->GetCurrentMedia().path, clip);
    EXPECT_EQ(PlayerGetDuration(), 20);
    HostFileDropped(*m_dlg, "/no/such/file.mp4");
    EXPECT_EQ(m_dlg->GetCurrentMedia().path, clip);
    PlayerStop();
}

TEST_F(TovelDlgTest, CopyDataHandOffThroughTheWindowsEndpoint)
{
    CopyDataTarget target;
    ASSERT_TRUE(GetTopLevelEndpoint(*m_dlg, &target));
    EXPECT_EQ(target.windowClass, kDialogWindowClass);
    RemotePlayRecord record;
    ASSERT_TRUE(FillRemotePlayRecord(record, 7, "192.168.1.20", "/media/film one.mp4"));

    // Sent from another thread, as the service sends it; we keep pumping.
    auto send = [&](uintptr_t id, size_t length) {
        std::atomic<bool> done{false};
        std::optional<intptr_t> result;
        std::thread sender([&] {
            result = SendCopyData(target, id, &record, length, 20000);
            done = true;
        });
        EXPECT_TRUE(PumpUntil([&] { return done.load(); }, 30));
        sender.join();
        return result;
    };

    // Another identifier changes nothing and gets the default answer.
    EXPECT_EQ(send(98, sizeof record), std::optional<intptr_t>(0));
    EXPECT_TRUE(m_remote.empty());
    EXPECT_FALSE(m_dlg->IsPlaying());
    EXPECT_EQ(m_dlg->GetPendingSeek(), -1);

    // A record cut short is not read.
    EXPECT_EQ(send(REMOTE_PLAY_DATA_ID, sizeof record - 1), std::optional<intptr_t>(0));
    EXPECT_TRUE(m_remote.empty());

    // Identifier 99 plays the file of the serving machine.
    EXPECT_EQ(send(REMOTE_PLAY_DATA_ID, sizeof record), std::optional<intptr_t>(0));
    ASSERT_EQ(m_remote.size(), 1u);
    EXPECT_EQ(m_remote[0].first, "192.168.1.20");
    EXPECT_EQ(m_remote[0].second, "/media/film one.mp4");
    // Remote media: previous and next stay inactive.
    EXPECT_TRUE(m_dlg->GetCurrentMedia().remote);
    EXPECT_FALSE(m_dlg->GetButton(IDC_BTN_PREVIOUS).IsWindowEnabled());
    EXPECT_FALSE(m_dlg->GetButton(IDC_BTN_NEXT).IsWindowEnabled());
}

TEST_F(TovelDlgTest, ShareButtonSendsTheChosenFolderToTheService)
{
    TempDir shared;
    {
        FakeChooser chooser(shared.Path(), 0);
        ClickButton(IDC_BTN_SHARE);
        ASSERT_TRUE(PumpUntil([&] { return !m_dlg->IsChooserOpen(); }));
        const std::string args = chooser.Args();
        EXPECT_NE(args.find("--directory\n"), std::string::npos) << args;
        EXPECT_NE(args.find(std::string("--title=") + CTovelDlg::kShareTitle + "\n"), std::string::npos) << args;
    }
    EXPECT_EQ(m_service.Pending().value_or(""), "setShareFile:" + shared.Path());
    EXPECT_EQ(m_dlg->GetSharePath(), shared.Path());

    // A cancel, a choice that is not a folder, and no chooser at all send nothing.
    struct Case {
        const char* name;
        std::string answer;
        int status;
    } cases[] = {{"cancel", "", 1}, {"a file", shared.WriteFile("clip.mp4", "x"), 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeChooser chooser(c.answer, c.status);
        ClickButton(IDC_BTN_SHARE);
        ASSERT_TRUE(PumpUntil([&] { return !m_dlg->IsChooserOpen(); }));
        EXPECT_EQ(m_service.Pending().value_or(""), "");
    }
    {
        FakeChooser none;
        ClickButton(IDC_BTN_SHARE);
        EXPECT_FALSE(m_dlg->IsChooserOpen());
        EXPECT_EQ(m_service.Pending().value_or(""), "");
    }
    EXPECT_EQ(m_dlg->GetSharePath(), shared.Path());
}

TEST_F(TovelDlgTest, OpenButtonPlaysTheChosenFile)
{
    const std::string clip = Clip();
    ASSERT_FALSE(clip.empty());
    FakeChooser chooser(clip, 0);
    ClickButton(IDC_BTN_OPEN);
    ASSERT_TRUE(PumpUntil([&] { return !m_dlg->IsChooserOpen(); }));
    EXPECT_NE(chooser.Args().find("--file-filter=All   Files(*.*) | *\n"), std::string::npos) << chooser.Args();
    EXPECT_EQ(PlayerGetDuration(), 20);
    EXPECT_FALSE(GlobalPlayer().IsPaused());
    EXPECT_TRUE(m_dlg->IsPlaying()); // the button offers to pause
    PlayerStop();
}

TEST_F(TovelDlgTest, ClosingWhileAChooserIsOpenEndsIt)
{
    TempDir dir;
    const std::string script = dir.WriteFile("bin/zenity", "#!/bin/sh\nexec sleep 60\n");
    chmod(script.c_str(), 0755);
    const std::string oldPath = std::getenv("PATH");
    setenv("PATH", (dir.Path() + "/bin:" + oldPath).c_str(), 1);
    ClickButton(IDC_BTN_OPEN);
    setenv("PATH", oldPath.c_str(), 1);
    ASSERT_TRUE(m_dlg->IsChooserOpen());
    const uint32_t start = GetTickCountMs();
    m_dlg->DestroyWindow();
    EXPECT_LT(GetTickCountMs() - start, 30000u) << "the chooser was waited for instead of ended";
    EXPECT_EQ(videoSurface.load(), nullptr);
    EXPECT_FALSE(playSound.IsThreadRunning());
}

TEST(TovelMixer, NotReadyWithoutACard)
{
    CMixer mixer(CMixer::kWaveOut, "hw:NoSuchCard");
    EXPECT_FALSE(mixer.IsReady());
    EXPECT_EQ(mixer.GetVolume(), 0u);
    EXPECT_EQ(mixer.GetMaximum(), 0);
    EXPECT_EQ(mixer.GetMinimum(), 0);
    mixer.SetVolume(1000);
    EXPECT_EQ(mixer.GetVolume(), 0u);
    CMixer capture(CMixer::kWaveIn, "hw:NoSuchCard");
    EXPECT_FALSE(capture.IsReady());
}

TEST_F(TovelDlgTest, VolumeSliderOfAMachineWithoutACard)
{
    struct stat st {};
    if (stat("/dev/snd", &st) == 0)
        GTEST_SKIP() << "this machine has sound devices";
    // The slider sets the output's software gain instead, from full volume.
    EXPECT_FALSE(m_dlg->GetMixer().IsReady());
    EXPECT_TRUE(m_dlg->UsesSoftwareGain());
    CSliderCtrlEx& volume = m_dlg->GetVolumeSlider();
    EXPECT_EQ(volume.GetRangeMin(), 0);
    EXPECT_EQ(volume.GetRangeMax(), CTovelDlg::kGainMax);
    EXPECT_EQ(volume.GetPos(), CTovelDlg::kGainMax);
    DragSlider(volume, volume.GetClientRect().CenterPoint().x);
    EXPECT_NEAR(volume.GetPos(), CTovelDlg::kGainMax / 2, CTovelDlg::kGainMax / 20);
    EXPECT_EQ(playSound.GetGain(), volume.GetPos());
    DragSlider(volume, volume.GetClientRect().right + 20);
    EXPECT_EQ(playSound.GetGain(), 1000);
}

} // namespace
