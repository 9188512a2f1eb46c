// Stands in for the player in the launcher tests. Configured by environment
// variables, because the launcher starts it without arguments:
//   FAKE_PLAYER_DELAY_MS    pause before its windows appear (default 0)
//   FAKE_PLAYER_WINDOWS     comma-separated window classes, one endpoint each,
//                           window ids 1, 2, ... in that order (default "#32770")
//   FAKE_PLAYER_LOG         file that gets one line per copy-data message
//   FAKE_PLAYER_HANDLER_MS  time each message handler takes (default 0)
//   FAKE_PLAYER_LIFE_MS     ends by itself after this long (default 60000)
// It also ends when the process that started it ends, so a failed test leaves
// no player behind.
#include "control/RemotePlayRecord.h"
#include "platform/Clock.h"
#include "platform/CopyDataChannel.h"
#include "platform/MessageLoop.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/prctl.h>
#include <vector>

namespace {

long EnvNumber(const char* name, long fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? std::strtol(value, nullptr, 10) : fallback;
}

std::vector<std::string> SplitClasses(const std::string& list)
{
    std::vector<std::string> classes;
    size_t pos = 0;
    while (pos <= list.size() && !list.empty()) {
        size_t comma = list.find(',', pos);
        if (comma == std::string::npos)
            comma = list.size();
        classes.push_back(list.substr(pos, comma - pos));
        pos = comma + 1;
    }
    return classes;
}

} // namespace

int main()
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    mavora::SleepMs(EnvNumber("FAKE_PLAYER_DELAY_MS", 0));
    const char* windows = std::getenv("FAKE_PLAYER_WINDOWS");
    const char* logPath = std::getenv("FAKE_PLAYER_LOG");
    long handlerMs = EnvNumber("FAKE_PLAYER_HANDLER_MS", 0);

    mavora::MessageLoop loop;
    std::vector<std::unique_ptr<mavora::CopyDataEndpoint>> endpoints;
    uint32_t windowId = 0;
    for (const std::string& windowClass : SplitClasses(windows ? windows : "#32770")) {
        uint32_t id = ++windowId;
        endpoints.push_back(std::make_unique<mavora::CopyDataEndpoint>(
            loop, id, windowClass, [id, logPath, handlerMs](const mavora::CopyDataMessage& message) -> intptr_t {
                if (handlerMs > 0)
                    mavora::SleepMs(handlerMs);
                std::string line = "window " + std::to_string(id) + " id " + std::to_string(message.id);
                mavora::HandleRemotePlayCopyData(message, [&](const std::string& source, const std::string& file) {
                    line += " play " + source + " " + file;
                });
                if (logPath) {
                    if (FILE* log = std::fopen(logPath, "a")) {
                        std::fprintf(log, "%s\n", line.c_str());
                        std::fclose(log);
                    }
                }
                return static_cast<intptr_t>(id) * 100;
            }));
    }
    loop.AddTimer(static_cast<uint32_t>(EnvNumber("FAKE_PLAYER_LIFE_MS", 60000)), [&] { loop.Quit(0); });
    loop.Run();
    return 0;
}
