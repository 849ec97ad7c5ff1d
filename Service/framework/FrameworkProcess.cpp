// The process's arguments, from the kernel's view of the process.
#include "Service/framework/FrameworkProcess.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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

