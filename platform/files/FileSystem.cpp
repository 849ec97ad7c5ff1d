// Names in folders: attributes, folders, deleting and moving files, and the
// path helpers of the shell's light-weight utility library.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/LastError.h"
#include "platform/base/UniqueFd.h"
#include "platform/base/WinError.h"
#include "platform/files/FileObject.h"
#include "platform/files/FilePath.h"
#include "platform/files/Files.h"

namespace {

using plat::FileObject;
using plat::FileShareClaim;

// What deleting or renaming a name claims: the open files of this process
// must all allow deletion.
constexpr FileShareClaim kRemoveClaim{false, false, true, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE};

// ERROR_SUCCESS when `path` names nothing this process holds open without
// FILE_SHARE_DELETE (a missing name is no conflict). Table locked.
DWORD CheckRemovable(const std::string& path) {
    // lstat, not stat: deleting or renaming a symbolic link acts on the link, so the link's own
    // inode is what the table is asked about. A missing name passes here, and the unlink or rename
    // that follows reports it.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return ERROR_SUCCESS;
    return FileObject::CheckShare(st.st_dev, st.st_ino, kRemoveClaim);
}

std::string FolderOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    // "f" gives ".", "/f" gives "/" and "a/b/f" gives "a/b".
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool FsyncFolder(const std::string& folder) {
    plat::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.ok()) return false;
    bool ok = ::fsync(fd.get()) == 0;
    // Kept across the close, so the caller reports the fsync's error and not one from closing the
    // folder.
    int err = errno;
    fd.reset();
    errno = err;
    return ok;
}

// A failed rename as the Win32 code: a missing target folder is
// ERROR_PATH_NOT_FOUND, an occupied target ERROR_ALREADY_EXISTS.
BOOL FailMove(int err, const std::string& from) {
    struct stat st;
    // ENOENT while the source still exists means the target's folder is missing; a missing source
    // falls through to FailPath.
    if (err == ENOENT && ::lstat(from.c_str(), &st) == 0) return plat::Fail(ERROR_PATH_NOT_FOUND);
    if (err == EEXIST || err == ENOTEMPTY) return plat::Fail(ERROR_ALREADY_EXISTS);
    return plat::FailPath(err, from);
}

// Renames without ever replacing an existing name.
BOOL RenameNoReplace(const std::string& from, const std::string& to) {
    // With RENAME_NOREPLACE the kernel checks the target and renames in one step, so an existing
    // target fails with EEXIST and is left untouched.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return TRUE;
    int err = errno;
    // The fallback is taken only for a regular file; a folder or link keeps the original error.
    if (err == EINVAL || err == ENOSYS) {
        // A file system without RENAME_NOREPLACE: a hard link fails on an
        // existing target just as well; then the old name goes.
        struct stat st;
        if (::lstat(from.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            if (::link(from.c_str(), to.c_str()) != 0) return FailMove(errno, from);
            // The old name could not go, so the new link is removed again and only the original
            // name is left.
            if (::unlink(from.c_str()) != 0) {
                err = errno;
                ::unlink(to.c_str());
                return FailMove(err, from);
            }
            return TRUE;
        }
    }
    return FailMove(err, from);
}

}  // namespace

DWORD GetFileAttributesW(LPCWSTR lpFileName) {
    // The comma operator sets the last error through Fail, drops its result and returns
    // INVALID_FILE_ATTRIBUTES.
    if (!lpFileName || !*lpFileName) return plat::Fail(ERROR_PATH_NOT_FOUND), INVALID_FILE_ATTRIBUTES;
    std::string path = plat::NativePath(lpFileName);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return plat::FailPath(errno, path), INVALID_FILE_ATTRIBUTES;
    if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
    DWORD attributes = 0;
    // Mode 0700 gives ARCHIVE, 0500 gives ARCHIVE|READONLY, and 0600 leaves attributes at 0 and so
    // gives NORMAL. stat follows links, so a link reports its target.
    if (S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR)) attributes |= FILE_ATTRIBUTE_ARCHIVE;
    if (!(st.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes) {
    if (!lpFileName || !*lpFileName) return plat::Fail(ERROR_PATH_NOT_FOUND);
    std::string path = plat::NativePath(lpFileName);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return plat::FailPath(errno, path);
    if (!S_ISREG(st.st_mode)) return TRUE;
    // Every other bit is kept. For example, 0644 with ARCHIVE|READONLY sets owner-execute (0744)
    // and then clears owner-write, giving 0544.
    mode_t mode = st.st_mode & 07777;
    mode = (dwFileAttributes & FILE_ATTRIBUTE_ARCHIVE) ? (mode | S_IXUSR) : (mode & ~S_IXUSR);
    mode = (dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~S_IWUSR) : (mode | S_IWUSR);
    // chmod even when the mode stays: the status change is what wakes the
    // folder's watchers.
    if (::chmod(path.c_str(), mode) != 0) return plat::FailPath(errno, path);
    return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/) {
    if (!lpPathName || !*lpPathName) return plat::Fail(ERROR_PATH_NOT_FOUND);
    std::string path = plat::NativePath(lpPathName);
    // ENOENT from mkdir means a folder on the way is missing, so the file-or-path test of FailPath
    // is skipped.
    if (::mkdir(path.c_str(), plat::kPrivateFolderMode) != 0) {
        if (errno == ENOENT) return plat::Fail(ERROR_PATH_NOT_FOUND);
        return plat::FailPath(errno, path);
    }
    // O_NOFOLLOW stops a link put at the name from being changed. If the open fails, the folder
    // keeps what mkdir gave, which the umask can only have narrowed.
    plat::UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.ok()) plat::SetCreatedMode(folder.get(), plat::kPrivateFolderMode);
    return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR lpPathName) {
    if (!lpPathName || !*lpPathName) return plat::Fail(ERROR_PATH_NOT_FOUND);
    std::string path = plat::NativePath(lpPathName);
    if (::rmdir(path.c_str()) != 0) {
        // ENOTDIR with an existing last name means that name is a file, reported as
        // ERROR_DIRECTORY.
        if (errno == ENOTDIR) {
            struct stat st;
            if (::lstat(path.c_str(), &st) == 0) return plat::Fail(ERROR_DIRECTORY);
        }
        // POSIX lets rmdir report a non-empty folder as EEXIST as well as ENOTEMPTY.
        if (errno == EEXIST) return plat::Fail(ERROR_DIR_NOT_EMPTY);
        return plat::FailPath(errno, path);
    }
    return TRUE;
}

BOOL DeleteFileW(LPCWSTR lpFileName) {
    if (!lpFileName || !*lpFileName) return plat::Fail(ERROR_PATH_NOT_FOUND);
    std::string path = plat::NativePath(lpFileName);
    // The table stays locked from the check to the unlink, so no open of this file can start in
    // between.
    auto lock = FileObject::LockTable();
    struct stat st;
    // lstat: a link is deleted itself, even one that points at a folder.
    if (::lstat(path.c_str(), &st) != 0) return plat::FailPath(errno, path);
    if (S_ISDIR(st.st_mode)) return plat::Fail(ERROR_ACCESS_DENIED);
    DWORD share = CheckRemovable(path);
    if (share != ERROR_SUCCESS) return plat::Fail(share);
    if (::unlink(path.c_str()) != 0) return plat::FailPath(errno, path);
    return TRUE;
}

BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName) {
    return MoveFileExW(lpExistingFileName, lpNewFileName, 0);
}

BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
    if (!lpExistingFileName || !*lpExistingFileName) return plat::Fail(ERROR_PATH_NOT_FOUND);
    const bool noTarget = !lpNewFileName || !*lpNewFileName;
    std::string from = plat::NativePath(lpExistingFileName);
    auto lock = FileObject::LockTable();
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) return plat::FailPath(errno, from);

    if (dwFlags & MOVEFILE_DELAY_UNTIL_REBOOT) {
        if (!noTarget) return plat::Fail(ERROR_NOT_SUPPORTED);
        if (S_ISDIR(st.st_mode)) return plat::Fail(ERROR_ACCESS_DENIED);
        // While this process holds the file open, its last FileObject removes the name on closing,
        // and only if the name still is that inode. Otherwise the name goes now, with no share
        // check.
        if (FileObject::DeleteWhenClosed(st.st_dev, st.st_ino, from)) return TRUE;
        if (::unlink(from.c_str()) != 0) return plat::FailPath(errno, from);
        return TRUE;
    }
    if (noTarget) return plat::Fail(ERROR_INVALID_PARAMETER);

    std::string to = plat::NativePath(lpNewFileName);
    DWORD share = CheckRemovable(from);
    // With MOVEFILE_REPLACE_EXISTING the rename also removes the target's name, so its opens must
    // allow deletion too. Without it, an existing target fails anyway.
    if (share == ERROR_SUCCESS && (dwFlags & MOVEFILE_REPLACE_EXISTING)) share = CheckRemovable(to);
    if (share != ERROR_SUCCESS) return plat::Fail(share);

    BOOL moved;
    if (dwFlags & MOVEFILE_REPLACE_EXISTING) {
        // rename swaps in the new name in one step, so the target name never disappears in
        // between.
        moved = ::rename(from.c_str(), to.c_str()) == 0 ? TRUE : FailMove(errno, from);
    } else {
        moved = RenameNoReplace(from, to);
    }
    if (moved && (dwFlags & MOVEFILE_WRITE_THROUGH)) {
        std::string a = FolderOf(from), b = FolderOf(to);
        // Each folder is flushed once: "d/x" to "d/y" syncs "d" alone. FsyncFolder keeps errno for
        // FailFromErrno.
        if (!FsyncFolder(a) || (a != b && !FsyncFolder(b))) return plat::FailFromErrno(errno);
    }
    return moved;
}

BOOL PathFileExistsW(LPCWSTR pszPath) {
    // An empty name returns FALSE without setting the last error. stat follows links, so a
    // dangling link gives FALSE.
    if (!pszPath || !*pszPath) return FALSE;
    std::string path = plat::NativePath(pszPath);
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? TRUE : FALSE;
}

BOOL PathRemoveFileSpecW(LPWSTR pszPath) {
    if (!pszPath || !*pszPath) return FALSE;
    std::size_t length = std::char_traits<char16_t>::length(pszPath);
    std::size_t sep = length;
    // Scans back from the end, so sep is the last separator of either kind.
    for (std::size_t i = length; i-- > 0;)
        if (pszPath[i] == u'\\' || pszPath[i] == u'/') {
            sep = i;
            break;
        }
    if (sep == length) {  // a bare name
        pszPath[0] = 0;
        return TRUE;
    }
    // A root ("\", "/" or "C:\") keeps its separator.
    bool root = sep == 0 || (sep == 2 && pszPath[1] == u':');
    // "C:\d\f" cuts at 4, giving "C:\d"; "C:\f" keeps the root as "C:\"; "\f" gives "\"; "C:\"
    // alone would cut at its length, so it gives FALSE.
    std::size_t cut = root ? sep + 1 : sep;
    if (cut >= length) return FALSE;
    pszPath[cut] = 0;
    return TRUE;
}

namespace plat {
void SetCreatedMode(int fd, mode_t mode) {
    struct stat st;
    // Only a mode that differs is changed, so there is no extra status change. An fchmod error is
    // ignored and leaves the mode as it was.
    if (::fstat(fd, &st) == 0 && (st.st_mode & 07777) != mode) (void)::fchmod(fd, mode);
}

BOOL CreatePrivateFile(const std::string& path) {
    if (path.empty()) return Fail(ERROR_PATH_NOT_FOUND);
    // mknod makes a regular file without opening any descriptor. An existing name gives
    // ERROR_FILE_EXISTS and is left as it was. The umask still applies, hence the chmod below.
    if (::mknod(path.c_str(), S_IFREG | kPrivateFileMode, 0) != 0) {
        if (errno == EEXIST) return Fail(ERROR_FILE_EXISTS);
        return FailPath(errno, path);
    }
    struct stat st;
    // Runs only while the name is still a regular file, and only when the umask changed the mode.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != kPrivateFileMode)
        (void)::chmod(path.c_str(), kPrivateFileMode);
    return TRUE;
}

BOOL FlushDirectory(LPCWSTR path) {
    if (!path || !*path) return Fail(ERROR_PATH_NOT_FOUND);
    std::string native = NativePath(path);
    // FailPath maps the fsync or open errno against the native path, so a missing folder gives a
    // Win32 not-found code.
    if (!FsyncFolder(native)) return FailPath(errno, native);
    return TRUE;
}
}  // namespace plat
