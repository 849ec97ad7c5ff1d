// The process's wide argument vector, the program path first, as the
// framework's command line and console run read it.
#pragma once

#include <vector>

#include "platform/base/Base.h"
#include "platform/strings/Strings.h"

std::vector<CString> FrameworkProcessArguments();
