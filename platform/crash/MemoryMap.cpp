// The memory map from /proc/self/maps, memory read that cannot fault, and
// the few file calls a crash report needs; all async-signal-safe.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/crash/Crash.h"

namespace {

// Answers VirtualQuery-style questions from /proc/self/maps, using kPageSize to round addresses
// down to a page. MapsReader streams the file through fixed buffers with raw open and read, and
// Parse fills a MapEntry whose path points into the reader's line buffer. VirtualQuery walks the
// entries in address order with one entry of lookahead and the previous entry kept. It groups runs
// of contiguous mappings of one file, or a stack guard and the stack above it, into one allocation
// that takes its base, protection and image flag from the run's first mapping. ReadOwnMemory reads
// through process_vm_readv, so an unmapped address makes the call fail instead of faulting.
constexpr ULONG_PTR kPageSize = 4096;

// One line of /proc/self/maps.
struct MapEntry {
    ULONG_PTR start = 0;
    ULONG_PTR end = 0;
    // Exactly four characters with no terminator; Perms compares all four.
    char perms[4] = {};
    ULONG_PTR offset = 0;
    // Major number in the high 32 bits, minor in the low.
    ULONG_PTR device = 0;
    ULONG_PTR inode = 0;
    const char* path = "";  // valid until the next line is read
};

// Reads /proc/self/maps line by line through fixed buffers.
class MapsReader {
public:
    // On failure fd_ stays -1 and Next returns false at once.
    MapsReader() { fd_ = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC); }
    ~MapsReader() {
        if (fd_ >= 0) ::close(fd_);
    }
    MapsReader(const MapsReader&) = delete;
    MapsReader& operator=(const MapsReader&) = delete;

    // A line longer than line_ is truncated and its rest skipped up to the newline. A last line
    // with no newline is still returned. A line that fails to parse also yields false, which every
    // caller treats as the end of the map.
    bool Next(MapEntry* entry) {
        size_t n = 0;
        for (;;) {
            if (pos_ == len_ && !Fill()) {
                if (n == 0) return false;
                break;
            }
            const char c = chunk_[pos_++];
            if (c == '\n') break;
            if (n + 1 < sizeof line_) line_[n++] = c;
        }
        line_[n] = '\0';
        return Parse(entry);
    }

private:
    // Retries reads interrupted by a signal; end of file or an error stops reading.
    bool Fill() {
        if (fd_ < 0) return false;
        ssize_t got;
        do {
            got = ::read(fd_, chunk_, sizeof chunk_);
        } while (got < 0 && errno == EINTR);
        if (got <= 0) return false;
        len_ = static_cast<size_t>(got);
        pos_ = 0;
        return true;
    }

    // Accepts lowercase digits only and stops at the first other character, leaving p on it:
    // "7f0a-" gives 0x7f0a with p on '-'.
    static ULONG_PTR Hex(const char*& p) {
        ULONG_PTR v = 0;
        for (;; ++p) {
            const char c = *p;
            if (c >= '0' && c <= '9')
                v = v * 16 + static_cast<ULONG_PTR>(c - '0');
            else if (c >= 'a' && c <= 'f')
                v = v * 16 + static_cast<ULONG_PTR>(c - 'a' + 10);
            else
                return v;
        }
    }
    static ULONG_PTR Dec(const char*& p) {
        ULONG_PTR v = 0;
        for (; *p >= '0' && *p <= '9'; ++p) v = v * 10 + static_cast<ULONG_PTR>(*p - '0');
        return v;
    }
    static void Skip(const char*& p) {
        while (*p == ' ') ++p;
    }

    // "start-end perms offset major:minor inode   path"
    bool Parse(MapEntry* e) {
        const char* p = line_;
        e->start = Hex(p);
        if (*p++ != '-') return false;
        e->end = Hex(p);
        Skip(p);
        // A line that ends early pads the permissions with '-'.
        for (char& c : e->perms) c = *p ? *p++ : '-';
        Skip(p);
        e->offset = Hex(p);
        Skip(p);
        const ULONG_PTR major = Hex(p);
        if (*p == ':') ++p;
        e->device = major << 32 | Hex(p);
        Skip(p);
        e->inode = Dec(p);
        Skip(p);
        // Rest of the line after the spaces: empty for an anonymous mapping, or a bracketed name
        // such as "[heap]".
        e->path = p;
        // Rejects an empty or inverted range.
        return e->end > e->start;
    }

    int fd_ = -1;
    char chunk_[4096];
    size_t len_ = 0;
    size_t pos_ = 0;
    // Larger than one chunk, because a line can span two reads.
    char line_[4096 + 256];
};

bool SameFile(const MapEntry& a, const MapEntry& b) {
    // Inode 0 never matches, so anonymous mappings never join a run this way.
    return a.inode != 0 && a.inode == b.inode && a.device == b.device;
}
bool IsAnonymous(const MapEntry& e) { return e.inode == 0; }
bool Perms(const MapEntry& e, const char* p) { return std::memcmp(e.perms, p, 4) == 0; }

// An inaccessible private mapping right below a read-write one: the guard
// of a thread stack (glibc's layout; the stack grows down onto it).
bool IsStackGuard(const MapEntry& e, const MapEntry* next) {
    return IsAnonymous(e) && Perms(e, "---p") && next && next->start == e.end && IsAnonymous(*next) &&
           Perms(*next, "rw-p");
}

// True for a readable file mapping from offset 0 whose first bytes are the ELF magic. An
// unreadable page gives false instead of faulting.
bool IsElfImageStart(const MapEntry& e) {
    if (IsAnonymous(e) || e.offset != 0 || e.perms[0] != 'r') return false;
    char magic[4];
    return plat::ReadOwnMemory(e.start, magic, sizeof magic) && std::memcmp(magic,
                                                                            "\x7f"
                                                                            "ELF",
                                                                            4) == 0;
}

// Examples: "r-xp" gives PAGE_EXECUTE_READ, a file-backed "rw-p" gives PAGE_WRITECOPY, "rw-s"
// gives PAGE_READWRITE and "---p" gives PAGE_NOACCESS.
DWORD Protection(const MapEntry& e) {
    const bool r = e.perms[0] == 'r', w = e.perms[1] == 'w', x = e.perms[2] == 'x';
    // A private file mapping that may be written is copy-on-write.
    const bool copy = w && e.perms[3] == 'p' && !IsAnonymous(e);
    if (x) {
        if (w) return copy ? PAGE_EXECUTE_WRITECOPY : PAGE_EXECUTE_READWRITE;
        return r ? PAGE_EXECUTE_READ : PAGE_EXECUTE;
    }
    if (w) return copy ? PAGE_WRITECOPY : PAGE_READWRITE;
    return r ? PAGE_READONLY : PAGE_NOACCESS;
}

// Values taken from the first mapping of a run that VirtualQuery treats as one allocation.
struct Allocation {
    ULONG_PTR base = 0;
    DWORD protect = 0;
    bool image = false;
};

// The region starts at the page holding the address and ends where this mapping ends, not where
// the allocation ends. A stack guard reads as a committed guard page and any other inaccessible
// anonymous mapping as reserved. The type is image for the whole run when its first mapping was an
// ELF start.
void FillBlock(ULONG_PTR address, const MapEntry& e, const MapEntry* next, const Allocation& allocation,
               MEMORY_BASIC_INFORMATION* info) {
    const ULONG_PTR base = address & ~(kPageSize - 1);
    info->BaseAddress = reinterpret_cast<PVOID>(base);
    info->AllocationBase = reinterpret_cast<PVOID>(allocation.base);
    info->AllocationProtect = allocation.protect;
    info->RegionSize = e.end - base;
    if (IsStackGuard(e, next)) {
        info->State = MEM_COMMIT;
        info->Protect = PAGE_READWRITE | PAGE_GUARD;
    } else if (IsAnonymous(e) && Perms(e, "---p")) {
        info->State = MEM_RESERVE;
        info->Protect = 0;
    } else {
        info->State = MEM_COMMIT;
        info->Protect = Protection(e);
    }
    if (allocation.image)
        info->Type = MEM_IMAGE;
    else
        info->Type = IsAnonymous(e) && e.perms[3] == 'p' ? MEM_PRIVATE : MEM_MAPPED;
}

// Example: address 0x1234 with the next mapping at 0x5000 gives base 0x1000 and size 0x4000.
void FillFree(ULONG_PTR address, ULONG_PTR end, MEMORY_BASIC_INFORMATION* info) {
    const ULONG_PTR base = address & ~(kPageSize - 1);
    info->BaseAddress = reinterpret_cast<PVOID>(base);
    info->AllocationBase = nullptr;
    info->AllocationProtect = 0;
    info->RegionSize = end - base;
    info->State = MEM_FREE;
    info->Protect = PAGE_NOACCESS;
    info->Type = 0;
}

}  // namespace

SIZE_T VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION buffer, SIZE_T length) {
    // Returns 0, as Windows does, for a short buffer, an unreadable map, or an address above the
    // last mapping.
    if (!buffer || length < sizeof *buffer) return 0;
    const auto target = reinterpret_cast<ULONG_PTR>(address);
    MapsReader maps;
    // Two slots let the current entry survive while the lookahead is read into the other.
    MapEntry entries[2];
    int cur = 0;
    if (!maps.Next(&entries[cur])) return 0;
    bool haveNext = true;
    MapEntry previous;
    bool havePrevious = false, previousWasGuard = false;
    Allocation allocation;
    while (haveNext) {
        MapEntry& e = entries[cur];
        MapEntry& n = entries[1 - cur];
        // Reading the lookahead overwrites line_, so e.path is stale from here on; nothing below
        // reads it.
        haveNext = maps.Next(&n);
        const MapEntry* next = haveNext ? &n : nullptr;
        const ULONG_PTR gapStart = havePrevious ? previous.end : 0;
        // The address falls in the free gap that ends at this mapping; for the first mapping that
        // gap starts at zero.
        if (target < e.start) {
            if (target < gapStart) return 0;
            FillFree(target, e.start, buffer);
            return sizeof *buffer;
        }
        const bool contiguous = havePrevious && previous.end == e.start;
        // A run also continues from a stack guard into the read-write anonymous stack right above
        // it.
        const bool continues =
            contiguous && (SameFile(previous, e) || (previousWasGuard && IsAnonymous(e) && Perms(e, "rw-p")));
        const bool guard = IsStackGuard(e, next);
        if (!continues) {
            allocation.base = e.start;
            // A guard's allocation is reported with the stack's read-write protection.
            allocation.protect = guard ? PAGE_READWRITE : Protection(e);
            allocation.image = IsElfImageStart(e);
        }
        if (target < e.end) {
            FillBlock(target, e, next, allocation, buffer);
            return sizeof *buffer;
        }
        previous = e;
        // Cleared because the path points into the reader's buffer, which the next read reuses.
        previous.path = "";
        havePrevious = true;
        previousWasGuard = guard;
        cur = 1 - cur;
    }
    return 0;
}

// The handle is the start address of the "[heap]" mapping, or nullptr when the map lists none.
HANDLE GetProcessHeap() {
    MapsReader maps;
    MapEntry e;
    while (maps.Next(&e))
        if (std::strcmp(e.path, "[heap]") == 0) return reinterpret_cast<HANDLE>(e.start);
    return nullptr;
}

namespace {
// Truncates to size - 1 characters, always terminates, and returns the count copied.
DWORD CopyPath(const char* path, size_t length, char* out, DWORD size) {
    if (!out || size == 0) return 0;
    const size_t n = length < size - 1 ? length : size - 1;
    std::memcpy(out, path, n);
    out[n] = '\0';
    return static_cast<DWORD>(n);
}
}  // namespace

namespace plat {

bool ReadOwnMemory(ULONG_PTR address, void* out, size_t size) {
    if (size == 0) return true;
    iovec local{out, size};
    iovec remote{reinterpret_cast<void*>(address), size};
    // A partial read counts as failure.
    return ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

DWORD ModulePathAt(ULONG_PTR base, char* out, DWORD size) {
    MapsReader maps;
    MapEntry e;
    while (maps.Next(&e)) {
        // The map is in ascending order, so no later entry can start at base.
        if (e.start > base) break;
        if (e.start == base && *e.path == '/' && IsElfImageStart(e))
            return CopyPath(e.path, std::strlen(e.path), out, size);
    }
    return 0;
}

DWORD ProgramPath(char* out, DWORD size) {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
    // readlink does not terminate, and a result that fills the buffer may be cut short, so it is
    // rejected.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof path) return 0;
    return CopyPath(path, static_cast<size_t>(n), out, size);
}

// O_EXCL makes creation fail when the name exists; *nameTaken separates that case from other
// errors.
int CreateNewPrivateFile(const char* path, bool* nameTaken) {
    int fd;
    do {
        fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    *nameTaken = fd < 0 && errno == EEXIST;
    // The umask may have taken bits of the mode: set it whole.
    if (fd >= 0) (void)::fchmod(fd, 0600);
    return fd;
}

// Loops over short writes; an error or a zero-byte write ends it with no report.
void WriteAllBytes(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        size -= static_cast<size_t>(n);
    }
}

void CloseFile(int fd) {
    if (fd >= 0) ::close(fd);
}

// When local time cannot be worked out, UTC is used with offset 0 and false is returned. tm_gmtoff
// is seconds east of UTC, so 3600 gives 60.
bool LocalTimeWithOffset(SYSTEMTIME* local, LONG* offsetMinutes) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    struct tm tm {};
    const bool zone = ::localtime_r(&now.tv_sec, &tm) != nullptr;
    if (!zone) ::gmtime_r(&now.tv_sec, &tm);
    local->wYear = static_cast<WORD>(tm.tm_year + 1900);
    local->wMonth = static_cast<WORD>(tm.tm_mon + 1);
    local->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
    local->wDay = static_cast<WORD>(tm.tm_mday);
    local->wHour = static_cast<WORD>(tm.tm_hour);
    local->wMinute = static_cast<WORD>(tm.tm_min);
    local->wSecond = static_cast<WORD>(tm.tm_sec);
    local->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
    *offsetMinutes = zone ? static_cast<LONG>(tm.tm_gmtoff / 60) : 0;
    return zone;
}

}  // namespace plat
