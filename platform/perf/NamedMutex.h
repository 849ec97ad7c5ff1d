// Named mutexes shared between processes, as a lock on a file beside the
// named shared memory (same prefix and naming). Created through CreateMutexW
// with a name (this family installs itself as the threads family's factory
// for named mutexes; a new one gets the rights of the security attributes,
// as a block does) or opened with OpenMutexW; waited on with
// WaitForSingleObject and given back with ReleaseMutex like any mutex. A
// mutex held by a process that dies is free again at once. Ownership is per
// thread and recursive, as on Windows. SetKernelObjectSecurity
// (SharedMemory.h) sets its rights again.
#pragma once

#include "platform/base/WinTypes.h"

constexpr DWORD SYNCHRONIZE = 0x00100000;
constexpr DWORD MUTEX_MODIFY_STATE = 0x0001;
constexpr DWORD MUTEX_ALL_ACCESS = 0x001F0001;

// ERROR_FILE_NOT_FOUND when no live mutex has that name.
HANDLE OpenMutexW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);

namespace plat {
// Makes CreateMutexW with a name create these (done at start-up by any
// program that links this family's shared memory; calling again is harmless).
void InstallNamedMutexFactory();
}  // namespace plat
