/*
 * Implements events, semaphores and process-private mutexes as handle objects whose state lives
 * under a per-object std::mutex and is mirrored into a ReadyFlag eventfd. The flag is raised
 * exactly while TryAcquire would succeed, and each method changes the state and the flag together
 * inside the lock, so a waiter that polls WaitFd and then calls TryAcquire never sees them
 * disagree for long. The free functions create objects through NewObject, which registers them
 * with NewHandle, and find them again by type with LookupHandleAs. Named mutexes are handed to a
 * factory installed earlier through SetNamedMutexFactory.
 */
#include "platform/threads/WaitableObjects.h"

#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/base/LastError.h"
#include "platform/base/WinError.h"

namespace plat {

// EFD_NONBLOCK keeps Lower from blocking when the counter is already zero; eventfd returns -1 on
// failure, and NewObject checks for a negative WaitFd.
ReadyFlag::ReadyFlag() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ReadyFlag::~ReadyFlag() = default;

void ReadyFlag::Raise() {
    const std::uint64_t one = 1;
    // Raising an already raised flag only adds to the counter; Lower drains
    // it all at once, so the value never matters, only whether it is zero.
    [[maybe_unused]] ssize_t n = write(fd_.get(), &one, sizeof one);
}

void ReadyFlag::Lower() {
    std::uint64_t value;
    // Without EFD_SEMAPHORE one read returns the whole counter and resets it to zero, so a single
    // Lower undoes any number of Raise calls; on a counter already at zero the non-blocking read
    // fails with EAGAIN and changes nothing.
    [[maybe_unused]] ssize_t n = read(fd_.get(), &value, sizeof value);
}

// ---- events ----------------------------------------------------------------

EventObject::EventObject(bool manualReset, bool initialState) : manual_(manualReset) {
    if (initialState) Set();
}

// Only an auto-reset event is consumed here: the one caller that gets it clears both the state and
// the flag, while a manual-reset event stays signalled for every waiter until Reset.
bool EventObject::TryAcquire() {
    std::lock_guard<std::mutex> g(lock_);
    if (!signalled_) return false;
    if (!manual_) {
        signalled_ = false;
        flag_.Lower();
    }
    return true;
}

void EventObject::Set() {
    std::lock_guard<std::mutex> g(lock_);
    // A second Set is a no-op, so the flag is written once per signalled period.
    if (signalled_) return;
    signalled_ = true;
    flag_.Raise();
}

void EventObject::Reset() {
    std::lock_guard<std::mutex> g(lock_);
    if (!signalled_) return;
    signalled_ = false;
    flag_.Lower();
}

bool EventObject::IsSet() {
    std::lock_guard<std::mutex> g(lock_);
    return signalled_;
}

// ---- semaphores --------------------------------------------------------------

SemaphoreObject::SemaphoreObject(LONG initial, LONG maximum) : count_(initial), maximum_(maximum) {
    // A positive count starts with the flag raised, while an initial count of 0 leaves the
    // descriptor unreadable.
    if (count_ > 0) flag_.Raise();
}

bool SemaphoreObject::TryAcquire() {
    std::lock_guard<std::mutex> g(lock_);
    if (count_ <= 0) return false;
    // The flag drops only with the last unit: with count 2 the first TryAcquire leaves 1 and the
    // flag raised, and the second leaves 0 and lowers it.
    if (--count_ == 0) flag_.Lower();
    return true;
}

bool SemaphoreObject::Release(LONG count, LONG* previous) {
    std::lock_guard<std::mutex> g(lock_);
    // Written as count > maximum_ - count_ so no sum can overflow LONG: with maximum 10 and count
    // 7, releasing 4 fails because 4 > 3, and nothing changes.
    if (count <= 0 || count > maximum_ - count_) return false;
    if (previous) *previous = count_;
    // Raise is needed only on the step up from 0, since the flag is already raised whenever count_
    // is positive.
    if (count_ == 0) flag_.Raise();
    count_ += count;
    return true;
}

LONG SemaphoreObject::Count() {
    std::lock_guard<std::mutex> g(lock_);
    return count_;
}

// ---- mutexes -------------------------------------------------------------------

namespace {
pid_t CallerTid() {
    // The thread id is fetched once per thread and cached in the thread_local; Linux thread ids
    // are positive, which lets owner_ == 0 mean unowned.
    thread_local pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    return tid;
}
}  // namespace

MutexObject::MutexObject(bool initialOwner) {
    if (initialOwner) {
        owner_ = CallerTid();
        recursion_ = 1;
    } else {
        flag_.Raise();
    }
}

bool MutexObject::TryAcquire() {
    std::lock_guard<std::mutex> g(lock_);
    const pid_t me = CallerTid();
    // Re-entry by the owner only bumps recursion_, and each acquisition needs its own Release.
    if (owner_ == me) {
        ++recursion_;
        return true;
    }
    if (owner_ != 0) return false;
    owner_ = me;
    recursion_ = 1;
    flag_.Lower();
    return true;
}

bool MutexObject::OwnedByCaller() {
    std::lock_guard<std::mutex> g(lock_);
    return owner_ == CallerTid();
}

bool MutexObject::Release() {
    std::lock_guard<std::mutex> g(lock_);
    if (owner_ != CallerTid()) return false;
    // Ownership and the flag are given up only when recursion_ reaches zero: a thread that took
    // the mutex twice must release it twice before another thread can take it.
    if (--recursion_ == 0) {
        owner_ = 0;
        flag_.Raise();
    }
    return true;
}

namespace {
// Atomic so that a store in SetNamedMutexFactory and a load in CreateMutexW on another thread do
// not race.
std::atomic<NamedMutexFactory> g_namedMutexFactory{nullptr};

template <class T, class... Args>
HANDLE NewObject(Args&&... args) {
    auto object = std::make_shared<T>(std::forward<Args>(args)...);
    // A negative WaitFd means eventfd failed; the object is dropped without a handle and the
    // caller gets nullptr.
    if (object->WaitFd() < 0) {
        SetLastError(ERROR_TOO_MANY_OPEN_FILES);
        return nullptr;
    }
    return NewHandle(std::move(object));
}
}  // namespace

void SetNamedMutexFactory(NamedMutexFactory factory) { g_namedMutexFactory.store(factory); }

}  // namespace plat

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR) {
    return plat::NewObject<plat::EventObject>(manualReset != FALSE, initialState != FALSE);
}

BOOL SetEvent(HANDLE event) {
    auto e = plat::LookupHandleAs<plat::EventObject>(event);
    if (!e) return FALSE;
    e->Set();
    return TRUE;
}

BOOL ResetEvent(HANDLE event) {
    auto e = plat::LookupHandleAs<plat::EventObject>(event);
    if (!e) return FALSE;
    e->Reset();
    return TRUE;
}

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCWSTR) {
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return plat::NewObject<plat::SemaphoreObject>(initialCount, maximumCount);
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount) {
    auto s = plat::LookupHandleAs<plat::SemaphoreObject>(semaphore);
    if (!s) return FALSE;
    // Checked here to report ERROR_INVALID_PARAMETER; Release would also refuse a non-positive
    // count, but its failure is reported as ERROR_TOO_MANY_POSTS.
    if (releaseCount <= 0) return plat::Fail(ERROR_INVALID_PARAMETER);
    if (!s->Release(releaseCount, previousCount)) return plat::Fail(ERROR_TOO_MANY_POSTS);
    return TRUE;
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES securityAttributes, BOOL initialOwner, LPCWSTR name) {
    // An empty name counts as unnamed, so only a non-empty string goes to the factory.
    if (name && *name) {
        plat::NamedMutexFactory factory = plat::g_namedMutexFactory.load();
        if (!factory) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return nullptr;
        }
        return factory(securityAttributes, initialOwner, name);
    }
    return plat::NewObject<plat::MutexObject>(initialOwner != FALSE);
}

BOOL ReleaseMutex(HANDLE mutex) {
    // Looked up as MutexBase so that factory-made named mutexes are released through the same
    // path.
    auto m = plat::LookupHandleAs<plat::MutexBase>(mutex);
    if (!m) return FALSE;
    if (!m->Release()) return plat::Fail(ERROR_NOT_OWNER);
    return TRUE;
}
