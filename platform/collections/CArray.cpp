/*
 * Reports an out-of-range collection index, with the size, on stderr, then aborts the process.
 */
#include "platform/collections/CArray.h"

#include <cstdio>
#include <cstdlib>

namespace plat {
void CollectionIndexFailure(INT_PTR index, INT_PTR size) {
    std::fprintf(stderr, "collection index %lld out of range (size %lld)\n", static_cast<long long>(index),
                 static_cast<long long>(size));
    std::abort();
}
}  // namespace plat
