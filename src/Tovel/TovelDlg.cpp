/*
 * Builds the player's main window and ties its controls to the engine. Commands from buttons,
 * sliders, keys, dropped files, the control socket and copy-data messages become engine calls; a
 * start of media passes through OpenLocalMedia or RemotePlay into MediaStarted, which resets the
 * display. In the other direction a timer polls the engine and refreshes the play button, the time
 * and the position slider. A dragged slider and that timer share pendingSeek, where -1 means that
 * no seek is waiting. OnDestroy ends the engine before it withdraws the video surface.
 */
#include "Tovel/TovelDlg.h"

#include "Quorvel/SkinImage.h"
#include "Tovel/AboutDlg.h"
#include "Tovel/MediaFiles.h"
#include "Tovel/TovelApp.h"
#include "Tovel/audio/AudioOutputGlue.h"
#include "control/RemotePlayRecord.h"
#include "engine/PlayerControl.h"
#include "engine/VideoPlayer.h"
#include "platform/ui/Font.h"
#include "platform/Clock.h"
#include "platform/TextConv.h"
#include "platform/window/WindowHost.h"
#include "platform/Trace.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <vector>

using mavora::Window;

namespace {

// The window as the player sets it up: pop-up with a sizing border (so the
// frame has a maximise button), system menu and both size boxes.
constexpr DWORD kMainStyle = WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_SYSMENU |
                             WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
// The template's size (320 x 206 dialog units in the 9-point window font).
constexpr CSize kTemplateSize(480, 335);
// Size the window takes before it is centred and maximised.
constexpr int kInitialSide = 500;
// Pause after the audio thread's end before the frame buffer goes.
constexpr int kShutdownPauseMs = 100;
// A slider move is not overridden by the timer within this long after a seek.
constexpr uint32_t kSeekSettleMs = 5;
// The time display: a band above the position slider, in the skin's text colour.
constexpr int kTimeBandHeight = 18;
constexpr int kTimeBandGap = 2;
const mavora::Pixel kTimeColor = mavora::MakePixel(0xD9, 0xDD, 0xE5);
// Room kept below the title band for the picture in the smallest window.
constexpr int kMinVideoHeight = 90;
// Steps of the volume keys: this many from the bottom of the range to the top.
constexpr int kVolumeKeySteps = 20;

} // namespace

BEGIN_MESSAGE_MAP(CTovelDlg, CSkinDlg)
    ON_WM_SYSCOMMAND()
    ON_WM_PAINT()
    ON_MESSAGE(WM_QUERYDRAGICON, OnQueryDragIcon)
    ON_BN_CLICKED(IDC_BTN_OPEN, OnBtnOpen)
    ON_BN_CLICKED(IDC_BTN_SHARE, OnBtnShare)
    ON_BN_CLICKED(IDC_BTN_AUDIO, OnBtnAudio)
    ON_BN_CLICKED(IDC_BTN_STOP, OnBtnStop)
    ON_BN_CLICKED(IDC_BTN_PREVIOUS, OnBtnPrevious)
    ON_BN_CLICKED(IDC_BTN_PLAY, OnBtnPlay)
    ON_BN_CLICKED(IDC_BTN_NEXT, OnBtnNext)
    ON_WM_HSCROLL()
    ON_NOTIFY(NM_OUTOFMEMORY, IDC_SLIDER_POSITION, OnOutOfMemorySlider)
    ON_STN_DBLCLK(IDC_VIDEO, OnVideoDblClk)
    ON_WM_SIZE()
    ON_WM_TIMER()
    ON_WM_COPYDATA()
    ON_WM_DESTROY()
    ON_WM_RBUTTONUP()
    ON_MESSAGE(CTovelDlg::WM_OPEN_INITIAL, OnOpenInitial)
    ON_MESSAGE(WM_DROPFILES, OnDropFiles)
END_MESSAGE_MAP()

CTovelDlg::CTovelDlg(TovelDlgOptions options, Window* pParent)
    : CSkinDlg(IDD, pParent, true), m_options(std::move(options)), m_mixer(CMixer::kWaveOut, m_options.mixerCard),
      m_layout(this)
{
    SetTemplate(kTemplateSize, kMainStyle);
    skinRoot = theApp.programFolder + "/Skin";
    const std::string m = skinRoot + "/main/";
    SetImage(m + "bg-top-left.png", m + "bg-top-mid.png", m + "bg-top-right.png", m + "bg-left.png",
             m + "bg-right.png", m + "bg-bottom-left.png", m + "bg-bottom-mid.png", m + "bg-bottom-right.png",
             m + "bg-color.png");
    const std::string sys = skinRoot + "/Common/SysBtn/";
    SetMaxPic(sys + "button-max-nomal.png", sys + "button-max-over.png", sys + "button-max-down.png");
}

CTovelDlg::~CTovelDlg()
{
    // Our own handlers (the shutdown of OnDestroy) must run while the members exist.
    DestroyWindow();
}

// An id that names none of the other six buttons, known or not, gives the play button; there is no
// failure result.
CButtonEx& CTovelDlg::GetButton(UINT nID)
{
    switch (nID) {
    case IDC_BTN_OPEN: return m_btnOpen;
    case IDC_BTN_SHARE: return m_btnShare;
    case IDC_BTN_AUDIO: return m_btnAudio;
    case IDC_BTN_STOP: return m_btnStop;
    case IDC_BTN_PREVIOUS: return m_btnPrevious;
    case IDC_BTN_NEXT: return m_btnNext;
    default: return m_btnPlay;
    }
}

void CTovelDlg::CreateControls()
{
    // The controls of the window's template; ControlLayout places them.
    const DWORD button = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
    const DWORD slider = WS_CHILD | WS_VISIBLE | TBS_HORZ | TBS_NOTICKS;
    m_btnOpen.Create("", button, CRect(), this, IDC_BTN_OPEN);
    m_btnShare.Create("", button, CRect(), this, IDC_BTN_SHARE);
    m_sliderPosition.Create(slider, CRect(), this, IDC_SLIDER_POSITION);
    m_sliderVolume.Create(slider, CRect(), this, IDC_SLIDER_VOLUME);
    m_btnAudio.Create("", button, CRect(), this, IDC_BTN_AUDIO);
    m_btnStop.Create("", button, CRect(), this, IDC_BTN_STOP);
    m_btnPrevious.Create("", button, CRect(), this, IDC_BTN_PREVIOUS);
    m_btnPlay.Create("", button, CRect(), this, IDC_BTN_PLAY);
    m_btnNext.Create("", button, CRect(), this, IDC_BTN_NEXT);
}

// The order matters: the volume range is read before SetUpControls hands it to the slider, and
// SetUpControls fills m_layout before MinimumClientSize measures it. The surface is created before
// videoSurface points to it.
BOOL CTovelDlg::OnInitDialog()
{
    CreateControls();
    CSkinDlg::OnInitDialog();
    // There is no system menu to add the About item to; WM_SYSCOMMAND with
    // IDM_ABOUTBOX still opens the About box.

    pendingSeek = -1;
    m_nVolume = int(m_mixer.GetVolume());
    m_nVolumeMax = m_mixer.GetMaximum();
    m_nVolumeMin = m_mixer.GetMinimum();
    // Without a mixer the slider would be stuck at 0..0: it sets the
    // output's own gain instead, starting at full volume.
    m_bSoftwareGain = !m_mixer.IsReady() || m_nVolumeMax <= m_nVolumeMin;
    if (m_bSoftwareGain) {
        m_nVolumeMin = 0;
        m_nVolumeMax = kGainMax;
        m_nVolume = playSound.GetGain();
    }

    SetTitleIcon(skinRoot + "/main/icoTaskbar.ico", skinRoot + "/main/icoTaskbar.ico", false);
    SetTitleText("   Mavora", 0xFFFFFF);

    // Clears the style bits outside kMainStyle and sets those in it, so the window ends with
    // exactly that style.
    ModifyStyle(~kMainStyle, kMainStyle);
    SetWindowPos(HWND_TOP, 0, 0, kInitialSide, kInitialSide, SWP_NOMOVE | SWP_NOZORDER | SWP_HIDEWINDOW);
    CenterWindow();

    m_video.Create("", WS_CHILD | WS_VISIBLE, CRect(0, 0, 100, 100), this, IDC_VIDEO);
    // Placed by hand because OnSize returns early until the surface is a window, so the sizing
    // above did not place it.
    PlaceVideoSurface();
    m_video.StartVideo();
    // Set only once the window exists; OnDestroy takes it back after the engine has shut down.
    videoSurface = &m_video;

    playSound.StartPlayThread();

    UdpSocketOptions control;
    control.isService = false;
    control.catalogueFolder = [] { return mavora::PlayerCatalogueFolder(); };
    control.remotePlay = [this](const std::string& sourceAddress, const std::string& fileName) {
        RemotePlay(sourceAddress, fileName);
    };
    m_pControl = std::make_unique<UdpSocket>(*GetLoop(), std::move(control));
    // A port that cannot be opened is only traced: the window runs on, and m_pControl stays set,
    // so OnBtnShare still calls SendText.
    if (!m_pControl->Create(m_options.controlPort))
        MAVORA_TRACE("control endpoint: UDP %d is not available\n", int(m_options.controlPort));

    SetTimer(kTimerId, kTimerPeriodMs);

    SetUpControls();
    // Restored, the window is never smaller than what shows every control.
    {
        // MinimumClientSize speaks of the client area, while the limit is set on the window, so
        // the frame's share is added. If a window 500 wide had a client area 490 wide, 10 would be
        // added to the minimum width.
        const CRect w = GetWindowRect();
        const CRect c = GetClientRect();
        const CSize client = MinimumClientSize();
        const CSize minimum(client.cx + w.Width() - c.Width(), client.cy + w.Height() - c.Height());
        SetWinMinSize(minimum);
        if (w.Width() < minimum.cx || w.Height() < minimum.cy) {
            const CRect work = mavora::GetWorkArea();
            const int cx = std::max(w.Width(), int(minimum.cx)), cy = std::max(w.Height(), int(minimum.cy));
            // Centred in the work area, but not past its left or top edge: with a work area 1200
            // wide and cx 1290, half the difference is -45 and the window starts at 0.
            SetWindowPos(HWND_TOP, work.left + std::max((work.Width() - cx) / 2, 0),
                         work.top + std::max((work.Height() - cy) / 2, 0), cx, cy, SWP_NOZORDER);
        }
    }
    SyncPlayButton();
    SyncNavigation();
    SetTimeText(mavora::FormatPlayTime(0, 0));
    MaxOrNormal();
    // Posted rather than opened here, so the file is opened from the message loop, after this
    // set-up has run to its end.
    if (!m_options.initialMedia.empty())
        PostMessage(WM_OPEN_INITIAL);
    return TRUE;
}

// The string behind shown records the look the button has now. When it already matches, no image
// is loaded and nothing is repainted, which keeps repeated calls cheap; with a null shown the
// images are set on each call.
void CTovelDlg::SetButtonImage(CButtonEx& button, const std::string& stem, std::string* shown)
{
    // The three states of one look: <stem>-normal.png, -over.png, -down.png.
    const std::string path = skinRoot + "/main/" + stem;
    if (shown != nullptr && *shown == stem + "-normal.png")
        return;
    button.SetImage(path + "-normal.png", path + "-over.png", path + "-down.png", false, true);
    button.Invalidate(TRUE);
    if (shown != nullptr)
        *shown = stem + "-normal.png";
}

void CTovelDlg::SetUpControls()
{
    const std::string m = skinRoot + "/main/";
    m_btnOpen.SetImage(m + "button-file-open.png", m + "button-file-open-over.png", m + "button-file-open-down.png",
                       false, false);
    m_btnShare.SetImage(m + "button_share_normal.png", m + "button_share_over.png", m + "button_share_down.png",
                        false, false);
    m_btnShare.SetToolTip("set share video files");
    m_sliderVolume.SetImage((m + "Slider_Sliderbar.png").c_str(), (m + "Slider_Background.png").c_str(),
                            (m + "Slider_Forground.png").c_str());
    m_sliderVolume.SetRange(m_nVolumeMin, m_nVolumeMax, TRUE);
    m_sliderVolume.SetPos(m_nVolume);
    // The position slider: slim images for its 20 pixels, and a click on
    // its track goes straight to that place.
    m_sliderPosition.SetImage((m + "Position_Sliderbar.png").c_str(), (m + "Position_Background.png").c_str(),
                              (m + "Position_Forground.png").c_str());
    m_sliderPosition.SetJumpToClick(true);
    SetButtonImage(m_btnAudio, "button-audio", &m_strAudioImage);
    SetButtonImage(m_btnStop, "button-stop", nullptr);
    SetButtonImage(m_btnPrevious, "button-pro", nullptr);
    SetButtonImage(m_btnPlay, "button-play", &m_strPlayImage);
    SetButtonImage(m_btnNext, "button-next", nullptr);

    // The control bar, left to right along the bottom of the client area.
    struct Row {
        int id, height, width;
        int bottomOffset;             // bottom <- (bottom of bottomRef) + offset
        int bottomRef;
        int horzEdge, horzKind, horzOffset, horzRef; // one horizontal constraint
    };
    // Reference 0 is the client area; the others name a control placed earlier, so a change to one
    // row moves those that hang on it. The volume slider spans 58 to 258, Stop's right edge is 258
    // + 190 = 448 and its left 300, Previous starts at 468, Play at 598, Next at 690, Open at 820,
    // Share at 1028, and the position slider runs from 1072 to 1272.
    const Row rows[] = {
        {IDC_BTN_AUDIO, 22, 31, -15, 0, LAYOUT_LEFT, LAYOUT_LEFT, 18, 0},
        {IDC_SLIDER_VOLUME, 30, 200, -10, 0, LAYOUT_LEFT, LAYOUT_LEFT, 58, 0},
        {IDC_BTN_STOP, 59, 148, 0, 0, LAYOUT_RIGHT, LAYOUT_RIGHT, 190, IDC_SLIDER_VOLUME},
        {IDC_BTN_PREVIOUS, 59, 110, 0, 0, LAYOUT_LEFT, LAYOUT_RIGHT, 20, IDC_BTN_STOP},
        {IDC_BTN_PLAY, 69, 72, 4, 0, LAYOUT_LEFT, LAYOUT_RIGHT, 20, IDC_BTN_PREVIOUS},
        {IDC_BTN_NEXT, 59, 110, 0, 0, LAYOUT_LEFT, LAYOUT_RIGHT, 20, IDC_BTN_PLAY},
        {IDC_BTN_OPEN, 59, 148, 0, 0, LAYOUT_LEFT, LAYOUT_RIGHT, 20, IDC_BTN_NEXT},
        {IDC_BTN_SHARE, 32, 34, -20, 0, LAYOUT_LEFT, LAYOUT_RIGHT, 60, IDC_BTN_OPEN},
        {IDC_SLIDER_POSITION, 20, 200, 20, IDC_BTN_SHARE, LAYOUT_LEFT, LAYOUT_RIGHT, 10, IDC_BTN_SHARE},
    };
    // AddControl fixes a control's size, so one vertical and one horizontal constraint are enough
    // to place it.
    for (const Row& r : rows) {
        m_layout.AddControl(r.id, r.height, r.width);
        m_layout.AddConstraint(r.id, LAYOUT_BOTTOM, LAYOUT_BOTTOM, r.bottomOffset, r.bottomRef);
        m_layout.AddConstraint(r.id, r.horzEdge, r.horzKind, r.horzOffset, r.horzRef);
    }
    m_layout.ApplyLayout(true);
}

// The surface overlaps the skin's edges by 4 pixels at the top, right and bottom, and on the left
// it starts at 0. The bottom works out as client height - m_szBottomRight.cy + 4: with a height of
// 600, a top of 30 and a bottom of 80, the surface runs from 26 to 26 + 600 - 80 - 30 + 8 = 524.
CRect CTovelDlg::VideoSurfaceRect(const CRect& client) const
{
    const int top = m_szTopRight.cy - 4;
    return CRect(0, top, client.Width() - m_szRight.cx + 4,
                 top + client.Height() - m_szBottomRight.cy - m_szTopRight.cy + 8);
}

void CTovelDlg::PlaceVideoSurface()
{
    const CRect r = VideoSurfaceRect(GetClientRect());
    m_video.SetWindowPos(HWND_TOP, r.left, r.top, r.Width(), r.Height(), 0);
}

void CTovelDlg::OnSysCommand(UINT nID, LPARAM lParam)
{
    // The low four bits of a WM_SYSCOMMAND id are reserved for the system, so they are masked off
    // before the comparison.
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        // DoModal runs its own message loop, so a second request can arrive while the box is open;
        // m_pAbout is set for just that time and turns it away.
        if (m_pAbout != nullptr)
            return; // one at a time
        CAboutDlg about(this, GetWindowIcon());
        m_pAbout = &about;
        about.DoModal();
        m_pAbout = nullptr;
        return;
    }
    CSkinDlg::DefWindowProc(WM_SYSCOMMAND, nID, lParam);
}

void CTovelDlg::OnPaint()
{
    if (!IsIconic()) {
        CSkinDlg::OnPaint();
        return;
    }
    // Minimised: the icon, centred.
    HDC dc = GetPaintCanvas();
    const mavora::SkinImage* icon = GetWindowIcon();
    if (dc == nullptr || icon == nullptr)
        return;
    const CRect client = GetClientRect();
    // The + 1 puts an odd spare pixel on the left and top: 129 spare pixels give 65 before the
    // icon and 64 after it. The centring uses the system icon size, while the icon is drawn at its
    // own size.
    const int x = (client.Width() - mavora::GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.Height() - mavora::GetSystemMetrics(SM_CYICON) + 1) / 2;
    dc->Blend(CPoint(x, y), icon->View(), CRect(0, 0, icon->width, icon->height));
}

LRESULT CTovelDlg::OnQueryDragIcon(WPARAM, LPARAM) { return LRESULT(GetWindowIcon()); }

// The chooser is made on first use and shared with OnBtnShare. The choice comes to the callback;
// when there is none, the current media stays as it is.
void CTovelDlg::OnBtnOpen()
{
    if (!m_chooser)
        m_chooser = std::make_unique<mavora::DesktopChooser>(*GetLoop());
    mavora::ChooserRequest request;
    request.kind = mavora::ChooserKind::OpenFile;
    request.filter = kOpenFilter;
    m_chooser->Start(request, [this](std::optional<std::string> choice) {
        if (choice)
            OpenLocalMedia(mavora::Utf8ToLocal(*choice));
    });
}

void CTovelDlg::OpenLocalMedia(const std::string& path)
{
    PlayerOpenLocal(path.c_str());
    // OnBtnPlay passes m_current.path itself as path. The new TovelMedia is built from it before
    // MediaStarted assigns m_current, so the reference is still good when it is read; RemotePlay
    // relies on the same order.
    MediaStarted(TovelMedia{false, path, {}});
}

// m_current and m_bStopped are set first because EnginePlaying, behind SyncPlayButton, reads both.
// Dropping pendingSeek keeps the timer from applying a place chosen in the previous media to this
// one, and lets ShowPlayTime past its first check.
void CTovelDlg::MediaStarted(TovelMedia media)
{
    m_current = std::move(media);
    m_bStopped = false;
    pendingSeek = -1;
    m_sliderPosition.SetPos(0);
    SyncPlayButton();
    SyncNavigation();
    ShowPlayTime();
}

LRESULT CTovelDlg::OnOpenInitial(WPARAM, LPARAM)
{
    if (std::optional<std::string> path = mavora::LocalMediaPath(m_options.initialMedia))
        OpenLocalMedia(*path);
    else
        MAVORA_TRACE("mavora: %s is not a local file\n", m_options.initialMedia.c_str());
    return 0;
}

void CTovelDlg::OnBtnShare()
{
    if (!m_chooser)
        m_chooser = std::make_unique<mavora::DesktopChooser>(*GetLoop());
    mavora::ChooserRequest request;
    request.kind = mavora::ChooserKind::Folder;
    request.title = kShareTitle;
    m_chooser->Start(request, [this](std::optional<std::string> choice) {
        if (!choice)
            return;
        const std::string folder = mavora::Utf8ToLocal(*choice);
        struct stat st {};
        // A path that cannot be examined, or is no folder, leaves the earlier sharePath in force
        // and sends nothing.
        if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            MAVORA_TRACE("share: %s is not a folder\n", folder.c_str());
            return;
        }
        sharePath = folder;
        if (m_pControl)
            m_pControl->SendText("setShareFile:" + folder, m_options.serviceAddress, m_options.servicePort);
    });
}

// Muting touches neither the volume slider nor the mixer, so the chosen level is still there when
// the sound returns. The M key comes here too.
void CTovelDlg::OnBtnAudio()
{
    audioToggled = !audioToggled;
    // Muted, the output plays silence in place of the sound; the clocks go on.
    playSound.SetMuted(audioToggled);
    SetButtonImage(m_btnAudio, audioToggled ? "button-mute" : "button-audio", &m_strAudioImage);
    m_layout.ApplyLayout(true);
}

// m_current is kept, which is what lets OnBtnPlay start the same media again. m_bStopped has to be
// set before the last two calls: it makes EnginePlaying false and ShowPlayTime write a zero time.
void CTovelDlg::OnBtnStop()
{
    PlayerStop();
    m_bStopped = true;
    pendingSeek = -1;
    m_video.ClearPicture();
    m_sliderPosition.SetPos(0);
    SyncPlayButton();
    ShowPlayTime();
}

// Neighbours are looked up from the path of a local file, so remote media has none here. An empty
// name from the search leaves the current media untouched; OnBtnNext works the same way in the
// other direction.
void CTovelDlg::OnBtnPrevious()
{
    if (m_current.remote || m_current.IsEmpty())
        return;
    const std::string file = mavora::NeighbourMediaFile(m_current.path, -1);
    if (!file.empty())
        OpenLocalMedia(file);
}

void CTovelDlg::OnBtnNext()
{
    if (m_current.remote || m_current.IsEmpty())
        return;
    const std::string file = mavora::NeighbourMediaFile(m_current.path, +1);
    if (!file.empty())
        OpenLocalMedia(file);
}

// Asks the engine afresh on each call; isPlaying is only the state the button last showed. Remote
// media not yet described still counts as playing while its read thread runs, unless it is paused
// or at its end.
bool CTovelDlg::EnginePlaying() const
{
    if (m_bStopped || m_current.IsEmpty())
        return false;
    VideoPlayer& player = mavora::GlobalPlayer();
    // A serving machine that could not be reached plays nothing.
    if (m_current.remote && !player.IsDescribed() && !player.ReadThreadRunning())
        return false;
    return !player.IsPaused() && !player.ReachedEnd();
}

void CTovelDlg::SyncPlayButton()
{
    const bool playing = EnginePlaying();
    // The empty-image test lets a call through when no look has been set yet, even if the state
    // already matches.
    if (playing == isPlaying && !m_strPlayImage.empty())
        return;
    isPlaying = playing;
    SetButtonImage(m_btnPlay, playing ? "button-pause" : "button-play", &m_strPlayImage);
}

void CTovelDlg::SyncNavigation()
{
    const BOOL enable = !m_current.IsEmpty() && !m_current.remote;
    // The Previous button's state stands for both, so the two must be enabled and disabled
    // together.
    if (bool(m_btnPrevious.IsWindowEnabled()) != bool(enable)) {
        m_btnPrevious.EnableWindow(enable);
        m_btnNext.EnableWindow(enable);
        m_btnPrevious.Invalidate(TRUE);
        m_btnNext.Invalidate(TRUE);
    }
}

// Three cases, tested in this order: playing media is paused; media that was stopped or ran to its
// end is opened again; what remains, chiefly paused media, goes on through PlayerPlay. The restart
// test must come before PlayerPlay, since EnginePlaying is false for stopped, ended and paused
// media alike.
void CTovelDlg::OnBtnPlay()
{
    if (EnginePlaying()) {
        PlayerPause();
    } else if (!m_current.IsEmpty() && (m_bStopped || mavora::GlobalPlayer().ReachedEnd())) {
        // After a stop or the end: the same media again, from the start.
        if (m_current.remote)
            RemotePlay(m_current.address, m_current.path);
        else
            OpenLocalMedia(m_current.path);
    } else {
        PlayerPlay();
    }
    SyncPlayButton();
    m_layout.ApplyLayout(true);
}

void CTovelDlg::OnHScroll(UINT nSBCode, UINT nPos, Window* pScrollBar)
{
    if (pScrollBar == &m_sliderVolume) {
        ApplyVolume(m_sliderVolume.GetPos());
    } else if (pScrollBar == &m_sliderPosition) {
        // Only the thumb's own moves seek (a click on the track moves the
        // thumb there); the start of the media is a place like any other.
        // While the thumb is dragged the timer applies the latest place;
        // its release seeks at once.
        const int duration = PlayerGetDuration();
        if (duration > 0 && (nSBCode == TB_THUMBTRACK || nSBCode == TB_THUMBPOSITION)) {
            // The slider's position is taken as a percentage: at 25 in media of 5400 seconds the
            // place is 5400 * 25 / 100 = 1350. The product is formed in 64 bits because a long
            // duration times 100 could overflow an int.
            pendingSeek = int(int64_t(duration) * int(nPos) / 100);
            SetTimeText(mavora::FormatPlayTime(pendingSeek, duration));
            if (nSBCode == TB_THUMBPOSITION) {
                // The release seeks here and clears pendingSeek, so the next timer tick does not
                // seek again. m_nSeekTime starts the short time in which ShowPlayTime leaves the
                // slider alone.
                PlayerSeek(pendingSeek);
                pendingSeek = -1;
                m_nSeekTime = mavora::GetTickCountMs();
                SyncPlayButton();
            }
        }
    }
    CSkinDlg::DefWindowProc(WM_HSCROLL, MAKEWPARAM(nSBCode, nPos),
                            LPARAM(pScrollBar ? pScrollBar->GetSafeHwnd() : 0));
}

void CTovelDlg::OnOutOfMemorySlider(NMHDR*, LRESULT* pResult) { *pResult = 0; }

void CTovelDlg::OnVideoDblClk() { SetPlayerFullscreen(!IsFullscreen()); }

void CTovelDlg::SetPlayerFullscreen(bool on)
{
    // The window layer covers the screen (the host's true fullscreen) and
    // sends WM_SIZE, where the controls go and come back.
    SetFullscreen(on);
}

LRESULT CTovelDlg::OnDropFiles(WPARAM, LPARAM lParam)
{
    // The dropped item arrives as text behind lParam, not as the drop handle in wParam that Win32
    // code expects.
    const char* dropped = reinterpret_cast<const char*>(lParam);
    if (dropped == nullptr)
        return 0;
    if (std::optional<std::string> path = mavora::LocalMediaPath(dropped))
        OpenLocalMedia(*path);
    else
        MAVORA_TRACE("mavora: dropped %s is not a local file\n", dropped);
    return 0;
}

void CTovelDlg::OnSize(UINT nType, int cx, int cy)
{
    CSkinDlg::OnSize(nType, cx, cy);
    {
        const CRect w = GetWindowRect();
        MAVORA_TRACE("mavora: window %d %d %d %d, client %d x %d\n", w.left, w.top, w.right, w.bottom, cx, cy);
    }
    // Sizes that arrive before OnInitDialog has made the surface stop here, since there is nothing
    // to place yet.
    if (!m_video.IsWindow())
        return;
    // Fullscreen: the picture alone, over the whole window.
    const bool full = IsFullscreen();
    for (UINT id : {kIdClose, kIdMax, kIdMin})
        if (SystemButton(id).IsWindow())
            SystemButton(id).ShowWindow(full ? SW_HIDE : SW_SHOW);
    if (full) {
        // The surface must stay visible, and the three system buttons were dealt with just above;
        // the other children are hidden.
        for (Window* child : GetChildren())
            if (child != &m_video && child->GetDlgCtrlID() != int(kIdClose) && child->GetDlgCtrlID() != int(kIdMax) &&
                child->GetDlgCtrlID() != int(kIdMin))
                child->ShowWindow(SW_HIDE);
        m_video.SetWindowPos(HWND_TOP, 0, 0, cx, cy, 0);
        return;
    }
    PlaceVideoSurface();
    m_layout.ApplyLayout(true);
}

// However fast the thumb moves, a tick sends at most one seek, to the latest place, and skips the
// time display in that round. SyncPlayButton runs on each of these ticks because the engine can
// reach the end of the media with no command from the window.
void CTovelDlg::OnTimer(UINT_PTR nIDEvent)
{
    if (nIDEvent == kTimerId) {
        if (pendingSeek >= 0) {
            PlayerSeek(pendingSeek);
            pendingSeek = -1;
            m_nSeekTime = mavora::GetTickCountMs();
        } else {
            ShowPlayTime();
        }
        SyncPlayButton();
    }
    CSkinDlg::DefWindowProc(WM_TIMER, nIDEvent, 0);
}

void CTovelDlg::ShowPlayTime()
{
    // While a seek waits, the display shows the place being dragged to; the engine's older time
    // must not replace it.
    if (pendingSeek >= 0)
        return;
    if (m_bStopped) {
        SetTimeText(mavora::FormatPlayTime(0, 0));
        return;
    }
    const int playTime = PlayerGetPlayTime();
    const int duration = PlayerGetDuration();
    if (mavora::GetTickCountMs() - m_nSeekTime <= kSeekSettleMs)
        return;
    // At 1350 of 5400 seconds the slider goes to 25. When the duration is unknown or the time has
    // reached it, the slider stays where it is and only the text is updated.
    if (playTime < duration && duration > 1) {
        m_sliderPosition.SetPos(int(int64_t(playTime) * 100 / duration));
        m_nSeekTime = 0;
    }
    // A known duration caps the time shown, so the text does not run past the end; without one the
    // engine's time is shown as it is.
    SetTimeText(mavora::FormatPlayTime(duration > 0 ? std::min(playTime, duration) : playTime, duration));
}

// Follows the position slider wherever the layout puts it: with the slider's top at 580 the band
// runs from 560 to 578. SetTimeText and DerivedDlgDrawOnPaint both use it, so the area repainted
// is the area drawn.
CRect CTovelDlg::TimeTextRect() const
{
    const CRect slider = m_sliderPosition.GetRectInParent();
    return CRect(slider.left, slider.top - kTimeBandGap - kTimeBandHeight, slider.right, slider.top - kTimeBandGap);
}

void CTovelDlg::SetTimeText(const std::string& text)
{
    // The timer calls this far more often than the text changes; equal text ends here, so only a
    // new text causes a repaint, and then of the band alone.
    if (text == m_strTime)
        return;
    m_strTime = text;
    MAVORA_TRACE("mavora: time %s\n", text.c_str());
    const CRect band = TimeTextRect();
    InvalidateRect(&band, FALSE);
}

// Draws the text that SetTimeText stored. Until the position slider is a window there is no
// rectangle to derive the band from, so nothing is drawn.
void CTovelDlg::DerivedDlgDrawOnPaint()
{
    mavora::Canvas* canvas = GetBackCanvas();
    if (canvas == nullptr || m_strTime.empty() || !m_sliderPosition.IsWindow())
        return;
    CRect band = TimeTextRect();
    canvas->SelectFont(&mavora::Font::Default());
    canvas->DrawText(m_strTime, &band, DT_SINGLELINE | DT_VCENTER | DT_CENTER | DT_NOPREFIX, kTimeColor);
}

CSize CTovelDlg::MinimumClientSize() const
{
    // The bar is laid out from the left and the bottom: its extent does not
    // depend on the client size, so one pass against a large area tells it.
    const CRect probe(0, 0, 4000, 2000);
    // The computation works on a copy, so the layout that places the real controls is left alone.
    ControlLayout layout = m_layout;
    int right = 0, top = probe.bottom;
    for (const auto& [id, rect] : layout.Compute(probe)) {
        right = std::max(right, int(rect.right));
        top = std::min(top, int(rect.top));
    }
    // Keeps room for the time band above a slider 20 pixels high at the bottom edge, which needs a
    // top of 2000 - 2 - 18 - 20 = 1960. With the present rows the play button decides: its bottom
    // is 2004 and its height 69, so top is 1935.
    top = std::min(top, int(probe.bottom) - kTimeBandGap - kTimeBandHeight - 20);
    // That makes the bar 2000 - 1935 = 65 high, or as high as the skin's bottom edge if that is
    // more. The rightmost control ends at 1272, so the width returned is 1272 plus the skin's
    // right edge.
    const int bar = std::max(int(probe.bottom) - top, int(m_szBottomRight.cy));
    return CSize(right + m_szRight.cx, m_szTopRight.cy + kMinVideoHeight + bar);
}

void CTovelDlg::ApplyVolume(int pos)
{
    // Either way a negative position counts as 0; cast to uint32_t unclamped, -1 would become
    // 4294967295. For the output's own gain the top of the slider, kGainMax, gives 1000.
    if (m_bSoftwareGain)
        playSound.SetGain(std::max(pos, 0) * 1000 / kGainMax);
    else // the slider's range is the mixer's own, so its position is the volume
        m_mixer.SetVolume(uint32_t(std::max(pos, 0)));
}

void CTovelDlg::StepVolume(int direction)
{
    // A range of 0 to 65535 gives steps of 3276. In a range narrower than 20 the division gives 0,
    // and the lower bound of 1 keeps the keys working.
    const int step = std::max(1, (m_nVolumeMax - m_nVolumeMin) / kVolumeKeySteps);
    m_sliderVolume.SetPos(m_sliderVolume.GetPos() + direction * step);
    // The position is read back, so the volume follows what the slider really took, not what was
    // asked for.
    ApplyVolume(m_sliderVolume.GetPos());
}

void CTovelDlg::SeekBy(int seconds)
{
    const int duration = PlayerGetDuration();
    if (m_bStopped || duration <= 0)
        return;
    // The target stays within 0 and duration - 1, so a jump does not land on the end itself: in
    // media of 100 seconds, a step of 10 from 97 goes to 99, and a step of -10 from 4 goes to 0.
    const int target = std::clamp(PlayerGetPlayTime() + seconds, 0, std::max(duration - 1, 0));
    PlayerSeek(target);
    // A place still waiting from a drag is dropped, or the next timer tick would undo this jump.
    pendingSeek = -1;
    m_nSeekTime = mavora::GetTickCountMs();
    m_sliderPosition.SetPos(int(int64_t(target) * 100 / duration));
    SetTimeText(mavora::FormatPlayTime(target, duration));
    SyncPlayButton();
}

// Returns true when the key was used, and the message then goes no further. With Ctrl held only Q
// and W act, both closing the window; the single-key commands are off, so Ctrl+O does not open the
// chooser.
bool CTovelDlg::HandleKey(UINT key)
{
    if (m_bCtrlDown) {
        if (key == 'Q' || key == 'W') {
            OnBtnClose();
            return true;
        }
        return false;
    }
    switch (key) {
    case VK_SPACE: OnBtnPlay(); return true;
    case VK_LEFT: SeekBy(-kKeySeekSeconds); return true;
    case VK_RIGHT: SeekBy(kKeySeekSeconds); return true;
    case VK_UP: StepVolume(+1); return true;
    case VK_DOWN: StepVolume(-1); return true;
    case 'M': OnBtnAudio(); return true;
    case 'O': OnBtnOpen(); return true;
    case 'F': SetPlayerFullscreen(!IsFullscreen()); return true;
    case VK_ESCAPE:
        if (!IsFullscreen())
            return false; // swallowed by the frame
        SetPlayerFullscreen(false);
        return true;
    default: return false;
    }
}

// Sees keys before the focused control does, which is why Space plays or pauses even when another
// button has the focus.
BOOL CTovelDlg::PreTranslateMessage(MSG* pMsg)
{
    if (pMsg->message == WM_KEYDOWN || pMsg->message == WM_KEYUP) {
        const UINT key = UINT(pMsg->wParam);
        // Ctrl is tracked from its own press and release, and both are consumed here, so
        // m_bCtrlDown is what HandleKey relies on.
        if (key == VK_CONTROL) {
            m_bCtrlDown = pMsg->message == WM_KEYDOWN;
            return TRUE;
        }
        // A key added to HandleKey belongs here too if its release must not reach the focused
        // control. The release of Q and W is consumed with or without Ctrl, while that of Escape
        // goes on to the base class.
        static constexpr UINT kOwnKeys[] = {VK_SPACE, VK_LEFT, VK_RIGHT, VK_UP, VK_DOWN, 'M', 'O', 'F', 'Q', 'W'};
        if (pMsg->message == WM_KEYDOWN && HandleKey(key))
            return TRUE;
        // The release of a key handled here goes nowhere either (a focused
        // button would take a lone Space release as a click).
        if (pMsg->message == WM_KEYUP && std::find(std::begin(kOwnKeys), std::end(kOwnKeys), key) != std::end(kOwnKeys))
            return TRUE;
    }
    return CSkinDlg::PreTranslateMessage(pMsg);
}

void CTovelDlg::OnRButtonUp(UINT, CPoint point)
{
    // The title band has no system menu: its right-click opens the About box.
    if (point.y >= 0 && point.y < kDblClkBand)
        OnSysCommand(IDM_ABOUTBOX, 0);
}

// Reached from the control socket, from OnCopyData and from OnBtnPlay's restart. Without a handler
// in the options the request is only traced, and the current media and display stay as they are.
void CTovelDlg::RemotePlay(const std::string& sourceAddress, const std::string& fileName)
{
    if (!m_options.remotePlay) {
        MAVORA_TRACE("remote play of %s from %s: not available\n", fileName.c_str(), sourceAddress.c_str());
        return;
    }
    m_options.remotePlay(sourceAddress, fileName);
    MediaStarted(TovelMedia{true, fileName, sourceAddress});
}

BOOL CTovelDlg::OnCopyData(Window* pWnd, COPYDATASTRUCT* pCopyDataStruct)
{
    if (pCopyDataStruct != nullptr) {
        const mavora::CopyDataMessage message{pCopyDataStruct->dwData, pCopyDataStruct->cbData,
                                              pCopyDataStruct->lpData};
        mavora::HandleRemotePlayCopyData(message, [this](const std::string& sourceAddress, const std::string& fileName) {
            RemotePlay(sourceAddress, fileName);
        });
    }
    // The base class is called whether or not the message held a play request, and its result is
    // what the sender gets; a null structure skips only the parsing.
    return BOOL(CSkinDlg::DefWindowProc(WM_COPYDATA, WPARAM(pWnd ? pWnd->GetSafeHwnd() : 0),
                                        LPARAM(pCopyDataStruct)));
}

// The order matters. The timer is killed first, so that no tick calls the engine after its
// shutdown, and videoSurface is cleared only after PlayerShutdown. The control socket's handler
// captures this window, so the socket is released here, while the window object still exists.
void CTovelDlg::OnDestroy()
{
    CSkinDlg::OnDestroy();
    KillTimer(kTimerId);
    m_chooser.reset(); // an open chooser is ended with the window
    PlayerShutdown();
    playSound.StopPlayThread();
    mavora::SleepMs(kShutdownPauseMs);
    // The render thread is joined: nothing draws any more.
    videoSurface = nullptr;
    m_pControl.reset();
}
