// CTovelDlg: the player's one window. A skinned dialog that shows the video
// surface above a bar of image buttons (open, share, audio, stop, previous,
// play/pause, next) and two image sliders (volume, position). It drives the
// engine through the player control functions, owns the player's UDP
// control endpoint, receives remote-play hand-offs (WM_COPYDATA id 99),
// starts and stops the audio output thread and ties the volume slider to
// the mixer. Its controls are placed by ControlLayout.
//
// DisplayFrame (engine/EngineOutputs.h) is defined with it: the render
// thread's pictures go through the process-wide frame buffer to the surface
// that videoSurface points at.
//
// Threads: every handler runs on the window's thread. DisplayFrame runs on
// the engine's render thread; the window shares only videoSurface and the
// frame buffer with it, and frees the buffer after PlayerShutdown has joined
// the engine's threads.
#pragma once

#include "Dralux/ButtonEx.h"
#include "Dralux/SkinDlg.h"
#include "Dralux/SliderCtrlEx.h"
#include "Tovel/ControlLayout.h"
#include "Tovel/DesktopChooser.h"
#include "Tovel/Mixer.h"
#include "Tovel/StaticVideo.h"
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
};

class CTovelDlg : public CSkinDlg {
public:
    static constexpr UINT IDD = 102;
    static constexpr UINT kTimerId = 1;
    static constexpr UINT kTimerPeriodMs = 1000;
    static constexpr const char* kShareTitle =
        "Please choose share file directory, And now This software only can share media file!";
    static constexpr const char* kOpenFilter = "All   Files(*.*)|*";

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

    DECLARE_MESSAGE_MAP()

private:
    void CreateControls();
    void SetUpControls();
    void PlaceVideoSurface();
    void SetButtonImage(CButtonEx& button, const std::string& file, std::string* shown);
    void RemotePlay(const std::string& sourceAddress, const std::string& fileName);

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

// The one video surface, set by the main window once the surface exists and
// cleared before it goes. Read by the render thread.
extern std::atomic<CStaticVideo*> videoSurface;

namespace mavora {
// Frees the frame buffer of DisplayFrame; only once the render thread is joined.
void FreeFrameBuffer();
// Bytes the frame buffer holds now (0 when freed).
size_t FrameBufferSize();
} // namespace mavora
