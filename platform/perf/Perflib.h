// The performance library's own registry keys, as every Windows system has
// them: "SOFTWARE\Microsoft\Windows NT\CurrentVersion\Perflib" with the
// system's "Last Counter" and "Last Help", and the English ("009") name and
// help strings of the system's base objects. Counter providers take their
// index ranges from here when they are registered.
#pragma once

#include "platform/base/WinTypes.h"

namespace plat {
// Creates whatever of these keys and values is missing; existing values are
// left alone. Returns a Win32 code.
LONG SeedPerflibKeys();
}  // namespace plat
