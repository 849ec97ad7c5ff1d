// Helper program for the process tests, entered through plat::RunProcess.
//   code N         prints "out" (unflushed) and returns N with a thread still
//                  running and held by a global thread object
//   exit N         calls ExitProcess(N)
//   pipe           writes to a pipe without reader: 0 when that fails with EPIPE
//   throw          throws out of the body
//   args A...      prints __argc and the wide arguments as UTF-8
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/base/Utf.h"
#include "platform/process/Process.h"

namespace {

// Destroying a joinable thread object ends the process with
// std::terminate, and this one prints: neither may happen at exit.
struct Noisy {
    ~Noisy() { std::fprintf(stderr, "global destroyed\n"); }
} g_noisy;
std::thread g_worker;

int Body(int argc, char** argv) {
    if (argc < 2) return 1;
    std::string mode = argv[1];
    if (mode == "code" && argc == 3) {
        std::printf("out");
        g_worker = std::thread([] {
            for (;;) ::pause();
        });
        return static_cast<int>(std::strtoul(argv[2], nullptr, 0));
    }
    if (mode == "exit" && argc == 3) ExitProcess(static_cast<UINT>(std::strtoul(argv[2], nullptr, 0)));
    if (mode == "pipe") {
        int p[2];
        if (::pipe(p) != 0) return 2;
        ::close(p[0]);
        ssize_t n = ::write(p[1], "x", 1);
        return n < 0 && errno == EPIPE ? 0 : 3;
    }
    if (mode == "throw") throw std::runtime_error("boom");
    if (mode == "args") {
        std::printf("%d", __argc);
        for (int i = 2; i < __argc; ++i) std::printf("|%s", plat::Utf16ToUtf8(__wargv[i]).c_str());
        return __wargv[__argc] == nullptr ? 0 : 4;
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) { return plat::RunProcess(argc, argv, Body); }
