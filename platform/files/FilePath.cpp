// Path and error helpers shared by the file calls.
#include "platform/files/FilePath.h"

#include <cerrno>

#include "platform/base/LastError.h"
#include "platform/base/Utf.h"
#include "platform/base/WinError.h"
#include "platform/files/Files.h"

namespace plat {

// Converts to UTF-8 first and then swaps single bytes: no UTF-8 multi-byte sequence contains the
// byte of "\", so only real separators change.
std::string NativePath(std::u16string_view path) {
    std::string native = Utf16ToUtf8(path);
    for (char& c : native)
        if (c == '\\') c = '/';
    return native;
}

// A null pointer becomes an empty view, so the result is an empty path.
std::string NativePath(LPCWSTR path) { return NativePath(path ? std::u16string_view(path) : std::u16string_view()); }

DWORD Win32FromPathErrno(int err, const std::string& path) {
    if (err == ENOENT) {
        // Windows tells a missing folder on the way from a missing last name.
        auto slash = path.find_last_of('/');
        // Only a name with a folder part other than the root is checked: "/a/b" missing, with "/a"
        // missing or not a folder, gives ERROR_PATH_NOT_FOUND, while "b" or "/b" gives
        // ERROR_FILE_NOT_FOUND.
        if (slash != std::string::npos && slash > 0) {
            struct stat st;
            std::string folder = path.substr(0, slash);
            if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
        }
        return ERROR_FILE_NOT_FOUND;
    }
    if (err == ENOTDIR) return ERROR_PATH_NOT_FOUND;
    return Win32FromErrno(err);
}

BOOL FailPath(int err, const std::string& path) { return Fail(Win32FromPathErrno(err, path)); }

FILETIME FileTimeFromTimespec(const struct timespec& ts) {
    // 100 ns ticks between 1601-01-01 and 1970-01-01.
    constexpr std::int64_t kEpochDelta = 116444736000000000LL;
    // Unix second 0 gives kEpochDelta ticks, and each second adds 10000000; nanoseconds are cut to
    // whole ticks, so 1.5 s gives kEpochDelta + 15000000. Earlier times clamp to 0.
    std::int64_t ticks = kEpochDelta + static_cast<std::int64_t>(ts.tv_sec) * 10000000LL + ts.tv_nsec / 100;
    if (ticks < 0) ticks = 0;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
    return ft;
}

}  // namespace plat
