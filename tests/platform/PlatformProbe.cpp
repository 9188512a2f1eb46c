// A separate process for the platform tests: reads a setting, or prints the
// program folder, as a freshly started program sees them.
#include "platform/ProgramFolder.h"
#include "platform/Settings.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "folder") == 0) {
        std::printf("%s", mavora::GetProgramFolder().c_str());
        return 0;
    }
    if (argc >= 5 && std::strcmp(argv[1], "get") == 0) {
        mavora::SettingsStore store(argv[2]);
        std::printf("%s", store.GetString(argv[3], argv[4]).c_str());
        return 0;
    }
    if (argc >= 6 && std::strcmp(argv[1], "set") == 0) {
        mavora::SettingsStore store(argv[2]);
        return store.WriteString(argv[3], argv[4], argv[5]) ? 0 : 1;
    }
    return 2;
}
