// Program entry of the play service.
#include "net/StartTcp.h"
#include "platform/ProcessTools.h"
#include "platform/Settings.h"
#include "service/ServiceHost.h"
#include "service/ServiceWindow.h"

#include <clocale>
#include <csignal>
#include <unistd.h>

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    std::signal(SIGPIPE, SIG_IGN);
    // Connections are capped per listener; the descriptors must not run out first.
    mavora::RaiseDescriptorLimit();
    mavora::SetThreadStackSize(mavora::kServerThreadStackBytes);
    using namespace mavora::service;
    // Before any thread starts, so that every thread inherits the mask.
    int signalFd = BlockControlSignals();

    mavora::SettingsStore settings("mavora-service");
    Texts().sharePath = settings.GetString(mavora::kSettingsSection, mavora::kSettingsSharePath);

    ServiceWindow* running = nullptr;
    auto body = [&] {
        ServiceWindow window(Texts().sharePath, signalFd);
        running = &window;
        window.DoModal();
        running = nullptr;
    };
    auto endBody = [&] {
        if (running)
            running->EndDialog(0);
    };
    SetStopServers([] { StopTcpSvr(); });
    int code = ProgramEntry(argc, argv, body, endBody);
    if (signalFd >= 0)
        close(signalFd);
    return code;
}
