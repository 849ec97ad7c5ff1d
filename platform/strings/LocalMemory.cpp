#include "platform/strings/LocalMemory.h"

#include <cstdlib>

#include "platform/base/LastError.h"
#include "platform/base/WinError.h"

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
    // A zero-byte request still yields a unique block that LocalFree takes.
    void* p = (flags & LMEM_ZEROINIT) ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
    if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return p;
}

HLOCAL LocalFree(HLOCAL memory) {
    std::free(memory);
    return nullptr;
}
