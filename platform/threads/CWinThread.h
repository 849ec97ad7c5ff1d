// Threads: the class library's CWinThread and AfxBeginThread, and the Win32
// thread calls the service uses. A thread handle is waitable and signalled
// when the thread has ended. Each thread started here has its own cancel
// token, which TerminateThread sets: the thread is not killed, its waits,
// sleeps and registered sockets fail and it leaves through its own failure
// path (a lock it holds, an SQLite transaction, a POP3 session stay sound).
// Every thread started here has an alternate signal stack, so a fault in it
// (a stack overflow too) reaches the unhandled-exception filter.
#pragma once

#include <memory>

#include "platform/base/WinTypes.h"

using AFX_THREADPROC = UINT (*)(LPVOID);

constexpr DWORD CREATE_SUSPENDED = 0x00000004u;
constexpr DWORD STILL_ACTIVE = 259;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;

namespace plat {
class ThreadObject;
}

class CWinThread {
public:
    CWinThread(AFX_THREADPROC proc, LPVOID param);
    // Closes the thread handle. A thread that still runs is not touched: it
    // keeps what it shares and finishes on its own (never joined here). One
    // still suspended ends without running its function.
    virtual ~CWinThread();
    CWinThread(const CWinThread&) = delete;
    CWinThread& operator=(const CWinThread&) = delete;

    // Starts the thread (suspended with CREATE_SUSPENDED). False with the
    // last error set when the system refuses a new thread.
    BOOL CreateThread(DWORD createFlags = 0, UINT stackSize = 0, LPSECURITY_ATTRIBUTES securityAttributes = nullptr);
    // Previous suspend count (1: it was suspended and now runs), or
    // 0xFFFFFFFF on failure.
    DWORD ResumeThread();
    BOOL SetThreadPriority(int priority);
    int GetThreadPriority();
    operator HANDLE() const { return m_hThread; }

    HANDLE m_hThread = nullptr;
    DWORD m_nThreadID = 0;
    // TRUE: the object deletes itself when its thread ends. FALSE: the owner
    // waits for m_hThread and deletes it. Change it only before the thread
    // runs (created suspended), as the owner of a thread always does.
    BOOL m_bAutoDelete = TRUE;
    AFX_THREADPROC m_pfnThreadProc;
    LPVOID m_pThreadParams;

private:
    friend class plat::ThreadObject;
    std::shared_ptr<plat::ThreadObject> thread_;
};

// Creates and (unless CREATE_SUSPENDED) starts a thread; null on failure.
CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority = THREAD_PRIORITY_NORMAL, UINT stackSize = 0,
                           DWORD createFlags = 0, LPSECURITY_ATTRIBUTES securityAttributes = nullptr);
// Ends the calling thread (started by AfxBeginThread) with this exit code.
// The stack is unwound, so destructors run; a catch (...) on the way must
// rethrow. bDelete FALSE keeps an auto-deleting thread object alive.
[[noreturn]] void AfxEndThread(UINT exitCode, BOOL bDelete = TRUE);

DWORD ResumeThread(HANDLE thread);
// Cooperative: sets the thread's cancel token (its registered sockets are
// shut down, its waits fail with ERROR_OPERATION_ABORTED) and records the
// exit code that GetExitCodeThread reports once the thread has left. A
// suspended thread ends without running its function. Returns at once; wait
// on the handle to know the thread has gone.
BOOL TerminateThread(HANDLE thread, DWORD exitCode);
// STILL_ACTIVE while the thread runs.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
BOOL SetThreadPriority(HANDLE thread, int priority);
// The kernel's id of the calling thread (as ps -L shows it).
DWORD GetCurrentThreadId();
