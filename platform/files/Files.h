// Public header of the files family: the Win32 file calls on Linux files.
// Paths may use "\" or "/" and are handed to the system in UTF-8. The
// archive attribute (the mark of a complete spool file) is the owner-execute
// bit of a regular file; share modes are kept by an in-process table of open
// files; change notifications are inotify descriptors that a wait drains
// when it returns them. Failures return FALSE / INVALID_HANDLE_VALUE /
// INVALID_* with the Win32 code as the last error.
#pragma once

#include <string>

#include "platform/base/Handle.h"
#include "platform/base/LastError.h"
#include "platform/base/WinError.h"
#include "platform/base/WinTypes.h"

// ---- access, sharing, creation --------------------------------------------
// GENERIC_READ, GENERIC_WRITE, GENERIC_EXECUTE, GENERIC_ALL: WinTypes.h.
constexpr DWORD FILE_READ_DATA = 0x0001;
constexpr DWORD FILE_WRITE_DATA = 0x0002;
constexpr DWORD FILE_APPEND_DATA = 0x0004;
constexpr DWORD DELETE = 0x00010000u;

constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x00000002;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x00000004;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x00000020;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x00000100;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000u;     // each write reaches the disk (O_DSYNC)
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;        // refused: no overlapped I/O here
constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000u;      // accepted, ignored
constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000u;     // a read-ahead hint
constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;   // a read-ahead hint
constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000u;  // needed to open a directory

// ---- positions and sizes --------------------------------------------------
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

// ---- moves ------------------------------------------------------------------
constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
// Linux has no queue of renames done at boot. With a null target the file
// is deleted now when this process holds no handle to it, and otherwise
// when the last of this process's handles to it closes; a target with this
// flag is refused (ERROR_NOT_SUPPORTED).
constexpr DWORD MOVEFILE_DELAY_UNTIL_REBOOT = 0x4;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;  // the folders are flushed after the move

// ---- change notifications ---------------------------------------------------
constexpr DWORD FILE_NOTIFY_CHANGE_FILE_NAME = 0x001;
constexpr DWORD FILE_NOTIFY_CHANGE_DIR_NAME = 0x002;
constexpr DWORD FILE_NOTIFY_CHANGE_ATTRIBUTES = 0x004;
constexpr DWORD FILE_NOTIFY_CHANGE_SIZE = 0x008;
constexpr DWORD FILE_NOTIFY_CHANGE_LAST_WRITE = 0x010;
constexpr DWORD FILE_NOTIFY_CHANGE_LAST_ACCESS = 0x020;
constexpr DWORD FILE_NOTIFY_CHANGE_CREATION = 0x040;
constexpr DWORD FILE_NOTIFY_CHANGE_SECURITY = 0x100;

struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAW = WIN32_FIND_DATAW*;
using PWIN32_FIND_DATAW = WIN32_FIND_DATAW*;

// ---- open files ---------------------------------------------------------------
// A file handle is a kernel object closed with CloseHandle. Opening a file
// that this process holds open with share modes that exclude the new access
// (or whose new share mode excludes an existing access) fails with
// ERROR_SHARING_VIOLATION. CREATE_NEW on an existing file fails with
// ERROR_FILE_EXISTS; CREATE_ALWAYS and OPEN_ALWAYS on one succeed with
// ERROR_ALREADY_EXISTS as the last error. A file is never created with the
// archive mark, and one truncated by CREATE_ALWAYS or TRUNCATE_EXISTING
// loses it. A new file is readable and writable by its owner alone (0600,
// whatever the umask; the security attributes are not used); an existing
// one keeps its mode.
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                   HANDLE hTemplateFile);
// The narrow name is in the ANSI code page (ISO-8859-1).
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                   HANDLE hTemplateFile);
// Reads until the count or the end of the file (0 bytes at the end).
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped);
// Writes every byte or fails; *lpNumberOfBytesWritten is what reached the file.
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped);
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, LONG* lpDistanceToMoveHigh, DWORD dwMoveMethod);
BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, LARGE_INTEGER* lpNewFilePointer,
                      DWORD dwMoveMethod);
// INVALID_FILE_SIZE with the last error on failure; on success the last
// error is NO_ERROR, so a size whose low half is 0xFFFFFFFF is told apart.
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
BOOL GetFileSizeEx(HANDLE hFile, LARGE_INTEGER* lpFileSize);
BOOL SetEndOfFile(HANDLE hFile);
// fsync of the file.
BOOL FlushFileBuffers(HANDLE hFile);
// An exclusive lock on a byte range of an open file, never waited for: a
// range that overlaps one locked through another handle (of this or another
// process) gives ERROR_LOCK_VIOLATION. The lock belongs to the handle and
// goes when the handle closes, also when the process ends however it ends.
// It guards cooperating lockers only: reads and writes are not refused. The
// handle needs write access (ERROR_ACCESS_DENIED without); a range of 0
// bytes, or one that reaches past 2^63, gives ERROR_INVALID_PARAMETER.
BOOL LockFile(HANDLE hFile, DWORD dwFileOffsetLow, DWORD dwFileOffsetHigh, DWORD nNumberOfBytesToLockLow,
              DWORD nNumberOfBytesToLockHigh);

// ---- names in folders -------------------------------------------------------
// FILE_ATTRIBUTE_DIRECTORY for a folder; for a regular file ARCHIVE when its
// owner-execute bit is set and READONLY when its owner-write bit is clear,
// NORMAL when neither.
DWORD GetFileAttributesW(LPCWSTR lpFileName);
// Sets or clears the archive and read-only marks of a regular file (other
// bits are ignored; a folder keeps its mode). Always changes the file's
// status, so inotify watchers of its folder wake (IN_ATTRIB).
BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes);
// A new folder is its owner's alone (0700, whatever the umask).
BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
BOOL RemoveDirectoryW(LPCWSTR lpPathName);
// A file this process holds open without FILE_SHARE_DELETE is not deleted
// (ERROR_SHARING_VIOLATION); a folder gives ERROR_ACCESS_DENIED.
BOOL DeleteFileW(LPCWSTR lpFileName);
// Never replaces: an existing target gives ERROR_ALREADY_EXISTS and both
// files stay as they were. A name this process holds open without
// FILE_SHARE_DELETE is not moved (ERROR_SHARING_VIOLATION). Moves stay on
// one file system: another one gives ERROR_NOT_SAME_DEVICE (no copying,
// also with MOVEFILE_COPY_ALLOWED).
BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName);
BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags);
BOOL PathFileExistsW(LPCWSTR pszPath);
// Cuts the last component and its separator ("\" or "/") off in place;
// TRUE when something was removed.
BOOL PathRemoveFileSpecW(LPWSTR pszPath);

// ---- folder listings ----------------------------------------------------------
// Wildcards "*" and "?" in the last component, matched case-sensitively ("*.*"
// is every name, as on Windows); "." and ".." are not listed. Entries come
// in the folder's own order; one removed meanwhile is passed over. No match:
// ERROR_FILE_NOT_FOUND; missing folder: ERROR_PATH_NOT_FOUND; end of the
// list: ERROR_NO_MORE_FILES. The handle is closed with FindClose.
HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData);
BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData);
BOOL FindClose(HANDLE hFindFile);

// ---- change notifications -------------------------------------------------------
// A waitable handle on one folder (no subtree: bWatchSubtree TRUE gives
// ERROR_NOT_SUPPORTED). It is signalled while changes are queued; the wait
// that returns it takes the queued changes, so a change made while the
// caller works is seen by its next wait. FindNextChangeNotification only
// checks the handle. Closed with FindCloseChangeNotification or CloseHandle.
HANDLE FindFirstChangeNotificationW(LPCWSTR lpPathName, BOOL bWatchSubtree, DWORD dwNotifyFilter);
BOOL FindNextChangeNotification(HANDLE hChangeHandle);
BOOL FindCloseChangeNotification(HANDLE hChangeHandle);

// ---- modules ----------------------------------------------------------------------
// The path of the program (hModule null, or the program's own module) or of
// a loaded shared library (its dlopen handle or any address inside it).
// Returns the characters copied without the NUL; a path that does not fit
// is cut to nSize - 1 characters and returns nSize with
// ERROR_INSUFFICIENT_BUFFER; an unknown module returns 0 with
// ERROR_MOD_NOT_FOUND.
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
// The same in the ANSI code page (ISO-8859-1; other characters become "?").
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);

namespace plat {
// A Windows-style path as the UTF-8 path the system takes ("\" becomes "/").
std::string NativePath(LPCWSTR path);
std::string NativePath(std::u16string_view path);
// fsync of a folder, so the names created, renamed or removed in it are on
// disk. FALSE with the last error on failure.
BOOL FlushDirectory(LPCWSTR path);
// Creates an empty file (a UTF-8 path) readable and writable by its owner
// alone, as CreateFileW creates every file, but without opening it: a
// descriptor closed on a database file would drop every lock this process
// holds on it. FALSE with ERROR_FILE_EXISTS when the name is taken (the file
// is left as it is), or with the last error.
BOOL CreatePrivateFile(const std::string& path);

namespace test {
// Replaces the program's path that GetModuleFileNameW/A report (an empty
// path restores the real one).
void SetModuleFileName(std::u16string_view path);
}  // namespace test
}  // namespace plat

// The class library's file classes.
#include "platform/files/CFile.h"
#include "platform/files/CFileException.h"
#include "platform/files/CStdioFile.h"
