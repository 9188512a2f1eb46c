// Program entry of the player.
#include "platform/ProgramFolder.h"
#include "platform/Trace.h"

#include <clocale>
#include <cstdio>

int main()
{
    std::setlocale(LC_ALL, "");
    MAVORA_TRACE("mavora starting in %s\n", mavora::GetProgramFolder().c_str());
    std::printf("mavora 1.0\n");
    return 0;
}
