// Named shared memory over /dev/shm files with holder locks.
//
// Holders: every handle or view owns one open file description with a shared
// OFD lock on byte 0. A closing holder drops its lock and then tries for an
// exclusive one: success means no holder is left, and it unlinks the name.
// (Turning the shared lock exclusive in place would fail for every one of
// several holders leaving at once, and the name would stay behind.) A new
// block is built under a private name, sized and locked, and only then
// linked under its real name, so no one ever sees it half-made. An opener
// re-checks that the name still refers to the file it locked (a last holder
// may have removed it meanwhile), and decides whether it met a leftover
// while it holds the join lock (byte 2), so two openers never both take a
// leftover for live.
#include "platform/perf/SharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/base/Handle.h"
#include "platform/base/LastError.h"
#include "platform/base/Utf.h"
#include "platform/base/WinError.h"
#include "platform/perf/NamedMutex.h"

namespace plat {
namespace {

constexpr const char* kShmDir = "/dev/shm/";

// Programs that map counter blocks also create the counter mutex by name.
const bool g_namedMutexes = (InstallNamedMutexFactory(), true);
constexpr int kJoinAttempts = 100;

// True when some other open file description holds a lock on the byte.
bool OthersHold(int fd, off_t byte) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return true;  // cannot tell: assume live
    return fl.l_type != F_UNLCK;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::string SafeComponent(std::string_view text) {
    std::string out;
    for (char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == '_';
        out += ok ? c : '_';
    }
    return out;
}

}  // namespace

std::string SharedObjectPrefix() {
    const char* env = std::getenv("KBO_SHM_PREFIX");
    std::string prefix = env && *env ? SafeComponent(env) : std::string("kbo");
    if (prefix.size() > 64) prefix.resize(64);
    if (prefix[0] == '.') prefix[0] = '_';
    return prefix;
}

std::string SharedObjectPath(LPCWSTR name, const char* suffix) {
    std::string utf8 = Utf16ToUtf8(name ? std::u16string_view(name) : std::u16string_view());
    for (char& c : utf8)
        if (c == '\\' || c == '/' || c == '\0') c = '_';
    return kShmDir + SharedObjectPrefix() + "." + utf8 + (suffix ? suffix : "");
}

SharedObjectFile::~SharedObjectFile() { Leave(); }

void SharedObjectFile::Leave() {
    if (!fd_) return;
    const int fd = fd_.get();
    if (writable_ && LockFileByte(fd, F_UNLCK, kHolderLockByte, false) &&
        LockFileByte(fd, F_WRLCK, kHolderLockByte, false)) {
        // No other holder: the name goes with us, if it is still ours.
        struct stat mine {
        }, named{};
        if (fstat(fd, &mine) == 0 && stat(path_.c_str(), &named) == 0 && SameFile(mine, named)) unlink(path_.c_str());
    }
    fd_.reset();
}

namespace {
// The permission bits that stand for a descriptor's rights.
mode_t DescriptorMode(const SECURITY_DESCRIPTOR& descriptor) {
    auto bits = [](DWORD access) {
        mode_t m = 0;
        if (access & (GENERIC_READ | GENERIC_ALL)) m |= 4;
        if (access & (GENERIC_WRITE | GENERIC_ALL)) m |= 2;
        return m;
    };
    const mode_t others = bits(descriptor.OthersAccess);
    return (bits(descriptor.OwnerAccess) << 6) | (others << 3) | others;
}
}  // namespace

mode_t ObjectMode(const SECURITY_ATTRIBUTES* securityAttributes) {
    const void* descriptor = securityAttributes ? securityAttributes->lpSecurityDescriptor : nullptr;
    return descriptor ? DescriptorMode(*static_cast<const SECURITY_DESCRIPTOR*>(descriptor)) : 0644;
}

bool SharedObjectFile::Secure(SECURITY_INFORMATION what, const SECURITY_DESCRIPTOR& descriptor) {
    struct stat st {};
    if (!fd_ || !writable_ || fstat(fd_.get(), &st) != 0) return Fail(ERROR_ACCESS_DENIED);
    // Never taken over from another account: what it opened stays open.
    if (st.st_uid != geteuid()) return Fail(ERROR_ACCESS_DENIED);
    if ((what & DACL_SECURITY_INFORMATION) && fchmod(fd_.get(), DescriptorMode(descriptor)) != 0)
        return FailFromErrno(errno);
    return true;
}

SharedObjectFile::Join SharedObjectFile::TryJoin(const std::string& path, bool creating) {
    for (int attempt = 0; attempt < kJoinAttempts; ++attempt) {
        bool writable = true;
        // Every way out of this attempt closes what it opened.
        UniqueFd held(open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
        if (!held && (errno == EACCES || errno == EPERM)) {
            writable = false;
            held.reset(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        }
        const int fd = held.get();
        if (fd < 0) {
            if (errno == ENOENT) {
                SetLastError(ERROR_FILE_NOT_FOUND);
                return Join::Absent;
            }
            FailFromErrno(errno);
            return Join::Failed;
        }
        struct stat opened {
        }, named{};
        if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return Join::Failed;
        }
        // One opener at a time tells a leftover from a live object.
        if (writable && !LockFileByte(fd, F_WRLCK, kJoinLockByte, true)) {
            FailFromErrno(errno);
            return Join::Failed;
        }
        // A last holder or a replacer holds the exclusive lock only briefly.
        if (!LockFileByte(fd, F_RDLCK, kHolderLockByte, true)) {
            FailFromErrno(errno);
            return Join::Failed;
        }
        // Removed or replaced meanwhile: look again.
        if (stat(path.c_str(), &named) != 0 || !SameFile(opened, named)) continue;
        bool leftover;
        int removed = 0;
        if (writable) {
            // Turning our lock exclusive succeeds only when no one else holds
            // the object; a failed attempt keeps the shared lock.
            leftover = LockFileByte(fd, F_WRLCK, kHolderLockByte, false);
            if (leftover && unlink(path.c_str()) != 0 && errno != ENOENT) removed = errno;
            LockFileByte(fd, F_UNLCK, kJoinLockByte, false);
        } else {
            leftover = !OthersHold(fd, kHolderLockByte);
            removed = EACCES;  // not ours to remove
        }
        if (leftover && creating && removed != 0) {
            // Another account's leftover keeps the name: nothing can be made
            // under it.
            FailFromErrno(removed);
            return Join::Failed;
        }
        if (leftover) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return Join::Absent;
        }
        fd_ = std::move(held);
        size_ = static_cast<SIZE_T>(opened.st_size);
        writable_ = writable;
        path_ = path;
        return Join::Joined;
    }
    SetLastError(ERROR_BUSY);
    return Join::Failed;
}

bool SharedObjectFile::Open(const std::string& path) {
    Leave();
    return TryJoin(path, false) == Join::Joined;
}

bool SharedObjectFile::Create(const std::string& path, SIZE_T size, bool* existed, mode_t mode) {
    static std::atomic<unsigned> serial{0};
    Leave();
    for (int attempt = 0; attempt < kJoinAttempts; ++attempt) {
        switch (TryJoin(path, true)) {
            case Join::Joined:
                if (existed) *existed = true;
                return true;
            case Join::Failed: return false;
            case Join::Absent: break;
        }
        const std::string temp = path + ".new." + std::to_string(getpid()) + "." + std::to_string(serial.fetch_add(1));
        UniqueFd held(open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode & 0600));
        if (!held) return FailFromErrno(errno), false;
        const int fd = held.get();
        // Whatever the umask: the rights asked for, set before the name appears.
        if (fchmod(fd, mode) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0 ||
            !LockFileByte(fd, F_RDLCK, kHolderLockByte, false)) {
            const int err = errno;
            held.reset();
            unlink(temp.c_str());
            return FailFromErrno(err), false;
        }
        const int linked = link(temp.c_str(), path.c_str());
        const int err = errno;
        unlink(temp.c_str());
        if (linked == 0) {
            fd_ = std::move(held);
            size_ = size;
            writable_ = true;
            path_ = path;
            if (existed) *existed = false;
            return true;
        }
        held.reset();
        if (err != EEXIST) return FailFromErrno(err), false;
        // Someone else created it first: join theirs.
    }
    SetLastError(ERROR_BUSY);
    return false;
}

namespace {

class SharedMemoryObject : public KernelObject, public NamedObject {
public:
    SharedObjectFile& File() override { return file; }
    SharedObjectFile file;
    bool canWrite = false;
};

struct View {
    std::shared_ptr<SharedMemoryObject> object;  // keeps the block alive
    SIZE_T length;
};

struct ViewTable {
    std::mutex lock;
    std::map<const void*, View> views;
};
ViewTable& views() {
    static ViewTable* t = new ViewTable;  // never destroyed: late unmaps at exit
    return *t;
}

}  // namespace
}  // namespace plat

HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES securityAttributes, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCWSTR name) {
    if (file != INVALID_HANDLE_VALUE || !name || !*name) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    if (protect != PAGE_READWRITE && protect != PAGE_READONLY) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const ULONGLONG size = (static_cast<ULONGLONG>(maximumSizeHigh) << 32) | maximumSizeLow;
    if (size == 0 || size > (1ull << 32)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto object = std::make_shared<plat::SharedMemoryObject>();
    bool existed = false;
    if (!object->file.Create(plat::SharedObjectPath(name, ""), static_cast<SIZE_T>(size), &existed,
                             plat::ObjectMode(securityAttributes)))
        return nullptr;
    object->canWrite = protect == PAGE_READWRITE && object->file.Writable();
    HANDLE h = plat::NewHandle(std::move(object));
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

HANDLE OpenFileMappingW(DWORD desiredAccess, BOOL, LPCWSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto object = std::make_shared<plat::SharedMemoryObject>();
    if (!object->file.Open(plat::SharedObjectPath(name, ""))) return nullptr;
    const bool wantsWrite = (desiredAccess & FILE_MAP_WRITE) != 0;
    if (wantsWrite && !object->file.Writable()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    object->canWrite = wantsWrite;
    return plat::NewHandle(std::move(object));
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
    auto object = plat::LookupHandleAs<plat::SharedMemoryObject>(mapping);
    if (!object) return nullptr;
    const ULONGLONG offset = (static_cast<ULONGLONG>(offsetHigh) << 32) | offsetLow;
    const SIZE_T size = object->file.Size();
    if (offset % 65536 != 0 || offset > size || (bytes == 0 && offset == size) ||
        (bytes != 0 && bytes > size - offset)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const SIZE_T length = bytes ? bytes : size - static_cast<SIZE_T>(offset);
    const bool write = (desiredAccess & FILE_MAP_WRITE) != 0;
    if (write && !object->canWrite) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    void* p = mmap(nullptr, length, write ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, object->file.Fd(),
                   static_cast<off_t>(offset));
    if (p == MAP_FAILED) {
        plat::FailFromErrno(errno);
        return nullptr;
    }
    plat::ViewTable& t = plat::views();
    std::lock_guard<std::mutex> g(t.lock);
    t.views[p] = plat::View{std::move(object), length};
    return p;
}

BOOL UnmapViewOfFile(LPCVOID baseAddress) {
    plat::View view;
    {
        plat::ViewTable& t = plat::views();
        std::lock_guard<std::mutex> g(t.lock);
        auto it = t.views.find(baseAddress);
        if (it == t.views.end()) return plat::Fail(ERROR_INVALID_ADDRESS);
        view = std::move(it->second);
        t.views.erase(it);
    }
    munmap(const_cast<void*>(baseAddress), view.length);
    return TRUE;  // the block itself goes when view.object is the last holder
}

BOOL SetKernelObjectSecurity(HANDLE handle, SECURITY_INFORMATION securityInformation,
                             PSECURITY_DESCRIPTOR securityDescriptor) {
    if (!securityDescriptor) return plat::Fail(ERROR_INVALID_PARAMETER);
    auto object = plat::LookupHandleAs<plat::NamedObject>(handle);
    if (!object) return FALSE;
    return object->File().Secure(securityInformation, *static_cast<const SECURITY_DESCRIPTOR*>(securityDescriptor))
               ? TRUE
               : FALSE;
}
