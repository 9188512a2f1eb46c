/*
 * Runs the service from inside a hidden dialog. Initialisation opens the control endpoint and the
 * copy-data endpoint, then publishes the folder, starts TCP and reports the running state. A new
 * folder from either endpoint ends in SetSharePath, which updates the string shared with the
 * caller, the published folder and the stored setting together. Control signals arrive through a
 * watched descriptor and become the OK and Cancel commands or a stop request.
 */
#include "service/ServiceWindow.h"

#include "control/ListSharedMedia.h"
#include "control/RemotePlayRecord.h"
#include "net/SharedFolder.h"
#include "net/StartTcp.h"
#include "platform/MessageLoop.h"
#include "platform/Trace.h"
#include "service/PlayerLauncher.h"
#include "service/RemotePlayHandOff.h"
#include "service/ServiceHost.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <poll.h>

namespace mavora::service {

namespace {
// Holds 0 until the window exists. It is static so that the remotePlay callback, which captures
// nothing, can read it through Handle().
std::atomic<uint32_t> g_serviceWindow{0};
} // namespace

BEGIN_MESSAGE_MAP(ServiceWindow, mavora::Dialog)
    ON_WM_COPYDATA()
    ON_WM_DESTROY()
END_MESSAGE_MAP()

ServiceWindow::ServiceWindow(std::string& sharePath, int signalFd)
    : mavora::Dialog(102)
    , m_strSharePath(sharePath)
    , m_nSignalFd(signalFd)
    , m_settings("mavora-service")
{
    // No caption, a modal frame, never shown.
    SetTemplate(Size{480, 326}, WS_POPUP | WS_SYSMENU);
}

ServiceWindow::~ServiceWindow() = default;

uint32_t ServiceWindow::Handle()
{
    return g_serviceWindow.load();
}

BOOL ServiceWindow::OnInitDialog()
{
    mavora::Dialog::OnInitDialog();

    UdpSocketOptions options;
    options.isService = true;
    // Reads the member at each call, so a folder changed later is seen without rebuilding the
    // socket.
    options.catalogueFolder = [this] { return m_strSharePath; };
    options.setSharePath = [this](const std::string& folder) { SetSharePath(folder); };
    options.remotePlay = [](const std::string& sourceAddress, const std::string& fileName) {
        HandOffRemotePlay(sourceAddress, fileName, Handle(), PlayerPathBesideService());
    };
    m_pControl = std::make_unique<UdpSocket>(*GetLoop(), std::move(options));
    if (!m_pControl->Create(SERVICE_CONTROL_PORT))
        MAVORA_TRACE("control endpoint: UDP %d is not available\n", SERVICE_CONTROL_PORT);

    g_serviceWindow = static_cast<uint32_t>(GetSafeHwnd());
    // Other local programs hand this window a new shared folder.
    m_pEndpoint = std::make_unique<CopyDataEndpoint>(
        *GetLoop(), static_cast<uint32_t>(GetSafeHwnd()), kDialogWindowClass,
        [this](const CopyDataMessage& m) { return DeliverCopyData(m.id, m.data, m.length); });

    // SetSharedFolder is called directly because the folder came in with the constructor;
    // SetSharePath would also write it to the settings.
    SetSharedFolder(m_strSharePath);
    StartTcp();

    ShowWindow(SW_HIDE);
    if (m_nSignalFd >= 0)
        GetLoop()->WatchFd(m_nSignalFd, POLLIN, [this](short) { OnSignal(); });
    // Ready once everything listens.
    ReportServiceState(kRunning, 0, 0);
    return TRUE;
}

void ServiceWindow::OnDestroy()
{
    // The watch and both endpoints hold callbacks that capture this, so they are dropped while the
    // object still exists.
    if (m_nSignalFd >= 0 && GetLoop())
        GetLoop()->UnwatchFd(m_nSignalFd);
    m_pEndpoint.reset();
    m_pControl.reset();
}

BOOL ServiceWindow::OnCopyData(Window*, COPYDATASTRUCT* pData)
{
    // Any identifier: the data is a folder text, read up to its first zero
    // byte and never beyond the length given.
    if (pData && pData->lpData) {
        const char* text = static_cast<const char*>(pData->lpData);
        // The sender needs no terminator: the four bytes "/a/b" give the same folder as those
        // bytes followed by a zero.
        size_t n = strnlen(text, pData->cbData);
        SetSharePath(std::string(text, n));
    }
    return DefWindowProc(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(pData)) != 0;
}

void ServiceWindow::SetSharePath(const std::string& folder)
{
    m_strSharePath = folder;
    SetSharedFolder(folder);
    m_settings.WriteString(kSettingsSection, kSettingsSharePath, folder);
}

std::string ServiceWindow::TestMediaPath() const
{
    std::vector<std::string> files;
    if (!m_strSharePath.empty())
        ListSharedMedia(m_strSharePath, files);
    if (!files.empty())
        return files.front();
    // With "/srv/media" and no file listed the result is "/srv/media/test.mp4", returned without
    // checking that it exists.
    return m_strSharePath + "/test.mp4";
}

// The base class is not called, so the dialog stays open after the request.
void ServiceWindow::OnOK()
{
    RemotePlayRecord record;
    if (!FillRemotePlayRecord(record, Handle(), "127.0.0.1", TestMediaPath()))
        return;
    PlayerLauncher launcher;
    if (launcher.FindOrStartPlayer(PlayerPathBesideService()) && !playerDialogWindow.IsEmpty())
        SendCopyData(playerDialogWindow, REMOTE_PLAY_DATA_ID, &record, sizeof record);
}

void ServiceWindow::OnCancel()
{
    EndDialog(IDCANCEL);
}

void ServiceWindow::OnSignal()
{
    // A result of 0 matches no branch and is ignored.
    int signo = ReadControlSignal(m_nSignalFd);
    if (signo == SIGUSR1)
        OnOK();
    else if (signo == SIGUSR2)
        OnCancel();
    else if (signo != 0)
        HandleStopSignal(signo);
}

} // namespace mavora::service
