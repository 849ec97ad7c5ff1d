// What the framework needs to know of its own process: the wide argument
// vector (program path first) and the program's path, given the way
// GetModuleFileNameW gives it (characters copied, ERROR_INSUFFICIENT_BUFFER
// when cut).
#pragma once

#include <vector>

#include "platform/base/Base.h"
#include "platform/strings/Strings.h"

std::vector<CString> FrameworkProcessArguments();
DWORD FrameworkProgramPath(LPWSTR buffer, DWORD size);
