// KboRelay entry point. The connector engine is not part of this build yet:
// the program says so and exits with ERROR_CALL_NOT_IMPLEMENTED.
#include <cstdio>

#include "platform/base/Base.h"
#include "platform/process/Process.h"

namespace {

int Relay(int /*argc*/, char** /*argv*/) {
    std::fprintf(stderr, "KboRelay: the connector engine is not built yet; nothing to run.\n");
    return static_cast<int>(ERROR_CALL_NOT_IMPLEMENTED);
}

}  // namespace

int main(int argc, char** argv) { return plat::RunProcess(argc, argv, Relay); }
