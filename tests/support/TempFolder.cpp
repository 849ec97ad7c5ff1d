/*
 * The constructor makes a uniquely named folder with mkdtemp, and the destructor removes the whole
 * tree unless Keep was called.
 */
#include "tests/support/TempFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace kbo::test {

TempFolder::TempFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the XXXXXX in pattern in place, so on success pattern holds the folder's
    // real name.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("temporary folder " + pattern + " not made: " + std::strerror(errno));
    path_ = pattern;
}

std::string TempFolder::Write(const std::string& name, const std::string& bytes) const {
    const std::string path = File(name);
    // If the file cannot be opened, nothing is written and no error is raised; the path is
    // returned either way.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
}

TempFolder::~TempFolder() {
    if (keep_) return;
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing, and failed removals are ignored.
    std::filesystem::remove_all(path_, ec);
}

}  // namespace kbo::test
