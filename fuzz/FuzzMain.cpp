// One libFuzzer program: KBO_FUZZ_TARGET names the entry it runs.
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kbofuzz::KBO_FUZZ_TARGET(data, size);
    return 0;
}
