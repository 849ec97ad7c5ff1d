// LocalAlloc/LocalFree, the allocator of buffers that system calls hand
// out (FormatMessage with FORMAT_MESSAGE_ALLOCATE_BUFFER). Memory is always
// fixed: the handle is the pointer. Failure returns null with
// ERROR_NOT_ENOUGH_MEMORY.
#pragma once

#include "platform/base/WinTypes.h"

using HLOCAL = void*;

constexpr UINT LMEM_FIXED = 0x0000;
constexpr UINT LMEM_MOVEABLE = 0x0002;
constexpr UINT LMEM_ZEROINIT = 0x0040;
constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
// Returns null on success, as Windows does.
HLOCAL LocalFree(HLOCAL memory);
