#include "platform/threads/CWinThread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "platform/base/Cancel.h"
#include "platform/base/Handle.h"
#include "platform/base/LastError.h"
#include "platform/base/WinError.h"
#include "platform/crash/Crash.h"
#include "platform/threads/WaitableObjects.h"

namespace plat {

namespace {
// Thrown by AfxEndThread, caught where the thread began.
struct ThreadExit {
    UINT code;
    bool deleteObject;
};
}  // namespace

// The kernel object behind a thread handle, shared by the handle table, the
// CWinThread and the running thread itself, so whichever goes last frees it.
class ThreadObject : public KernelObject {
public:
    ThreadObject(AFX_THREADPROC proc, LPVOID param, CWinThread* owner)
        : proc_(proc), param_(param), owner_(owner), token_(std::make_shared<CancelToken>()) {}

    int WaitFd() const override { return done_.Fd(); }
    bool TryAcquire() override {
        std::lock_guard<std::mutex> g(lock_);
        return ended_;
    }

    // Starts the system thread; it waits for Resume when suspended.
    bool Start(std::shared_ptr<ThreadObject> self, bool suspended, pid_t* tid);
    DWORD Resume();
    void Terminate(DWORD code);
    DWORD ExitCode();
    // The CWinThread is being deleted: the thread must not touch it again.
    void Disown();

private:
    static void* Main(void* arg);
    void Run();

    std::mutex lock_;
    std::condition_variable changed_;
    AFX_THREADPROC proc_;
    LPVOID param_;
    CWinThread* owner_;  // null once deleted
    std::shared_ptr<CancelToken> token_;
    DWORD suspendCount_ = 0;
    pid_t tid_ = 0;
    bool ended_ = false;
    bool terminated_ = false;
    DWORD exitCode_ = STILL_ACTIVE;
    ReadyFlag done_;
};

bool ThreadObject::Start(std::shared_ptr<ThreadObject> self, bool suspended, pid_t* tid) {
    if (done_.Fd() < 0) {
        SetLastError(ERROR_TOO_MANY_OPEN_FILES);
        return false;
    }
    suspendCount_ = suspended ? 1 : 0;
    auto* arg = new std::shared_ptr<ThreadObject>(std::move(self));
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t handle;
    const int err = pthread_create(&handle, &attr, &ThreadObject::Main, arg);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        delete arg;
        SetLastError(err == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : Win32FromErrno(err));
        return false;
    }
    // The id is known to the caller before the thread runs its function.
    std::unique_lock<std::mutex> g(lock_);
    changed_.wait(g, [this] { return tid_ != 0; });
    *tid = tid_;
    return true;
}

void* ThreadObject::Main(void* arg) {
    std::shared_ptr<ThreadObject> self = std::move(*static_cast<std::shared_ptr<ThreadObject>*>(arg));
    delete static_cast<std::shared_ptr<ThreadObject>*>(arg);
    self->Run();
    return nullptr;
}

void ThreadObject::Run() {
    // A fault in this thread, a stack overflow included, reaches the
    // unhandled-exception filter on a stack of its own.
    PrepareThreadForFaults();
    SetCurrentCancelToken(token_);
    bool run;
    {
        std::unique_lock<std::mutex> g(lock_);
        tid_ = static_cast<pid_t>(GetCurrentThreadId());
        changed_.notify_all();
        changed_.wait(g, [this] { return suspendCount_ == 0 || terminated_; });
        run = !terminated_;
    }
    DWORD code = 0;
    bool mayDelete = true;
    if (run) {
        try {
            code = proc_(param_);
        } catch (const ThreadExit& e) {
            code = e.code;
            mayDelete = e.deleteObject;
        }
    }
    CWinThread* doomed = nullptr;
    {
        std::lock_guard<std::mutex> g(lock_);
        ended_ = true;
        if (!terminated_) exitCode_ = code;
        if (mayDelete && owner_ && owner_->m_bAutoDelete) doomed = owner_;
        done_.Raise();
        changed_.notify_all();
    }
    delete doomed;
}

DWORD ThreadObject::Resume() {
    std::lock_guard<std::mutex> g(lock_);
    const DWORD previous = suspendCount_;
    if (suspendCount_ > 0 && --suspendCount_ == 0) changed_.notify_all();
    return previous;
}

void ThreadObject::Terminate(DWORD code) {
    {
        std::lock_guard<std::mutex> g(lock_);
        if (ended_ || terminated_) return;
        terminated_ = true;
        exitCode_ = code;
        changed_.notify_all();
    }
    token_->Cancel();
}

DWORD ThreadObject::ExitCode() {
    std::lock_guard<std::mutex> g(lock_);
    return ended_ ? exitCode_ : STILL_ACTIVE;
}

void ThreadObject::Disown() {
    std::lock_guard<std::mutex> g(lock_);
    owner_ = nullptr;
    // Nobody can resume it any more: a thread that never ran ends now
    // instead of waiting for ever.
    if (suspendCount_ > 0 && !terminated_) {
        terminated_ = true;
        exitCode_ = 0;
        changed_.notify_all();
    }
}

}  // namespace plat

// ---- CWinThread ---------------------------------------------------------------

CWinThread::CWinThread(AFX_THREADPROC proc, LPVOID param) : m_pfnThreadProc(proc), m_pThreadParams(param) {}

CWinThread::~CWinThread() {
    if (thread_) thread_->Disown();
    if (m_hThread) CloseHandle(m_hThread);
}

BOOL CWinThread::CreateThread(DWORD createFlags, UINT, LPSECURITY_ATTRIBUTES) {
    if (thread_ || !m_pfnThreadProc) return plat::Fail(ERROR_INVALID_PARAMETER);
    auto thread = std::make_shared<plat::ThreadObject>(m_pfnThreadProc, m_pThreadParams, this);
    HANDLE handle = plat::NewHandle(thread);
    pid_t tid = 0;
    // The handle exists before the thread does, so an auto-deleting thread
    // that ends at once still finds it to close.
    m_hThread = handle;
    thread_ = thread;
    // Always born suspended, so the id is stored before the function runs
    // (and before an auto-deleting object can be gone).
    if (!thread->Start(thread, true, &tid)) {
        const DWORD error = GetLastError();
        thread_.reset();
        m_hThread = nullptr;
        CloseHandle(handle);
        SetLastError(error);
        return FALSE;
    }
    m_nThreadID = static_cast<DWORD>(tid);
    if (!(createFlags & CREATE_SUSPENDED)) thread->Resume();  // `this` may be gone from here on
    return TRUE;
}

DWORD CWinThread::ResumeThread() {
    if (!thread_) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0xFFFFFFFFu;
    }
    return thread_->Resume();
}

BOOL CWinThread::SetThreadPriority(int) { return thread_ ? TRUE : plat::Fail(ERROR_INVALID_HANDLE); }

int CWinThread::GetThreadPriority() { return THREAD_PRIORITY_NORMAL; }

CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int, UINT stackSize, DWORD createFlags,
                           LPSECURITY_ATTRIBUTES securityAttributes) {
    auto* thread = new CWinThread(proc, param);
    if (!thread->CreateThread(createFlags, stackSize, securityAttributes)) {
        const DWORD error = GetLastError();
        delete thread;
        SetLastError(error);
        return nullptr;
    }
    return thread;
}

void AfxEndThread(UINT exitCode, BOOL bDelete) { throw plat::ThreadExit{exitCode, bDelete != FALSE}; }

DWORD ResumeThread(HANDLE thread) {
    auto t = plat::LookupHandleAs<plat::ThreadObject>(thread);
    return t ? t->Resume() : 0xFFFFFFFFu;
}

BOOL TerminateThread(HANDLE thread, DWORD exitCode) {
    auto t = plat::LookupHandleAs<plat::ThreadObject>(thread);
    if (!t) return FALSE;
    t->Terminate(exitCode);
    return TRUE;
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
    auto t = plat::LookupHandleAs<plat::ThreadObject>(thread);
    if (!t) return FALSE;
    if (!exitCode) return plat::Fail(ERROR_INVALID_PARAMETER);
    *exitCode = t->ExitCode();
    return TRUE;
}

BOOL SetThreadPriority(HANDLE thread, int) { return plat::LookupHandleAs<plat::ThreadObject>(thread) ? TRUE : FALSE; }

DWORD GetCurrentThreadId() {
    thread_local DWORD id = static_cast<DWORD>(syscall(SYS_gettid));
    return id;
}
