// The process entry wrapper, process identity and end.
#include "platform/process/Process.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "platform/base/Utf.h"
#include "platform/base/WinError.h"
#include "platform/crash/Crash.h"

// Zero and null until SetProcessArguments runs; __argv then points at the caller's own argv array,
// while __wargv points into vectors that SetProcessArguments allocates.
int __argc = 0;
char** __argv = nullptr;
WCHAR** __wargv = nullptr;

namespace {

// Name used in every stderr message here. It stays "program" until SetProcessArguments sees a
// non-null argv[0], and then it points into argv[0] without copying it.
const char* g_programName = "program";

// Shared end of ExitProcess and RunProcess. fflush(nullptr) is needed because _exit runs no stdio
// flush and no static destructors. Example: code 0x100 gives status 1 and is printed in full
// first; code 3 leaves quietly as 3.
[[noreturn]] void EndProcess(DWORD code) {
    int status = plat::ExitStatusFor(code);
    if (code > 255)
        std::fprintf(stderr, "%s: exit code %u (0x%08x) leaves the process as %d\n", g_programName, code, code, status);
    std::fflush(nullptr);
    ::_exit(status);
}

}  // namespace

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

void ExitProcess(UINT uExitCode) { EndProcess(uExitCode); }

namespace plat {

int ExitStatusFor(DWORD code) {
    if (code == 0) return 0;
    int low = static_cast<int>(code & 0xFF);
    // Example: 0x102 keeps its low byte and leaves as 2; 0x300 has a zero low byte and leaves as
    // 1, so a failure code never reads as success.
    return low ? low : 1;
}

void SetProcessArguments(int argc, char** argv) {
    // Kept for the life of the process (never freed: read by any thread).
    auto* wide = new std::vector<std::u16string>;
    auto* pointers = new std::vector<WCHAR*>;
    wide->reserve(argc > 0 ? static_cast<size_t>(argc) : 0);  // no copy of an argument freed on growth
    for (int i = 0; i < argc; ++i) wide->push_back(Utf8ToUtf16(argv[i] ? argv[i] : ""));
    // Pointers are taken only after every string is in place, so no later push_back on wide can
    // move the text they point at.
    for (auto& arg : *wide) pointers->push_back(arg.data());
    pointers->push_back(nullptr);
    __argc = argc;
    __argv = argv;
    __wargv = pointers->data();
    if (argc > 0 && argv[0]) {
        const char* slash = std::strrchr(argv[0], '/');
        g_programName = slash ? slash + 1 : argv[0];
    }
}

int RunProcess(int argc, char** argv, int (*body)(int, char**)) {
    ::signal(SIGPIPE, SIG_IGN);
    PrepareThreadForFaults();
    SetProcessArguments(argc, argv);
    DWORD code;
    try {
        code = static_cast<DWORD>(body(argc, argv));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: unhandled exception: %s\n", g_programName, e.what());
        // With a filter installed, terminate hands the failure on to that filter, so the fallback
        // code below is reached only without one.
        if (HasUnhandledExceptionFilter()) std::terminate();
        code = ERROR_PROCESS_ABORTED;
    } catch (...) {
        std::fprintf(stderr, "%s: unhandled exception\n", g_programName);
        if (HasUnhandledExceptionFilter()) std::terminate();
        code = ERROR_PROCESS_ABORTED;
    }
    EndProcess(code);
}

}  // namespace plat
