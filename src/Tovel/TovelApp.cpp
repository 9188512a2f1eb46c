#include "Tovel/TovelApp.h"

#include "Tovel/TopLevelEndpoints.h"
#include "Tovel/TovelDlg.h"
#include "engine/PlayerControl.h"
#include "net/StartTcp.h"
#include "platform/Clock.h"
#include "platform/MessageLoop.h"
#include "platform/ProgramFolder.h"
#include "platform/Trace.h"
#include "platform/ui/Font.h"
#include "platform/ui/UiHosts.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

TovelApp theApp;

namespace {

// Self-pipe of the stop signals: the handler writes a byte, the window's
// loop reads it and closes the main window as its close button would.
int g_signalPipe[2] = {-1, -1};

void OnStopSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

bool InstallStopSignals()
{
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    return true;
}

} // namespace

bool TovelApp::InitInstance()
{
    programFolder = mavora::GetProgramFolder();
    MAVORA_TRACE("mavora starting in %s at %lld us\n", programFolder.c_str(),
                 static_cast<long long>(mavora::GetMonotonicMicros()));
    // The window font is loaded once for the process; fontconfig's set-up
    // and the face's opening run beside SDL's and the skin's, and the first
    // paint waits for them only if it gets there first.
    // Joined when InitInstance returns.
    std::jthread fontLoad([] { mavora::Font::Default(); });
    if (!mavora::InstallSdlHosts()) {
        std::fprintf(stderr, "mavora: no display to show the window on\n");
        return false;
    }
    mavora::InstallTopLevelEndpoints();
    mavora::SetPlayerShutdownHook(&StopTcpSvr);

    TovelDlgOptions options;
    options.initialMedia = initialMedia;
    options.remotePlay = [](const std::string& sourceAddress, const std::string& fileName) {
        PlayerOpenRemote(sourceAddress.c_str(), fileName.c_str());
    };
    {
        CTovelDlg dlg(std::move(options));
        m_pMainWnd = &dlg;
        mavora::MessageLoop& loop = mavora::ThreadLoop();
        if (InstallStopSignals())
            loop.WatchFd(g_signalPipe[0], POLLIN, [this](short) {
                char bytes[16];
                while (read(g_signalPipe[0], bytes, sizeof bytes) > 0) {
                }
                MAVORA_TRACE("mavora: stop signal, closing\n");
                if (m_pMainWnd != nullptr && m_pMainWnd->IsWindow())
                    m_pMainWnd->PostMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
            });
        dlg.DoModal();
        loop.UnwatchFd(g_signalPipe[0]);
        m_pMainWnd = nullptr;
    }
    mavora::UninstallTopLevelEndpoints();
    mavora::UninstallHosts();
    return false;
}
