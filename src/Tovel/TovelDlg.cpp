#include "Tovel/TovelDlg.h"

#include "Quorvel/SkinImage.h"
#include "Tovel/AboutDlg.h"
#include "Tovel/TovelApp.h"
#include "Tovel/audio/AudioOutputGlue.h"
#include "control/RemotePlayRecord.h"
#include "engine/EngineOutputs.h"
#include "engine/PlayerControl.h"
#include "platform/Clock.h"
#include "platform/TextConv.h"
#include "platform/Trace.h"

#include <cstring>
#include <sys/stat.h>
#include <vector>

using mavora::Window;

std::atomic<CStaticVideo*> videoSurface{nullptr};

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

// The frame buffer of DisplayFrame: the last picture as a bottom-up bitmap.
// Render thread only; freed by the main window once the render thread is joined.
std::vector<uint8_t> g_frameBuffer;

} // namespace

namespace mavora {

void FreeFrameBuffer() { std::vector<uint8_t>().swap(g_frameBuffer); }

size_t FrameBufferSize() { return g_frameBuffer.size(); }

} // namespace mavora

int DisplayFrame(const uint8_t* picture, int width, int height)
{
    if (picture == nullptr || width <= 0 || height <= 0 || width > mavora::Surface::kMaxSide ||
        height > mavora::Surface::kMaxSide)
        return -1;
    const size_t rowIn = size_t(width) * 3;
    const size_t row = (rowIn + 3) & ~size_t(3); // the bitmap's rows are padded to 4 bytes
    const size_t size = row * size_t(height);
    if (g_frameBuffer.size() != size)
        std::vector<uint8_t>(size).swap(g_frameBuffer);
    // The picture's top row becomes the bitmap's last row.
    for (int i = 0; i < height; ++i)
        std::memcpy(g_frameBuffer.data() + size_t(height - 1 - i) * row, picture + size_t(i) * rowIn, rowIn);
    if (CStaticVideo* surface = videoSurface.load()) {
        surface->SetVideoSize(width, height);
        surface->DrawVideo(g_frameBuffer.data(), int(size));
    }
    return 0;
}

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

    SetTitleIcon(skinRoot + "/main/icoTaskbar.ico", skinRoot + "/main/icoTaskbar.ico", false);
    SetTitleText("   Mavora", 0xFFFFFF);

    ModifyStyle(~kMainStyle, kMainStyle);
    SetWindowPos(HWND_TOP, 0, 0, kInitialSide, kInitialSide, SWP_NOMOVE | SWP_NOZORDER | SWP_HIDEWINDOW);
    CenterWindow();

    m_video.Create("", WS_CHILD | WS_VISIBLE, CRect(0, 0, 100, 100), this, IDC_VIDEO);
    PlaceVideoSurface();
    m_video.StartVideo();
    videoSurface = &m_video;

    playSound.StartPlayThread();

    UdpSocketOptions control;
    control.isService = false;
    control.catalogueFolder = [] { return mavora::PlayerCatalogueFolder(); };
    control.remotePlay = [this](const std::string& sourceAddress, const std::string& fileName) {
        RemotePlay(sourceAddress, fileName);
    };
    m_pControl = std::make_unique<UdpSocket>(*GetLoop(), std::move(control));
    if (!m_pControl->Create(m_options.controlPort))
        MAVORA_TRACE("control endpoint: UDP %d is not available\n", int(m_options.controlPort));

    SetTimer(kTimerId, kTimerPeriodMs);

    SetUpControls();
    MaxOrNormal();
    return TRUE;
}

void CTovelDlg::SetButtonImage(CButtonEx& button, const std::string& file, std::string* shown)
{
    const std::string path = skinRoot + "/main/" + file;
    button.SetImage(path, path, path, false, true);
    button.Invalidate(TRUE);
    if (shown != nullptr)
        *shown = file;
}

void CTovelDlg::SetUpControls()
{
    const std::string m = skinRoot + "/main/";
    const std::string open = m + "button-file-open.png";
    m_btnOpen.SetImage(open, open, open, false, false);
    m_btnShare.SetImage(m + "button_share_normal.png", m + "button_share_normal.png", m + "button_share_down.png",
                        false, false);
    m_btnShare.SetToolTip("set share video files");
    m_sliderVolume.SetImage((m + "Slider_Sliderbar.png").c_str(), (m + "Slider_Background.png").c_str(),
                            (m + "Slider_Forground.png").c_str());
    m_sliderVolume.SetRange(m_nVolumeMin, m_nVolumeMax, TRUE);
    m_sliderVolume.SetPos(m_nVolume);
    SetButtonImage(m_btnAudio, "button-audio-normal.png", &m_strAudioImage);
    m_btnStop.SetImage(m + "button-stop-normal.png", m + "button-stop-normal.png", m + "button-stop-down.png", false,
                       true);
    m_btnPrevious.SetImage(m + "button-pro-normal.png", m + "button-pro-normal.png", m + "button-pro-down.png", false,
                           true);
    SetButtonImage(m_btnPlay, "button-play-normal.png", &m_strPlayImage);
    m_btnNext.SetImage(m + "button-next-normal.png", m + "button-next-normal.png", m + "button-next-down.png", false,
                       true);

    // The control bar, left to right along the bottom of the client area.
    struct Row {
        int id, height, width;
        int bottomOffset;             // bottom <- (bottom of bottomRef) + offset
        int bottomRef;
        int horzEdge, horzKind, horzOffset, horzRef; // one horizontal constraint
    };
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
    for (const Row& r : rows) {
        m_layout.AddControl(r.id, r.height, r.width);
        m_layout.AddConstraint(r.id, LAYOUT_BOTTOM, LAYOUT_BOTTOM, r.bottomOffset, r.bottomRef);
        m_layout.AddConstraint(r.id, r.horzEdge, r.horzKind, r.horzOffset, r.horzRef);
    }
    m_layout.ApplyLayout(true);
}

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
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about(this, GetWindowIcon());
        about.DoModal();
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
    const int x = (client.Width() - mavora::GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.Height() - mavora::GetSystemMetrics(SM_CYICON) + 1) / 2;
    dc->Blend(CPoint(x, y), icon->View(), CRect(0, 0, icon->width, icon->height));
}

LRESULT CTovelDlg::OnQueryDragIcon(WPARAM, LPARAM) { return LRESULT(GetWindowIcon()); }

void CTovelDlg::OnBtnOpen()
{
    if (!m_chooser)
        m_chooser = std::make_unique<mavora::DesktopChooser>(*GetLoop());
    mavora::ChooserRequest request;
    request.kind = mavora::ChooserKind::OpenFile;
    request.filter = kOpenFilter;
    m_chooser->Start(request, [](std::optional<std::string> choice) {
        if (choice)
            PlayerOpenLocal(mavora::Utf8ToLocal(*choice).c_str());
    });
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
        if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            MAVORA_TRACE("share: %s is not a folder\n", folder.c_str());
            return;
        }
        sharePath = folder;
        if (m_pControl)
            m_pControl->SendText("setShareFile:" + folder, m_options.serviceAddress, m_options.servicePort);
    });
}

void CTovelDlg::OnBtnAudio()
{
    SetButtonImage(m_btnAudio, audioToggled ? "button-audio-normal.png" : "button-audio-down.png", &m_strAudioImage);
    audioToggled = !audioToggled;
    m_layout.ApplyLayout(true);
}

void CTovelDlg::OnBtnStop() { PlayerStop(); }

void CTovelDlg::OnBtnPrevious() {}

void CTovelDlg::OnBtnNext() {}

void CTovelDlg::OnBtnPlay()
{
    if (!isPlaying) {
        PlayerPlay();
        SetButtonImage(m_btnPlay, "button-pause-down.png", &m_strPlayImage);
        isPlaying = true;
    } else {
        SetButtonImage(m_btnPlay, "button-play-normal.png", &m_strPlayImage);
        PlayerPause();
        isPlaying = false;
    }
    m_layout.ApplyLayout(true);
}

void CTovelDlg::OnHScroll(UINT nSBCode, UINT nPos, Window* pScrollBar)
{
    if (pScrollBar == &m_sliderVolume) {
        // The slider's range is the mixer's own, so its position is the volume.
        m_mixer.SetVolume(uint32_t(std::max(m_sliderVolume.GetPos(), 0)));
    } else if (pScrollBar == &m_sliderPosition) {
        // Channel clicks and keys report position 0 and do not seek.
        const int duration = PlayerGetDuration();
        if (duration > 0 && nPos != 0)
            pendingSeek = int(unsigned(duration) * nPos / 100);
    }
    CSkinDlg::DefWindowProc(WM_HSCROLL, MAKEWPARAM(nSBCode, nPos),
                            LPARAM(pScrollBar ? pScrollBar->GetSafeHwnd() : 0));
}

void CTovelDlg::OnOutOfMemorySlider(NMHDR*, LRESULT* pResult) { *pResult = 0; }

void CTovelDlg::OnVideoDblClk() { MaxOrNormal(); }

void CTovelDlg::OnSize(UINT nType, int cx, int cy)
{
    CSkinDlg::OnSize(nType, cx, cy);
    {
        const CRect w = GetWindowRect();
        MAVORA_TRACE("mavora: window %d %d %d %d, client %d x %d\n", w.left, w.top, w.right, w.bottom, cx, cy);
    }
    if (m_video.IsWindow())
        PlaceVideoSurface();
    m_layout.ApplyLayout(true);
}

void CTovelDlg::OnTimer(UINT_PTR nIDEvent)
{
    if (nIDEvent == kTimerId) {
        if (pendingSeek > 0) {
            PlayerSeek(pendingSeek);
            pendingSeek = -1;
            m_nSeekTime = mavora::GetTickCountMs();
        } else {
            const int playTime = PlayerGetPlayTime();
            const int duration = PlayerGetDuration();
            if (playTime < duration && duration > 1 && mavora::GetTickCountMs() - m_nSeekTime > kSeekSettleMs) {
                m_sliderPosition.SetPos(int(int64_t(playTime) * 100 / duration));
                m_nSeekTime = 0;
            }
        }
    }
    CSkinDlg::DefWindowProc(WM_TIMER, nIDEvent, 0);
}

void CTovelDlg::RemotePlay(const std::string& sourceAddress, const std::string& fileName)
{
    if (m_options.remotePlay)
        m_options.remotePlay(sourceAddress, fileName);
    else
        MAVORA_TRACE("remote play of %s from %s: not available\n", fileName.c_str(), sourceAddress.c_str());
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
    return BOOL(CSkinDlg::DefWindowProc(WM_COPYDATA, WPARAM(pWnd ? pWnd->GetSafeHwnd() : 0),
                                        LPARAM(pCopyDataStruct)));
}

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
    mavora::FreeFrameBuffer();
    m_pControl.reset();
}
