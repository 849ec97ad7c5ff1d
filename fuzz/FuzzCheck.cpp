#include <cstdio>
#include <cstdlib>

#include "fuzz/FuzzTargets.h"

namespace kbofuzz {
namespace {

void AbortOnFailure(const std::string& what) {
    std::fprintf(stderr, "fuzz: broken promise: %s\n", what.c_str());
    std::abort();
}

FailureHandler g_handler = AbortOnFailure;

}  // namespace

void SetFailureHandler(FailureHandler handler) { g_handler = handler ? handler : AbortOnFailure; }
void FuzzFailed(const std::string& what) { g_handler(what); }

}  // namespace kbofuzz
