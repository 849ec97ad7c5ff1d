// kbo_regsvr: registers a library as regsvr32 does, by loading it and calling
// its DllRegisterServer (or DllUnregisterServer with /u). The performance
// library's base keys are put in place first, as a Windows system has them.
// Exit code: 0 done; 3 the library does not load; 4 no such export; 5 the
// export failed (its HRESULT is printed); 1 usage.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/base/Base.h"
#include "platform/perf/Perf.h"
#include "platform/process/Process.h"

static int Register(int argc, char** argv) {
    bool unregister = false, silent = false;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "/u") || !std::strcmp(argv[i], "-u"))
            unregister = true;
        else if (!std::strcmp(argv[i], "/s") || !std::strcmp(argv[i], "-s"))
            silent = true;
        else if (!path)
            path = argv[i];
        else
            path = nullptr, i = argc;
    }
    if (!path) {
        std::fprintf(stderr, "usage: kbo_regsvr [/u] [/s] LIBRARY\n");
        return 1;
    }
    if (!unregister) {
        const LONG err = plat::SeedPerflibKeys();
        if (err != ERROR_SUCCESS && !silent)
            std::fprintf(stderr, "kbo_regsvr: cannot prepare the performance library keys (error %d)\n", err);
    }
    HMODULE module = LoadLibraryW(plat::Utf8ToUtf16(path).c_str());
    if (!module) {
        if (!silent) std::fprintf(stderr, "kbo_regsvr: cannot load %s\n", path);
        return 3;
    }
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    auto function = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, entry));
    if (!function) {
        if (!silent) std::fprintf(stderr, "kbo_regsvr: %s has no %s\n", path, entry);
        FreeLibrary(module);
        return 4;
    }
    const HRESULT hr = function();
    FreeLibrary(module);
    if (FAILED(hr)) {
        if (!silent)
            std::fprintf(stderr, "kbo_regsvr: %s in %s failed: 0x%08x\n", entry, path, static_cast<unsigned>(hr));
        return 5;
    }
    if (!silent) std::printf("%s in %s succeeded.\n", entry, path);
    return 0;
}

int main(int argc, char** argv) { return plat::RunProcess(argc, argv, Register); }
