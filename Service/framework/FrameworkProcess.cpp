// The process's arguments and program path, from the kernel's view of the
// process.
#include "Service/framework/FrameworkProcess.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

std::vector<CString> FrameworkProcessArguments() {
    std::vector<CString> args;
    int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return args;
    std::string data;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 && data.size() < 1024 * 1024) data.append(buf, static_cast<size_t>(n));
    ::close(fd);
    size_t start = 0;
    while (start < data.size()) {
        size_t end = data.find('\0', start);
        if (end == std::string::npos) end = data.size();
        std::u16string wide = plat::Utf8ToUtf16(data.substr(start, end - start));
        args.emplace_back(wide);
        start = end + 1;
    }
    return args;
}

DWORD FrameworkProgramPath(LPWSTR buffer, DWORD size) {
    char path[PATH_MAX + 1];
    ssize_t n = ::readlink("/proc/self/exe", path, PATH_MAX);
    if (n <= 0) {
        SetLastError(plat::Win32FromErrno(errno));
        return 0;
    }
    std::u16string wide = plat::Utf8ToUtf16(std::string(path, static_cast<size_t>(n)));
    if (size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (wide.size() >= size) {
        // Cut, NUL-terminated, as the system call does.
        for (DWORD i = 0; i + 1 < size; ++i) buffer[i] = wide[i];
        buffer[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    for (size_t i = 0; i < wide.size(); ++i) buffer[i] = wide[i];
    buffer[wide.size()] = 0;
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(wide.size());
}
