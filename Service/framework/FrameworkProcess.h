// The process's wide argument vector, the program path first, as the
// framework's command line and console run read it; kept by the program's
// entry (plat::RunProcess), empty for a program that does not enter there.
#pragma once

#include <vector>

#include "platform/base/Base.h"
#include "platform/strings/Strings.h"

std::vector<CString> FrameworkProcessArguments();
