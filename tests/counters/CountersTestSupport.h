// Shared pieces of the counter tests: a private installation per test (its
// own registry database and shared-memory prefix, both removed afterwards),
// child processes driven over pipes, and the collector's output as a table.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "counters/CKBOTallixer.h"
#include "counters/CounterSchemaMap.h"
#include "platform/registry/Registry.h"
#include "tests/support/SharedMemoryFiles.h"
#include "tests/support/TempFolder.h"

namespace ctest {

// The build tree: from the environment, or three levels above this test
// program (<build>/tests/counters/<test>).
inline std::string BinaryDir() {
    const char* d = std::getenv("KBO_TEST_BINARY_DIR");
    if (d && *d) return d;
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return ".";
    std::string path(exe, static_cast<size_t>(n));
    for (int i = 0; i < 3; ++i) path = path.substr(0, path.rfind('/'));
    return path;
}
inline std::string Tallix() { return BinaryDir() + "/counters/libTallix.so"; }
inline std::string RegSvr() { return BinaryDir() + "/counters/tools/kbo_regsvr"; }
inline std::string Collector() { return BinaryDir() + "/counters/tools/kbo_perfcollect"; }
inline std::string WriterPeer() { return BinaryDir() + "/tests/counters/kbo_counter_writer_peer"; }

// One installation: registry database and shared-memory prefix of its own.
class Installation : public ::testing::Test {
protected:
    void SetUp() override {
        prefix_ =
            "kbot" + std::to_string(getpid()) + temp_.Path().filename().string().substr(std::strlen("kbo-counters-"));
        setenv("KBO_REGISTRY", (dir_ + "/registry.db").c_str(), 1);
        setenv("KBO_SHM_PREFIX", prefix_.c_str(), 1);
    }
    void TearDown() override {
        // Every holder is gone by now: the last one must have removed each
        // block and the mutex.
        const std::vector<std::string> left = kbo::test::RemoveSharedMemoryFiles(prefix_);
        EXPECT_TRUE(left.empty()) << "left in /dev/shm: " << (left.empty() ? "" : left[0]);
    }
    // Files of this installation in /dev/shm.
    std::vector<std::string> SharedFiles() const { return kbo::test::SharedMemoryFiles(prefix_); }
    kbo::test::TempFolder temp_{"kbo-counters"};
    std::string dir_ = temp_.String();
    std::string prefix_;
};

// Writes the schema's map as registration does, without the rest of it.
inline void WriteTallixMap() {
    CKBOTallixer t;
    ASSERT_EQ(t.DefineCounters(0x409, nullptr, nullptr), S_OK);
    t.Schema().AssignIndices(1848, 1849);
    const std::vector<BYTE> map = CounterSchemaMap::Build(t.Schema());
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, t.PerformanceKeyPath().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, u"Map", 0, REG_BINARY, map.data(), static_cast<DWORD>(map.size())), ERROR_SUCCESS);
    RegCloseKey(key);
}

struct ToolResult {
    int exitCode = -1;
    std::string out;
};

// Runs a program to its end and returns its exit code and standard output.
inline ToolResult Run(const std::vector<std::string>& argv) {
    int out[2];
    if (pipe(out) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(out[1]);
    ToolResult r;
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// A child driven line by line over its stdin and stdout.
class Child {
public:
    explicit Child(const std::string& path) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[0]);
            close(in[1]);
            close(out[0]);
            close(out[1]);
            execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~Child() {
        if (to_ >= 0) close(to_);
        if (from_ >= 0) close(from_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Sends one command and returns the answer line ("" on time-out or end).
    std::string Ask(const std::string& line) {
        if (!Send(line)) return "";
        return ReadLine();
    }
    // Sends a command without waiting for its answer.
    bool Send(const std::string& line) {
        const std::string l = line + "\n";
        return write(to_, l.data(), l.size()) == static_cast<ssize_t>(l.size());
    }
    // Sends a command that ends the child and waits for its exit code.
    int Finish(const std::string& line) {
        const std::string l = line + "\n";
        (void)!write(to_, l.data(), l.size());
        close(to_);
        to_ = -1;
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string ReadLine() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            auto nl = pending_.find('\n');
            if (nl != std::string::npos) {
                std::string line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0) return "";
            pollfd p{from_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) return "";
            char buf[1024];
            const ssize_t n = read(from_, buf, sizeof buf);
            if (n <= 0) return "";
            pending_.append(buf, static_cast<size_t>(n));
        }
    }

private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    std::string pending_;
};

// The collector's lines: (object, instance, counter) -> value, and the
// instance count of every object.
struct Collected {
    std::map<std::tuple<std::string, std::string, std::string>, unsigned> values;
    std::map<std::string, int> instances;
    unsigned Value(const std::string& object, const std::string& instance, const std::string& counter) const {
        auto it = values.find({object, instance, counter});
        return it == values.end() ? 0xDEADBEEFu : it->second;
    }
};

// Splits a line into its quoted fields and the words between them.
inline std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ') {
            ++i;
        } else if (line[i] == '"') {
            const size_t close = line.find('"', i + 1);
            if (close == std::string::npos) return {};
            out.push_back(line.substr(i + 1, close - i - 1));
            i = close + 1;
        } else {
            const size_t space = line.find(' ', i);
            const size_t stop = space == std::string::npos ? line.size() : space;
            out.push_back(line.substr(i, stop - i));
            i = stop;
        }
    }
    return out;
}

inline Collected Parse(const std::string& text) {
    Collected c;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        const std::vector<std::string> f = Fields(text.substr(pos, nl - pos));
        pos = nl + 1;
        // "<object>" "<instance>" "<counter>" = <value>
        if (f.size() == 5 && f[3] == "=") c.values[{f[0], f[1], f[2]}] = static_cast<unsigned>(std::stoul(f[4]));
        // object "<name>" index N counters N instances N
        if (f.size() == 8 && f[0] == "object" && f[6] == "instances") c.instances[f[1]] = std::stoi(f[7]);
    }
    return c;
}

constexpr const char* kRecv = "Vantrel:KBO - Recieve";
constexpr const char* kSend = "Vantrel:KBO - Send";
constexpr const char* kSvc = "Vantrel:KBO - Service";

}  // namespace ctest
