// The folder of the running executable (links resolved), without a trailing
// separator: the root of every skin path and the home of the player beside
// the service.
#pragma once

#include <string>

namespace mavora {

std::string GetProgramFolder();

// The full path of the running executable, links resolved; empty on failure.
std::string GetProgramPath();

} // namespace mavora
