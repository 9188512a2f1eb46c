// ServiceWindow: the service's one window, a hidden dialog. While it runs the
// service is at work: it owns the control endpoint (UDP 1999), starts the
// media and HTTP listeners, keeps the shared folder, takes a new folder from
// other local programs through its copy-data endpoint, and sends a test play
// request on its OK command.
//
// On Linux the window's two buttons are signals: SIGUSR1 is the OK command (a
// test play request to the player beside the service, for the first media
// file of the shared folder), SIGUSR2 is Cancel (ends the run).
//
// Threads: everything runs on the thread that calls DoModal.
#pragma once

#include "control/UdpSocket.h"
#include "platform/CopyDataChannel.h"
#include "platform/window/Dialog.h"
#include "platform/Settings.h"

#include <memory>
#include <string>

namespace mavora::service {

class ServiceWindow : public mavora::Dialog {
public:
    // sharePath: the application's setting, changed in place. signalFd: the
    // host's signalfd of the control signals (-1: none).
    ServiceWindow(std::string& sharePath, int signalFd);
    ~ServiceWindow() override;

    // Changes the shared folder and stores it (copy-data and "setShareFile:").
    void SetSharePath(const std::string& folder);

    // The window handle the hand-off record carries; kept from initialisation on.
    static uint32_t Handle();

    // The media file the OK command asks the player to play.
    std::string TestMediaPath() const;

    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

protected:
    BOOL OnCopyData(Window* pFrom, COPYDATASTRUCT* pData);
    void OnDestroy();
    DECLARE_MESSAGE_MAP()

private:
    void OnSignal();

    // Window thread only.
    std::string& m_strSharePath;
    int m_nSignalFd;
    SettingsStore m_settings;
    std::unique_ptr<UdpSocket> m_pControl;
    std::unique_ptr<CopyDataEndpoint> m_pEndpoint;
};

} // namespace mavora::service
