/*
 * Scans /dev/shm with readdir for names beginning with the prefix and a dot; removal lists first,
 * then unlinks each name found.
 */
#include "tests/support/SharedMemoryFiles.h"

#include <dirent.h>
#include <unistd.h>

#include <cstring>

namespace kbo::test {

std::vector<std::string> SharedMemoryFiles(const std::string& prefix) {
    std::vector<std::string> out;
    // The dot stops prefix "a" from matching "ab.x". With an empty prefix, "." and ".." match as
    // well.
    const std::string start = prefix + ".";
    if (DIR* d = opendir("/dev/shm")) {
        while (dirent* e = readdir(d))
            if (std::strncmp(e->d_name, start.c_str(), start.size()) == 0) out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

std::vector<std::string> RemoveSharedMemoryFiles(const std::string& prefix) {
    const std::vector<std::string> left = SharedMemoryFiles(prefix);
    // Failures of unlink are ignored, and the list returned holds every name found, removed or
    // not.
    for (const auto& f : left) unlink(("/dev/shm/" + f).c_str());
    return left;
}

}  // namespace kbo::test
