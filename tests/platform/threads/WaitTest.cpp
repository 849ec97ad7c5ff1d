/*
 * Exercises the platform's Win32-style waiting and locking calls: events, semaphores, mutexes,
 * critical sections, interlocked operations, and a per-thread cancel token. Each test creates its
 * kernel objects through Owned, so handles are closed even when an ASSERT leaves the test early,
 * and reads a semaphore's count through SemaphoreCount. Tests that use std::thread join every
 * worker before checking results, so the checks see each worker's effect. The timing tests rely on
 * short sleeps that let a waiter block before another thread signals it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/base/Base.h"
#include "platform/threads/Threads.h"

namespace {

// Closes a handle at the end of a test, also when an assertion fails.
struct Owned {
    // The handle is stored as given; a null handle from a failed Create call is kept and then
    // skipped by the destructor.
    explicit Owned(HANDLE h) : h(h) {}
    ~Owned() {
        if (h) CloseHandle(h);
    }
    // The implicit conversion lets an Owned be passed straight to the wait and signal calls and
    // copied into HANDLE arrays; those arrays hold the raw value and must not be used after the
    // Owned is destroyed.
    operator HANDLE() const { return h; }
    HANDLE h;
};

// Returns -1 when the release fails, for example when the count is already at its maximum, so it
// cannot read a full semaphore. Example: a count of 1 with maximum 3 reports previous 1 and rises
// to 2, then the zero-timeout wait takes it back to 1, and 1 is returned.
LONG SemaphoreCount(HANDLE sem) {
    // Releasing one unit reports the count before it; take the unit back.
    LONG previous = -1;
    if (!ReleaseSemaphore(sem, 1, &previous)) return -1;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void.
    EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_OBJECT_0);
    return previous;
}

}  // namespace

TEST(Wait, StopEventWinsAndSemaphoreKeepsItsUnit) {
    // A manual-reset stop event that starts unsignalled, so once set it stays set through the
    // repeated waits; the semaphore starts at 2 of a maximum of 3.
    Owned stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Owned sem(CreateSemaphoreW(nullptr, 2, 3, nullptr));
    ASSERT_TRUE(stop.h && sem.h);
    HANDLE both[2] = {stop, sem};

    // Only the semaphore: it is returned and exactly one unit is taken.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
    // 2 units minus the one taken by the wait leaves 1.
    EXPECT_EQ(SemaphoreCount(sem), 1);

    // Both signalled: the lower index wins, the semaphore is not touched,
    // however often the wait is repeated.
    ASSERT_TRUE(SetEvent(stop));
    // With waitAll FALSE, each of the three waits is expected to return index 0 and leave the
    // semaphore alone, so its count is still 1 afterwards.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(SemaphoreCount(sem), 1);
}

TEST(Wait, EventResetModes) {
    // Each case gives the manual-reset flag, the initial state and the results expected from two
    // back-to-back zero-timeout waits.
    struct Case {
        BOOL manual;
        BOOL initial;
        DWORD first, second;
    } cases[] = {
        {TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},  // stays signalled
        {FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},  // one waiter takes it
        {TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
        {FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
    };
    for (const auto& c : cases) {
        Owned e(CreateEventW(nullptr, c.manual, c.initial, nullptr));
        ASSERT_TRUE(e.h);
        // Streaming manual and initial labels a failure with the case that produced it.
        EXPECT_EQ(WaitForSingleObject(e, 0), c.first) << c.manual << c.initial;
        EXPECT_EQ(WaitForSingleObject(e, 0), c.second) << c.manual << c.initial;
        ASSERT_TRUE(SetEvent(e));
        ASSERT_TRUE(SetEvent(e));  // setting twice is still one signal
        EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
        // An auto-reset event was consumed by the previous wait; a manual-reset one stays
        // signalled.
        EXPECT_EQ(WaitForSingleObject(e, 0), c.manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
        ASSERT_TRUE(ResetEvent(e));
        // After ResetEvent both kinds are unsignalled.
        EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    }
}

TEST(Wait, AutoResetEventReleasesExactlyOneOfTwoWaiters) {
    Owned e(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    // Atomic counters because both waiter threads update them at the same time.
    std::atomic<int> woken{0}, timedOut{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&] {
            // The 600 ms timeout must be longer than the 100 ms sleep before SetEvent, so both
            // threads are waiting when the one signal arrives, and the unwoken one then times out.
            DWORD r = WaitForSingleObject(e, 600);
            (r == WAIT_OBJECT_0 ? woken : timedOut)++;
        });
    // Lets both threads enter their waits, so the signal wakes a blocked waiter rather than being
    // found already set.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(SetEvent(e));
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woken.load(), 1);
    EXPECT_EQ(timedOut.load(), 1);
    // The single signal was taken by the woken thread, so the event is unsignalled again.
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
}

TEST(Wait, BlockedWaiterWakesWhenAnotherThreadSignals) {
    Owned e(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    std::thread setter([&] {
        // The delay lets the main thread block in its INFINITE wait before the event is set.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        SetEvent(e);
    });
    // With INFINITE, a lost wake hangs the test rather than failing it.
    EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_OBJECT_0);
    setter.join();
}

TEST(Wait, TimeOutIsNotShortened) {
    // A manual-reset event that is never set, so every wait here times out.
    Owned e(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HANDLE one[1] = {e};
    for (DWORD ms : {1u, 30u, 120u}) {
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(WaitForMultipleObjects(1, one, FALSE, ms), WAIT_TIMEOUT);
        // steady_clock is not moved by changes to the wall clock; the check requires at least the
        // requested time to pass, for example that a 1 ms wait does not return at once.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(ms));
    }
}

TEST(Wait, SemaphoreReleaseLimits) {
    struct Case {
        // Each case gives the create arguments, the amount released, the expected result and
        // error, and the count found by draining afterwards.
        LONG initial, maximum, release;
        BOOL ok;
        DWORD error;
        LONG countAfter;
    } cases[] = {
        {0, 2, 1, TRUE, 0, 1},
        {0, 2, 2, TRUE, 0, 2},
        {1, 2, 2, FALSE, ERROR_TOO_MANY_POSTS, 1},
        {2, 2, 1, FALSE, ERROR_TOO_MANY_POSTS, 2},
        {0, 1, 0, FALSE, ERROR_INVALID_PARAMETER, 0},
        {0, 1, -1, FALSE, ERROR_INVALID_PARAMETER, 0},
    };
    for (const auto& c : cases) {
        Owned sem(CreateSemaphoreW(nullptr, c.initial, c.maximum, nullptr));
        ASSERT_TRUE(sem.h);
        // 77 differs from every valid previous count in these cases (0, 1 or 2), so an overwrite
        // on failure would show.
        LONG previous = 77;
        // Clears the last error so a stale value cannot satisfy the error check.
        SetLastError(0);
        EXPECT_EQ(ReleaseSemaphore(sem, c.release, &previous), c.ok) << c.initial << "+" << c.release;
        if (c.ok) {
            EXPECT_EQ(previous, c.initial);
        } else {
            EXPECT_EQ(GetLastError(), c.error);
            EXPECT_EQ(previous, 77);  // untouched on failure
        }
        // The count is exactly what was released, unit by unit.
        LONG taken = 0;
        while (WaitForSingleObject(sem, 0) == WAIT_OBJECT_0) ++taken;
        // Counting zero-timeout waits until one times out gives the count. Example: the case {1,
        // 2, 2} fails because 1 + 2 exceeds 2, the count stays 1, and exactly one wait succeeds.
        EXPECT_EQ(taken, c.countAfter) << c.initial << "+" << c.release;
    }
}

TEST(Wait, RefusedArguments) {
    Owned e(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    // Created and then closed at once, to get a handle value that is no longer valid.
    HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    ASSERT_TRUE(CloseHandle(closed));
    HANDLE withClosed[2] = {e, closed};
    // One more slot than the wait limit, every slot holding the same signalled manual-reset event.
    HANDLE many[MAXIMUM_WAIT_OBJECTS + 1];
    for (auto& h : many) h = e;

    struct Case {
        DWORD count;
        const HANDLE* handles;
        BOOL all;
        DWORD error;
    } cases[] = {
        {2, withClosed, FALSE, ERROR_INVALID_HANDLE},
        {0, many, FALSE, ERROR_INVALID_PARAMETER},
        {MAXIMUM_WAIT_OBJECTS + 1, many, FALSE, ERROR_INVALID_PARAMETER},
        {1, nullptr, FALSE, ERROR_INVALID_PARAMETER},
        {1, many, TRUE, ERROR_NOT_SUPPORTED},
    };
    // Each refused call is expected to return WAIT_FAILED with the case's error: a closed handle
    // in the array, a zero count, too many handles, a null array, and waitAll TRUE, which this
    // implementation reports as not supported.
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.all, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // Exactly MAXIMUM_WAIT_OBJECTS handles are accepted, and index 0 is returned because every
    // slot is the same signalled event.
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many, FALSE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(closed, 0), WAIT_FAILED);
    EXPECT_FALSE(SetEvent(closed));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // A handle of another kind is refused by the calls of one kind.
    EXPECT_FALSE(ReleaseSemaphore(e, 1, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // An initial count above the maximum is refused with a null handle.
    EXPECT_EQ(CreateSemaphoreW(nullptr, 2, 1, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Wait, CancelledThreadFailsItsWaitsAndCutsItsSleep) {
    // The cancel runs on its own thread, whose token comes from plat::CurrentCancelToken, so the
    // main test thread stays uncancelled, as the check after the join shows.
    std::thread([] {
        Owned e(CreateEventW(nullptr, TRUE, TRUE, nullptr));
        plat::CurrentCancelToken()->Cancel();
        SetLastError(0);
        // Even a signalled object: the thread is to leave, not to work on.
        EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
        auto start = std::chrono::steady_clock::now();
        // A 60 s Sleep must be cut short; the 30 s bound leaves room for a slow machine while
        // still catching a full sleep.
        Sleep(60000);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    }).join();
    // Other threads are not affected.
    Owned e(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
}

TEST(Mutex, RecursiveOwnershipAndForeignRelease) {
    // Created with initial ownership, so the creating thread holds the mutex once; the next wait
    // raises that to twice.
    Owned m(CreateMutexW(nullptr, TRUE, nullptr));
    ASSERT_TRUE(m.h);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // owner takes it again
    std::thread([&] {
        // Another thread cannot take the held mutex within 20 ms, and its release fails with
        // ERROR_NOT_OWNER.
        EXPECT_EQ(WaitForSingleObject(m, 20), WAIT_TIMEOUT);
        SetLastError(0);
        EXPECT_FALSE(ReleaseMutex(m));
        EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    }).join();
    EXPECT_TRUE(ReleaseMutex(m));
    std::thread([&] { EXPECT_EQ(WaitForSingleObject(m, 20), WAIT_TIMEOUT); }).join();  // still held once
    EXPECT_TRUE(ReleaseMutex(m));
    // A third release fails because the owner acquired the mutex only twice.
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    std::thread([&] {
        // Now free, so another thread takes it and releases it again before exiting, leaving it
        // free.
        EXPECT_EQ(WaitForSingleObject(m, 1000), WAIT_OBJECT_0);
        EXPECT_TRUE(ReleaseMutex(m));
    }).join();
    // Named mutexes are refused with a null handle and ERROR_NOT_SUPPORTED.
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"Global\\Named"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST(CriticalSection, RecursiveAndExclusive) {
    CCriticalSection cs;
    cs.Lock();
    cs.Lock();
    // While the owner holds the section, TryEnterCriticalSection fails on another thread, whether
    // it is held twice here or once after the first Unlock.
    std::thread([&] { EXPECT_FALSE(TryEnterCriticalSection(cs)); }).join();
    cs.Unlock();
    std::thread([&] { EXPECT_FALSE(TryEnterCriticalSection(cs)); }).join();
    cs.Unlock();
    std::thread([&] {
        // After both Unlock calls another thread can enter; it leaves again so the section is not
        // left held.
        EXPECT_TRUE(TryEnterCriticalSection(cs));
        LeaveCriticalSection(cs);
    }).join();

    // Guarded increments from several threads lose nothing.
    CRITICAL_SECTION raw;
    InitializeCriticalSection(&raw);
    // total is a plain long, so reaching 40000 depends only on the critical section guarding each
    // increment.
    long total = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                EnterCriticalSection(&raw);
                ++total;
                LeaveCriticalSection(&raw);
            }
        });
    for (auto& w : workers) w.join();
    // Deleted only after every worker has joined.
    DeleteCriticalSection(&raw);
    EXPECT_EQ(total, 40000);
}

TEST(Interlocked, ResultsAndAtomicity) {
    volatile LONG v = 5;
    // Increment and decrement return the new value, while ExchangeAdd, Exchange and
    // CompareExchange return the value held before the call.
    EXPECT_EQ(InterlockedIncrement(&v), 6);
    EXPECT_EQ(InterlockedDecrement(&v), 5);
    EXPECT_EQ(InterlockedExchangeAdd(&v, 10), 5);  // previous value
    EXPECT_EQ(v, 15);
    EXPECT_EQ(InterlockedExchangeAdd(&v, -20), 15);
    EXPECT_EQ(v, -5);
    EXPECT_EQ(InterlockedExchange(&v, 9), -5);
    // The comparand 8 does not match the held 9, so nothing is stored.
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 8), 9);  // no match: unchanged
    EXPECT_EQ(v, 9);
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 9), 9);
    EXPECT_EQ(v, 1);
    volatile LONG top = 0x7FFFFFFF;  // 32-bit wrap, as in a counter cell
    // 0x7FFFFFFF plus one wraps to the lowest LONG, written here as a cast of 0x80000000.
    EXPECT_EQ(InterlockedIncrement(&top), static_cast<LONG>(0x80000000u));

    volatile LONG counter = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                // Each iteration adds 1, then 2, then subtracts 1, a net of 2, so 4 threads of
                // 20000 iterations give 160000.
                InterlockedIncrement(&counter);
                InterlockedExchangeAdd(&counter, 2);
                InterlockedDecrement(&counter);
            }
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(counter, 4 * 20000 * 2);
}
