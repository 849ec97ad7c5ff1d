// What the benchmark programs share: sample messages and the peak memory.
#pragma once

#include <cstddef>
#include <fstream>
#include <string>

namespace kbo::bench {

// The headers, an empty line and 76-character body lines up to about
// bytes; every tenth line starts with a dot, so dot-stuffing is exercised.
inline std::string Message(const std::string& headers, size_t bytes) {
    std::string m = headers + "\r\n";
    const std::string line(76, 'a');
    int i = 0;
    while (m.size() + 80 < bytes) {
        m += (++i % 10 == 0 ? "." + line.substr(1) : line);
        m += "\r\n";
    }
    return m;
}

// Starts the peak resident size afresh from the current size.
inline void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The process's peak resident size since the last ResetPeak (or its
// start), in MB.
inline double PeakMb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            double kb = 0;
            status >> kb;
            return kb / 1024.0;
        }
    }
    return 0;
}

}  // namespace kbo::bench
