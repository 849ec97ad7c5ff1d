// Loading shared libraries by path and finding their exports, over dlopen
// and dlsym. Export names that a registry holds in the 32-bit Windows
// decorated form ("_OpenTallix@4") are found under their plain C names.
// Failures set the last error (ERROR_MOD_NOT_FOUND, ERROR_PROC_NOT_FOUND).
#pragma once

#include "platform/base/WinTypes.h"

using FARPROC = void (*)();

// "\" in the path is taken as "/". A module is loaded once per process and
// counted, as on Windows.
HMODULE LoadLibraryW(LPCWSTR fileName);
// Ordinals (values below 0x10000 in place of a name) are not supported.
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
BOOL FreeLibrary(HMODULE module);

namespace plat {
// "_Name@N" -> "Name"; any other name unchanged.
const char* UndecoratedName(const char* name, char* buffer, size_t size);
}  // namespace plat
