// Winsock over BSD sockets: errno becomes the Winsock code here, once, and
// every blocking call watches the calling thread's cancel token.
#include "platform/winsock/Winsock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace {

// Counts WSAStartup calls not yet matched by WSACleanup; only WSACleanup reads it.
std::atomic<int> g_startups{0};

// Sockets registered with their creating thread's cancel token, until
// closesocket.
struct Registry {
    std::mutex lock;
    // Keyed by descriptor number. A number the kernel hands out again must lose its old entry,
    // which closesocket and Register both see to.
    std::map<int, std::unique_ptr<plat::CancelSocketGuard>> guards;
};
Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: late threads may still close sockets
    return *r;
}

// Sets the thread's Winsock error and returns SOCKET_ERROR, so callers can write return
// Fail(code).
int Fail(int wsaCode) {
    WSASetLastError(wsaCode);
    return SOCKET_ERROR;
}

bool Cancelled() { return plat::CurrentCancelToken()->IsCancelled(); }

// A descriptor that fcntl cannot read counts as blocking.
bool IsNonBlocking(SOCKET s) {
    const int fl = fcntl(s, F_GETFL);
    return fl >= 0 && (fl & O_NONBLOCK) != 0;
}

// errno of a failed transfer -> Winsock code. A blocking socket that gives
// EAGAIN ran into its SO_RCVTIMEO/SO_SNDTIMEO: Windows calls that a
// time-out. A cancelled thread's shut-down socket reports the cancel.
int TransferError(SOCKET s, int err) {
    if (Cancelled()) return WSAEINTR;
    // For example, a blocking recv whose 500 ms SO_RCVTIMEO runs out gets EAGAIN and reports
    // WSAETIMEDOUT; the same errno on a non-blocking socket reports WSAEWOULDBLOCK.
    if (err == EAGAIN || err == EWOULDBLOCK) return IsNonBlocking(s) ? WSAEWOULDBLOCK : WSAETIMEDOUT;
    return plat::WsaFromErrno(err);
}

// poll on the socket and the cancel token; -1 means no limit. Returns the
// socket's revents (0 on time-out) or -1 with the Winsock code set. A socket
// that is not open fails at once, as select does on Windows: poll would
// pass over a negative descriptor and wait out the whole time.
int PollWithCancel(SOCKET s, short events, long long timeoutMs) {
    if (s < 0) return Fail(WSAENOTSOCK);
    const auto token = plat::CurrentCancelToken();
    using Clock = std::chrono::steady_clock;
    // With a negative timeout the deadline is never consulted.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        if (token->IsCancelled()) return Fail(WSAEINTR);
        int wait = -1;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // The time left is clamped to between 0 and one day so it fits poll's int. For
            // example, three days left waits 86,400,000 ms, then loops and recomputes.
            wait = static_cast<int>(std::clamp<long long>(left, 0, 24LL * 3600 * 1000));
        }
        // The second entry is the token's descriptor; it becoming readable means the thread was
        // cancelled.
        pollfd fds[2] = {{s, events, 0}, {token->Fd(), POLLIN, 0}};
        const int rc = poll(fds, 2, wait);
        if (rc < 0) {
            // A signal restarts the wait with the time left recomputed.
            if (errno == EINTR) continue;
            return Fail(plat::WsaFromErrno(errno));
        }
        // A cancel wins even when the socket is ready at the same time.
        if (fds[1].revents) return Fail(WSAEINTR);
        if (fds[0].revents & POLLNVAL) return Fail(WSAENOTSOCK);
        // Any other revents, POLLERR or POLLHUP included, count as ready; the caller's next socket
        // call reports the error.
        if (fds[0].revents) return fds[0].revents;
        // A zero result before the deadline, as after a wait capped at a day, goes round again.
        if (timeoutMs >= 0 && Clock::now() >= deadline) return 0;
    }
}

}  // namespace

int WSAStartup(WORD versionRequested, LPWSADATA data) {
    // The low byte is the major version. For example, 0x0101 (1.1) is accepted and 0x0001 (1.0) is
    // refused.
    const BYTE major = LOBYTE(versionRequested);
    const BYTE minor = HIBYTE(versionRequested);
    if (major < 1 || (major == 1 && minor < 1)) return WSAVERNOTSUPPORTED;
    // A peer that closes while we write must give an error, not end the
    // process (TLS writes go through write(), which cannot pass MSG_NOSIGNAL).
    std::signal(SIGPIPE, SIG_IGN);
    if (data) {
        std::memset(data, 0, sizeof *data);
        // Any request of 2.2 or above is granted 2.2, and lower ones get what they asked for. For
        // example, 3.0 gives 2.2 and 2.0 gives 2.0.
        data->wVersion = major > 2 || (major == 2 && minor >= 2) ? MAKEWORD(2, 2) : versionRequested;
        data->wHighVersion = MAKEWORD(2, 2);
        std::strcpy(data->szDescription, "WinSock 2.0");
        std::strcpy(data->szSystemStatus, "Running");
    }
    ++g_startups;
    return 0;
}

int WSACleanup() {
    int n = g_startups.load();
    // Decrements only while the count is positive. On contention compare_exchange_weak reloads n,
    // so concurrent cleanups cannot take it below zero.
    while (n > 0 && !g_startups.compare_exchange_weak(n, n - 1)) {}
    // More cleanups than startups fail with WSANOTINITIALISED.
    if (n <= 0) return Fail(WSANOTINITIALISED);
    return 0;
}

int ioctlsocket(SOCKET s, long command, ULONG* argument) {
    if (!argument) return Fail(WSAEFAULT);
    if (command == FIONBIO_CMD) {
        const int flags = fcntl(s, F_GETFL);
        if (flags < 0) return Fail(plat::WsaFromErrno(errno));
        // A nonzero argument sets O_NONBLOCK and zero clears it; the other file flags are kept.
        const int wanted = *argument ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
        if (fcntl(s, F_SETFL, wanted) != 0) return Fail(plat::WsaFromErrno(errno));
        return 0;
    }
    if (command == FIONREAD_CMD) {
        int n = 0;
        if (ioctl(s, FIONREAD, &n) != 0) return Fail(plat::WsaFromErrno(errno));
        *argument = static_cast<ULONG>(n);
        return 0;
    }
    // Any command other than FIONBIO_CMD and FIONREAD_CMD fails with WSAEINVAL.
    return Fail(WSAEINVAL);
}

int closesocket(SOCKET s) {
    // The guard is moved out under the lock and destroyed after the lock is released, so its
    // destructor runs without the registry lock held.
    std::unique_ptr<plat::CancelSocketGuard> guard;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> g(r.lock);
        auto it = r.guards.find(s);
        if (it != r.guards.end()) {
            guard = std::move(it->second);
            r.guards.erase(it);
        }
    }
    guard.reset();  // unregistered before the number can be reused
    // A socket that was never registered is still closed.
    if (close(s) != 0) return Fail(plat::WsaFromErrno(errno));
    return 0;
}

namespace winsock {

namespace {
void Register(SOCKET s) {
    Registry& r = registry();
    std::unique_ptr<plat::CancelSocketGuard> stale;
    {
        // A number left registered by a socket that was never closed here:
        // drop that registration before this socket's is made.
        std::lock_guard<std::mutex> g(r.lock);
        auto it = r.guards.find(s);
        if (it != r.guards.end()) {
            stale = std::move(it->second);
            r.guards.erase(it);
        }
    }
    // The stale guard is destroyed outside the lock, as in closesocket.
    stale.reset();
    // The new guard is built outside the lock and only stored under it.
    auto guard = std::make_unique<plat::CancelSocketGuard>(s);
    std::lock_guard<std::mutex> g(r.lock);
    r.guards[s] = std::move(guard);
}
}  // namespace

SOCKET socket(int family, int type, int protocol) {
    // SOCK_CLOEXEC keeps the descriptor out of programs started with exec.
    const SOCKET s = ::socket(family, type | SOCK_CLOEXEC, protocol);
    if (s < 0) {
        WSASetLastError(plat::WsaFromErrno(errno));
        return INVALID_SOCKET;
    }
    Register(s);
    return s;
}

int listen(SOCKET s, int backlog) {
    if (::listen(s, backlog) != 0) return Fail(plat::WsaFromErrno(errno));
    return 0;
}

SOCKET accept(SOCKET s, sockaddr* address, int* length) {
    // A blocking listener waits in PollWithCancel, where a cancel can end the wait. A non-blocking
    // one goes straight to accept4 and may get WSAEWOULDBLOCK.
    if (!IsNonBlocking(s)) {
        const int rev = PollWithCancel(s, POLLIN, -1);
        if (rev < 0) return INVALID_SOCKET;
    }
    // The caller's length goes in, and the filled length is written back only on success.
    socklen_t len = length ? static_cast<socklen_t>(*length) : 0;
    for (;;) {
        const SOCKET c = ::accept4(s, address, length ? &len : nullptr, SOCK_CLOEXEC);
        if (c < 0) {
            if (errno == EINTR) continue;
            Fail(TransferError(s, errno));
            return INVALID_SOCKET;
        }
        if (length) *length = static_cast<int>(len);
        // Registered like a socket from socket(), so that closesocket unregisters it.
        Register(c);
        return c;
    }
}

int sendto(SOCKET s, const char* bytes, int count, int flags, const sockaddr* to, int toLength) {
    if (count < 0) return Fail(WSAEINVAL);
    // The cancel is checked once before sending; the send itself is not watched by a poll.
    if (Cancelled()) return Fail(WSAEINTR);
    for (;;) {
        const ssize_t n =
            ::sendto(s, bytes, static_cast<size_t>(count), flags | MSG_NOSIGNAL, to, static_cast<socklen_t>(toLength));
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(TransferError(s, errno));
        }
        return static_cast<int>(n);
    }
}

int recvfrom(SOCKET s, char* buffer, int size, int flags, sockaddr* from, int* fromLength) {
    if (size < 0) return Fail(WSAEINVAL);
    socklen_t len = fromLength ? static_cast<socklen_t>(*fromLength) : 0;
    for (;;) {
        if (Cancelled()) return Fail(WSAEINTR);
        const ssize_t n = ::recvfrom(s, buffer, static_cast<size_t>(size), flags, from, fromLength ? &len : nullptr);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(TransferError(s, errno));
        }
        // A zero-byte result on a cancelled thread is reported as WSAEINTR.
        if (n == 0 && Cancelled()) return Fail(WSAEINTR);
        if (fromLength) *fromLength = static_cast<int>(len);
        return static_cast<int>(n);
    }
}

int getpeername(SOCKET s, sockaddr* address, int* length) {
    if (!length) return Fail(WSAEFAULT);
    socklen_t len = static_cast<socklen_t>(*length);
    if (::getpeername(s, address, &len) != 0) return Fail(plat::WsaFromErrno(errno));
    *length = static_cast<int>(len);
    return 0;
}

int getsockname(SOCKET s, sockaddr* address, int* length) {
    if (!length) return Fail(WSAEFAULT);
    socklen_t len = static_cast<socklen_t>(*length);
    if (::getsockname(s, address, &len) != 0) return Fail(plat::WsaFromErrno(errno));
    *length = static_cast<int>(len);
    return 0;
}

int getnameinfo(const sockaddr* address, int length, char* host, DWORD hostLength, char* service, DWORD serviceLength,
                int flags) {
    // Cleared so that an EAI_SYSTEM result is mapped from this call's errno.
    errno = 0;
    const int rc =
        ::getnameinfo(address, static_cast<socklen_t>(length), host, hostLength, service, serviceLength, flags);
    if (rc == 0) return 0;
    const int code = plat::WsaFromGai(rc, errno);
    WSASetLastError(code);
    // Returns the Winsock code itself, not SOCKET_ERROR, and also sets it as the last error.
    return code;
}

int bind(SOCKET s, const sockaddr* address, int length) {
    if (::bind(s, address, static_cast<socklen_t>(length)) != 0) return Fail(plat::WsaFromErrno(errno));
    return 0;
}

int connect(SOCKET s, const sockaddr* address, int length) {
    if (Cancelled()) return Fail(WSAEINTR);
    const int flags = fcntl(s, F_GETFL);
    if (flags < 0) return Fail(plat::WsaFromErrno(errno));
    const bool wasBlocking = (flags & O_NONBLOCK) == 0;
    // A blocking socket is made non-blocking for the connect so the wait can go through
    // PollWithCancel. restore puts back the original flags, and a socket that was already
    // non-blocking is never changed.
    if (wasBlocking && fcntl(s, F_SETFL, flags | O_NONBLOCK) != 0) return Fail(plat::WsaFromErrno(errno));
    auto restore = [&] {
        if (wasBlocking) fcntl(s, F_SETFL, flags);
    };
    if (::connect(s, address, static_cast<socklen_t>(length)) == 0) {
        restore();
        return 0;
    }
    // EINTR is handled like EINPROGRESS: the connect continues and the poll below waits for it.
    if (errno != EINPROGRESS && errno != EINTR) {
        const int err = errno;
        restore();
        return Fail(plat::WsaFromErrno(err));
    }
    // A caller's non-blocking socket keeps connecting, and the call reports WSAEWOULDBLOCK.
    if (!wasBlocking) return Fail(WSAEWOULDBLOCK);
    const int rev = PollWithCancel(s, POLLOUT, -1);
    if (rev < 0) {
        // Reads the code PollWithCancel set, then sets it again after the flags are restored.
        const int code = WSAGetLastError();
        restore();
        return Fail(code);
    }
    int err = 0;
    socklen_t len = sizeof err;
    // Once the socket is writable, SO_ERROR holds the connect's outcome; if getsockopt itself
    // fails, its errno is used.
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    restore();
    // A failure on a cancelled thread, whose socket was shut down by the cancel, reports WSAEINTR.
    if (err != 0) return Fail(Cancelled() ? WSAEINTR : plat::WsaFromErrno(err));
    return 0;
}

int send(SOCKET s, const char* bytes, int count, int flags) {
    if (count < 0) return Fail(WSAEINVAL);
    int total = 0;
    // Sends until all count bytes are gone. For example, with count 10000 and a first send of
    // 6000, the next send is asked for 4000 from bytes + 6000. A count of 0 returns 0 without
    // sending.
    while (total < count) {
        if (Cancelled()) return Fail(WSAEINTR);
        const ssize_t n = ::send(s, bytes + total, static_cast<size_t>(count - total), flags | MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(TransferError(s, errno));
        }
        total += static_cast<int>(n);
    }
    return total;
}

int recv(SOCKET s, char* buffer, int size, int flags) {
    if (size < 0) return Fail(WSAEINVAL);
    for (;;) {
        if (Cancelled()) return Fail(WSAEINTR);
        const ssize_t n = ::recv(s, buffer, static_cast<size_t>(size), flags);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(TransferError(s, errno));
        }
        // A socket shut down by a terminate reads as closed: report the cancel.
        if (n == 0 && size > 0 && Cancelled()) return Fail(WSAEINTR);
        // A zero-size read returns 0 whether or not the thread is cancelled.
        return static_cast<int>(n);
    }
}

int shutdown(SOCKET s, int how) {
    if (::shutdown(s, how) != 0) return Fail(plat::WsaFromErrno(errno));
    return 0;
}

int setsockopt(SOCKET s, int level, int option, const char* value, int length) {
    // The caller passes a DWORD of milliseconds, while the socket takes a timeval. For example,
    // 2500 becomes {2, 500000}.
    if (level == SOL_SOCKET && (option == SO_RCVTIMEO || option == SO_SNDTIMEO)) {
        if (!value || length < static_cast<int>(sizeof(DWORD))) return Fail(WSAEFAULT);
        DWORD ms;
        std::memcpy(&ms, value, sizeof ms);
        timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
        if (::setsockopt(s, level, option, &tv, sizeof tv) != 0) return Fail(plat::WsaFromErrno(errno));
        return 0;
    }
    if (::setsockopt(s, level, option, value, static_cast<socklen_t>(length)) != 0)
        return Fail(plat::WsaFromErrno(errno));
    return 0;
}

int getsockopt(SOCKET s, int level, int option, char* value, int* length) {
    if (!length) return Fail(WSAEFAULT);
    if (level == SOL_SOCKET && (option == SO_RCVTIMEO || option == SO_SNDTIMEO)) {
        if (!value || *length < static_cast<int>(sizeof(DWORD))) return Fail(WSAEFAULT);
        timeval tv{};
        socklen_t len = sizeof tv;
        if (::getsockopt(s, level, option, &tv, &len) != 0) return Fail(plat::WsaFromErrno(errno));
        // Back to milliseconds: {2, 500000} gives 2500. The length is then set to that of a DWORD.
        const DWORD ms = static_cast<DWORD>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
        std::memcpy(value, &ms, sizeof ms);
        *length = sizeof ms;
        return 0;
    }
    socklen_t len = static_cast<socklen_t>(*length);
    if (::getsockopt(s, level, option, value, &len) != 0) return Fail(plat::WsaFromErrno(errno));
    *length = static_cast<int>(len);
    // SO_ERROR holds an errno value; it is converted in place so the caller reads a Winsock code.
    if (level == SOL_SOCKET && option == SO_ERROR && len == sizeof(int)) {
        int err;
        std::memcpy(&err, value, sizeof err);
        err = plat::WsaFromErrno(err);
        std::memcpy(value, &err, sizeof err);
    }
    return 0;
}

int gethostname(char* name, int length) {
    if (!name || length <= 0) return Fail(WSAEFAULT);
    // Any gethostname failure is reported as WSAEFAULT.
    if (::gethostname(name, static_cast<size_t>(length)) != 0) return Fail(WSAEFAULT);
    // Guarantees a terminator even when the name was truncated to fit.
    name[length - 1] = '\0';
    return 0;
}

int WaitForSocket(SOCKET s, bool forWrite, DWORD timeoutMs) {
    // A DWORD timeout is never negative, so the wait is always bounded, even for 0xFFFFFFFF. The
    // result is 1 when the socket is ready (errors and hang-ups included), 0 on a time-out, and
    // SOCKET_ERROR on a cancel or a bad socket.
    const int rev = PollWithCancel(s, forWrite ? POLLOUT : POLLIN, static_cast<long long>(timeoutMs));
    if (rev < 0) return SOCKET_ERROR;
    return rev ? 1 : 0;
}

}  // namespace winsock
