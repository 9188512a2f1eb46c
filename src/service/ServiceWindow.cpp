#include "service/ServiceWindow.h"

#include "service/ServiceHost.h"

#include <csignal>
#include <poll.h>

namespace mavora::service {

ServiceWindow::ServiceWindow(std::string& sharePath, int signalFd)
    : m_strSharePath(sharePath)
    , m_nSignalFd(signalFd)
    , m_settings("mavora-service")
{
}

ServiceWindow::~ServiceWindow() = default;

int ServiceWindow::DoModal()
{
    MessageLoop loop;
    m_pLoop = &loop;
    int code = 0;
    if (OnInitDialog())
        code = loop.Run();
    if (m_nSignalFd >= 0)
        loop.UnwatchFd(m_nSignalFd);
    m_pLoop = nullptr;
    return code;
}

void ServiceWindow::EndDialog(int code)
{
    if (m_pLoop)
        m_pLoop->Quit(code);
}

bool ServiceWindow::OnInitDialog()
{
    if (m_nSignalFd >= 0)
        m_pLoop->WatchFd(m_nSignalFd, POLLIN, [this](short) { OnSignal(); });
    ReportServiceState(kRunning, 0, 0);
    return true;
}

void ServiceWindow::SetSharePath(const std::string& folder)
{
    m_strSharePath = folder;
    m_settings.WriteString(kSettingsSection, kSettingsSharePath, folder);
}

void ServiceWindow::OnOK()
{
}

void ServiceWindow::OnCancel()
{
    EndDialog(2);
}

void ServiceWindow::OnSignal()
{
    int signo = ReadControlSignal(m_nSignalFd);
    if (signo == SIGUSR1)
        OnOK();
    else if (signo == SIGUSR2)
        OnCancel();
    else if (signo != 0)
        HandleStopSignal(signo);
}

} // namespace mavora::service
