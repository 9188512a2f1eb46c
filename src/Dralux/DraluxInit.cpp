// Library load and unload: the library announces itself in the trace.
#include "Dralux/ProgramFolder.h"
#include "platform/ProgramFolder.h"
#include "platform/Trace.h"

namespace {

__attribute__((constructor)) void DraluxLoaded()
{
    MAVORA_TRACE("DRALUX.DLL Initializing!\n");
}

__attribute__((destructor)) void DraluxUnloaded()
{
    MAVORA_TRACE("DRALUX.DLL Terminating!\n");
}

} // namespace

std::string GetProgramFolder()
{
    return mavora::GetProgramFolder();
}
