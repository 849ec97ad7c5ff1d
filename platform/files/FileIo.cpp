// Opening, reading and writing files through file handles.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>

#include "platform/base/FileLock.h"
#include "platform/base/Handle.h"
#include "platform/base/LastError.h"
#include "platform/base/UniqueFd.h"
#include "platform/base/WinError.h"
#include "platform/files/FileObject.h"
#include "platform/files/FilePath.h"
#include "platform/files/Files.h"
#include "platform/strings/CodePage.h"

namespace {

using plat::FileObject;
using plat::FileShareClaim;

// GENERIC_ALL claims reading, writing and removal at once. The share mode is kept as given for the
// share check against other opens.
FileShareClaim ClaimFor(DWORD access, DWORD share) {
    FileShareClaim claim;
    claim.read = (access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA)) != 0;
    claim.write = (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
    claim.remove = (access & (DELETE | GENERIC_ALL)) != 0;
    claim.share = share;
    return claim;
}

// Opens `path` with `flags` (retrying interrupted calls); a file it creates
// is private.
int OpenRetry(const std::string& path, int flags, mode_t mode = plat::kPrivateFileMode) {
    // Retries only when a signal interrupts the call; any other failure returns -1 with errno set.
    int fd;
    do fd = ::open(path.c_str(), flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

std::shared_ptr<FileObject> FileOf(HANDLE h) { return plat::LookupHandleAs<FileObject>(h); }

// A read or write on a handle opened without that access is refused with
// ERROR_ACCESS_DENIED, as on Windows.
BOOL FailIo(int err) { return plat::Fail(err == EBADF ? ERROR_ACCESS_DENIED : plat::Win32FromErrno(err)); }

}  // namespace

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE /*hTemplateFile*/) {
    // A null or empty name fails with ERROR_PATH_NOT_FOUND, and overlapped I/O is refused as not
    // supported.
    if (!lpFileName || !*lpFileName) return plat::Fail(ERROR_PATH_NOT_FOUND), INVALID_HANDLE_VALUE;
    if (dwFlagsAndAttributes & FILE_FLAG_OVERLAPPED) return plat::Fail(ERROR_NOT_SUPPORTED), INVALID_HANDLE_VALUE;
    const std::string path = plat::NativePath(lpFileName);
    const FileShareClaim claim = ClaimFor(dwDesiredAccess, dwShareMode);

    int flags = O_CLOEXEC;
    // Without a read or write claim (for example an access of only DELETE), the file is still
    // opened read-only, since open needs some mode.
    if (claim.read && claim.write)
        flags |= O_RDWR;
    else if (claim.write)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    // Write-through maps to O_DSYNC, so each write returns only once its data has reached storage.
    if (dwFlagsAndAttributes & FILE_FLAG_WRITE_THROUGH) flags |= O_DSYNC;

    bool truncate = false;
    bool existed = false;
    bool created = false;
    int fd = -1;
    // The table lock is held through the open, the share check and the making of the FileObject,
    // so no other holder of the lock can check shares for the same file in between.
    auto lock = FileObject::LockTable();
    switch (dwCreationDisposition) {
        case CREATE_NEW:
            fd = OpenRetry(path, flags | O_CREAT | O_EXCL);
            // An existing file gives ERROR_FILE_EXISTS; other failures fall through to the errno
            // report below.
            if (fd < 0 && errno == EEXIST) return plat::Fail(ERROR_FILE_EXISTS), INVALID_HANDLE_VALUE;
            created = fd >= 0;
            break;
        case CREATE_ALWAYS:
        case OPEN_ALWAYS:
            // Create it, or open what is there; the truncation waits until
            // the share check has passed.
            for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
                // An exclusive create first, then a plain open if the name exists. If the file
                // vanishes between the two (ENOENT), the loop tries again, up to 8 times; after
                // that the last errno is reported below.
                fd = OpenRetry(path, flags | O_CREAT | O_EXCL);
                created = fd >= 0;
                if (fd >= 0 || errno != EEXIST) break;
                fd = OpenRetry(path, flags);
                if (fd >= 0)
                    existed = true;
                else if (errno != ENOENT)
                    break;
            }
            // Only CREATE_ALWAYS truncates, and only a file that was already there; a file just
            // created is empty anyway.
            truncate = existed && dwCreationDisposition == CREATE_ALWAYS;
            break;
        case OPEN_EXISTING:
            fd = OpenRetry(path, flags);
            existed = fd >= 0;
            break;
        case TRUNCATE_EXISTING:
            // TRUNCATE_EXISTING needs write access; without it the call fails before opening.
            if (!claim.write) return plat::Fail(ERROR_INVALID_PARAMETER), INVALID_HANDLE_VALUE;
            fd = OpenRetry(path, flags);
            truncate = existed = fd >= 0;
            break;
        default: return plat::Fail(ERROR_INVALID_PARAMETER), INVALID_HANDLE_VALUE;
    }
    if (fd < 0) return plat::FailPath(errno, path), INVALID_HANDLE_VALUE;
    // From here on every early return closes the descriptor.
    plat::UniqueFd owned(fd);

    struct stat st;
    if (::fstat(fd, &st) != 0) return plat::FailPath(errno, path), INVALID_HANDLE_VALUE;
    // Directories open only with FILE_FLAG_BACKUP_SEMANTICS; otherwise access is denied, and the
    // created flag cannot apply, since open with O_CREAT does not make directories.
    if (S_ISDIR(st.st_mode) && !(dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS))
        return plat::Fail(ERROR_ACCESS_DENIED), INVALID_HANDLE_VALUE;
    if (created) plat::SetCreatedMode(fd, plat::kPrivateFileMode);
    // Shares are checked by device and inode, so two names of one file conflict. The check comes
    // before truncation, so a refused open leaves the file's contents untouched.
    DWORD share = FileObject::CheckShare(st.st_dev, st.st_ino, claim);
    if (share != ERROR_SUCCESS) return plat::Fail(share), INVALID_HANDLE_VALUE;
    // Only regular files are truncated, so CREATE_ALWAYS on a device such as a terminal opens it
    // as is.
    if (truncate && S_ISREG(st.st_mode)) {
        // A file written anew is not complete: it loses the archive mark.
        if ((st.st_mode & S_IXUSR) && ::fchmod(fd, st.st_mode & 07777 & ~S_IXUSR) != 0)
            return plat::FailPath(errno, path), INVALID_HANDLE_VALUE;
        if (::ftruncate(fd, 0) != 0) return plat::FailPath(errno, path), INVALID_HANDLE_VALUE;
    }
    // Access hints only; their results are ignored.
    if (dwFlagsAndAttributes & FILE_FLAG_SEQUENTIAL_SCAN) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (dwFlagsAndAttributes & FILE_FLAG_RANDOM_ACCESS) ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);

    auto object = std::make_shared<FileObject>(std::move(owned), path, st.st_dev, st.st_ino, claim);
    // The table lock is released before the handle is registered, so registration happens outside
    // it.
    lock.unlock();
    HANDLE h = plat::NewHandle(std::move(object));
    bool reportsExisting = dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS;
    // Success also sets the last error: ERROR_ALREADY_EXISTS when CREATE_ALWAYS or OPEN_ALWAYS
    // found the file, and ERROR_SUCCESS otherwise.
    SetLastError(reportsExisting && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                   HANDLE hTemplateFile) {
    if (!lpFileName) return plat::Fail(ERROR_PATH_NOT_FOUND), INVALID_HANDLE_VALUE;
    // The name is converted from the ANSI code page and the wide version does the rest, including
    // the empty-name check.
    std::u16string wide = plat::AnsiToWide(lpFileName);
    return CreateFileW(wide.c_str(), dwDesiredAccess, dwShareMode, lpSecurityAttributes, dwCreationDisposition,
                       dwFlagsAndAttributes, hTemplateFile);
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped) {
    // The count is zeroed first, so every early failure reports 0 bytes.
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
    // A null buffer is allowed only with a count of 0.
    if (lpOverlapped || (!lpBuffer && nNumberOfBytesToRead)) return plat::Fail(ERROR_INVALID_PARAMETER);
    auto file = FileOf(hFile);
    if (!file) return FALSE;
    DWORD done = 0;
    auto* out = static_cast<char*>(lpBuffer);
    // Reads until the count is met, end of file (read returns 0) or an error, so TRUE with fewer
    // bytes means end of file. On error the bytes already read are still reported.
    while (done < nNumberOfBytesToRead) {
        ssize_t n = ::read(file->Fd(), out + done, nNumberOfBytesToRead - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
            return FailIo(errno);
        }
        if (n == 0) break;
        done += static_cast<DWORD>(n);
    }
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
    return TRUE;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped) {
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
    if (lpOverlapped || (!lpBuffer && nNumberOfBytesToWrite)) return plat::Fail(ERROR_INVALID_PARAMETER);
    auto file = FileOf(hFile);
    if (!file) return FALSE;
    DWORD done = 0;
    const auto* in = static_cast<const char*>(lpBuffer);
    // Writes until every byte is out, resuming after partial writes; on error the count reports
    // what was written before it.
    while (done < nNumberOfBytesToWrite) {
        ssize_t n = ::write(file->Fd(), in + done, nNumberOfBytesToWrite - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
            return FailIo(errno);
        }
        done += static_cast<DWORD>(n);
    }
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
    return TRUE;
}

BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, LARGE_INTEGER* lpNewFilePointer,
                      DWORD dwMoveMethod) {
    int whence;
    switch (dwMoveMethod) {
        case FILE_BEGIN: whence = SEEK_SET; break;
        case FILE_CURRENT: whence = SEEK_CUR; break;
        case FILE_END: whence = SEEK_END; break;
        default: return plat::Fail(ERROR_INVALID_PARAMETER);
    }
    auto file = FileOf(hFile);
    if (!file) return FALSE;
    off_t at = ::lseek(file->Fd(), static_cast<off_t>(liDistanceToMove.QuadPart), whence);
    // EINVAL, for example a position before the start, maps to ERROR_NEGATIVE_SEEK; other errors
    // are converted from errno.
    if (at < 0) return plat::Fail(errno == EINVAL ? ERROR_NEGATIVE_SEEK : plat::Win32FromErrno(errno));
    if (lpNewFilePointer) lpNewFilePointer->QuadPart = static_cast<LONGLONG>(at);
    return TRUE;
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, LONG* lpDistanceToMoveHigh, DWORD dwMoveMethod) {
    LARGE_INTEGER move;
    // With a high part, the two halves form one 64-bit distance; without one, the low part is
    // sign-extended, so -1 moves back one byte.
    if (lpDistanceToMoveHigh) {
        move.LowPart = static_cast<DWORD>(lDistanceToMove);
        move.HighPart = *lpDistanceToMoveHigh;
    } else {
        move.QuadPart = lDistanceToMove;  // a 32-bit signed distance
    }
    LARGE_INTEGER now;
    if (!SetFilePointerEx(hFile, move, &now, dwMoveMethod)) return INVALID_SET_FILE_POINTER;
    // Without a high part, positions above 0xFFFFFFFE fail, because 0xFFFFFFFF is
    // INVALID_SET_FILE_POINTER and could not be told apart from a failure.
    if (lpDistanceToMoveHigh) {
        *lpDistanceToMoveHigh = now.HighPart;
    } else if (now.QuadPart > 0xFFFFFFFELL) {
        // The position does not fit the 32-bit result.
        return plat::Fail(ERROR_INVALID_PARAMETER), INVALID_SET_FILE_POINTER;
    }
    // The last error is cleared, so a caller with a high part who gets 0xFFFFFFFF back can tell
    // success from failure by GetLastError.
    SetLastError(NO_ERROR);
    return now.LowPart;
}

BOOL GetFileSizeEx(HANDLE hFile, LARGE_INTEGER* lpFileSize) {
    if (!lpFileSize) return plat::Fail(ERROR_INVALID_PARAMETER);
    auto file = FileOf(hFile);
    if (!file) return FALSE;
    struct stat st;
    if (::fstat(file->Fd(), &st) != 0) return plat::FailFromErrno(errno);
    lpFileSize->QuadPart = static_cast<LONGLONG>(st.st_size);
    return TRUE;
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(hFile, &size)) return INVALID_FILE_SIZE;
    if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(size.HighPart);
    // The last error is cleared on success, so a low part of 0xFFFFFFFF (INVALID_FILE_SIZE) from a
    // large file can be told apart from a failure.
    SetLastError(NO_ERROR);
    return size.LowPart;
}

BOOL SetEndOfFile(HANDLE hFile) {
    auto file = FileOf(hFile);
    if (!file) return FALSE;
    // The file is cut or extended at the current position, and the position is not moved.
    off_t at = ::lseek(file->Fd(), 0, SEEK_CUR);
    if (at < 0 || ::ftruncate(file->Fd(), at) != 0) return FailIo(errno);
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE hFile) {
    auto file = FileOf(hFile);
    if (!file) return FALSE;
    if (::fsync(file->Fd()) != 0) return FailIo(errno);
    return TRUE;
}

BOOL LockFile(HANDLE hFile, DWORD dwFileOffsetLow, DWORD dwFileOffsetHigh, DWORD nNumberOfBytesToLockLow,
              DWORD nNumberOfBytesToLockHigh) {
    auto file = FileOf(hFile);
    if (!file) return FALSE;
    // Offset and length are each joined from their high and low halves into 64 bits.
    const std::uint64_t start = (static_cast<std::uint64_t>(dwFileOffsetHigh) << 32) | dwFileOffsetLow;
    const std::uint64_t length = (static_cast<std::uint64_t>(nNumberOfBytesToLockHigh) << 32) | nNumberOfBytesToLockLow;
    // A length of 0 would mean "to the end, whatever it grows to" here.
    constexpr std::uint64_t kLimit = static_cast<std::uint64_t>(INT64_MAX);
    // Start plus length must fit a signed 64-bit offset; the check subtracts instead of adding, so
    // it cannot overflow. For example, a start of INT64_MAX - 10 with a length of 11 is refused.
    if (length == 0 || start > kLimit || length > kLimit - start) return plat::Fail(ERROR_INVALID_PARAMETER);
    // An open file description's lock: it goes with this handle's
    // descriptor, and with the process.
    if (plat::LockFileRange(file->Fd(), F_WRLCK, static_cast<off_t>(start), static_cast<off_t>(length), false))
        return TRUE;
    // EAGAIN or EACCES means another lock covers part of the range, which is reported as
    // ERROR_LOCK_VIOLATION.
    if (errno == EAGAIN || errno == EACCES) return plat::Fail(ERROR_LOCK_VIOLATION);
    // A handle opened for reading only cannot take a write lock.
    return FailIo(errno);
}
