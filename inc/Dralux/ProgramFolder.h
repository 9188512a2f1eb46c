// The folder of the program that loaded the library: the root of every
// default skin path ("<folder>/Skin/...").
#pragma once

#include "Dralux/DraluxExport.h"

#include <string>

DRALUX_API std::string GetProgramFolder();
