// Event-log stand-in over one file per log.
//
// File layout: a 48-byte header (size, "LfLe", version 1.1, start and end
// offsets of the records, next and oldest record numbers, ...; the layout
// of the Windows log header) followed by the records, oldest first, each an
// exact EVENTLOGRECORD with its variable part. Writers take an exclusive
// flock for one append, readers a shared one for one read, so records are
// never seen half-written by another process. An append writes the record
// first and the header last, so a crash loses at most the record being
// written. Making room in a full log writes the kept records to a file
// beside it and renames that over the log: a crash leaves the old log or
// the new one, never a mix. Writers that waited for the lock on a file
// renamed away meanwhile open the log again.
#include "platform/base/Fnv1a.h"
#include "platform/crash/Crash.h"
#include "platform/eventlog/EventLog.h"
#include "platform/sysinfo/SysInfo.h"

#include "platform/threads/Threads.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct LogHeader {
    DWORD HeaderSize;
    DWORD Signature;
    DWORD MajorVersion;
    DWORD MinorVersion;
    DWORD StartOffset;
    DWORD EndOffset;
    DWORD CurrentRecordNumber;
    DWORD OldestRecordNumber;
    DWORD MaxSize;
    DWORD Flags;
    DWORD Retention;
    DWORD EndHeaderSize;
};
static_assert(sizeof(LogHeader) == 48);

constexpr DWORD kHeaderSize = sizeof(LogHeader);
// Caps: one record, one insert string (in characters), and a whole log.
constexpr DWORD kMaxRecord = 0x7FFF0;
constexpr size_t kMaxInsertChars = 31839;
constexpr DWORD kMaxLogSize = 0x7FFFFFF0;
// A new log's size limit: KBO_EVENTLOG_MAX_SIZE bytes, or 16 MiB. Beyond
// it the oldest records make room, as a Windows log that overwrites as
// needed does.
DWORD NewLogMaxSize() {
    const char* v = std::getenv("KBO_EVENTLOG_MAX_SIZE");
    unsigned long n = v && *v ? std::strtoul(v, nullptr, 10) : 0;
    if (n == 0) n = 16u * 1024 * 1024;
    if (n < 0x10000) n = 0x10000;
    if (n > kMaxLogSize) n = kMaxLogSize;
    return static_cast<DWORD>(n);
}

LogHeader FreshHeader() {
    LogHeader h{};
    h.HeaderSize = kHeaderSize;
    h.Signature = ELF_LOG_SIGNATURE;
    h.MajorVersion = 1;
    h.MinorVersion = 1;
    h.StartOffset = kHeaderSize;
    h.EndOffset = kHeaderSize;
    h.CurrentRecordNumber = 1;
    h.OldestRecordNumber = 1;
    h.MaxSize = NewLogMaxSize();
    h.EndHeaderSize = kHeaderSize;
    return h;
}

bool ReadAll(int fd, void* buf, size_t n, off_t at) {
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
        ssize_t r = ::pread(fd, p, n, at);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
        at += r;
    }
    return true;
}

bool WriteAll(int fd, const void* buf, size_t n, off_t at) {
    const auto* p = static_cast<const char*>(buf);
    while (n > 0) {
        ssize_t r = ::pwrite(fd, p, n, at);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
        at += r;
    }
    return true;
}

bool Lock(int fd, int how) {
    while (::flock(fd, how) != 0)
        if (errno != EINTR) return false;
    return true;
}

// Reads and checks the header; false with the last error set.
bool LoadHeader(int fd, LogHeader& h) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return plat::FailFromErrno(errno);
    if (!ReadAll(fd, &h, sizeof h, 0) || h.HeaderSize != kHeaderSize || h.Signature != ELF_LOG_SIGNATURE ||
        h.EndHeaderSize != kHeaderSize || h.StartOffset != kHeaderSize || h.EndOffset < h.StartOffset ||
        static_cast<off_t>(h.EndOffset) > st.st_size || h.OldestRecordNumber == 0 ||
        h.CurrentRecordNumber < h.OldestRecordNumber)
        return plat::Fail(ERROR_EVENTLOG_FILE_CORRUPT);
    return true;
}

struct RecordRef {
    DWORD offset;
    DWORD length;
    DWORD number;
};

// The head of a well-framed record at `at` (length, signature, trailing
// length, all between the header's offsets).
bool RecordAt(int fd, const LogHeader& h, DWORD at, EVENTLOGRECORD& head) {
    DWORD tail = 0;
    return at >= h.StartOffset && at < h.EndOffset && h.EndOffset - at >= sizeof head + sizeof tail &&
           ReadAll(fd, &head, sizeof head, at) && head.Length >= sizeof head + sizeof tail && head.Length % 4 == 0 &&
           head.Length <= kMaxRecord && head.Length <= h.EndOffset - at && head.Reserved == ELF_LOG_SIGNATURE &&
           ReadAll(fd, &tail, sizeof tail, at + head.Length - sizeof tail) && tail == head.Length;
}

// The well-framed record that ends at `end`, found by its trailing length.
bool RecordEndingAt(int fd, const LogHeader& h, DWORD end, DWORD& at, EVENTLOGRECORD& head) {
    DWORD tail = 0;
    if (end > h.EndOffset || end < h.StartOffset || end - h.StartOffset < sizeof head + sizeof tail ||
        !ReadAll(fd, &tail, sizeof tail, end - sizeof tail) || tail > end - h.StartOffset)
        return false;
    at = end - tail;
    return RecordAt(fd, h, at, head) && head.Length == tail;
}

// Walks the records between the header's offsets, checking each one's
// framing and that the numbers ascend.
bool ScanRecords(int fd, const LogHeader& h, std::vector<RecordRef>& out) {
    out.clear();
    DWORD at = h.StartOffset;
    DWORD previous = 0;
    while (at < h.EndOffset) {
        EVENTLOGRECORD head{};
        if (!RecordAt(fd, h, at, head) || head.RecordNumber <= previous) return plat::Fail(ERROR_EVENTLOG_FILE_CORRUPT);
        out.push_back({at, head.Length, head.RecordNumber});
        previous = head.RecordNumber;
        at += head.Length;
    }
    return true;
}

bool SameFile(int a, int b) {
    struct stat sa {
    }, sb{};
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Opens a log for writing under the exclusive lock. A writer that waited
// while the log was renamed over (room made in a full log) holds the lock
// of a file no longer the log's, and opens the log again.
bool OpenLockedForWrite(const std::string& path, plat::UniqueFd& fd) {
    while (true) {
        fd.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
        if (!fd.ok() || !Lock(fd.get(), LOCK_EX)) return plat::FailFromErrno(errno);
        struct stat held {
        }, named{};
        if (::fstat(fd.get(), &held) != 0) return plat::FailFromErrno(errno);
        if (::stat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
            return true;
    }
}

std::string Utf8Path(LPCWSTR name) {
    std::string s = plat::Utf16ToUtf8(name);
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

// The file of a named log: the name in lower case (log names ignore case),
// refused when it could leave the folder.
bool LogPath(LPCWSTR logName, std::string& path) {
    if (!logName || !*logName) return plat::Fail(ERROR_INVALID_PARAMETER);
    std::string name = plat::Utf16ToUtf8(logName);
    if (name.size() > 200 || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos)
        return plat::Fail(ERROR_INVALID_NAME);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    path = plat::EventLogFolder() + "/" + name + ".evt";
    return true;
}

bool MakeFolder(const std::string& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return !ec || plat::FailFromErrno(ec.value());
}

bool LocalServer(LPCWSTR server) {
    if (server && *server) return plat::Fail(ERROR_BAD_NETPATH);
    return true;
}

std::u16string ComputerName() {
    WCHAR name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameExW(ComputerNameNetBIOS, name, &size) || size == 0) return u"LOCALHOST";
    return name;
}

size_t WideLength(LPCWSTR s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

// ---- handle objects ------------------------------------------------------

class EventSource : public plat::KernelObject {
public:
    std::u16string source;
    std::string logPath;
};

// Watches a log file's folder and sets an event whenever the file is
// written; stopped and joined when its reader goes.
class ChangeWatcher {
public:
    ChangeWatcher(const std::string& path, HANDLE event) : event_(event) {
        size_t slash = path.rfind('/');
        std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
        name_ = path.substr(slash == std::string::npos ? 0 : slash + 1);
        inotify_.reset(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
        stop_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!inotify_.ok() || !stop_.ok() ||
            ::inotify_add_watch(inotify_.get(), dir.c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO) <
                0) {
            ok_ = false;
            return;
        }
        thread_ = std::thread([this] { Run(); });
    }
    ~ChangeWatcher() {
        if (thread_.joinable()) {
            std::uint64_t one = 1;
            (void)!::write(stop_.get(), &one, sizeof one);
            thread_.join();
        }
    }
    bool ok() const { return ok_; }

private:
    void Run() {
        plat::PrepareThreadForFaults();
        while (true) {
            pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            alignas(inotify_event) char buf[4096];
            ssize_t n = ::read(inotify_.get(), buf, sizeof buf);
            bool changed = false;
            for (ssize_t at = 0; n > 0 && at < n;) {
                auto* e = reinterpret_cast<inotify_event*>(buf + at);
                if (e->len && name_ == e->name) changed = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
            if (changed) SetEvent(event_);
        }
    }

    HANDLE event_;
    std::string name_;
    plat::UniqueFd inotify_;
    plat::UniqueFd stop_;
    bool ok_ = true;
    std::thread thread_;
};

class EventLogReader : public plat::KernelObject {
public:
    std::unique_ptr<ChangeWatcher> watcher;
    std::string path;
    bool backup = false;
    std::mutex lock;
    // The number of the record a sequential read returns next, wider than
    // a record number: past 0xFFFFFFFF no record follows, so a forward read
    // ends there instead of wrapping to the first record.
    std::int64_t next = 0;
    bool nextValid = false;
    // Where that record is, so that a read needs no walk from the start:
    // right after the last record read (before it, reading backwards), in
    // the file `seen` (held open so that its identity cannot pass to
    // another file). Trusted only when the file is the same, it still holds
    // the last record read unchanged where it was, and the record found
    // next to it bears the number `next`.
    plat::UniqueFd seen;
    bool forward = true;
    // The last record read: its number (the one before `next` in the
    // reading's direction), place and the digest of its bytes. A log cleared
    // (through any handle) and written again holds a record of that number,
    // even of that size, at that place; only the same bytes make it the same
    // record.
    DWORD LastNumber() const { return static_cast<DWORD>(forward ? next - 1 : next + 1); }
    DWORD lastOffset = 0;
    DWORD lastLength = 0;
    std::uint64_t lastDigest = 0;
};

template <class T>
std::shared_ptr<T> Lookup(HANDLE h) {
    if (!h || h == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return plat::LookupHandleAs<T>(h);
}

bool CopyLog(int fromFd, const LogHeader& h, LPCWSTR backupFileName) {
    std::string dest = Utf8Path(backupFileName);
    if (dest.empty()) return plat::Fail(ERROR_INVALID_PARAMETER);
    plat::UniqueFd out(::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!out.ok()) return plat::FailFromErrno(errno);
    std::vector<char> buf(64 * 1024);
    off_t at = 0;
    bool ok = true;
    while (ok && at < static_cast<off_t>(h.EndOffset)) {
        size_t n = std::min(buf.size(), static_cast<size_t>(h.EndOffset - at));
        ok = ReadAll(fromFd, buf.data(), n, at) && WriteAll(out.get(), buf.data(), n, at);
        at += static_cast<off_t>(n);
    }
    if (ok) ok = ::fsync(out.get()) == 0;
    if (!ok) {
        int err = errno;
        ::unlink(dest.c_str());
        return plat::FailFromErrno(err ? err : EIO);
    }
    return true;
}

void (*g_compactionStep)(int step) = nullptr;

void CompactionStep(int step) {
    if (g_compactionStep) g_compactionStep(step);
}

// Drops the oldest records until `length` more bytes and a quarter of the
// limit fit. The kept records go to a file beside the log, which is made
// durable, locked and renamed over the log; `fd` and `h` then stand for
// it. Until the rename the log is untouched.
bool MakeRoom(const std::string& path, plat::UniqueFd& fd, LogHeader& h, DWORD length) {
    std::vector<RecordRef> recs;
    if (!ScanRecords(fd.get(), h, recs)) return false;
    long long wanted = static_cast<long long>(h.MaxSize) - length - (h.MaxSize - kHeaderSize) / 4;
    DWORD target = wanted > static_cast<long long>(kHeaderSize) ? static_cast<DWORD>(wanted) : kHeaderSize;
    size_t keepFrom = 0;
    DWORD used = h.EndOffset - h.StartOffset;
    while (keepFrom < recs.size() && kHeaderSize + used > target) used -= recs[keepFrom++].length;
    DWORD from = keepFrom < recs.size() ? recs[keepFrom].offset : h.EndOffset;

    LogHeader kept = h;
    kept.EndOffset = h.StartOffset + (h.EndOffset - from);
    kept.OldestRecordNumber = keepFrom < recs.size() ? recs[keepFrom].number : h.CurrentRecordNumber;
    // The lock is held by the writer alone: no one else opens this name.
    const std::string aside = path + ".compact";
    struct stat st {};
    plat::UniqueFd out(::open(aside.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out.ok() || !Lock(out.get(), LOCK_EX)) return plat::FailFromErrno(errno);
    if (::fstat(fd.get(), &st) == 0) (void)::fchmod(out.get(), st.st_mode & 07777);
    bool ok = WriteAll(out.get(), &kept, sizeof kept, 0);
    std::vector<char> buf(256 * 1024);
    DWORD to = kept.StartOffset;
    for (DWORD at = from; ok && at < h.EndOffset;) {
        size_t n = std::min<size_t>(buf.size(), h.EndOffset - at);
        ok = ReadAll(fd.get(), buf.data(), n, at) && WriteAll(out.get(), buf.data(), n, to);
        at += static_cast<DWORD>(n);
        to += static_cast<DWORD>(n);
    }
    if (ok) ok = ::fsync(out.get()) == 0;
    if (ok) {
        CompactionStep(1);  // written beside the log
        ok = ::rename(aside.c_str(), path.c_str()) == 0;
    }
    if (!ok) {
        int err = errno;
        ::unlink(aside.c_str());
        return plat::FailFromErrno(err ? err : EIO);
    }
    CompactionStep(2);  // renamed over the log, the new record not yet written
    fd = std::move(out);
    h = kept;
    return true;
}

}  // namespace

namespace plat {
namespace test {
void SetEventLogCompactionStep(void (*step)(int)) { g_compactionStep = step; }
}  // namespace test

std::string EventLogFolder() {
    const char* dir = std::getenv("KBO_EVENTLOG_DIR");
    std::string s = dir && *dir ? dir : "/var/lib/korbano/eventlog";
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}
}  // namespace plat

DWORD GetLengthSid(PSID sid) {
    if (!sid) return 0;
    const auto* s = static_cast<const SID*>(sid);
    return 8 + 4u * s->SubAuthorityCount;
}

HANDLE RegisterEventSourceW(LPCWSTR server, LPCWSTR sourceName) {
    if (!LocalServer(server)) return nullptr;
    if (!sourceName || !*sourceName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto src = std::make_shared<EventSource>();
    src->source = sourceName;
    // Every source of this system writes to the "Application" log.
    if (!LogPath(u"Application", src->logPath)) return nullptr;
    return plat::NewHandle(src);
}

BOOL DeregisterEventSource(HANDLE eventLog) {
    if (!Lookup<EventSource>(eventLog)) return FALSE;
    return CloseHandle(eventLog);
}

BOOL ReportEventW(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID userSid, WORD numStrings,
                  DWORD dataSize, LPCWSTR* strings, LPVOID rawData) {
    auto src = Lookup<EventSource>(eventLog);
    if (!src) return FALSE;
    if ((numStrings && !strings) || (dataSize && !rawData)) return plat::Fail(ERROR_INVALID_PARAMETER);

    // Build the record in memory first.
    std::u16string computer = ComputerName();
    std::vector<BYTE> rec(sizeof(EVENTLOGRECORD));
    auto put = [&rec](const void* p, size_t n) {
        const auto* b = static_cast<const BYTE*>(p);
        rec.insert(rec.end(), b, b + n);
    };
    auto align4 = [&rec] {
        while (rec.size() % 4) rec.push_back(0);
    };
    put(src->source.c_str(), (src->source.size() + 1) * 2);
    put(computer.c_str(), (computer.size() + 1) * 2);
    align4();
    DWORD sidLength = GetLengthSid(userSid);
    DWORD sidOffset = static_cast<DWORD>(rec.size());
    if (sidLength) put(userSid, sidLength);
    DWORD stringOffset = static_cast<DWORD>(rec.size());
    for (WORD i = 0; i < numStrings; ++i) {
        LPCWSTR s = strings[i] ? strings[i] : u"";
        size_t n = WideLength(s);
        if (n > kMaxInsertChars) return plat::Fail(ERROR_INVALID_PARAMETER);
        put(s, (n + 1) * 2);
        if (rec.size() > kMaxRecord) return plat::Fail(ERROR_INVALID_PARAMETER);
    }
    DWORD dataOffset = static_cast<DWORD>(rec.size());
    if (dataSize > kMaxRecord || rec.size() + dataSize + 8 > kMaxRecord) return plat::Fail(ERROR_INVALID_PARAMETER);
    if (dataSize) put(rawData, dataSize);
    align4();
    DWORD length = static_cast<DWORD>(rec.size() + 4);
    put(&length, 4);

    EVENTLOGRECORD head{};
    head.Length = length;
    head.Reserved = ELF_LOG_SIGNATURE;
    DWORD now = static_cast<DWORD>(std::time(nullptr));
    head.TimeGenerated = now;
    head.TimeWritten = now;
    head.EventID = eventId;
    head.EventType = type;
    head.NumStrings = numStrings;
    head.EventCategory = category;
    head.StringOffset = stringOffset;
    head.UserSidLength = sidLength;
    head.UserSidOffset = sidOffset;
    head.DataLength = dataSize;
    head.DataOffset = dataOffset;

    if (!MakeFolder(plat::EventLogFolder())) return FALSE;
    plat::UniqueFd fd;
    if (!OpenLockedForWrite(src->logPath, fd)) return FALSE;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return plat::FailFromErrno(errno);
    LogHeader h{};
    if (st.st_size == 0) {
        h = FreshHeader();
        if (!WriteAll(fd.get(), &h, sizeof h, 0)) return plat::FailFromErrno(errno);
    } else if (!LoadHeader(fd.get(), h)) {
        return FALSE;
    }
    if (h.MaxSize < kHeaderSize + length || h.MaxSize > kMaxLogSize) return plat::Fail(ERROR_LOG_FILE_FULL);
    if (h.EndOffset > h.MaxSize - length && !MakeRoom(src->logPath, fd, h, length)) return FALSE;
    head.RecordNumber = h.CurrentRecordNumber;
    std::memcpy(rec.data(), &head, sizeof head);
    if (!WriteAll(fd.get(), rec.data(), rec.size(), h.EndOffset)) return plat::FailFromErrno(errno ? errno : EIO);
    h.EndOffset += length;
    h.CurrentRecordNumber += 1;
    if (!WriteAll(fd.get(), &h, sizeof h, 0)) return plat::FailFromErrno(errno ? errno : EIO);
    return TRUE;  // the lock goes with the descriptor
}

HANDLE OpenEventLogW(LPCWSTR server, LPCWSTR sourceName) {
    if (!LocalServer(server)) return nullptr;
    auto r = std::make_shared<EventLogReader>();
    if (!LogPath(sourceName, r->path)) return nullptr;
    return plat::NewHandle(r);
}

HANDLE OpenBackupEventLogW(LPCWSTR server, LPCWSTR fileName) {
    if (!LocalServer(server)) return nullptr;
    if (!fileName || !*fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto r = std::make_shared<EventLogReader>();
    r->path = Utf8Path(fileName);
    r->backup = true;
    plat::UniqueFd fd(::open(r->path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) {
        plat::FailFromErrno(errno);
        return nullptr;
    }
    LogHeader h{};
    if (!Lock(fd.get(), LOCK_SH) || !LoadHeader(fd.get(), h)) {
        if (GetLastError() == 0) SetLastError(ERROR_EVENTLOG_FILE_CORRUPT);
        return nullptr;
    }
    return plat::NewHandle(r);
}

BOOL CloseEventLog(HANDLE eventLog) {
    if (!Lookup<EventLogReader>(eventLog)) return FALSE;
    return CloseHandle(eventLog);
}

namespace {
// Opens the reader's file under a shared lock. A live log that has never
// been written reads as empty (fd not ok, true).
bool OpenForRead(const EventLogReader& r, plat::UniqueFd& fd, LogHeader& h) {
    int raw = ::open(r.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (raw < 0) {
        if (errno == ENOENT && !r.backup) {
            h = FreshHeader();
            return true;
        }
        return plat::FailFromErrno(errno);
    }
    fd.reset(raw);
    if (!Lock(fd.get(), LOCK_SH)) return plat::FailFromErrno(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && st.st_size == 0 && !r.backup) {
        h = FreshHeader();
        return true;
    }
    return LoadHeader(fd.get(), h);
}

// True when the record at `at` is the reader's last record read, unchanged.
bool LastRecordAt(int fd, const LogHeader& h, DWORD at, const EventLogReader& r) {
    EVENTLOGRECORD head{};
    if (!RecordAt(fd, h, at, head) || head.RecordNumber != r.LastNumber() || head.Length != r.lastLength) return false;
    std::vector<BYTE> bytes(head.Length);
    return ReadAll(fd, bytes.data(), bytes.size(), at) && plat::Fnv1a(bytes.data(), bytes.size()) == r.lastDigest;
}

// The first record a read returns, from the reader's remembered place when
// it still holds; nullopt-like false with no error set when there is none.
bool FindFirst(EventLogReader& r, int fd, const LogHeader& h, bool seek, bool fwd, DWORD wanted, RecordRef& first) {
    EVENTLOGRECORD head{};
    DWORD at = 0;
    if (!seek && r.nextValid && r.forward == fwd && r.seen.ok() && SameFile(fd, r.seen.get()) &&
        LastRecordAt(fd, h, r.lastOffset, r)) {
        const DWORD boundary = fwd ? r.lastOffset + r.lastLength : r.lastOffset;
        // Nothing lies beyond the place when the header agrees.
        if (fwd && boundary == h.EndOffset && r.next >= static_cast<std::int64_t>(h.CurrentRecordNumber)) return false;
        if (!fwd && boundary == h.StartOffset && r.next < static_cast<std::int64_t>(h.OldestRecordNumber)) return false;
        bool framed = fwd ? RecordAt(fd, h, at = boundary, head) : RecordEndingAt(fd, h, boundary, at, head);
        if (framed && head.RecordNumber == r.next) {
            first = {at, head.Length, head.RecordNumber};
            return true;
        }
    }
    // Anything else: the log was cleared, made room in, or is read for the
    // first time or the other way. One walk finds the record by its number.
    std::vector<RecordRef> recs;
    if (!ScanRecords(fd, h, recs)) return false;
    // Making room drops the oldest records only: a log whose numbers have
    // not passed the last record read and that no longer holds it as it was
    // has been cleared since, and is read afresh.
    bool afresh = !r.nextValid;
    if (!seek && r.nextValid && h.OldestRecordNumber <= r.LastNumber()) {
        afresh = true;
        for (const RecordRef& ref : recs)
            if (ref.number == r.LastNumber()) {
                afresh = !LastRecordAt(fd, h, ref.offset, r);
                break;
            }
    }
    const RecordRef* found = nullptr;
    if (seek) {
        for (const RecordRef& ref : recs)
            if (ref.number == wanted) found = &ref;
        if (!found) return plat::Fail(ERROR_INVALID_PARAMETER);
    } else if (afresh) {
        if (!recs.empty()) found = fwd ? &recs.front() : &recs.back();
    } else if (fwd) {
        for (auto it = recs.begin(); it != recs.end() && !found; ++it)
            if (it->number >= r.next) found = &*it;
    } else {
        for (auto it = recs.rbegin(); it != recs.rend() && !found; ++it)
            if (it->number <= r.next) found = &*it;
    }
    if (!found) return false;
    first = *found;
    return true;
}
}  // namespace

BOOL ReadEventLogW(HANDLE eventLog, DWORD readFlags, DWORD recordOffset, LPVOID buffer, DWORD bytesToRead,
                   DWORD* bytesRead, DWORD* minNumberOfBytesNeeded) {
    auto r = Lookup<EventLogReader>(eventLog);
    if (!r) return FALSE;
    if (!bytesRead || !minNumberOfBytesNeeded || (bytesToRead && !buffer)) return plat::Fail(ERROR_INVALID_PARAMETER);
    *bytesRead = 0;
    *minNumberOfBytesNeeded = 0;
    bool seq = readFlags & EVENTLOG_SEQUENTIAL_READ, seek = readFlags & EVENTLOG_SEEK_READ;
    bool fwd = readFlags & EVENTLOG_FORWARDS_READ, back = readFlags & EVENTLOG_BACKWARDS_READ;
    if (seq == seek || fwd == back) return plat::Fail(ERROR_INVALID_PARAMETER);

    std::lock_guard<std::mutex> g(r->lock);
    plat::UniqueFd fd;
    LogHeader h{};
    if (!OpenForRead(*r, fd, h)) return FALSE;
    if (!fd.ok()) return plat::Fail(seek ? ERROR_INVALID_PARAMETER : ERROR_HANDLE_EOF);
    RecordRef ref{};
    SetLastError(ERROR_SUCCESS);
    if (!FindFirst(*r, fd.get(), h, seek, fwd, recordOffset, ref))
        return plat::Fail(GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_HANDLE_EOF);
    if (ref.length > bytesToRead) {
        *minNumberOfBytesNeeded = ref.length;
        return plat::Fail(ERROR_INSUFFICIENT_BUFFER);
    }

    // As many whole records as fit, each checked as it is reached; one that
    // is not framed or out of order ends this read, and the next read finds
    // the fault.
    DWORD used = 0;
    RecordRef last{};
    while (true) {
        if (!ReadAll(fd.get(), static_cast<BYTE*>(buffer) + used, ref.length, ref.offset))
            return plat::Fail(ERROR_EVENTLOG_FILE_CORRUPT);
        used += ref.length;
        last = ref;
        EVENTLOGRECORD head{};
        DWORD at = 0;
        bool more = fwd ? RecordAt(fd.get(), h, at = last.offset + last.length, head)
                        : RecordEndingAt(fd.get(), h, last.offset, at, head);
        if (!more || (fwd ? head.RecordNumber <= last.number : head.RecordNumber >= last.number) ||
            head.Length > bytesToRead - used)
            break;
        ref = {at, head.Length, head.RecordNumber};
    }
    *bytesRead = used;
    r->next = static_cast<std::int64_t>(last.number) + (fwd ? 1 : -1);
    r->nextValid = true;
    r->forward = fwd;
    r->lastOffset = last.offset;
    r->lastLength = last.length;
    r->lastDigest = plat::Fnv1a(static_cast<const BYTE*>(buffer) + used - last.length, last.length);
    ::flock(fd.get(), LOCK_UN);
    r->seen = std::move(fd);
    return TRUE;
}

BOOL BackupEventLogW(HANDLE eventLog, LPCWSTR backupFileName) {
    auto r = Lookup<EventLogReader>(eventLog);
    if (!r) return FALSE;
    if (!backupFileName || !*backupFileName) return plat::Fail(ERROR_INVALID_PARAMETER);
    plat::UniqueFd fd;
    LogHeader h{};
    if (!OpenForRead(*r, fd, h)) return FALSE;
    if (!fd.ok()) {
        // Never written: the backup is an empty log.
        std::string dest = Utf8Path(backupFileName);
        plat::UniqueFd out(::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (!out.ok()) return plat::FailFromErrno(errno);
        return WriteAll(out.get(), &h, sizeof h, 0) ? TRUE : plat::FailFromErrno(errno ? errno : EIO);
    }
    std::vector<RecordRef> recs;
    if (!ScanRecords(fd.get(), h, recs)) return FALSE;
    return CopyLog(fd.get(), h, backupFileName);
}

BOOL ClearEventLogW(HANDLE eventLog, LPCWSTR backupFileName) {
    auto r = Lookup<EventLogReader>(eventLog);
    if (!r) return FALSE;
    if (r->backup) return plat::Fail(ERROR_INVALID_HANDLE);
    if (!MakeFolder(plat::EventLogFolder())) return FALSE;
    plat::UniqueFd fd;
    if (!OpenLockedForWrite(r->path, fd)) return FALSE;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return plat::FailFromErrno(errno);
    LogHeader h = FreshHeader();
    if (st.st_size != 0 && !LoadHeader(fd.get(), h)) return FALSE;
    if (backupFileName && *backupFileName && !CopyLog(fd.get(), h, backupFileName)) return FALSE;
    LogHeader fresh = FreshHeader();
    if (!WriteAll(fd.get(), &fresh, sizeof fresh, 0) || ::ftruncate(fd.get(), sizeof fresh) != 0)
        return plat::FailFromErrno(errno ? errno : EIO);
    std::lock_guard<std::mutex> g(r->lock);
    r->nextValid = false;
    return TRUE;
}

namespace {
// The header of a reader's log, for the questions answered from it alone.
bool HeaderOf(HANDLE eventLog, const DWORD* out, LogHeader& h) {
    auto r = Lookup<EventLogReader>(eventLog);
    if (!r) return false;
    if (!out) return plat::Fail(ERROR_INVALID_PARAMETER);
    plat::UniqueFd fd;
    return OpenForRead(*r, fd, h);
}
}  // namespace

BOOL GetNumberOfEventLogRecords(HANDLE eventLog, DWORD* numberOfRecords) {
    LogHeader h{};
    if (!HeaderOf(eventLog, numberOfRecords, h)) return FALSE;
    *numberOfRecords = h.CurrentRecordNumber - h.OldestRecordNumber;
    return TRUE;
}

BOOL GetOldestEventLogRecord(HANDLE eventLog, DWORD* oldestRecord) {
    LogHeader h{};
    if (!HeaderOf(eventLog, oldestRecord, h)) return FALSE;
    *oldestRecord = h.CurrentRecordNumber == h.OldestRecordNumber ? 0 : h.OldestRecordNumber;
    return TRUE;
}

BOOL NotifyChangeEventLog(HANDLE eventLog, HANDLE event) {
    auto r = Lookup<EventLogReader>(eventLog);
    if (!r) return FALSE;
    if (!event || !plat::LookupHandle(event)) return plat::Fail(ERROR_INVALID_HANDLE);
    if (r->backup) return plat::Fail(ERROR_INVALID_HANDLE);
    if (!MakeFolder(plat::EventLogFolder())) return FALSE;
    auto watcher = std::make_unique<ChangeWatcher>(r->path, event);
    if (!watcher->ok()) return plat::FailFromErrno(errno);
    std::lock_guard<std::mutex> g(r->lock);
    r->watcher = std::move(watcher);
    return TRUE;
}
