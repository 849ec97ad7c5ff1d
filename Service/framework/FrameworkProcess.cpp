// The process's arguments, as the program's entry keeps them.
#include "Service/framework/FrameworkProcess.h"

#include "platform/process/Process.h"

std::vector<CString> FrameworkProcessArguments() {
    std::vector<CString> args;
    for (int i = 0; __wargv && i < __argc && __wargv[i]; ++i) args.emplace_back(__wargv[i]);
    return args;
}
