// A named mutex is an OFD write lock on its file's mutex byte (the holders'
// shared locks and the join lock have bytes of their own, see
// SharedMemory.h). The kernel gives no
// descriptor that becomes readable when a file lock is freed, so a waiter
// polls: the wait descriptor is a one-shot timer that each attempt re-arms
// for a millisecond later, and a release in this process fires it at once.
#include "platform/perf/NamedMutex.h"

#include <fcntl.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/Base.h"
#include "platform/base/UniqueFd.h"
#include "platform/perf/SharedMemory.h"
#include "platform/threads/WaitableObjects.h"

namespace plat {
namespace {

constexpr long kPollNanoseconds = 1000000;

class NamedMutexObject : public MutexBase, public NamedObject {
public:
    NamedMutexObject() {
        timer_.reset(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
        Arm(1);
    }
    ~NamedMutexObject() override {
        if (owner_ != 0) Unlock();
    }

    SharedObjectFile file;
    SharedObjectFile& File() override { return file; }

    int WaitFd() const override { return timer_.get(); }

    bool TryAcquire() override {
        std::lock_guard<std::mutex> g(lock_);
        std::uint64_t ticks;
        while (read(timer_.get(), &ticks, sizeof ticks) > 0) {}
        Arm(kPollNanoseconds);  // any other waiter looks again soon
        const pid_t me = gettid();
        if (owner_ == me) {
            ++recursion_;
            return true;
        }
        if (owner_ != 0 || !Lock()) return false;
        owner_ = me;
        recursion_ = 1;
        return true;
    }

    bool OwnedByCaller() override {
        std::lock_guard<std::mutex> g(lock_);
        return owner_ == gettid();
    }

    bool Release() override {
        std::lock_guard<std::mutex> g(lock_);
        if (owner_ != gettid()) return false;
        if (--recursion_ == 0) {
            Unlock();
            owner_ = 0;
            Arm(1);  // wake this process's waiters now
        }
        return true;
    }

private:
    bool Lock() { return LockFileByte(file.Fd(), F_WRLCK, kMutexLockByte, false); }
    void Unlock() { LockFileByte(file.Fd(), F_UNLCK, kMutexLockByte, false); }
    void Arm(long nanoseconds) {
        itimerspec spec{};
        spec.it_value.tv_nsec = nanoseconds;
        timerfd_settime(timer_.get(), 0, &spec, nullptr);
    }

    UniqueFd timer_;
    std::mutex lock_;
    pid_t owner_ = 0;
    LONG recursion_ = 0;
};

// One object per name in a process, so every handle of this process to a
// mutex shares its owner and recursion count.
struct MutexTable {
    std::mutex lock;
    std::map<std::string, std::weak_ptr<NamedMutexObject>> byPath;
};
MutexTable& table() {
    static MutexTable* t = new MutexTable;
    return *t;
}

HANDLE OpenOrCreate(LPCWSTR name, bool create, BOOL initialOwner, const SECURITY_ATTRIBUTES* securityAttributes) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::string path = SharedObjectPath(name, ".mutex");
    // Keyed by process too: a forked child must not share its parent's lock.
    const std::string key = std::to_string(getpid()) + ":" + path;
    MutexTable& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    if (auto live = t.byPath[key].lock()) {
        HANDLE h = NewHandle(live);
        SetLastError(ERROR_ALREADY_EXISTS);
        return h;
    }
    auto object = std::make_shared<NamedMutexObject>();
    if (object->WaitFd() < 0) {
        SetLastError(ERROR_TOO_MANY_OPEN_FILES);
        return nullptr;
    }
    bool existed = true;
    if (create ? !object->file.Create(path, 0, &existed, ObjectMode(securityAttributes)) : !object->file.Open(path))
        return nullptr;
    if (!object->file.Writable()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    if (!existed && initialOwner) object->TryAcquire();
    t.byPath[key] = object;
    HANDLE h = NewHandle(object);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

HANDLE CreateNamed(LPSECURITY_ATTRIBUTES securityAttributes, BOOL initialOwner, LPCWSTR name) {
    return OpenOrCreate(name, true, initialOwner, securityAttributes);
}

const bool g_installed = (SetNamedMutexFactory(&CreateNamed), true);

}  // namespace

void InstallNamedMutexFactory() {
    (void)g_installed;
    SetNamedMutexFactory(&CreateNamed);
}

}  // namespace plat

HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR name) {
    HANDLE h = plat::OpenOrCreate(name, false, FALSE, nullptr);
    if (h) SetLastError(ERROR_SUCCESS);
    return h;
}
