/*
 * Implements waits by polling the kernel objects' descriptors together with the calling thread's
 * cancel-token descriptor. Readiness from poll is only a hint: an object counts as taken once its
 * TryAcquire succeeds, tried lowest index first. When another waiter wins the race, the loop polls
 * again with the time left before a fixed deadline. Sleep runs the same deadline loop over the
 * token alone.
 */
#include "platform/threads/Wait.h"

#include <poll.h>
#include <sched.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <memory>
#include <vector>

#include "platform/base/Cancel.h"
#include "platform/base/Handle.h"
#include "platform/base/LastError.h"
#include "platform/base/WinError.h"
#include "platform/threads/WaitableObjects.h"

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left before the deadline, as a poll() time-out (-1: none).
int PollTimeout(DWORD milliseconds, Clock::time_point deadline) {
    if (milliseconds == INFINITE) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    // A deadline already past gives 0, so poll only checks readiness and returns at once.
    if (left <= 0) return 0;
    // Rounded up, so a wait never ends a fraction of a millisecond early.
    const auto ms = (left + 999) / 1000;
    // With 1500 microseconds left, (1500 + 999) / 1000 gives 2 ms; very long waits are clamped to
    // INT_MAX.
    return ms >= INT_MAX ? INT_MAX : static_cast<int>(ms);
}

DWORD Cancelled() {
    SetLastError(ERROR_OPERATION_ABORTED);
    return WAIT_FAILED;
}

}  // namespace

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    if (waitAll) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return WAIT_FAILED;
    }
    // The objects stay alive for the whole wait even if another thread
    // closes their handles meanwhile.
    std::vector<std::shared_ptr<plat::KernelObject>> objects(count);
    std::vector<plat::MutexBase*> mutexes(count, nullptr);
    // One slot more than the objects: the last holds the cancel token's descriptor.
    std::vector<pollfd> fds(count + 1);
    for (DWORD i = 0; i < count; ++i) {
        objects[i] = plat::LookupHandle(handles[i]);
        // An object without a descriptor cannot be polled, so it is refused like an unknown
        // handle.
        if (!objects[i] || objects[i]->WaitFd() < 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        // Null for every object that is not a mutex; kept so the loop can spot mutexes the caller
        // already owns.
        mutexes[i] = dynamic_cast<plat::MutexBase*>(objects[i].get());
        fds[i] = pollfd{objects[i]->WaitFd(), POLLIN, 0};
    }
    const std::shared_ptr<plat::CancelToken> token = plat::CurrentCancelToken();
    fds[count] = pollfd{token->Fd(), POLLIN, 0};

    const Clock::time_point deadline =
        milliseconds == INFINITE ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        // Checked before every poll, so a cancelled thread fails even when an object is already
        // signalled.
        if (token->IsCancelled()) return Cancelled();
        // A mutex the caller already owns is taken again without waiting.
        bool ownsOne = false;
        for (DWORD i = 0; i < count; ++i)
            if (mutexes[i] && mutexes[i]->OwnedByCaller()) ownsOne = true;
        // An owned mutex makes the poll non-blocking, and the readiness check below treats that
        // mutex as ready.
        const int timeout = ownsOne ? 0 : PollTimeout(milliseconds, deadline);
        for (auto& f : fds) f.revents = 0;
        const int n = poll(fds.data(), fds.size(), timeout);
        if (n < 0) {
            // An interrupted poll retries against the same deadline, so the time left only
            // shrinks.
            if (errno == EINTR) continue;
            plat::FailFromErrno(errno);
            return WAIT_FAILED;
        }
        // Cancellation wins over objects signalled in the same poll.
        if (fds[count].revents != 0 || token->IsCancelled()) return Cancelled();
        for (DWORD i = 0; i < count; ++i) {
            const bool ready = (fds[i].revents & POLLIN) != 0 || (mutexes[i] && mutexes[i]->OwnedByCaller());
            // The first index whose object is actually taken is returned; the rest are left
            // untouched.
            if (ready && objects[i]->TryAcquire()) return WAIT_OBJECT_0 + i;
        }
        // Nothing taken: either the time is up or another waiter won the
        // race, and the wait goes on with the time that is left.
        if (milliseconds != INFINITE && Clock::now() >= deadline) return WAIT_TIMEOUT;
    }
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

void Sleep(DWORD milliseconds) {
    const std::shared_ptr<plat::CancelToken> token = plat::CurrentCancelToken();
    // Sleep(0) only yields, without looking at the cancel token.
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    const Clock::time_point deadline =
        milliseconds == INFINITE ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(milliseconds);
    pollfd fd{token->Fd(), POLLIN, 0};
    for (;;) {
        if (token->IsCancelled()) return;
        const int timeout = PollTimeout(milliseconds, deadline);
        // A timeout of 0 means the deadline has passed.
        if (timeout == 0) return;
        fd.revents = 0;
        const int n = poll(&fd, 1, timeout);
        // A poll error other than EINTR ends the sleep early rather than looping on it.
        if (n < 0 && errno != EINTR) return;
        if (milliseconds != INFINITE && Clock::now() >= deadline) return;
    }
}
