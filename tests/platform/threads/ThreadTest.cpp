/*
 * Exercises the thread wrapper on a POSIX host: AfxBeginThread and CWinThread make threads,
 * optionally suspended, whose handles are waited on like Windows objects. The tests check exit
 * codes and that suspended threads run nothing. They check that TerminateThread makes a blocked
 * wait, sleep or socket read return failure, so the worker leaves through its own code. They also
 * check that deleting a thread object detaches or ends the thread, and that AfxEndThread unwinds
 * the stack. Workers reach shared state through heap-held shared_ptr copies, so either side may
 * finish last.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/base/Base.h"
#include "platform/threads/Threads.h"

namespace {

// Records the thread it ran on, for comparison with m_nThreadID.
UINT ReturnsFortyTwo(LPVOID param) {
    *static_cast<std::atomic<DWORD>*>(param) = GetCurrentThreadId();
    return 42;
}

TEST(Thread, SuspendedStartHandleSignalledAtExitWithExitCode) {
    std::atomic<DWORD> ranOn{0};
    CWinThread* t = AfxBeginThread(ReturnsFortyTwo, &ranOn, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(t, nullptr);
    // With auto-delete off, t stays valid after the thread ends, so its handle and fields can be
    // read and the test deletes it.
    t->m_bAutoDelete = FALSE;
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(t->m_hThread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    // A 50 ms wait timing out shows that a suspended thread has not ended.
    EXPECT_EQ(WaitForSingleObject(t->m_hThread, 50), WAIT_TIMEOUT);
    EXPECT_EQ(ranOn.load(), 0u);  // suspended: the function has not run

    // ResumeThread returns the previous suspend count, which is 1 for a thread created suspended.
    EXPECT_EQ(t->ResumeThread(), 1u);
    ASSERT_EQ(WaitForSingleObject(t->m_hThread, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(t->m_hThread, 0), WAIT_OBJECT_0);  // stays signalled
    ASSERT_TRUE(GetExitCodeThread(t->m_hThread, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(ranOn.load(), t->m_nThreadID);
    EXPECT_NE(t->m_nThreadID, GetCurrentThreadId());
    // On an ended thread the previous count is 0.
    EXPECT_EQ(t->ResumeThread(), 0u);
    delete t;
}

// State shared by a worker and its owner; the worker holds its own reference,
// so it stays valid whoever finishes last.
struct Shared {
    // A manual-reset event that is never set, so a wait on it ends only through termination.
    HANDLE neverSet = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Initial count 0 and maximum 1, so the worker's multiple wait cannot succeed; the test
    // releases it only after termination.
    HANDLE sem = CreateSemaphoreW(nullptr, 0, 1, nullptr);
    HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // A connected socket pair: the worker reads from the first end, and nothing is ever written.
    int sockets[2] = {-1, -1};
    std::string how;
    // Atomic because the worker writes them and the test reads them after the thread handle
    // signals.
    std::atomic<DWORD> waitResult{0}, waitError{0};
    std::atomic<bool> failurePath{false};
    ~Shared() {
        CloseHandle(neverSet);
        CloseHandle(sem);
        CloseHandle(started);
        for (int s : sockets)
            if (s >= 0) close(s);
    }
};

UINT BlockedWorker(LPVOID param) {
    // Copies the shared_ptr before deleting the heap copy passed in, so Shared lives as long as
    // either side needs it.
    std::shared_ptr<Shared> s = *static_cast<std::shared_ptr<Shared>*>(param);
    delete static_cast<std::shared_ptr<Shared>*>(param);
    // Signalled before blocking, so the test knows the worker has reached its wait.
    SetEvent(s->started);
    DWORD result = 0;
    if (s->how == "single") {
        result = WaitForSingleObject(s->neverSet, INFINITE);
    } else if (s->how == "multiple") {
        HANDLE both[2] = {s->neverSet, s->sem};
        result = WaitForMultipleObjects(2, both, FALSE, INFINITE);
    } else if (s->how == "sleep") {
        // Returns only when terminated; WAIT_FAILED then sends it down the same failure path as
        // the waits.
        Sleep(INFINITE);
        result = WAIT_FAILED;
    } else if (s->how == "socket") {
        // The guard registers the socket so termination can make the blocked recv return; a result
        // of 0 or less counts as failure.
        plat::CancelSocketGuard guard(s->sockets[0]);
        char byte;
        result = recv(s->sockets[0], &byte, 1, 0) <= 0 ? WAIT_FAILED : WAIT_OBJECT_0;
    }
    // Read first, before later calls could change the last error.
    s->waitError = GetLastError();
    s->waitResult = result;
    if (result != WAIT_OBJECT_0) {
        s->failurePath = true;  // the normal failure path, touching shared state
        return 7;
    }
    return 0;
}

TEST(Thread, TerminateMakesABlockedThreadLeaveThroughItsFailurePath) {
    for (const char* how : {"single", "multiple", "sleep", "socket"}) {
        SCOPED_TRACE(how);
        auto shared = std::make_shared<Shared>();
        shared->how = how;
        // Made before the thread starts, so the socket case has descriptors to read.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, shared->sockets), 0);
        // The thread parameter is a raw pointer, so a heap-held shared_ptr is passed, and the
        // worker deletes it.
        CWinThread* t = AfxBeginThread(BlockedWorker, new std::shared_ptr<Shared>(shared), THREAD_PRIORITY_NORMAL, 0,
                                       CREATE_SUSPENDED);
        ASSERT_NE(t, nullptr);
        t->m_bAutoDelete = FALSE;
        t->ResumeThread();
        ASSERT_EQ(WaitForSingleObject(shared->started, 10000), WAIT_OBJECT_0);
        // 100 ms without the handle signalling shows the worker is blocked, not finished.
        EXPECT_EQ(WaitForSingleObject(t->m_hThread, 100), WAIT_TIMEOUT);  // really blocked

        ASSERT_TRUE(TerminateThread(t->m_hThread, 0xFFFFFFFFu));
        ASSERT_EQ(WaitForSingleObject(t->m_hThread, 10000), WAIT_OBJECT_0);
        DWORD code = 0;
        ASSERT_TRUE(GetExitCodeThread(t->m_hThread, &code));
        EXPECT_EQ(code, 0xFFFFFFFFu);  // the code given to TerminateThread
        EXPECT_TRUE(shared->failurePath.load());
        EXPECT_EQ(shared->waitResult.load(), WAIT_FAILED);
        // Only the waits are checked for ERROR_OPERATION_ABORTED; no error code is expected from
        // the sleep or recv cases.
        if (std::string(how) == "single" || std::string(how) == "multiple") {
            EXPECT_EQ(shared->waitError.load(), ERROR_OPERATION_ABORTED);
        }
        // The objects it waited on are intact and usable.
        EXPECT_TRUE(ReleaseSemaphore(shared->sem, 1, nullptr));
        EXPECT_EQ(WaitForSingleObject(shared->sem, 0), WAIT_OBJECT_0);
        EXPECT_TRUE(TerminateThread(t->m_hThread, 5));  // already ended: nothing changes
        ASSERT_TRUE(GetExitCodeThread(t->m_hThread, &code));
        EXPECT_EQ(code, 0xFFFFFFFFu);
        delete t;
    }
}

UINT MustNotRun(LPVOID param) {
    *static_cast<std::atomic<bool>*>(param) = true;
    return 0;
}

TEST(Thread, TerminatingASuspendedThreadEndsItWithoutRunningIt) {
    std::atomic<bool> ran{false};
    CWinThread* t = AfxBeginThread(MustNotRun, &ran, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(t, nullptr);
    t->m_bAutoDelete = FALSE;
    ASSERT_TRUE(TerminateThread(t->m_hThread, 0xFFFFFFFFu));
    ASSERT_EQ(WaitForSingleObject(t->m_hThread, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(t->m_hThread, &code));
    EXPECT_EQ(code, 0xFFFFFFFFu);
    EXPECT_FALSE(ran.load());
    delete t;
}

struct Gate {
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<DWORD> tid{0};  // the waiting thread's, set before done
    ~Gate() {
        CloseHandle(go);
        CloseHandle(done);
    }
};

UINT WaitsForGate(LPVOID param) {
    std::shared_ptr<Gate> g = *static_cast<std::shared_ptr<Gate>*>(param);
    delete static_cast<std::shared_ptr<Gate>*>(param);
    WaitForSingleObject(g->go, INFINITE);
    g->tid = GetCurrentThreadId();
    SetEvent(g->done);
    return 3;
}

TEST(Thread, DeletingTheObjectOfARunningThreadDetachesIt) {
    auto gate = std::make_shared<Gate>();
    CWinThread* t =
        AfxBeginThread(WaitsForGate, new std::shared_ptr<Gate>(gate), THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(t, nullptr);
    t->m_bAutoDelete = FALSE;
    t->ResumeThread();
    // Kept so the handle can be checked after the object is gone.
    HANDLE stale = t->m_hThread;
    delete t;                                               // the thread still runs
    // Waiting on a closed handle fails.
    EXPECT_EQ(WaitForSingleObject(stale, 0), WAIT_FAILED);  // its handle is closed
    // Lets the detached thread finish, which it can because Gate is shared.
    SetEvent(gate->go);
    EXPECT_EQ(WaitForSingleObject(gate->done, 10000), WAIT_OBJECT_0);

    // One deleted before it ever ran does not linger as a thread.
    auto threadCount = [] {
        int n = 0;
        // Each thread of this process has one entry under /proc/self/task.
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
        return n;
    };
    // The detached one has signalled but may still be ending; counting
    // before it has gone would count it too.
    const std::string detached = "/proc/self/task/" + std::to_string(gate->tid.load());
    // Polls for up to 30 seconds, 10 ms at a time.
    for (int i = 0; i < 3000 && std::filesystem::exists(detached); ++i) Sleep(10);
    ASSERT_FALSE(std::filesystem::exists(detached));
    const int before = threadCount();
    std::atomic<bool> ran{false};
    CWinThread* never = AfxBeginThread(MustNotRun, &ran, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(never, nullptr);
    // A suspended thread already exists as a task.
    EXPECT_EQ(threadCount(), before + 1);
    delete never;
    // Polls for up to 5 seconds for the task to go after the delete.
    for (int i = 0; i < 500 && threadCount() > before; ++i) Sleep(10);
    EXPECT_EQ(threadCount(), before);
    EXPECT_FALSE(ran.load());
}

// A thread object that reports its own deletion.
struct Reporting : CWinThread {
    Reporting(AFX_THREADPROC proc, LPVOID param, HANDLE deleted) : CWinThread(proc, param), deleted(deleted) {}
    // Signals from the destructor, so the test can see the auto-delete without touching the object
    // again.
    ~Reporting() override { SetEvent(deleted); }
    HANDLE deleted;
};

// Sets the flag from its destructor, so a destroyed instance shows that AfxEndThread unwound the
// thread's stack.
struct Unwinds {
    std::atomic<bool>* flag;
    ~Unwinds() { *flag = true; }
};

std::atomic<bool> g_unwound{false};

// Ends the thread one call below the worker, so the Unwinds object in the caller must be destroyed
// on the way out.
void EndsDeepInside() { AfxEndThread(9); }

UINT CallsAfxEndThread(LPVOID) {
    Unwinds u{&g_unwound};
    EndsDeepInside();
    // Not reached: the exit code checked below is 9, not 0.
    return 0;
}

TEST(Thread, AutoDeleteAndAfxEndThread) {
    HANDLE deleted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Made with new because an auto-deleting thread object deletes itself when its thread ends.
    auto* t = new Reporting(CallsAfxEndThread, nullptr, deleted);
    ASSERT_TRUE(t->CreateThread(CREATE_SUSPENDED));
    t->ResumeThread();  // auto-delete is on: t is not touched again
    EXPECT_EQ(WaitForSingleObject(deleted, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(g_unwound.load());
    CloseHandle(deleted);

    // The code given to AfxEndThread is the thread's exit code.
    g_unwound = false;
    // The same worker, now with auto-delete off, so the exit code can be read from the handle.
    CWinThread* kept = AfxBeginThread(CallsAfxEndThread, nullptr, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(kept, nullptr);
    kept->m_bAutoDelete = FALSE;
    kept->ResumeThread();
    ASSERT_EQ(WaitForSingleObject(kept->m_hThread, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(kept->m_hThread, &code));
    EXPECT_EQ(code, 9u);
    EXPECT_TRUE(g_unwound.load());
    delete kept;
}

}  // namespace
