// Public header of the process family: the entry wrapper every program's
// main uses, process identity and end. A program ends with _exit after its
// exit work (standard streams flushed), so no global object is destroyed
// under a thread that still runs. Exit codes are Win32 codes; Linux keeps 8
// bits of them, so the code leaves as its low byte, a code whose low byte
// is 0 (but which is not 0) leaves as 1, and a code above 255 is printed in
// full on stderr first.
#pragma once

#include "platform/base/WinTypes.h"

// The process's arguments as the C run-time library keeps them, set by
// plat::RunProcess: the count, the narrow vector and the wide (UTF-16)
// vector, each with a null entry after the last.
extern int __argc;
extern char** __argv;
extern WCHAR** __wargv;

DWORD GetCurrentProcessId();
// Ends the process at once with the code (exit work done, as above).
[[noreturn]] void ExitProcess(UINT uExitCode);

namespace plat {
// The program's entry: ignores SIGPIPE (a write to a closed pipe or socket
// fails with an error instead), gives the main thread its alternate signal
// stack, keeps the arguments, runs the body and ends the process with the
// body's Win32 code. An exception that leaves the body is reported on stderr
// and ends the process with ERROR_PROCESS_ABORTED; in a program that has an
// unhandled-exception filter it goes on to that filter, as any uncaught
// exception does.
// Use: int main(int argc, char** argv) { return plat::RunProcess(argc, argv, Body); }
[[noreturn]] int RunProcess(int argc, char** argv, int (*body)(int, char**));
// The 8-bit status a Win32 exit code leaves the process with.
int ExitStatusFor(DWORD code);
// Keeps the arguments for __argc, __argv and __wargv (RunProcess does this).
void SetProcessArguments(int argc, char** argv);
}  // namespace plat
