// WaitForSingleObject, WaitForMultipleObjects and Sleep over the descriptors
// of kernel objects. Every wait also watches the calling thread's cancel
// token: once TerminateThread has set it, waits fail at once with
// WAIT_FAILED and ERROR_OPERATION_ABORTED and Sleep returns early, so the
// thread leaves through its own failure path. A loop that waits must
// therefore end on WAIT_FAILED (not wait again), or a cancelled thread
// would spin.
#pragma once

#include "platform/base/WinTypes.h"

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0x00000000u;
constexpr DWORD WAIT_ABANDONED = 0x00000080u;
constexpr DWORD WAIT_ABANDONED_0 = 0x00000080u;
constexpr DWORD WAIT_TIMEOUT = 0x00000102u;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// Takes the object (an auto-reset event is reset, a semaphore unit or a
// mutex taken) and returns WAIT_OBJECT_0, or WAIT_TIMEOUT, or WAIT_FAILED
// with the last error set.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// Any-of wait (waitAll FALSE; TRUE is refused with ERROR_NOT_SUPPORTED).
// When several objects are signalled the lowest index wins and only that
// object is taken: WAIT_OBJECT_0 + index.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// Sleep(0) yields. A cancelled thread's Sleep returns at once.
void Sleep(DWORD milliseconds);
