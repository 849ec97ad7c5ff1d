// Events, semaphores and unnamed mutexes as waitable kernel objects. Each is
// an eventfd that polls readable exactly while the object can be taken, so
// WaitForMultipleObjects can sleep on all of them at once. Failures set the
// last error (ERROR_INVALID_HANDLE, ERROR_TOO_MANY_POSTS, ERROR_NOT_OWNER...).
#pragma once

#include <sys/types.h>

#include <mutex>

#include "platform/base/Handle.h"
#include "platform/base/UniqueFd.h"
#include "platform/base/WinTypes.h"

namespace plat {

// Owns one non-blocking eventfd used as a "can be taken" flag: readable
// while raised. Raise and Lower are called under the owner's lock.
class ReadyFlag {
public:
    ReadyFlag();
    ~ReadyFlag();
    ReadyFlag(const ReadyFlag&) = delete;
    ReadyFlag& operator=(const ReadyFlag&) = delete;
    void Raise();
    void Lower();
    int Fd() const { return fd_.get(); }

private:
    UniqueFd fd_;
};

class EventObject : public KernelObject {
public:
    EventObject(bool manualReset, bool initialState);
    int WaitFd() const override { return flag_.Fd(); }
    bool TryAcquire() override;
    void Set();
    void Reset();
    bool IsSet();

private:
    std::mutex lock_;
    const bool manual_;
    bool signalled_ = false;
    ReadyFlag flag_;
};

class SemaphoreObject : public KernelObject {
public:
    SemaphoreObject(LONG initial, LONG maximum);
    int WaitFd() const override { return flag_.Fd(); }
    bool TryAcquire() override;
    // Adds count units; refuses (false, nothing changed) when the result
    // would pass the maximum.
    bool Release(LONG count, LONG* previous);
    LONG Count();

private:
    std::mutex lock_;
    LONG count_;
    const LONG maximum_;
    ReadyFlag flag_;
};

// What every mutex offers the waits and ReleaseMutex, the process-private
// one below and a named one shared between processes alike. A wait takes a
// mutex that the caller already owns at once, without polling.
class MutexBase : public KernelObject {
public:
    virtual bool OwnedByCaller() = 0;
    // False when the caller does not own it (ERROR_NOT_OWNER).
    virtual bool Release() = 0;
};

// Owned by one thread at a time, recursively. The descriptor is readable
// while nobody owns it. An owner that ends without releasing it keeps it
// (there is no abandonment; nothing in the system relies on it).
class MutexObject : public MutexBase {
public:
    explicit MutexObject(bool initialOwner);
    int WaitFd() const override { return flag_.Fd(); }
    bool TryAcquire() override;
    bool OwnedByCaller() override;
    bool Release() override;

private:
    std::mutex lock_;
    pid_t owner_ = 0;
    LONG recursion_ = 0;
    ReadyFlag flag_;
};

using NamedMutexFactory = HANDLE (*)(LPSECURITY_ATTRIBUTES securityAttributes, BOOL initialOwner, LPCWSTR name);
void SetNamedMutexFactory(NamedMutexFactory factory);

}  // namespace plat

// Security attributes and names are accepted and ignored: every object of
// this kind is private to the process.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES securityAttributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES securityAttributes, LONG initialCount, LONG maximumCount, LPCWSTR name);
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount);

// Unnamed mutexes are private to the process. A named mutex is shared between
// processes and is created by the factory that its family installs; without
// one it fails with ERROR_NOT_SUPPORTED.
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES securityAttributes, BOOL initialOwner, LPCWSTR name);
BOOL ReleaseMutex(HANDLE mutex);
