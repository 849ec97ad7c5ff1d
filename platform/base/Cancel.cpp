/*
 * Each thread's cancel token: an eventfd that turns readable once Cancel runs, plus the set of
 * sockets to shut down then. A thread_local pointer gives every thread its token, made on first
 * use unless one was installed.
 */
#include "platform/base/Cancel.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace plat {

CancelToken::CancelToken() {
    fd_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fd_) std::abort();  // out of descriptors at thread start: cannot run safely
}

CancelToken::~CancelToken() = default;

void CancelToken::Cancel() {
    std::lock_guard<std::mutex> g(lock_);
    // The exchange lets only the first call write the eventfd; holding lock_ keeps RegisterSocket
    // from slipping in between the flag and the shutdowns.
    if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(fd_.get(), &one, sizeof one);
    for (int s : sockets_) shutdown(s, SHUT_RDWR);
}

void CancelToken::RegisterSocket(int fd) {
    std::lock_guard<std::mutex> g(lock_);
    sockets_.insert(fd);
    if (cancelled_.load(std::memory_order_acquire)) shutdown(fd, SHUT_RDWR);
}

void CancelToken::UnregisterSocket(int fd) {
    std::lock_guard<std::mutex> g(lock_);
    sockets_.erase(fd);
}

namespace {
thread_local std::shared_ptr<CancelToken> t_token;
}

std::shared_ptr<CancelToken> CurrentCancelToken() {
    if (!t_token) t_token = std::make_shared<CancelToken>();
    return t_token;
}

void SetCurrentCancelToken(std::shared_ptr<CancelToken> token) { t_token = std::move(token); }

}  // namespace plat
