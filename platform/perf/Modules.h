// Loading shared libraries by path and finding their exports, over dlopen
// and dlsym. Export names that a registry holds in the 32-bit Windows
// decorated form ("_OpenTallix@4") are found under their plain C names.
// Failures set the last error (ERROR_MOD_NOT_FOUND, ERROR_PROC_NOT_FOUND).
#pragma once

#include "platform/base/WinTypes.h"

using FARPROC = void (*)();

constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;
using DllMainFunction = BOOL (*)(HINSTANCE, DWORD, LPVOID);

// "\" in the path is taken as "/". A module is loaded once per process and
// counted, as on Windows. A library that exports DllMain has it called with
// DLL_PROCESS_ATTACH after loading (FALSE unloads it again and fails with
// ERROR_DLL_INIT_FAILED) and with DLL_PROCESS_DETACH before FreeLibrary
// unloads it; the library counts its own attaches, since every module of
// the process that loads it calls it.
HMODULE LoadLibraryW(LPCWSTR fileName);
// Ordinals (values below 0x10000 in place of a name) are not supported.
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
BOOL FreeLibrary(HMODULE module);

namespace plat {
// "_Name@N" -> "Name"; any other name unchanged.
const char* UndecoratedName(const char* name, char* buffer, size_t size);
}  // namespace plat
