// ServiceWindow: the service's one window, hidden. While it runs the service
// is at work: it owns the control endpoint (UDP 1999), starts the media and
// HTTP listeners, keeps the shared folder, receives new folders from other
// local programs, and sends a test play request on its OK command.
//
// On Linux the window's commands come as signals: SIGUSR1 is the OK command
// (a test play request to the player), SIGUSR2 is Cancel (ends the run).
//
// Threads: everything runs on the thread that calls DoModal.
#pragma once

#include "platform/MessageLoop.h"
#include "platform/Settings.h"

#include <memory>
#include <string>

namespace mavora::service {

class ServiceWindow {
public:
    ServiceWindow(std::string& sharePath, int signalFd);
    ~ServiceWindow();

    // Initialises the window and runs it until EndDialog; returns its code.
    int DoModal();
    // Ends the modal run; any thread.
    void EndDialog(int code);

    // Changes the shared folder and stores it (copy-data and "setShareFile:").
    void SetSharePath(const std::string& folder);

private:
    bool OnInitDialog();
    void OnOK();
    void OnCancel();
    void OnSignal();

    std::string& m_strSharePath; // the application's setting; window thread only
    int m_nSignalFd;             // immutable
    SettingsStore m_settings;
    MessageLoop* m_pLoop = nullptr; // valid during DoModal
};

} // namespace mavora::service
