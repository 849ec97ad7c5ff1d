// The managing side of the service control manager: handles, records,
// starting service processes and sending them controls.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/scm/Scm.h"
#include "platform/scm/ScmStore.h"

// The running process's environment; SpawnService copies it into the service's environment.
extern char** environ;

namespace {
using namespace plat::scm;

// DeleteService requires this bit in the access the service handle was opened with.
constexpr DWORD kDeleteAccess = 0x00010000;  // DELETE

// The state behind one SCM handle: a manager handle (manager true, only access used) or a service
// handle naming its record by id. Access is stored as asked for and only compared later, call by
// call; name is used to match dependency lists.
class ScmObject : public plat::KernelObject {
public:
    bool manager = false;
    DWORD access = 0;
    DWORD id = 0;
    std::u16string name;
};

// Holds the descriptor of db.lock on which LockServiceDatabase took its flock, so the lock lasts
// as long as this object keeps the descriptor open.
class ScmLockObject : public plat::KernelObject {
public:
    explicit ScmLockObject(plat::UniqueFd fd) : fd_(std::move(fd)) {}

private:
    plat::UniqueFd fd_;
};

SC_HANDLE ToSc(HANDLE h) { return reinterpret_cast<SC_HANDLE>(h); }

// Resolves a handle and requires the kind asked for, so a service handle passed where a manager is
// expected fails with ERROR_INVALID_HANDLE. When LookupHandleAs finds no ScmObject, its null is
// returned as is.
std::shared_ptr<ScmObject> Lookup(SC_HANDLE h, bool manager) {
    if (!h) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto o = plat::LookupHandleAs<ScmObject>(reinterpret_cast<HANDLE>(h));
    if (o && o->manager != manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return o;
}

// Counts UTF-16 units up to the terminator; a null string counts as 0, which ValidServiceName then
// refuses.
size_t WideLen(LPCWSTR s) {
    size_t n = 0;
    if (s)
        while (s[n]) ++n;
    return n;
}

// A name is 1 to kMaxNameChars units with no slash or backslash in it.
bool ValidServiceName(LPCWSTR name) {
    size_t n = WideLen(name);
    if (n == 0 || n > kMaxNameChars) return false;
    for (size_t i = 0; i < n; ++i)
        if (name[i] == u'/' || name[i] == u'\\') return false;
    return true;
}

// A multi-string (names each with its NUL, then a final NUL) as
// NUL-separated text without the final NUL.
std::u16string MultiToText(LPCWSTR multi) {
    std::u16string out;
    if (!multi) return out;
    const WCHAR* p = multi;
    // The loop stops at the empty string that ends the list: u"a\0bc\0\0" gives u"a\0bc", four
    // units.
    while (*p) {
        size_t n = WideLen(p);
        if (!out.empty()) out.push_back(u'\0');
        out.append(p, n);
        p += n + 1;
    }
    return out;
}

// Splits a command line as the Windows runtime does: blanks separate
// arguments, double quotes group, 2n backslashes before a quote give n
// backslashes and toggle quoting, 2n+1 give n and a literal quote.
std::vector<std::string> SplitCommandLine(const std::u16string& line) {
    std::vector<std::string> out;
    std::u16string cur;
    bool inQuotes = false, have = false;
    size_t i = 0;
    while (i < line.size()) {
        char16_t c = line[i];
        // A run of backslashes is counted first. Three then a quote give one backslash and a
        // literal quote; two then a quote give one backslash and leave the quote to toggle quoting
        // on the next pass.
        if (c == u'\\') {
            size_t n = 0;
            while (i < line.size() && line[i] == u'\\') ++n, ++i;
            if (i < line.size() && line[i] == u'"') {
                cur.append(n / 2, u'\\');
                if (n % 2) {
                    cur.push_back(u'"');
                    ++i;
                }
            } else {
                cur.append(n, u'\\');
            }
            have = true;
            continue;
        }
        if (c == u'"') {
            inQuotes = !inQuotes;
            // have is set for quotes too, so "" on its own still yields one empty argument.
            have = true;
            ++i;
            continue;
        }
        // A blank ends an argument only outside quotes; further blanks add nothing because have is
        // then false.
        if ((c == u' ' || c == u'\t') && !inQuotes) {
            if (have) out.push_back(plat::Utf16ToUtf8(cur));
            cur.clear();
            have = false;
            ++i;
            continue;
        }
        cur.push_back(c);
        have = true;
        ++i;
    }
    if (have) out.push_back(plat::Utf16ToUtf8(cur));
    return out;
}

// Reads exactly n bytes within timeoutMs in all (negative: no limit). The time left is computed
// anew before each poll, so EINTR and partial reads never stretch the deadline. On failure errno
// is ETIMEDOUT on timeout, ECONNRESET on end of file before n bytes, or poll's or read's own.
bool ReadFull(int fd, void* buf, size_t n, int timeoutMs) {
    auto* p = static_cast<char*>(buf);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (n > 0) {
        int left = timeoutMs < 0
                       ? -1
                       : static_cast<int>(std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                     deadline - std::chrono::steady_clock::now())
                                                                     .count()));
        pollfd pfd{fd, POLLIN, 0};
        int pr = ::poll(&pfd, 1, left);
        if (pr < 0 && errno == EINTR) continue;
        if (pr == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        if (pr < 0) return false;
        ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (r == 0) errno = ECONNRESET;
            return false;
        }
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Starts the service's program as a process of its own session, not a
// child of the caller. The program does not run before `go` is written,
// so its status file names it before it can report. Returns its pid, or 0
// with the last error set (for instance 2 when the program is missing).
pid_t SpawnService(const Record& r, plat::UniqueFd& goFd, plat::UniqueFd& errFd) {
    // The first argument is also the file execve runs, and execve searches no PATH.
    std::vector<std::string> args = SplitCommandLine(r.binaryPath);
    if (args.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    std::vector<std::string> env;
    // Inherited KBO_SCM_* entries are dropped, so the three pushed below are the only ones the
    // service sees, whatever the caller's environment holds.
    for (char** e = environ; e && *e; ++e) {
        std::string s(*e);
        if (s.rfind("KBO_SCM_SERVICE=", 0) == 0 || s.rfind("KBO_SCM_SERVICE_ID=", 0) == 0 ||
            s.rfind("KBO_SCM_DIR=", 0) == 0)
            continue;
        env.push_back(s);
    }
    std::string dir = Folder();
    // realpath gives an absolute folder, which stays right if the service changes its working
    // directory; on failure the path is used as is.
    char resolved[PATH_MAX];
    if (::realpath(dir.c_str(), resolved)) dir = resolved;
    env.push_back("KBO_SCM_DIR=" + dir);
    env.push_back("KBO_SCM_SERVICE=" + plat::Utf16ToUtf8(r.name));
    env.push_back("KBO_SCM_SERVICE_ID=" + std::to_string(r.id));
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string out = OutputPath(r.id);

    // go carries the release byte to the service, err carries execve's errno back, pid carries the
    // service's pid from the middle process. All are O_CLOEXEC, so a successful execve closes the
    // err write end and the caller reads end of file.
    plat::UniqueFd goRead, goWrite, errRead, errWrite, pidRead, pidWrite;
    if (!plat::MakePipe(goRead, goWrite, O_CLOEXEC) || !plat::MakePipe(errRead, errWrite, O_CLOEXEC) ||
        !plat::MakePipe(pidRead, pidWrite, O_CLOEXEC)) {
        plat::FailFromErrno(errno);
        return 0;
    }
    // The forked processes see the ends as plain numbers and never return
    // into the holders: they leave by _exit or exec.
    const int go[2] = {goRead.get(), goWrite.get()};
    const int err[2] = {errRead.get(), errWrite.get()};
    const int pidPipe[2] = {pidRead.get(), pidWrite.get()};
    // Two forks: the middle process calls setsid, forks the service and exits at once, so the
    // service is no child of the caller, which only reaps the middle one.
    pid_t middle = ::fork();
    if (middle < 0) {
        plat::FailFromErrno(errno);
        return 0;
    }
    if (middle == 0) {
        // Only async-signal-safe calls from here on.
        ::setsid();
        pid_t service = ::fork();
        if (service != 0) {
            // A failed second fork is reported to the parent as pid 0.
            pid_t value = service < 0 ? 0 : service;
            (void)!::write(pidPipe[1], &value, sizeof value);
            ::_exit(0);
        }
        // Keep only the go and exec-error pipes: no descriptor of the
        // starting process (its locks among them) lives on in the service.
        int lo = go[0] < err[1] ? go[0] : err[1];
        int hi = go[0] < err[1] ? err[1] : go[0];
        ::close_range(3, static_cast<unsigned>(lo - 1), 0);
        ::close_range(static_cast<unsigned>(lo + 1), static_cast<unsigned>(hi - 1), 0);
        ::close_range(static_cast<unsigned>(hi + 1), ~0u, 0);
        // A blocked signal mask and ignored dispositions are inherited across fork and execve, so
        // both are reset here and the program starts with default signal handling.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(s, SIG_DFL);
        // Waits for the release byte. The service's copy of the go write end was closed above, so
        // when the parent closes its own without writing, read sees end of file and the process
        // exits with 127 without running the program.
        char byte = 0;
        ssize_t n;
        do n = ::read(go[0], &byte, 1);
        while (n < 0 && errno == EINTR);
        if (n != 1) ::_exit(127);
        // stdin comes from /dev/null and stdout and stderr are appended to the service's output
        // file; a failed open leaves the inherited descriptor in place.
        int devnull = ::open("/dev/null", O_RDONLY);
        int logfd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (devnull >= 0) ::dup2(devnull, 0);
        if (logfd >= 0) ::dup2(logfd, 1), ::dup2(logfd, 2);
        if (devnull > 2) ::close(devnull);
        if (logfd > 2) ::close(logfd);
        ::close(go[0]);
        // If execve returns, its errno goes to the parent through this end; on success O_CLOEXEC
        // closes it.
        int keep = err[1];
        ::execve(argv[0], argv.data(), envp.data());
        int e = errno;
        (void)!::write(keep, &e, sizeof e);
        ::_exit(127);
    }
    // The parent drops the ends it does not use; without closing pidWrite, a middle process that
    // died before writing would leave ReadFull waiting the full 10 s instead of seeing end of
    // file.
    goRead.reset();
    errWrite.reset();
    pidWrite.reset();
    pid_t service = 0;
    bool got = ReadFull(pidRead.get(), &service, sizeof service, 10000);
    pidRead.reset();
    int st = 0;
    // The middle process exits right after writing the pid; reaping it here leaves no zombie.
    while (::waitpid(middle, &st, 0) < 0 && errno == EINTR) {}
    if (!got || service <= 0) {
        SetLastError(ERROR_SERVICE_NO_THREAD);
        return 0;
    }
    // The caller gets the go write end and the err read end; dropping goFd without writing ends
    // the service process before the program runs.
    goFd = std::move(goWrite);
    errFd = std::move(errRead);
    return service;
}

// A fresh status with pid 0 and connected 0, so ConnectToDispatcher refuses to connect for this
// service afterwards.
void WriteStopped(DWORD id, DWORD exitCode) {
    StatusFile f{};
    f.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    f.status.dwCurrentState = SERVICE_STOPPED;
    f.status.dwWin32ExitCode = exitCode;
    WriteStatus(id, f);
}

// The start time goes with the pid into every ProcessAlive check. After SIGKILL it polls up to 200
// × 5 ms = 1 s for the process to go, then returns whether or not it has.
void KillAndWait(pid_t pid, std::uint64_t startTime) {
    if (!ProcessAlive(static_cast<DWORD>(pid), startTime)) return;
    ::kill(pid, SIGKILL);
    for (int i = 0; i < 200 && ProcessAlive(static_cast<DWORD>(pid), startTime); ++i) SleepMs(5);
}

// Connects to the control socket of a service's dispatcher, named in its
// status file, and makes sure the service's process listens there. False
// when it is not listening (not yet taken over, or gone).
bool ConnectToDispatcher(DWORD id, plat::UniqueFd& fd) {
    StatusFile f{};
    // Without a status, without connected set, or with key.low 0, there is no socket name to
    // connect to.
    if (!ReadStatus(id, f) || !f.connected || f.key.low == 0) return false;
    fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.ok()) return false;
    sockaddr_un addr{};
    socklen_t len = ControlSocketAddress(id, f.key, addr);
    ucred peer{};
    socklen_t peerLen = sizeof peer;
    // The peer's pid must equal the pid in the status file, so a socket bound under that name by
    // another process is not taken for the service.
    return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
           ::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &peerLen) == 0 &&
           static_cast<DWORD>(peer.pid) == f.pid;
}

// The record behind a service handle, refused once it is gone.
bool RecordOf(const ScmObject& h, Record& r) {
    // A record marked for deletion is still found here; callers that must refuse it check
    // deletePending themselves.
    auto found = FindRecord(h.id);
    if (!found) return plat::Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
    r = *found;
    return true;
}

// The four *_PENDING states, during which ControlService refuses every control but INTERROGATE.
bool IsPending(DWORD state) {
    return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING || state == SERVICE_CONTINUE_PENDING ||
           state == SERVICE_PAUSE_PENDING;
}

// Changes the record behind a service handle under the manager's lock and
// saves every record again. A service already marked for deletion is
// refused. `change` returns 0 or the error that refuses the change.
template <class Change>
BOOL UpdateRecord(const ScmObject& h, Change change) {
    // Load, change and save all happen under the manager's lock, so two callers cannot overwrite
    // each other's changes.
    ManagerLock lock;
    if (!lock.ok()) return FALSE;
    std::vector<Record> records;
    DWORD next = 0;
    if (!LoadRecords(records, next)) return FALSE;
    auto it = std::find_if(records.begin(), records.end(), [&](const Record& r) { return r.id == h.id; });
    if (it == records.end() || it->deletePending) return plat::Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
    // change sees all records for duplicate checks; a nonzero result refuses the change and
    // nothing is saved.
    if (DWORD err = change(records, *it)) return plat::Fail(err);
    return SaveRecords(records, next);
}

}  // namespace

namespace plat {
std::string ScmFolder() { return Folder(); }
}  // namespace plat

// Only the local machine (null or empty name) and the active database (or null) are accepted.
SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName, DWORD desiredAccess) {
    if (machineName && *machineName) {
        SetLastError(ERROR_BAD_NETPATH);
        return nullptr;
    }
    if (databaseName && std::u16string(databaseName) != SERVICES_ACTIVE_DATABASEW) {
        SetLastError(ERROR_DATABASE_DOES_NOT_EXIST);
        return nullptr;
    }
    ManagerLock lock;  // creates the folder
    if (!lock.ok()) return nullptr;
    EnsureInstallationKeys();
    auto o = std::make_shared<ScmObject>();
    o->manager = true;
    // Access is granted as asked; each later call checks the bits it needs against it.
    o->access = desiredAccess;
    return ToSc(plat::NewHandle(o));
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
    // Any handle that is not an SCM object is refused, so a lock from LockServiceDatabase must be
    // released with UnlockServiceDatabase.
    if (!handle || !plat::LookupHandleAs<ScmObject>(reinterpret_cast<HANDLE>(handle))) return FALSE;
    return CloseHandle(reinterpret_cast<HANDLE>(handle));
}

SC_LOCK LockServiceDatabase(SC_HANDLE manager) {
    auto m = Lookup(manager, true);
    if (!m) return nullptr;
    if (!(m->access & SC_MANAGER_LOCK)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    plat::UniqueFd fd(::open((Folder() + "/db.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!fd.ok()) {
        plat::FailFromErrno(errno);
        return nullptr;
    }
    // LOCK_NB makes a second locker fail at once instead of waiting. flock is held per open file,
    // so a second call from this same process is refused too.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        SetLastError(ERROR_SERVICE_DATABASE_LOCKED);
        return nullptr;
    }
    return reinterpret_cast<SC_LOCK>(plat::NewHandle(std::make_shared<ScmLockObject>(std::move(fd))));
}

BOOL UnlockServiceDatabase(SC_LOCK lock) {
    HANDLE h = reinterpret_cast<HANDLE>(lock);
    if (!lock || !plat::LookupHandleAs<ScmLockObject>(h)) return plat::Fail(ERROR_INVALID_SERVICE_LOCK);
    return CloseHandle(h);
}

SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName, DWORD desiredAccess,
                         DWORD serviceType, DWORD startType, DWORD errorControl, LPCWSTR binaryPathName,
                         LPCWSTR loadOrderGroup, LPDWORD tagId, LPCWSTR dependencies, LPCWSTR serviceStartName,
                         LPCWSTR /*password: services run as this installation's user*/) {
    auto m = Lookup(manager, true);
    if (!m) return nullptr;
    if (!(m->access & SC_MANAGER_CREATE_SERVICE)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    if (!ValidServiceName(serviceName) || WideLen(displayName) > kMaxNameChars) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    // The start type must not exceed SERVICE_DISABLED, the error control must not exceed
    // SERVICE_ERROR_CRITICAL, and the type must include a SERVICE_WIN32 bit.
    if (!binaryPathName || !*binaryPathName || startType > SERVICE_DISABLED || errorControl > SERVICE_ERROR_CRITICAL ||
        !(serviceType & SERVICE_WIN32)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (tagId) *tagId = 0;
    // ReapDeleted runs before the records are loaded, so records whose deletion is due are gone
    // before the name checks.
    ReapDeleted();
    ManagerLock lock;
    if (!lock.ok()) return nullptr;
    std::vector<Record> records;
    DWORD next = 0;
    if (!LoadRecords(records, next)) return nullptr;
    Record r;
    r.name = serviceName;
    r.display = displayName && *displayName ? displayName : serviceName;
    // Names and display names share one space under SameName: creating "Foo" fails with
    // ERROR_DUPLICATE_SERVICE_NAME if another service already displays "Foo", and with
    // ERROR_SERVICE_EXISTS if one is named "Foo".
    for (const Record& o : records) {
        if (SameName(o.name, r.name)) {
            SetLastError(o.deletePending ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS);
            return nullptr;
        }
        if (SameName(o.display, r.display) || SameName(o.name, r.display) || SameName(o.display, r.name)) {
            SetLastError(ERROR_DUPLICATE_SERVICE_NAME);
            return nullptr;
        }
    }
    // Ids come from the saved counter, which only grows, so one id is never given to two services.
    r.id = next++;
    r.type = serviceType;
    r.start = startType;
    r.errorControl = errorControl;
    r.binaryPath = binaryPathName;
    r.group = loadOrderGroup ? loadOrderGroup : u"";
    r.dependencies = MultiToText(dependencies);
    r.account = serviceStartName ? serviceStartName : u"";
    // The key is written before the records are saved; if saving fails it is removed again, so
    // neither is left behind.
    if (DWORD err = WriteServiceKey(r)) {
        SetLastError(err);
        return nullptr;
    }
    records.push_back(r);
    // Run files under the new id are cleared before the record that names them is saved.
    RemoveRunFiles(r.id);
    if (!SaveRecords(records, next)) {
        DWORD err = GetLastError();
        RemoveServiceKey(r.name);
        SetLastError(err);
        return nullptr;
    }
    auto o = std::make_shared<ScmObject>();
    o->access = desiredAccess;
    o->id = r.id;
    o->name = r.name;
    return ToSc(plat::NewHandle(o));
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD desiredAccess) {
    auto m = Lookup(manager, true);
    if (!m) return nullptr;
    if (!serviceName) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return nullptr;
    }
    if (!ValidServiceName(serviceName)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    // ReapDeleted runs first, so a service whose deletion is due can no longer be opened; one
    // still marked but not yet removed opens, and calls that change it then refuse it.
    ReapDeleted();
    std::vector<Record> records;
    DWORD next = 0;
    if (!LoadRecords(records, next)) return nullptr;
    for (const Record& r : records) {
        if (SameName(r.name, serviceName)) {
            auto o = std::make_shared<ScmObject>();
            o->access = desiredAccess;
            o->id = r.id;
            o->name = r.name;
            return ToSc(plat::NewHandle(o));
        }
    }
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
}

BOOL DeleteService(SC_HANDLE service) {
    auto s = Lookup(service, false);
    if (!s) return FALSE;
    if (!(s->access & kDeleteAccess)) return plat::Fail(ERROR_ACCESS_DENIED);
    // Only the mark is saved here; a second DeleteService is refused by UpdateRecord with
    // ERROR_SERVICE_MARKED_FOR_DELETE.
    if (!UpdateRecord(*s, [](std::vector<Record>&, Record& r) -> DWORD {
            r.deletePending = true;
            return 0;
        }))
        return FALSE;
    ReapDeleted();  // at once when it is not running
    return TRUE;
}

BOOL StartServiceW(SC_HANDLE service, DWORD numArgs, LPCWSTR* args) {
    auto s = Lookup(service, false);
    if (!s) return FALSE;
    if (!(s->access & SERVICE_START)) return plat::Fail(ERROR_ACCESS_DENIED);
    if (numArgs && !args) return plat::Fail(ERROR_INVALID_PARAMETER);

    pid_t pid = 0;
    std::uint64_t startTime = 0;
    plat::UniqueFd goFd, errFd;
    {
        // The lock spans from the stopped check to the START_PENDING status, so two concurrent
        // starts cannot both see STOPPED and both spawn.
        ManagerLock lock;
        if (!lock.ok()) return FALSE;
        Record r;
        if (!RecordOf(*s, r)) return FALSE;
        if (r.deletePending) return plat::Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
        if (r.start == SERVICE_DISABLED) return plat::Fail(ERROR_SERVICE_DISABLED);
        if (EffectiveStatus(r.id).dwCurrentState != SERVICE_STOPPED) return plat::Fail(ERROR_SERVICE_ALREADY_RUNNING);
        // The service main receives the service name and then the arguments.
        std::string argData = plat::Utf16ToUtf8(r.name);
        // For name "Svc" and args {"-v"} the file holds "Svc\0-v\0"; a null entry in args becomes
        // an empty argument.
        argData.push_back('\0');
        for (DWORD i = 0; i < numArgs; ++i) {
            argData += plat::Utf16ToUtf8(args[i] ? args[i] : u"");
            argData.push_back('\0');
        }
        {
            std::string path = ArgsPath(r.id);
            // O_TRUNC keeps the arguments of an earlier start from lingering past the new ones.
            plat::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
            if (!fd.ok()) return plat::FailFromErrno(errno);
            bool ok = ::write(fd.get(), argData.data(), argData.size()) == static_cast<ssize_t>(argData.size());
            if (!ok) return plat::Fail(ERROR_WRITE_FAULT);
        }
        pid = SpawnService(r, goFd, errFd);
        if (pid == 0) return FALSE;
        // The start time is stored with the pid and passed to every later ProcessAlive check for
        // this process.
        startTime = ProcessStartTime(pid);
        StatusFile f{};
        f.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        f.status.dwCurrentState = SERVICE_START_PENDING;
        f.status.dwWaitHint = 2000;
        f.pid = static_cast<DWORD>(pid);
        f.startTime = startTime;
        if (!WriteStatus(r.id, f)) {
            // Closing the go pipe ends the process without running the
            // program.
            return FALSE;
        }
        char go = 1;
        (void)!::write(goFd.get(), &go, 1);
        // Closing go after the byte, and leaving the lock's scope right after, lets other manager
        // calls run while this one waits for the program below.
        goFd.reset();
    }

    // Did the program start at all?
    int execErr = 0;
    // Four bytes mean execve failed with that errno. End of file means execve succeeded (O_CLOEXEC
    // closed the write end), and ReadFull's false is then taken for a start; a timeout after 10 s
    // is taken for a start as well.
    bool failedExec = ReadFull(errFd.get(), &execErr, sizeof execErr, 10000);
    errFd.reset();
    if (failedExec) {
        DWORD code = plat::Win32FromErrno(execErr);
        WriteStopped(s->id, code);
        return plat::Fail(code);
    }

    // Wait for the program to reach its dispatcher.
    DWORD timeout = EnvMilliseconds("KBO_SCM_START_TIMEOUT", 30000);
    auto begin = std::chrono::steady_clock::now();
    // The polling pause doubles from 2 ms up to 20 ms: 2, 4, 8, 16, 20, 20 and so on.
    int pause = 2;
    while (true) {
        StatusFile f{};
        // The dispatcher writes connected with its own pid once its socket listens, so the start
        // counts as done only for this very process.
        if (ReadStatus(s->id, f) && f.pid == static_cast<DWORD>(pid) && f.connected) return TRUE;
        if (!ProcessAlive(static_cast<DWORD>(pid), startTime)) {
            // Connected and already gone is a start that failed later.
            if (ReadStatus(s->id, f) && f.pid == static_cast<DWORD>(pid) && f.connected) return TRUE;
            WriteStopped(s->id, ERROR_PROCESS_ABORTED);
            return plat::Fail(ERROR_PROCESS_ABORTED);
        }
        auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
        // On timeout the process is killed first, so no half-started program outlives the STOPPED
        // status written for it.
        if (waited.count() >= timeout) {
            KillAndWait(pid, startTime);
            WriteStopped(s->id, ERROR_SERVICE_REQUEST_TIMEOUT);
            return plat::Fail(ERROR_SERVICE_REQUEST_TIMEOUT);
        }
        SleepMs(pause);
        pause = std::min(pause * 2, 20);
    }
}

BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status) {
    auto s = Lookup(service, false);
    if (!s) return FALSE;
    if (!status) return plat::Fail(ERROR_INVALID_ADDRESS);
    if (!(s->access & SERVICE_QUERY_STATUS)) return plat::Fail(ERROR_ACCESS_DENIED);
    Record r;
    if (!RecordOf(*s, r)) return FALSE;
    *status = EffectiveStatus(r.id);
    return TRUE;
}

BOOL QueryServiceStatusEx(SC_HANDLE service, DWORD infoLevel, LPBYTE buffer, DWORD bufSize, LPDWORD bytesNeeded) {
    auto s = Lookup(service, false);
    if (!s) return FALSE;
    if (infoLevel != SC_STATUS_PROCESS_INFO) return plat::Fail(ERROR_INVALID_LEVEL);
    if (!bytesNeeded) return plat::Fail(ERROR_INVALID_ADDRESS);
    *bytesNeeded = sizeof(SERVICE_STATUS_PROCESS);
    if (!buffer || bufSize < sizeof(SERVICE_STATUS_PROCESS)) return plat::Fail(ERROR_INSUFFICIENT_BUFFER);
    if (!(s->access & SERVICE_QUERY_STATUS)) return plat::Fail(ERROR_ACCESS_DENIED);
    Record r;
    if (!RecordOf(*s, r)) return FALSE;
    DWORD pid = 0;
    SERVICE_STATUS st = EffectiveStatus(r.id, &pid);
    SERVICE_STATUS_PROCESS p{};
    // SERVICE_STATUS fills the leading fields, whose layout it shares; p was zeroed, so
    // dwServiceFlags stays 0.
    std::memcpy(&p, &st, sizeof st);
    p.dwProcessId = pid;
    std::memcpy(buffer, &p, sizeof p);
    return TRUE;
}

BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
    auto s = Lookup(service, false);
    if (!s) return FALSE;
    if (!status) return plat::Fail(ERROR_INVALID_ADDRESS);
    DWORD need = 0;
    // Each control needs an access bit on the handle; codes 128 to 255 are user-defined and need
    // SERVICE_USER_DEFINED_CONTROL, so 127 is refused and 200 accepted.
    switch (control) {
        case SERVICE_CONTROL_STOP: need = SERVICE_STOP; break;
        case SERVICE_CONTROL_PAUSE:
        case SERVICE_CONTROL_CONTINUE:
        case SERVICE_CONTROL_PARAMCHANGE:
        case SERVICE_CONTROL_NETBINDADD:
        case SERVICE_CONTROL_NETBINDREMOVE:
        case SERVICE_CONTROL_NETBINDENABLE:
        case SERVICE_CONTROL_NETBINDDISABLE: need = SERVICE_PAUSE_CONTINUE; break;
        case SERVICE_CONTROL_INTERROGATE: need = SERVICE_INTERROGATE; break;
        default:
            if (control < 128 || control > 255) return plat::Fail(ERROR_INVALID_PARAMETER);
            need = SERVICE_USER_DEFINED_CONTROL;
    }
    if (!(s->access & need)) return plat::Fail(ERROR_ACCESS_DENIED);
    Record r;
    if (!RecordOf(*s, r)) return FALSE;
    *status = EffectiveStatus(r.id);
    DWORD state = status->dwCurrentState;
    if (state == SERVICE_STOPPED) return plat::Fail(ERROR_SERVICE_NOT_ACTIVE);
    // INTERROGATE goes to the dispatcher even while a state is pending and whatever the service
    // accepts.
    if (control != SERVICE_CONTROL_INTERROGATE) {
        if (IsPending(state)) return plat::Fail(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
        DWORD accepted = status->dwControlsAccepted;
        bool ok = true;
        switch (control) {
            case SERVICE_CONTROL_STOP: ok = accepted & SERVICE_ACCEPT_STOP; break;
            case SERVICE_CONTROL_PAUSE:
            case SERVICE_CONTROL_CONTINUE: ok = accepted & SERVICE_ACCEPT_PAUSE_CONTINUE; break;
            case SERVICE_CONTROL_PARAMCHANGE: ok = accepted & SERVICE_ACCEPT_PARAMCHANGE; break;
            case SERVICE_CONTROL_NETBINDADD:
            case SERVICE_CONTROL_NETBINDREMOVE:
            case SERVICE_CONTROL_NETBINDENABLE:
            case SERVICE_CONTROL_NETBINDDISABLE: ok = accepted & SERVICE_ACCEPT_NETBINDCHANGE; break;
            // User-defined controls are not checked against dwControlsAccepted.
            default: break;
        }
        if (!ok) return plat::Fail(ERROR_INVALID_SERVICE_CONTROL);
    }

    plat::UniqueFd fd;
    if (!ConnectToDispatcher(r.id, fd)) {
        *status = EffectiveStatus(r.id);
        // Not listening: the dispatcher has not taken over yet, or is gone.
        return plat::Fail(status->dwCurrentState == SERVICE_STOPPED ? ERROR_SERVICE_NOT_ACTIVE
                                                                    : ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    }
    // eventType is always 0 here.
    ControlRequest req{kControlMagic, control, 0};
    ControlReply reply{};
    bool sent = ::send(fd.get(), &req, sizeof req, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof req);
    DWORD timeout = EnvMilliseconds("KBO_SCM_CONTROL_TIMEOUT", 30000);
    // A timeout of 0xFFFFFFFF waits for ever (poll's -1); any other is capped at INT_MAX ms.
    bool got = sent && ReadFull(fd.get(), &reply, sizeof reply,
                                timeout == 0xFFFFFFFF ? -1 : static_cast<int>(std::min<DWORD>(timeout, INT_MAX)));
    // errno is saved before fd.reset and EffectiveStatus can change it.
    int err = errno;
    fd.reset();
    *status = EffectiveStatus(r.id);
    // ETIMEDOUT means the handler ran too long; otherwise the connection ended without a valid
    // reply, reported as not active if the service has stopped meanwhile.
    if (!got || reply.magic != kControlMagic) {
        if (sent && err == ETIMEDOUT) return plat::Fail(ERROR_SERVICE_REQUEST_TIMEOUT);
        return plat::Fail(status->dwCurrentState == SERVICE_STOPPED ? ERROR_SERVICE_NOT_ACTIVE
                                                                    : ERROR_SERVICE_REQUEST_TIMEOUT);
    }
    // A handler's nonzero return becomes the caller's last error.
    if (reply.result != NO_ERROR) return plat::Fail(reply.result);
    return TRUE;
}

BOOL QueryServiceConfigW(SC_HANDLE service, LPQUERY_SERVICE_CONFIGW config, DWORD bufSize, LPDWORD bytesNeeded) {
    auto s = Lookup(service, false);
    if (!s) return FALSE;
    if (!bytesNeeded) return plat::Fail(ERROR_INVALID_ADDRESS);
    if (!(s->access & SERVICE_QUERY_CONFIG)) return plat::Fail(ERROR_ACCESS_DENIED);
    Record r;
    if (!RecordOf(*s, r)) return FALSE;
    // An empty account is shown as LocalSystem.
    std::u16string account = r.account.empty() ? u"LocalSystem" : r.account;
    std::u16string deps = r.dependencies;
    // Dependencies are stored NUL-separated without the final NUL; with the extra one plus the
    // terminator written below, "a\0b" comes out as "a\0b\0\0". An empty list stays one NUL.
    if (!deps.empty()) deps.push_back(u'\0');
    const std::u16string* texts[] = {&r.binaryPath, &r.group, &deps, &account, &r.display};
    // Each text takes its length plus one terminator: a 10-unit path, empty group and
    // dependencies, "LocalSystem" and a 3-unit display name need 11+1+1+12+4 = 29 units, 58 bytes
    // past the structure.
    DWORD need = sizeof(QUERY_SERVICE_CONFIGW);
    for (auto* t : texts) need += static_cast<DWORD>((t->size() + 1) * sizeof(WCHAR));
    *bytesNeeded = need;
    if (!config || bufSize < need) return plat::Fail(ERROR_INSUFFICIENT_BUFFER);
    // The strings follow the structure in the buffer, in the order of texts, each with its
    // terminator.
    auto* p = reinterpret_cast<WCHAR*>(reinterpret_cast<BYTE*>(config) + sizeof(QUERY_SERVICE_CONFIGW));
    LPWSTR ptrs[5];
    for (int i = 0; i < 5; ++i) {
        ptrs[i] = p;
        std::memcpy(p, texts[i]->data(), texts[i]->size() * sizeof(WCHAR));
        p += texts[i]->size();
        *p++ = 0;
    }
    config->dwServiceType = r.type;
    config->dwStartType = r.start;
    config->dwErrorControl = r.errorControl;
    config->lpBinaryPathName = ptrs[0];
    config->lpLoadOrderGroup = ptrs[1];
    config->dwTagId = 0;
    config->lpDependencies = ptrs[2];
    config->lpServiceStartName = ptrs[3];
    config->lpDisplayName = ptrs[4];
    return TRUE;
}

BOOL ChangeServiceConfig2W(SC_HANDLE service, DWORD infoLevel, LPVOID info) {
    auto s = Lookup(service, false);
    if (!s) return FALSE;
    if (infoLevel == SERVICE_CONFIG_FAILURE_ACTIONS) return plat::Fail(ERROR_CALL_NOT_IMPLEMENTED);
    if (infoLevel != SERVICE_CONFIG_DESCRIPTION) return plat::Fail(ERROR_INVALID_LEVEL);
    if (!(s->access & SERVICE_CHANGE_CONFIG)) return plat::Fail(ERROR_ACCESS_DENIED);
    // A null info or a null description succeeds and changes nothing.
    if (!info) return TRUE;
    auto* d = static_cast<LPSERVICE_DESCRIPTIONW>(info);
    if (!d->lpDescription) return TRUE;  // no change
    // The lambda returns WriteServiceKey's result, so a failed key write refuses the change and
    // the records are not saved.
    return UpdateRecord(*s, [d](std::vector<Record>&, Record& r) {
        r.description = d->lpDescription;
        return WriteServiceKey(r);
    });
}

namespace {

// r points into the records vector the list was built from, so the list must not outlive that
// vector.
struct Listed {
    const Record* r;
    SERVICE_STATUS status;
    DWORD pid;
};

// The records of the wanted types and states, in name order.
std::vector<Listed> ListServices(const std::vector<Record>& records, DWORD serviceType, DWORD serviceState) {
    std::vector<Listed> list;
    for (const Record& r : records) {
        // The type filter is a bit intersection: SERVICE_WIN32 lets through either of its two
        // bits.
        if (!(r.type & serviceType)) continue;
        DWORD pid = 0;
        SERVICE_STATUS st = EffectiveStatus(r.id, &pid);
        bool active = st.dwCurrentState != SERVICE_STOPPED;
        // Every state but STOPPED counts as active, the pending ones included.
        if ((active && !(serviceState & SERVICE_ACTIVE)) || (!active && !(serviceState & SERVICE_INACTIVE))) continue;
        list.push_back({&r, st, pid});
    }
    // operator< on the names orders them by UTF-16 code unit, case-sensitive, unlike SameName.
    std::sort(list.begin(), list.end(), [](const Listed& a, const Listed& b) { return a.r->name < b.r->name; });
    return list;
}

// Packs entries from `first` on: the fixed entries from the front of the
// buffer, their names from its end. ERROR_MORE_DATA, with the bytes the
// rest needs and the index to resume at, when not all fit.
template <class Entry, class Fill>
BOOL PackEntries(const std::vector<Listed>& list, size_t first, BYTE* base, DWORD bufSize, LPDWORD bytesNeeded,
                 LPDWORD servicesReturned, LPDWORD resumeHandle, Fill fill) {
    *bytesNeeded = 0;
    *servicesReturned = 0;
    // The text area's end is rounded down to even so that WCHAR text stays 2-byte aligned.
    DWORD fixedEnd = 0, textStart = bufSize & ~1u;
    size_t i = first;
    for (; i < list.size(); ++i) {
        const Record& r = *list[i].r;
        DWORD textBytes = static_cast<DWORD>((r.name.size() + r.display.size() + 2) * sizeof(WCHAR));
        // Entries grow up from the start and their texts down from the end, and packing stops
        // before the two meet. Name "ab" and display "Cd" need (2+2+2)×2 = 12 text bytes. A null
        // buffer packs nothing.
        if (!base || fixedEnd + sizeof(Entry) + textBytes > textStart) break;
        auto* e = reinterpret_cast<Entry*>(base + fixedEnd);
        fixedEnd += sizeof(Entry);
        textStart -= textBytes;
        auto* t = reinterpret_cast<WCHAR*>(base + textStart);
        std::memcpy(t, r.name.c_str(), (r.name.size() + 1) * sizeof(WCHAR));
        e->lpServiceName = t;
        t += r.name.size() + 1;
        std::memcpy(t, r.display.c_str(), (r.display.size() + 1) * sizeof(WCHAR));
        e->lpDisplayName = t;
        fill(*e, list[i]);
        ++*servicesReturned;
    }
    if (i < list.size()) {
        // bytesNeeded counts only the entries not returned, not those already packed.
        for (size_t j = i; j < list.size(); ++j)
            *bytesNeeded += static_cast<DWORD>(
                sizeof(Entry) + (list[j].r->name.size() + list[j].r->display.size() + 2) * sizeof(WCHAR));
        // The resume value is an index into the sorted, filtered list, so a resumed call continues
        // at the right entry only while that list stays the same.
        if (resumeHandle) *resumeHandle = static_cast<DWORD>(i);
        return plat::Fail(ERROR_MORE_DATA);
    }
    // Resume is reset to 0 once everything fits, which ends a caller's loop.
    if (resumeHandle) *resumeHandle = 0;
    return TRUE;
}

bool LoadForListing(std::vector<Record>& records) {
    ReapDeleted();
    DWORD next = 0;
    return LoadRecords(records, next);
}

}  // namespace

BOOL EnumServicesStatusW(SC_HANDLE manager, DWORD serviceType, DWORD serviceState, LPENUM_SERVICE_STATUSW services,
                         DWORD bufSize, LPDWORD bytesNeeded, LPDWORD servicesReturned, LPDWORD resumeHandle) {
    auto m = Lookup(manager, true);
    if (!m) return FALSE;
    if (!bytesNeeded || !servicesReturned) return plat::Fail(ERROR_INVALID_ADDRESS);
    if (!(m->access & SC_MANAGER_ENUMERATE_SERVICE)) return plat::Fail(ERROR_ACCESS_DENIED);
    // serviceState must be nonzero and within SERVICE_STATE_ALL.
    if (!serviceType || !serviceState || serviceState > SERVICE_STATE_ALL) return plat::Fail(ERROR_INVALID_PARAMETER);
    std::vector<Record> records;
    if (!LoadForListing(records)) return FALSE;
    auto list = ListServices(records, serviceType, serviceState);
    return PackEntries<ENUM_SERVICE_STATUSW>(
        list, resumeHandle ? *resumeHandle : 0, reinterpret_cast<BYTE*>(services), bufSize, bytesNeeded,
        servicesReturned, resumeHandle, [](ENUM_SERVICE_STATUSW& e, const Listed& l) { e.ServiceStatus = l.status; });
}

BOOL EnumServicesStatusExW(SC_HANDLE manager, DWORD infoLevel, DWORD serviceType, DWORD serviceState, LPBYTE services,
                           DWORD bufSize, LPDWORD bytesNeeded, LPDWORD servicesReturned, LPDWORD resumeHandle,
                           LPCWSTR groupName) {
    auto m = Lookup(manager, true);
    if (!m) return FALSE;
    if (infoLevel != SC_ENUM_PROCESS_INFO) return plat::Fail(ERROR_INVALID_LEVEL);
    if (!bytesNeeded || !servicesReturned) return plat::Fail(ERROR_INVALID_ADDRESS);
    if (!(m->access & SC_MANAGER_ENUMERATE_SERVICE)) return plat::Fail(ERROR_ACCESS_DENIED);
    if (!serviceType || !serviceState || serviceState > SERVICE_STATE_ALL) return plat::Fail(ERROR_INVALID_PARAMETER);
    std::vector<Record> records;
    if (!LoadForListing(records)) return FALSE;
    auto list = ListServices(records, serviceType, serviceState);
    if (groupName) {
        std::u16string group = groupName;
        // The group filter runs after sorting, so the list keeps name order; a null group keeps
        // every service.
        std::erase_if(list, [&](const Listed& l) { return !SameName(l.r->group, group); });
    }
    return PackEntries<ENUM_SERVICE_STATUS_PROCESSW>(
        list, resumeHandle ? *resumeHandle : 0, services, bufSize, bytesNeeded, servicesReturned, resumeHandle,
        [](ENUM_SERVICE_STATUS_PROCESSW& e, const Listed& l) {
            // As in QueryServiceStatusEx, the status fills the leading fields and the pid and
            // flags are set after.
            std::memcpy(&e.ServiceStatusProcess, &l.status, sizeof l.status);
            e.ServiceStatusProcess.dwProcessId = l.pid;
            e.ServiceStatusProcess.dwServiceFlags = 0;
        });
}

BOOL EnumDependentServicesW(SC_HANDLE service, DWORD serviceState, LPENUM_SERVICE_STATUSW services, DWORD bufSize,
                            LPDWORD bytesNeeded, LPDWORD servicesReturned) {
    auto s = Lookup(service, false);
    if (!s) return FALSE;
    if (!bytesNeeded || !servicesReturned) return plat::Fail(ERROR_INVALID_ADDRESS);
    if (!(s->access & SERVICE_ENUMERATE_DEPENDENTS)) return plat::Fail(ERROR_ACCESS_DENIED);
    if (!serviceState || serviceState > SERVICE_STATE_ALL) return plat::Fail(ERROR_INVALID_PARAMETER);
    std::vector<Record> records;
    if (!LoadForListing(records)) return FALSE;
    auto list = ListServices(records, SERVICE_WIN32 | SERVICE_KERNEL_DRIVER | SERVICE_FILE_SYSTEM_DRIVER, serviceState);
    // Keeps the services whose dependency list names this one: "a\0b" is read as "a" (units 0–0),
    // then "b" (unit 2); an empty list is dropped at once.
    std::erase_if(list, [&](const Listed& l) {
        const std::u16string& deps = l.r->dependencies;
        size_t start = 0;
        while (start <= deps.size() && !deps.empty()) {
            size_t end = deps.find(u'\0', start);
            if (end == std::u16string::npos) end = deps.size();
            if (SameName(deps.substr(start, end - start), s->name)) return false;
            start = end + 1;
        }
        return true;
    });
    // There is no resume here: packing always starts at index 0.
    return PackEntries<ENUM_SERVICE_STATUSW>(
        list, 0, reinterpret_cast<BYTE*>(services), bufSize, bytesNeeded, servicesReturned, nullptr,
        [](ENUM_SERVICE_STATUSW& e, const Listed& l) { e.ServiceStatus = l.status; });
}

BOOL QueryServiceLockStatusW(SC_HANDLE manager, LPQUERY_SERVICE_LOCK_STATUSW lockStatus, DWORD bufSize,
                             LPDWORD bytesNeeded) {
    auto m = Lookup(manager, true);
    if (!m) return FALSE;
    if (!bytesNeeded) return plat::Fail(ERROR_INVALID_ADDRESS);
    if (!(m->access & SC_MANAGER_QUERY_LOCK_STATUS)) return plat::Fail(ERROR_ACCESS_DENIED);
    // The owner is not recorded: an empty name follows the structure.
    *bytesNeeded = sizeof(QUERY_SERVICE_LOCK_STATUSW) + sizeof(WCHAR);
    if (!lockStatus || bufSize < *bytesNeeded) return plat::Fail(ERROR_INSUFFICIENT_BUFFER);
    plat::UniqueFd fd(::open((Folder() + "/db.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!fd.ok()) return plat::FailFromErrno(errno);
    // The state is probed by trying to take the lock and dropping it. Since flock is per open
    // file, a lock this same process holds through LockServiceDatabase also reads as locked.
    bool locked = ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0;
    fd.reset();
    // The empty owner name sits just past the structure, in the bytes counted in bytesNeeded.
    auto* owner = reinterpret_cast<WCHAR*>(lockStatus + 1);
    *owner = 0;
    lockStatus->fIsLocked = locked ? 1 : 0;
    lockStatus->lpLockOwner = owner;
    lockStatus->dwLockDuration = 0;
    return TRUE;
}

BOOL QueryServiceConfig2W(SC_HANDLE service, DWORD infoLevel, LPBYTE buffer, DWORD bufSize, LPDWORD bytesNeeded) {
    auto s = Lookup(service, false);
    if (!s) return FALSE;
    if (!bytesNeeded) return plat::Fail(ERROR_INVALID_ADDRESS);
    if (!(s->access & SERVICE_QUERY_CONFIG)) return plat::Fail(ERROR_ACCESS_DENIED);
    Record r;
    if (!RecordOf(*s, r)) return FALSE;
    if (infoLevel == SERVICE_CONFIG_DESCRIPTION) {
        *bytesNeeded = static_cast<DWORD>(sizeof(SERVICE_DESCRIPTIONW) + (r.description.size() + 1) * sizeof(WCHAR));
        if (!buffer || bufSize < *bytesNeeded) return plat::Fail(ERROR_INSUFFICIENT_BUFFER);
        auto* d = reinterpret_cast<LPSERVICE_DESCRIPTIONW>(buffer);
        auto* text = reinterpret_cast<WCHAR*>(buffer + sizeof(SERVICE_DESCRIPTIONW));
        std::memcpy(text, r.description.c_str(), (r.description.size() + 1) * sizeof(WCHAR));
        d->lpDescription = text;
        return TRUE;
    }
    if (infoLevel == SERVICE_CONFIG_FAILURE_ACTIONS) {
        *bytesNeeded = sizeof(SERVICE_FAILURE_ACTIONSW);
        if (!buffer || bufSize < *bytesNeeded) return plat::Fail(ERROR_INSUFFICIENT_BUFFER);
        *reinterpret_cast<LPSERVICE_FAILURE_ACTIONSW>(buffer) = SERVICE_FAILURE_ACTIONSW{};
        return TRUE;
    }
    return plat::Fail(ERROR_INVALID_LEVEL);
}

BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl,
                          LPCWSTR binaryPathName, LPCWSTR loadOrderGroup, LPDWORD tagId, LPCWSTR dependencies,
                          LPCWSTR serviceStartName, LPCWSTR /*password*/, LPCWSTR displayName) {
    auto s = Lookup(service, false);
    if (!s) return FALSE;
    if (!(s->access & SERVICE_CHANGE_CONFIG)) return plat::Fail(ERROR_ACCESS_DENIED);
    // SERVICE_NO_CHANGE leaves a number as it is and a null pointer leaves a text; an empty binary
    // path is refused.
    if ((serviceType != SERVICE_NO_CHANGE && !(serviceType & SERVICE_WIN32)) ||
        (startType != SERVICE_NO_CHANGE && startType > SERVICE_DISABLED) ||
        (errorControl != SERVICE_NO_CHANGE && errorControl > SERVICE_ERROR_CRITICAL) ||
        (binaryPathName && !*binaryPathName))
        return plat::Fail(ERROR_INVALID_PARAMETER);
    if (displayName && WideLen(displayName) > kMaxNameChars) return plat::Fail(ERROR_INVALID_NAME);
    if (tagId) *tagId = 0;
    return UpdateRecord(*s, [&](std::vector<Record>& records, Record& r) -> DWORD {
        // An empty display name leaves the display name as it is; a new one must match no other
        // service's name or display name.
        if (displayName && *displayName) {
            for (const Record& o : records)
                if (o.id != r.id && (SameName(o.display, displayName) || SameName(o.name, displayName)))
                    return ERROR_DUPLICATE_SERVICE_NAME;
            r.display = displayName;
        }
        if (serviceType != SERVICE_NO_CHANGE) r.type = serviceType;
        if (startType != SERVICE_NO_CHANGE) r.start = startType;
        if (errorControl != SERVICE_NO_CHANGE) r.errorControl = errorControl;
        if (binaryPathName) r.binaryPath = binaryPathName;
        if (loadOrderGroup) r.group = loadOrderGroup;
        if (dependencies) r.dependencies = MultiToText(dependencies);
        if (serviceStartName) r.account = serviceStartName;
        return WriteServiceKey(r);
    });
}
