// Shared pieces of the download tests: a protocol log in a temporary folder
// and its lines without the date and time columns.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Service/engine/CLogFile.h"
#include "tests/support/TempFolder.h"

namespace kbo::test {

// The lines of the folder's protocol logs after their header, each without
// its date and time columns.
inline std::vector<std::string> ReadLogLines(const TempFolder& folder) {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
        if (entry.path().extension() != ".log") continue;
        std::ifstream in(entry.path());
        std::string line;
        bool header = true;
        while (std::getline(in, line)) {
            if (header) {
                header = false;
                continue;
            }
            if (!line.empty() && line.back() == '\r') line.pop_back();
            size_t first = line.find('\t');
            size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
            out.push_back(second == std::string::npos ? line : line.substr(second + 1));
        }
    }
    return out;
}

// A connector's protocol log in one file.
class TestLog {
public:
    explicit TestLog(const TempFolder& folder) : folder_(folder) {
        log_.Open(folder.Prefix().c_str(), u"kbo1", 1, CO_LOG_SINGLE_FILE,
                  u"date\ttime\tprotocol\tmailbox\tdirection\tinformation");
    }
    CLogFile* Get() { return &log_; }
    // The lines after the header, each without its date and time columns.
    std::vector<std::string> Lines() {
        log_.Flush();
        return ReadLogLines(folder_);
    }

private:
    const TempFolder& folder_;
    CLogFile log_;
};

}  // namespace kbo::test
