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

// A module of this process that LoadLibraryW gives out under a name, in
// place of a system library that does not exist here (the Windows security
// interface, for one): tests register a table of functions to stand for it.
struct ModuleExport {
    const char* name;
    FARPROC proc;
};
// From now on LoadLibraryW(name) (compared ignoring case, the name as a
// whole) loads a module whose exports are these, until UnregisterModule.
// The table is copied; registering a name again replaces its exports.
void RegisterModule(LPCWSTR name, const ModuleExport* exports, size_t count);
// Later loads of the name fail again with ERROR_MOD_NOT_FOUND; a module
// already loaded stays usable until it is freed.
void UnregisterModule(LPCWSTR name);
}  // namespace plat
