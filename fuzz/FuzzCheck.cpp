/*
 * Gives the fuzz targets a per-process temporary folder, made once on first use and removed with
 * its contents at exit. Broken promises go to a replaceable handler that by default prints them
 * and aborts.
 */
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "fuzz/FuzzTargets.h"

namespace kbofuzz {
namespace {

void AbortOnFailure(const std::string& what) {
    std::fprintf(stderr, "fuzz: broken promise: %s\n", what.c_str());
    std::abort();
}

FailureHandler g_handler = AbortOnFailure;

}  // namespace

const std::string& PrivateFolder() {
    // Never destroyed, so the removal at exit still finds its name.
    static const std::string* folder = [] {
        char dir[] = "/tmp/kbo-fuzz-XXXXXX";
        if (!mkdtemp(dir)) return new std::string();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(*folder, ec);
        });
        return new std::string(dir);
    }();
    return *folder;
}

// A null handler restores the default printing and aborting one.
void SetFailureHandler(FailureHandler handler) { g_handler = handler ? handler : AbortOnFailure; }
void FuzzFailed(const std::string& what) { g_handler(what); }

}  // namespace kbofuzz
