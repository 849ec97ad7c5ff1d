// Kernel-object handles. A HANDLE names a platform object held by shared
// ownership in one process-wide table, so a stale or forged handle is
// reported as ERROR_INVALID_HANDLE instead of touching freed memory, and an
// object stays alive while any thread still uses it (see TerminateThread).
#pragma once

#include <memory>

#include "platform/base/WinTypes.h"

namespace plat {

class KernelObject {
public:
    virtual ~KernelObject() = default;
    // A descriptor that polls readable while the object is signalled, or -1
    // when the object cannot be waited on.
    virtual int WaitFd() const { return -1; }
    // Called by a wait after poll found the descriptor readable: takes the
    // object (auto-reset event, semaphore unit, mutex). Returns false when
    // another waiter took it first, and the wait goes on.
    virtual bool TryAcquire() { return true; }
};

// Registers an object and returns its new handle (never reused in the
// process's life, never INVALID_HANDLE_VALUE).
HANDLE NewHandle(std::shared_ptr<KernelObject> object);
// The object behind a live handle, or null with ERROR_INVALID_HANDLE.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

void SetInvalidHandleError();

// The object behind a live handle if it is of type T, or null with
// ERROR_INVALID_HANDLE.
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
    auto p = std::dynamic_pointer_cast<T>(LookupHandle(handle));
    if (!p) SetInvalidHandleError();
    return p;
}

}  // namespace plat

BOOL CloseHandle(HANDLE handle);
