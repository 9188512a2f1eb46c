// CTovelDlg: the player's one window. A skinned dialog that shows the video
// surface above a bar of image buttons (open, share, audio, stop, previous,
// play/pause, next) and two image sliders (volume, position). It drives the
// engine through the player control functions, owns the player's UDP
// control endpoint, receives remote-play hand-offs (WM_COPYDATA id 99),
// starts and stops the audio output thread and ties the volume slider to
// the mixer (or, without one, to the output's software gain). Its controls
// are placed by ControlLayout.
//
// Beyond the buttons: the play/pause button always shows the action it will
// perform, following the engine on every timer tick; a time display sits
// above the position slider; keys drive playback (Space, arrows, M, O,
// Ctrl+Q/W, F and Esc for fullscreen); previous and next walk the folder of
// the local file that plays; a right-click on the title band opens the About
// box; a file named on the command line or dropped on the window plays; the
// window is never smaller than its control bar.
//
// Threads: every handler runs on the window's thread. The pictures arrive
// through the engine's picture outputs (VideoOutputGlue.h) on its render
// thread; the window shares only videoSurface with it, and clears it after
// PlayerShutdown has joined the engine's threads.
#pragma once

#include "Dralux/ButtonEx.h"
#include "Dralux/SkinDlg.h"
#include "Dralux/SliderCtrlEx.h"
#include "Tovel/ControlLayout.h"
#include "Tovel/DesktopChooser.h"
#include "Tovel/Mixer.h"
#include "Tovel/StaticVideo.h"
#include "Tovel/VideoOutputGlue.h"
#include "control/UdpSocket.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Control ids.
constexpr UINT IDC_BTN_OPEN = 1000;
constexpr UINT IDC_BTN_SHARE = 1001;
constexpr UINT IDC_SLIDER_POSITION = 1005;
constexpr UINT IDC_SLIDER_VOLUME = 1006;
constexpr UINT IDC_BTN_AUDIO = 1007;
constexpr UINT IDC_BTN_STOP = 1008;
constexpr UINT IDC_BTN_PREVIOUS = 1009;
constexpr UINT IDC_BTN_PLAY = 1010;
constexpr UINT IDC_BTN_NEXT = 1011;
constexpr UINT IDC_VIDEO = 1132;
// The About item of the system menu.
constexpr UINT IDM_ABOUTBOX = 0x0010;

// What the window reaches outside itself; the player uses the defaults.
struct TovelDlgOptions {
    // UDP port of the control endpoint (0: any free port).
    uint16_t controlPort = PLAYER_CONTROL_PORT;
    // Where "setShareFile:" goes: the service's control endpoint.
    std::string serviceAddress = "127.0.0.1";
    uint16_t servicePort = SERVICE_CONTROL_PORT;
    // The remote play of the engine (PlayerOpenRemote): hand-offs and
    // "ridezido:" requests call it. Null: such requests are traced and dropped.
    std::function<void(const std::string& sourceAddress, const std::string& fileName)> remotePlay;
    // ALSA control device of the volume mixer.
    std::string mixerCard = "default";
    // A local file to play once the window is up (the command line's); empty: none.
    std::string initialMedia;
};

// The media the window last asked the engine to play.
struct TovelMedia {
    bool remote = false;
    std::string path;    // local path, or the file on the serving machine
    std::string address; // the serving machine (remote only)
    bool IsEmpty() const { return path.empty(); }
};

class CAboutDlg;

class CTovelDlg : public CSkinDlg {
public:
    static constexpr UINT IDD = 102;
    static constexpr UINT kTimerId = 1;
    static constexpr UINT kTimerPeriodMs = 1000;
    static constexpr const char* kShareTitle =
        "Please choose share file directory, And now This software only can share media file!";
    static constexpr const char* kOpenFilter = "All   Files(*.*)|*";
    // Posted to itself to play the command line's file once the window is up.
    static constexpr UINT WM_OPEN_INITIAL = WM_USER + 0x101;
    // Seconds one Left/Right key seeks.
    static constexpr int kKeySeekSeconds = 10;
    // Range of the volume slider when the output's software gain stands in
    // for a missing mixer (thousandths of full volume).
    static constexpr int kGainMax = 1000;

    explicit CTovelDlg(TovelDlgOptions options = {}, mavora::Window* pParent = nullptr);
    ~CTovelDlg() override;

    BOOL OnInitDialog() override;

    // ---- state, for tests and diagnostics ------------------------------------
    const std::string& GetSkinRoot() const { return skinRoot; }
    bool IsPlaying() const { return isPlaying; }
    bool IsAudioToggled() const { return audioToggled; }
    int GetPendingSeek() const { return pendingSeek; }
    const std::string& GetSharePath() const { return sharePath; }
    const UdpSocket* GetControlEndpoint() const { return m_pControl.get(); }
    const CMixer& GetMixer() const { return m_mixer; }
    CStaticVideo& GetVideoSurface() { return m_video; }
    CSliderCtrlEx& GetPositionSlider() { return m_sliderPosition; }
    CSliderCtrlEx& GetVolumeSlider() { return m_sliderVolume; }
    CButtonEx& GetButton(UINT nID);
    ControlLayout& GetLayout() { return m_layout; }
    // The image file the play/pause (audio) button shows now.
    const std::string& GetPlayImage() const { return m_strPlayImage; }
    const std::string& GetAudioImage() const { return m_strAudioImage; }
    bool IsChooserOpen() const { return m_chooser && m_chooser->IsRunning(); }
    // The About box while it runs, else null.
    CAboutDlg* GetAboutBox() const { return m_pAbout; }
    const TovelMedia& GetCurrentMedia() const { return m_current; }
    // The text of the time display, and where it is drawn (client coordinates).
    const std::string& GetTimeText() const { return m_strTime; }
    CRect TimeTextRect() const;
    // The smallest client area that shows every control of the bar.
    CSize MinimumClientSize() const;
    // The picture alone over the whole screen (F, a double-click on it), or back.
    void SetPlayerFullscreen(bool on);
    // Plays a local file (the open button, the command line, previous/next).
    void OpenLocalMedia(const std::string& path);
    // The volume slider drives the output's software gain (no mixer).
    bool UsesSoftwareGain() const { return m_bSoftwareGain; }
    // The rectangle the surface gets for a client area of that size.
    CRect VideoSurfaceRect(const CRect& client) const;

protected:
    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnPaint();
    LRESULT OnQueryDragIcon(WPARAM, LPARAM);
    void OnBtnOpen();
    void OnBtnShare();
    void OnBtnAudio();
    void OnBtnStop();
    void OnBtnPrevious();
    void OnBtnNext();
    void OnBtnPlay();
    void OnHScroll(UINT nSBCode, UINT nPos, mavora::Window* pScrollBar);
    void OnOutOfMemorySlider(NMHDR* pNMHDR, LRESULT* pResult);
    void OnVideoDblClk();
    void OnSize(UINT nType, int cx, int cy);
    void OnTimer(UINT_PTR nIDEvent);
    BOOL OnCopyData(mavora::Window* pWnd, COPYDATASTRUCT* pCopyDataStruct);
    void OnDestroy();
    void OnRButtonUp(UINT nFlags, CPoint point);
    LRESULT OnOpenInitial(WPARAM, LPARAM);
    LRESULT OnDropFiles(WPARAM, LPARAM lParam);
    BOOL PreTranslateMessage(MSG* pMsg) override;
    void DerivedDlgDrawOnPaint() override;

    DECLARE_MESSAGE_MAP()

private:
    void CreateControls();
    void SetUpControls();
    void PlaceVideoSurface();
    void SetButtonImage(CButtonEx& button, const std::string& file, std::string* shown);
    void RemotePlay(const std::string& sourceAddress, const std::string& fileName);
    // The engine was asked to play `media`: the controls follow.
    void MediaStarted(TovelMedia media);
    // Sets the play/pause images to the action a press performs now.
    void SyncPlayButton();
    // The engine plays the current media and has not reached its end.
    bool EnginePlaying() const;
    // Previous and next are active only for a local file.
    void SyncNavigation();
    // Slider and time display from the engine's clock (unless a seek is
    // pending or has just been made).
    void ShowPlayTime();
    void SetTimeText(const std::string& text);
    void ApplyVolume(int pos);
    void SeekBy(int seconds);
    void StepVolume(int direction);
    // A key the window handles itself; true when it did.
    bool HandleKey(UINT key);

    // Window thread only, all of them.
    const TovelDlgOptions m_options;
    std::string skinRoot;
    int m_nVolume = 0;
    int m_nVolumeMax = 0;
    int m_nVolumeMin = 0;
    bool isPlaying = false;
    bool audioToggled = false;
    CMixer m_mixer;
    ControlLayout m_layout;
    int pendingSeek = -1;
    uint32_t m_nSeekTime = 0; // tick of the last applied seek, 0 = none
    std::string sharePath;
    std::unique_ptr<UdpSocket> m_pControl;
    std::unique_ptr<mavora::DesktopChooser> m_chooser;
    std::string m_strPlayImage;
    std::string m_strAudioImage;
    TovelMedia m_current;
    bool m_bStopped = true;        // nothing opened yet, or stopped since
    bool m_bSoftwareGain = false;  // no mixer: the slider sets the output's gain
    bool m_bCtrlDown = false;
    std::string m_strTime;
    CAboutDlg* m_pAbout = nullptr; // while its modal run lasts

    CButtonEx m_btnOpen;
    CButtonEx m_btnShare;
    CSliderCtrlEx m_sliderPosition;
    CSliderCtrlEx m_sliderVolume;
    CButtonEx m_btnAudio;
    CButtonEx m_btnStop;
    CButtonEx m_btnPrevious;
    CButtonEx m_btnPlay;
    CButtonEx m_btnNext;
    CStaticVideo m_video;
};

