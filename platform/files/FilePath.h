// Path and error helpers shared by the file calls: Windows-style wide paths
// to native UTF-8 paths, errno to the Win32 code a path operation reports,
// and time and code-page conversions for the records the calls fill in.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "platform/base/WinTypes.h"

namespace plat {

// errno of a failed operation on `path` as the last error: a missing name
// whose folder is missing too is ERROR_PATH_NOT_FOUND, as on Windows.
// Returns FALSE.
BOOL FailPath(int err, const std::string& path);
DWORD Win32FromPathErrno(int err, const std::string& path);

FILETIME FileTimeFromTimespec(const struct timespec& ts);

}  // namespace plat
