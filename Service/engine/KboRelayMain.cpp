// KboRelay entry point. The connector engine is not part of this build yet:
// the program says so and exits with ERROR_CALL_NOT_IMPLEMENTED.
#include <cstdio>

#include "platform/base/Base.h"

int main() {
    std::fprintf(stderr, "KboRelay: the connector engine is not built yet; nothing to run.\n");
    return static_cast<int>(ERROR_CALL_NOT_IMPLEMENTED);
}
