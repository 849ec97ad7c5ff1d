// The process's wide argument vector, the program path first, as the
// framework's command line and console run read it; kept by the program's
// entry (plat::RunProcess), empty for a program that does not enter there.
// And the program's own path, refused when it does not fit the buffer
// the framework reads it into.
#pragma once

#include <vector>

#include "platform/base/Base.h"
#include "platform/strings/Strings.h"

std::vector<CString> FrameworkProcessArguments();

// The program's path from GetModuleFileNameW (MAX_PATH characters). Empty,
// with the error in `error` (122 when the path does not fit), on failure:
// a cut path would name another program.
CString FrameworkProgramPath(DWORD& error);
