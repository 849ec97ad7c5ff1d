// Console-control handlers over signals. One dedicated thread receives
// SIGINT, SIGQUIT, SIGHUP and SIGTERM (through a signalfd, since they are
// blocked in the thread that added the first handler and so in every
// thread it starts later; a signal that still lands in an older thread is
// forwarded by a small handler through a pipe) and calls the handlers.
// A handler is called only while it is registered, and removing it waits
// for a call in progress, so a handler's owner may go once it is removed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/crash/Crash.h"
#include "platform/scm/Scm.h"

namespace {

struct ConsoleState {
    std::mutex lock;
    std::vector<PHANDLER_ROUTINE> handlers;
    bool ignoreCtrlC = false;
    bool started = false;
    // The handler being called, on the listening thread; `idle` is
    // signalled when the call returns.
    PHANDLER_ROUTINE calling = nullptr;
    std::thread::id listener;
    std::condition_variable idle;
};

ConsoleState& State() {
    static ConsoleState* s = new ConsoleState;  // never destroyed: the thread outlives main
    return *s;
}

int g_forwardWrite = -1;
constexpr int kSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};

void Forward(int sig) {
    int saved = errno;
    unsigned char b = static_cast<unsigned char>(sig);
    (void)!::write(g_forwardWrite, &b, 1);
    errno = saved;
}

DWORD EventOf(int sig) {
    switch (sig) {
        case SIGINT: return CTRL_C_EVENT;
        case SIGQUIT: return CTRL_BREAK_EVENT;
        default: return CTRL_CLOSE_EVENT;  // SIGHUP, SIGTERM: the console goes away
    }
}

// Calls the handlers, the latest added first, outside the lock; each one
// only if it is still registered when its turn comes.
bool CallHandlers(DWORD event) {
    ConsoleState& s = State();
    std::unique_lock<std::mutex> lk(s.lock);
    if (event == CTRL_C_EVENT && s.ignoreCtrlC) return true;
    const std::vector<PHANDLER_ROUTINE> handlers = s.handlers;
    for (auto it = handlers.rbegin(); it != handlers.rend(); ++it) {
        if (std::find(s.handlers.begin(), s.handlers.end(), *it) == s.handlers.end()) continue;
        s.calling = *it;
        lk.unlock();
        BOOL handled = (*it)(event);
        lk.lock();
        s.calling = nullptr;
        s.idle.notify_all();
        if (handled) return true;
    }
    return false;
}

void Deliver(int sig) {
    if (CallHandlers(EventOf(sig))) return;
    // Nobody handled it: end the process as the signal would have.
    ::signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(sig);
}

void Listen(int sigFd, int forwardRead) {
    plat::PrepareThreadForFaults();
    {
        std::lock_guard<std::mutex> g(State().lock);
        State().listener = std::this_thread::get_id();
    }
    while (true) {
        pollfd fds[2] = {{sigFd, POLLIN, 0}, {forwardRead, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            if (::read(sigFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                Deliver(static_cast<int>(info.ssi_signo));
        }
        if (fds[1].revents & POLLIN) {
            unsigned char b = 0;
            if (::read(forwardRead, &b, 1) == 1) Deliver(b);
        }
    }
}

bool Start() {
    plat::UniqueFd forwardRead, forwardWrite;
    if (!plat::MakePipe(forwardRead, forwardWrite, O_CLOEXEC)) return plat::FailFromErrno(errno);
    ::fcntl(forwardWrite.get(), F_SETFL, O_NONBLOCK);
    g_forwardWrite = forwardWrite.get();
    sigset_t set;
    sigemptyset(&set);
    for (int s : kSignals) sigaddset(&set, s);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    int sigFd = ::signalfd(-1, &set, SFD_CLOEXEC);
    if (sigFd < 0) {
        // Nobody would read the blocked signals: give them back to the
        // process as they were.
        int err = errno;
        ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        g_forwardWrite = -1;
        return plat::FailFromErrno(err);
    }
    struct sigaction sa {};
    sa.sa_handler = Forward;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (int s : kSignals) ::sigaction(s, &sa, nullptr);
    // Both ends live as long as the process: the handler writes one, the
    // listener reads the other.
    forwardWrite.release();
    std::thread(Listen, sigFd, forwardRead.release()).detach();
    return true;
}

}  // namespace

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
    ConsoleState& s = State();
    std::unique_lock<std::mutex> lk(s.lock);
    if (!handler) {
        s.ignoreCtrlC = add != FALSE;
    } else if (add) {
        s.handlers.push_back(handler);
    } else {
        auto it = std::find(s.handlers.rbegin(), s.handlers.rend(), handler);
        if (it == s.handlers.rend()) return plat::Fail(ERROR_INVALID_PARAMETER);
        s.handlers.erase(std::next(it).base());
        // A call in progress ends first (unless the handler removes itself
        // or another from within a call, which would wait for ever).
        if (std::this_thread::get_id() != s.listener)
            s.idle.wait(lk, [&] {
                return s.calling != handler ||
                       std::find(s.handlers.begin(), s.handlers.end(), handler) != s.handlers.end();
            });
        return TRUE;
    }
    if (!s.started && (add || !handler)) {
        if (!Start()) return FALSE;
        s.started = true;
    }
    return TRUE;
}
