// Small helpers the test peers share: a free loopback port and a whole file
// read into memory. Failures to find a port throw std::runtime_error.
#pragma once

#include <cstdint>
#include <string>

namespace kbo::test {

// A TCP port on 127.0.0.1 that was free a moment ago (the caller retries
// should another process take it first).
uint16_t FreeLoopbackPort();
// The file's bytes; empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);

}  // namespace kbo::test
