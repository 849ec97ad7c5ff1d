// The manager's state folder.
//
//   services     one line per installed service (fields tab-separated,
//                percent-encoded UTF-8), after a first line "next <id>";
//                rewritten whole under the manager lock and renamed into
//                place
//   scm.lock     the manager lock (flock) for record changes and starts
//   db.lock      LockServiceDatabase's lock
//   run/<id>.status, .args, .out
//                last reported status, start arguments, process output
#include "platform/scm/ScmStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/Fnv1a.h"

namespace plat::scm {
namespace {

// Stored in and checked by ReadStatus together with version 2, so that a file of the right size
// but another layout reads as no status.
constexpr DWORD kStatusMagic = 0x4B535354;  // "KSST"
// Cap on any file read through ReadWholeFile (4 MiB); the services store and the /proc stat files
// both pass through it.
constexpr size_t kMaxStoreBytes = 4 * 1024 * 1024;

// Creates every missing level; an existing folder is not an error. On failure the result comes
// from plat::FailFromErrno with the filesystem error code.
bool MakeFolders(const std::string& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return !ec || plat::FailFromErrno(ec.value());
}

// Escapes every byte at or below space, '%' and DEL as %XX, so a field never holds a tab or
// newline and Split and getline in LoadRecords stay exact; for example "a b" becomes "a%20b".
// UTF-8 bytes above 0x7F pass unchanged.
std::string Encode(const std::u16string& text) {
    std::string utf8 = plat::Utf16ToUtf8(text);
    std::string out;
    for (unsigned char c : utf8) {
        if (c <= 0x20 || c == '%' || c == 0x7F) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    // An empty field would otherwise vanish between two tabs and be indistinguishable on reading;
    // Decode maps this marker back to empty.
    return out.empty() ? "%" : out;  // a lone "%" is the empty text
}

std::u16string Decode(const std::string& field) {
    if (field == "%") return {};
    std::string utf8;
    for (size_t i = 0; i < field.size(); ++i) {
        // Only a '%' followed by two more characters is decoded, so "%41" yields 'A' while a
        // trailing "%4" is copied literally.
        if (field[i] == '%' && i + 2 < field.size()) {
            utf8 += static_cast<char>(std::strtol(field.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            utf8 += field[i];
        }
    }
    return plat::Utf8ToUtf16(utf8);
}

// n separators give n+1 fields, and an empty line gives one empty field. When find fails, p -
// start exceeds the remaining length, so substr takes the rest of the line.
std::vector<std::string> Split(const std::string& line, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        size_t p = line.find(sep, start);
        out.push_back(line.substr(start, p - start));
        if (p == std::string::npos) break;
        start = p + 1;
    }
    return out;
}

// The temporary name carries the process id so concurrent writers never share one file. The rename
// replaces the target in one step, so readers see the old content or the new, never a partial
// write.
bool WriteFileAtomically(const std::string& path, const std::string& data) {
    std::string tmp = path + "." + std::to_string(::getpid()) + ".tmp";
    plat::UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.ok()) return plat::FailFromErrno(errno);
    size_t done = 0;
    while (done < data.size()) {
        ssize_t w = ::write(fd.get(), data.data() + done, data.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            int err = errno;
            fd.reset();
            ::unlink(tmp.c_str());
            // A zero-byte write leaves errno possibly unset, hence EIO as the reported error.
            return plat::FailFromErrno(err ? err : EIO);
        }
        done += static_cast<size_t>(w);
    }
    fd.reset();
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return plat::FailFromErrno(err);
    }
    return true;
}

// A missing file is success with exists false; only other open or read errors fail. Reading stops
// with ERROR_INVALID_DATA once more than kMaxStoreBytes have arrived.
bool ReadWholeFile(const std::string& path, std::string& out, bool& exists) {
    exists = false;
    plat::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) {
        if (errno == ENOENT) return true;
        return plat::FailFromErrno(errno);
    }
    exists = true;
    out.clear();
    char buf[8192];
    while (true) {
        ssize_t r = ::read(fd.get(), buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return plat::FailFromErrno(errno);
        if (r == 0) break;
        out.append(buf, static_cast<size_t>(r));
        if (out.size() > kMaxStoreBytes) return plat::Fail(ERROR_INVALID_DATA);
    }
    return true;
}

// Lowercases ASCII and the Latin-1 capitals 0xC0 to 0xDE, skipping 0xD7, the multiplication sign;
// all other characters compare exactly.
char16_t Fold(char16_t c) {
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
    return c;
}

}  // namespace

std::string Folder() {
    const char* dir = std::getenv("KBO_SCM_DIR");
    // An unset or empty variable falls back to the default folder. Trailing slashes are trimmed so
    // paths built as Folder() + "/x" have no doubled slash, but "/" alone is kept.
    std::string s = dir && *dir ? dir : "/var/lib/korbano/scm";
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

DWORD EnvMilliseconds(const char* name, DWORD fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    // The whole value must be decimal digits and fit in 32 bits; "250ms" or "99999999999" both
    // give the fallback.
    unsigned long n = std::strtoul(v, &end, 10);
    if (*end || n > 0xFFFFFFFFul) return fallback;
    return static_cast<DWORD>(n);
}

// Creates the folder and its run subfolder before opening the lock file. LOCK_EX blocks until no
// other process holds the lock, retrying after signals; on any failure fd_ is left empty so ok()
// is false. The lock lasts until fd_ closes.
ManagerLock::ManagerLock() {
    std::string dir = Folder();
    if (!MakeFolders(dir + "/run")) return;
    fd_.reset(::open((dir + "/scm.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!fd_.ok()) {
        plat::FailFromErrno(errno);
        return;
    }
    while (::flock(fd_.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            plat::FailFromErrno(errno);
            fd_.reset();
            return;
        }
    }
}

// Lengths must match first, so "Svc" and "SVC" are equal while "Svc" and "Svc " are not.
bool SameName(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Fold(a[i]) != Fold(b[i])) return false;
    return true;
}

// A missing store means no services, with ids starting at 1. The first line must be exactly "next"
// and a number, every later line exactly twelve fields; one bad line fails the whole load.
bool LoadRecords(std::vector<Record>& records, DWORD& nextId) {
    records.clear();
    nextId = 1;
    std::string data;
    bool exists = false;
    if (!ReadWholeFile(Folder() + "/services", data, exists)) return false;
    if (!exists) return true;
    std::istringstream in(data);
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        auto f = Split(line, '\t');
        if (first) {
            first = false;
            if (f.size() != 2 || f[0] != "next") return plat::Fail(ERROR_INVALID_DATA);
            nextId = static_cast<DWORD>(std::strtoul(f[1].c_str(), nullptr, 10));
            continue;
        }
        if (f.size() != 12) return plat::Fail(ERROR_INVALID_DATA);
        Record r;
        r.id = static_cast<DWORD>(std::strtoul(f[0].c_str(), nullptr, 10));
        r.name = Decode(f[1]);
        r.display = Decode(f[2]);
        r.type = static_cast<DWORD>(std::strtoul(f[3].c_str(), nullptr, 10));
        r.start = static_cast<DWORD>(std::strtoul(f[4].c_str(), nullptr, 10));
        r.errorControl = static_cast<DWORD>(std::strtoul(f[5].c_str(), nullptr, 10));
        r.binaryPath = Decode(f[6]);
        r.group = Decode(f[7]);
        r.dependencies = Decode(f[8]);
        r.account = Decode(f[9]);
        r.description = Decode(f[10]);
        r.deletePending = f[11] == "1";
        records.push_back(std::move(r));
    }
    return true;
}

bool SaveRecords(const std::vector<Record>& records, DWORD nextId) {
    std::string out = "next\t" + std::to_string(nextId) + "\n";
    for (const Record& r : records) {
        // Field order here must match the indexes LoadRecords reads, f[0] through f[11].
        out += std::to_string(r.id) + "\t" + Encode(r.name) + "\t" + Encode(r.display) + "\t" + std::to_string(r.type) +
               "\t" + std::to_string(r.start) + "\t" + std::to_string(r.errorControl) + "\t" + Encode(r.binaryPath) +
               "\t" + Encode(r.group) + "\t" + Encode(r.dependencies) + "\t" + Encode(r.account) + "\t" +
               Encode(r.description) + "\t" + (r.deletePending ? "1" : "0") + "\n";
    }
    return WriteFileAtomically(Folder() + "/services", out);
}

// Reads the whole store on each call without taking the manager lock and returns a copy of the
// matching record.
std::optional<Record> FindRecord(DWORD id) {
    std::vector<Record> records;
    DWORD next = 0;
    if (!LoadRecords(records, next)) return std::nullopt;
    for (auto& r : records)
        if (r.id == id) return r;
    return std::nullopt;
}

std::string StatusPath(DWORD id) { return Folder() + "/run/" + std::to_string(id) + ".status"; }
std::string ArgsPath(DWORD id) { return Folder() + "/run/" + std::to_string(id) + ".args"; }
std::string OutputPath(DWORD id) { return Folder() + "/run/" + std::to_string(id) + ".out"; }

bool ReadStatus(DWORD id, StatusFile& out) {
    std::string data;
    bool exists = false;
    if (!ReadWholeFile(StatusPath(id), data, exists) || !exists) return false;
    // The exact size of StatusFile is required; a file of any other length counts as no status.
    if (data.size() != sizeof(StatusFile)) return false;
    std::memcpy(&out, data.data(), sizeof out);
    return out.magic == kStatusMagic && out.version == 2;
}

// Stamps the magic and version itself, so callers fill only the status, pid, start time and key.
bool WriteStatus(DWORD id, const StatusFile& status) {
    StatusFile s = status;
    s.magic = kStatusMagic;
    s.version = 2;
    if (!MakeFolders(Folder() + "/run")) return false;
    return WriteFileAtomically(StatusPath(id), std::string(reinterpret_cast<const char*>(&s), sizeof s));
}

// Each unlink's result is ignored, so files that never existed are fine.
void RemoveRunFiles(DWORD id) {
    ::unlink(StatusPath(id).c_str());
    ::unlink(ArgsPath(id).c_str());
    ::unlink(OutputPath(id).c_str());
}

std::uint64_t ProcessStartTime(pid_t pid) {
    std::string data;
    bool exists = false;
    if (!ReadWholeFile("/proc/" + std::to_string(pid) + "/stat", data, exists) || !exists) return 0;
    // The command name in parentheses may contain spaces or ')', so the last ')' marks its end;
    // skipping two characters passes ") " to reach the state field.
    size_t close = data.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream in(data.substr(close + 2));
    std::string state;
    in >> state;
    // Zombie and dead processes count as gone, returning 0 as for a missing pid.
    if (state == "Z" || state == "X" || state == "x") return 0;
    // Field 22 is the start time; the state was field 3.
    std::string field;
    for (int i = 4; i <= 22; ++i)
        if (!(in >> field)) return 0;
    return std::strtoull(field.c_str(), nullptr, 10);
}

// Comparing start times guards against pid reuse: a new process given the same pid has a different
// start time, so it is not taken for the recorded one.
bool ProcessAlive(DWORD pid, std::uint64_t startTime) {
    if (pid == 0) return false;
    std::uint64_t now = ProcessStartTime(static_cast<pid_t>(pid));
    return now != 0 && now == startTime;
}

// The pid is reported only for a live, still-running service. A status that says SERVICE_STOPPED
// is returned as written, with its own exit code, without checking the process.
SERVICE_STATUS EffectiveStatus(DWORD id, DWORD* pid) {
    StatusFile f;
    SERVICE_STATUS s{};
    s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    s.dwCurrentState = SERVICE_STOPPED;
    if (pid) *pid = 0;
    if (!ReadStatus(id, f)) {
        s.dwWin32ExitCode = ERROR_SERVICE_NEVER_STARTED;
        return s;
    }
    if (f.status.dwCurrentState == SERVICE_STOPPED) return f.status;
    if (!ProcessAlive(f.pid, f.startTime)) {
        s.dwWin32ExitCode = ERROR_PROCESS_ABORTED;
        return s;
    }
    if (pid) *pid = f.pid;
    return f.status;
}

void ReapDeleted() {
    ManagerLock lock;
    if (!lock.ok()) return;
    std::vector<Record> records;
    DWORD next = 0;
    if (!LoadRecords(records, next)) return;
    bool changed = false;
    // erase returns the next element, so the iterator advances only when nothing was removed. The
    // store is rewritten only if some record went.
    for (auto it = records.begin(); it != records.end();) {
        if (it->deletePending && EffectiveStatus(it->id).dwCurrentState == SERVICE_STOPPED) {
            RemoveServiceKey(it->name);
            RemoveRunFiles(it->id);
            it = records.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    if (changed) SaveRecords(records, next);
}

bool NewControlKey(ControlKey& key) {
    std::uint64_t words[2];
    size_t got = 0;
    // getrandom may return fewer bytes than asked, so the loop continues until all 16 are filled.
    while (got < sizeof words) {
        ssize_t n = ::getrandom(reinterpret_cast<char*>(words) + got, sizeof words - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return plat::FailFromErrno(n < 0 ? errno : EIO);
        got += static_cast<size_t>(n);
    }
    key.high = words[0];
    key.low = words[1] | 1;  // never the zero key of a status without one
    return true;
}

socklen_t ControlSocketAddress(DWORD id, const ControlKey& key, sockaddr_un& addr) {
    std::string dir = Folder();
    char resolved[PATH_MAX];
    // Resolving the folder makes two spellings of it hash alike; if realpath fails the unresolved
    // path is hashed.
    if (::realpath(dir.c_str(), resolved)) dir = resolved;
    char name[96];
    int n = std::snprintf(name, sizeof name, "kbo-scm-%016llx-%u-%016llx%016llx",
                          static_cast<unsigned long long>(plat::Fnv1a(dir.data(), dir.size())), id,
                          static_cast<unsigned long long>(key.high), static_cast<unsigned long long>(key.low));
    addr = sockaddr_un{};
    addr.sun_family = AF_UNIX;
    // The name is copied without its NUL. The address length covers the family field, the leading
    // NUL and n name bytes; for id 7 n is 59, giving 2 + 1 + 59 = 62 on Linux.
    std::memcpy(addr.sun_path + 1, name, static_cast<size_t>(n));  // abstract: a leading NUL
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<size_t>(n));
}

}  // namespace plat::scm
