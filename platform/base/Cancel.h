// The cooperative end of a thread. Windows can kill a thread; here a thread
// is asked to leave: TerminateThread sets the thread's token, every wait and
// socket operation of that thread watches the token's descriptor, and the
// sockets the thread registered are shut down so blocked calls return. The
// thread then leaves through its normal failure path.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <set>

#include "platform/base/UniqueFd.h"

namespace plat {

class CancelToken {
public:
    CancelToken();
    ~CancelToken();
    CancelToken(const CancelToken&) = delete;
    CancelToken& operator=(const CancelToken&) = delete;

    // Sets the token (once; later calls do nothing) and shuts down every
    // registered socket in both directions.
    void Cancel();
    bool IsCancelled() const { return cancelled_.load(std::memory_order_acquire); }
    // Polls readable once the token is set; never drained.
    int Fd() const { return fd_.get(); }

    // A socket the owning thread blocks on. Registered sockets are shut down
    // (not closed: the owner still closes its descriptor) on Cancel; one
    // registered after Cancel is shut down at once.
    void RegisterSocket(int fd);
    void UnregisterSocket(int fd);

private:
    std::atomic<bool> cancelled_{false};
    UniqueFd fd_;
    std::mutex lock_;
    std::set<int> sockets_;
};

// The calling thread's token. Threads started by the platform get a fresh
// one that their thread object shares; any other thread gets one on first
// use.
std::shared_ptr<CancelToken> CurrentCancelToken();
// Installs the token of a thread the platform starts (called on that thread
// before its function runs).
void SetCurrentCancelToken(std::shared_ptr<CancelToken> token);

// RAII registration of a socket with the current thread's token.
class CancelSocketGuard {
public:
    explicit CancelSocketGuard(int fd) : token_(CurrentCancelToken()), fd_(fd) { token_->RegisterSocket(fd_); }
    ~CancelSocketGuard() { token_->UnregisterSocket(fd_); }
    CancelSocketGuard(const CancelSocketGuard&) = delete;
    CancelSocketGuard& operator=(const CancelSocketGuard&) = delete;

private:
    std::shared_ptr<CancelToken> token_;
    int fd_;
};

}  // namespace plat
