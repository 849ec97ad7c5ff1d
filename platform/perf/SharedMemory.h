// Named shared memory (file mappings backed by the paging file on Windows)
// as POSIX shared memory under /dev/shm. A Windows name becomes a file name
// with the installation's prefix (env KBO_SHM_PREFIX), so installations and
// tests never meet. As on Windows, a named block lives while any handle or
// view holds it: every holder keeps a shared lock on the file, and the last
// one to close removes the name. A block left behind by a crashed process has
// no holder; the next open finds it so and treats it as absent. Failures set
// the last error.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/base/FileLock.h"
#include "platform/base/UniqueFd.h"
#include "platform/base/WinTypes.h"

constexpr DWORD PAGE_READONLY = 0x02;
constexpr DWORD PAGE_READWRITE = 0x04;

constexpr DWORD FILE_MAP_COPY = 0x0001;
constexpr DWORD FILE_MAP_WRITE = 0x0002;
constexpr DWORD FILE_MAP_READ = 0x0004;
constexpr DWORD FILE_MAP_ALL_ACCESS = 0x000F001F;

// Only named or unnamed memory-only mappings (file == INVALID_HANDLE_VALUE)
// are supported. A new block is zero-filled and already has its full size
// when its name appears; it belongs to this process's account, with the
// rights of the security attributes' descriptor (without one: owner read
// and write, others read). An existing block of that name is opened
// instead, as it is, with ERROR_ALREADY_EXISTS as the last error (and
// success).
HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES securityAttributes, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCWSTR name);
// Opens an existing named block; ERROR_FILE_NOT_FOUND when there is none.
HANDLE OpenFileMappingW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
// Maps bytes (0: all) from the offset. A view holds its block alive after
// the handle is closed. FILE_MAP_READ alone gives a read-only view.
LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);
BOOL UnmapViewOfFile(LPCVOID baseAddress);

// Sets the owner (OWNER_SECURITY_INFORMATION) and the rights
// (DACL_SECURITY_INFORMATION) of a named block or named mutex opened for
// writing. The owner can only be this process's account: an object that
// another account owns is never taken over, since whatever that account
// has opened on it stays open, and is refused with ERROR_ACCESS_DENIED
// (so is a handle opened read-only).
BOOL SetKernelObjectSecurity(HANDLE handle, SECURITY_INFORMATION securityInformation,
                             PSECURITY_DESCRIPTOR securityDescriptor);

namespace plat {
// The file that stands for a named object: /dev/shm/<prefix>.<name> with
// "\" and "/" turned into "_", plus the kind's suffix ("" for memory).
std::string SharedObjectPath(LPCWSTR name, const char* suffix);
// The installation prefix: KBO_SHM_PREFIX, or "kbo".
std::string SharedObjectPrefix();

// Lock bytes of a named object's file: the holders' shared locks, the named
// mutex (NamedMutex.cpp), and the lock that lets one opener at a time tell a
// leftover from a live object.
constexpr off_t kHolderLockByte = 0;
constexpr off_t kMutexLockByte = 1;
constexpr off_t kJoinLockByte = 2;
// Sets (F_RDLCK, F_WRLCK) or clears (F_UNLCK) an open-file-description lock
// on one byte; wait blocks until it can be had. False with errno set.
inline bool LockFileByte(int fd, short type, off_t byte, bool wait) { return LockFileRange(fd, type, byte, 1, wait); }

// The permission bits that stand for the rights of the security
// attributes' descriptor; owner read and write, others read without one.
mode_t ObjectMode(const SECURITY_ATTRIBUTES* securityAttributes);

// One holder of a named shared object file (used by the blocks and the
// named mutexes). Open() joins a live object or reports it absent; Create()
// joins a live one or creates it with the size and permission bits given.
class SharedObjectFile {
public:
    SharedObjectFile() = default;
    ~SharedObjectFile();
    SharedObjectFile(const SharedObjectFile&) = delete;
    SharedObjectFile& operator=(const SharedObjectFile&) = delete;

    // Returns false with the last error set (ERROR_FILE_NOT_FOUND when no
    // live object has that name).
    bool Open(const std::string& path);
    // existed tells whether a live object was joined. A name that stands
    // for a file this process can neither write nor remove is refused with
    // ERROR_ACCESS_DENIED.
    bool Create(const std::string& path, SIZE_T size, bool* existed, mode_t mode);
    // SetKernelObjectSecurity on the object's file.
    bool Secure(SECURITY_INFORMATION what, const SECURITY_DESCRIPTOR& descriptor);

    int Fd() const { return fd_.get(); }
    SIZE_T Size() const { return size_; }
    bool Writable() const { return writable_; }

private:
    enum class Join { Joined, Absent, Failed };
    // creating: a leftover that cannot be removed fails the join.
    Join TryJoin(const std::string& path, bool creating);
    void Leave();

    UniqueFd fd_;
    SIZE_T size_ = 0;
    bool writable_ = false;
    std::string path_;
};

// A kernel object that stands on a named object's file.
class NamedObject {
public:
    virtual ~NamedObject() = default;
    virtual SharedObjectFile& File() = 0;
};
}  // namespace plat
