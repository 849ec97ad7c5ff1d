// The shared-memory blocks and mutexes a test's prefix (KBO_SHM_PREFIX) left
// in /dev/shm: the counter and perf tests check that the last holder removed
// every one, and clear what is left so one failure does not spill over.
#pragma once

#include <string>
#include <vector>

namespace kbo::test {

// Names in /dev/shm that start with prefix and a dot.
std::vector<std::string> SharedMemoryFiles(const std::string& prefix);
// Removes those names; what was there, for the test to report.
std::vector<std::string> RemoveSharedMemoryFiles(const std::string& prefix);

}  // namespace kbo::test
