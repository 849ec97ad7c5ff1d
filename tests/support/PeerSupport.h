// Small helpers the test peers share: a free loopback port, a whole file
// read into memory and a program started as a child. Failures to find a port throw std::runtime_error.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kbo::test {

// A TCP port on 127.0.0.1 that was free a moment ago (the caller retries
// should another process take it first).
uint16_t FreeLoopbackPort();
// The file's bytes; empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);
// Starts a program (argv[0] is its path) with its standard output and error
// on the given descriptors (-1: this process's own); the child's pid, or -1.
// A program that cannot be started ends with status 127.
pid_t SpawnProgram(const std::vector<std::string>& argv, int outFd = -1, int errFd = -1);

}  // namespace kbo::test
