// The process's arguments, as the program's entry keeps them.
#include "Service/framework/FrameworkProcess.h"

#include "platform/files/Files.h"
#include "platform/process/Process.h"

std::vector<CString> FrameworkProcessArguments() {
    std::vector<CString> args;
    // Room for all at once: a growing vector would free blocks holding the
    // short arguments (a password among them) unwiped.
    args.reserve(__wargv && __argc > 0 ? static_cast<size_t>(__argc) : 0);
    for (int i = 0; __wargv && i < __argc && __wargv[i]; ++i) args.emplace_back(__wargv[i]);
    return args;
}

CString FrameworkProgramPath(DWORD& error) {
    error = 0;
    CString path;
    DWORD n = GetModuleFileNameW(nullptr, path.GetBuffer(MAX_PATH), MAX_PATH);
    DWORD lastError = GetLastError();
    path.ReleaseBuffer(n < MAX_PATH ? static_cast<int>(n) : 0);
    if (n == 0 || n >= MAX_PATH) {
        error = n == 0 && lastError != 0 ? lastError : ERROR_INSUFFICIENT_BUFFER;
        return CString();
    }
    return path;
}
