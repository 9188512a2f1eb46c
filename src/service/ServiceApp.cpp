// Program entry of the play service.
#include "platform/Settings.h"
#include "platform/Trace.h"

#include <clocale>
#include <csignal>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    std::signal(SIGPIPE, SIG_IGN);
    mavora::SettingsStore settings("mavora-service");
    std::string sharePath = settings.GetString(mavora::kSettingsSection, mavora::kSettingsSharePath);
    std::printf("play service: shared folder \"%s\"\n", sharePath.c_str());
    if (argc > 1 && (argv[1][0] == '-' || argv[1][0] == '/')) {
        std::printf("Debugging play service.\n");
        std::fflush(stdout);
        pause();
    }
    return 0;
}
