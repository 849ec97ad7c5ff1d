// Named shared memory and named mutexes between processes: exclusive sized
// creation, removal by the last holder, leftovers of a crashed process, and
// a mutex that excludes other processes and frees itself when its owner dies.
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/base/Base.h"
#include "platform/perf/Perf.h"
#include "platform/threads/Threads.h"
#include "tests/support/SharedMemoryFiles.h"

namespace {

class Shared : public ::testing::Test {
protected:
    void SetUp() override {
        // The pid and rand make the prefix unique to this run; the environment variable sends
        // every shared object made during the test under it.
        prefix_ = "kbopt" + std::to_string(getpid()) + "_" + std::to_string(rand());
        setenv("KBO_SHM_PREFIX", prefix_.c_str(), 1);
    }
    void TearDown() override {
        // Removes whatever is still under the prefix and fails the test if anything had been left.
        const auto left = kbo::test::RemoveSharedMemoryFiles(prefix_);
        EXPECT_TRUE(left.empty()) << "left in /dev/shm: " << (left.empty() ? "" : left[0]);
    }
    std::vector<std::string> Files() const { return kbo::test::SharedMemoryFiles(prefix_); }
    // Runs fn in a child process and returns its exit code.
    template <class Fn>
    static int InChild(Fn fn) {
        const pid_t pid = fork();
        // The child ends through _exit with fn's result, so it never returns into the test runner;
        // a child ended by a signal reports 128.
        if (pid == 0) _exit(fn());
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }
    std::string prefix_;
};

const char16_t* kName = u"Global\\ATLPERF_Test_000";

TEST_F(Shared, NamesCarryThePrefixAndNoSeparators) {
    // The path joins the prefix, a dot and the name with its backslash turned into an underscore,
    // then the suffix.
    EXPECT_EQ(plat::SharedObjectPath(kName, ""), "/dev/shm/" + prefix_ + ".Global_ATLPERF_Test_000");
    EXPECT_EQ(plat::SharedObjectPath(u"a/b", ".mutex"), "/dev/shm/" + prefix_ + ".a_b.mutex");
    setenv("KBO_SHM_PREFIX", "../x y", 1);
    // The traced case turns the leading dot, the slash and the space into underscores, while the
    // second dot stays.
    EXPECT_EQ(plat::SharedObjectPath(u"n", ""), "/dev/shm/_._x_y.n");
}

TEST_F(Shared, CreatedSizedSharedAndRemovedByTheLastHolder) {
    HANDLE a = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536, kName);
    ASSERT_NE(a, nullptr);
    // ERROR_SUCCESS means a new block was made, while a creator that joins an existing one gets
    // ERROR_ALREADY_EXISTS.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // Exactly one file is allowed, so no half-made file may be left under another name.
    ASSERT_EQ(Files().size(), 1u) << "no half-made file under another name";
    struct stat st {};
    ASSERT_EQ(stat(("/dev/shm/" + Files()[0]).c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 65536);
    auto* pa = static_cast<DWORD*>(MapViewOfFile(a, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(pa, nullptr);
    // The mark sits at DWORD index 100, byte offset 400, for the child to check.
    pa[100] = 0xA5A5;

    // Another process sees the same memory, and its creation joins ours.
    EXPECT_EQ(InChild([] {
                  HANDLE b = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536, kName);
                  if (!b || GetLastError() != ERROR_ALREADY_EXISTS) return 1;
                  auto* pb = static_cast<DWORD*>(MapViewOfFile(b, FILE_MAP_ALL_ACCESS, 0, 0, 65536));
                  if (!pb || pb[100] != 0xA5A5) return 2;
                  pb[101] = 7;
                  return 0;
              }),
              0);
    EXPECT_EQ(pa[101], 7u);
    EXPECT_EQ(Files().size(), 1u) << "the child's exit leaves our block";

    // The view holds the block after its handle is closed.
    ASSERT_TRUE(CloseHandle(a));
    HANDLE r = OpenFileMappingW(FILE_MAP_READ, FALSE, kName);
    ASSERT_NE(r, nullptr);
    // A handle opened for reading only refuses a writable view with ERROR_ACCESS_DENIED.
    EXPECT_EQ(MapViewOfFile(r, FILE_MAP_WRITE, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // A view of 65537 bytes, one more than the block holds, is refused.
    EXPECT_EQ(MapViewOfFile(r, FILE_MAP_READ, 0, 0, 65537), nullptr);
    ASSERT_TRUE(CloseHandle(r));
    ASSERT_TRUE(UnmapViewOfFile(pa));
    // The file goes only once the last view is unmapped, since closing the handles alone left it
    // in place.
    EXPECT_TRUE(Files().empty());
    EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, kName), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(UnmapViewOfFile(pa));
}

TEST_F(Shared, LeftoverOfACrashedProcessIsReplaced) {
    EXPECT_EQ(InChild([] {
                  HANDLE b = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536, kName);
                  auto* p = b ? static_cast<DWORD*>(MapViewOfFile(b, FILE_MAP_ALL_ACCESS, 0, 0, 0)) : nullptr;
                  if (!p) return 1;
                  p[0] = 99;
                  // The child leaves here, skipping every unmap and close, so its block file stays
                  // behind.
                  _exit(0);  // no clean-up, as in a crash
              }),
              0);
    ASSERT_EQ(Files().size(), 1u);
    // The leftover file exists, but opening by name still treats it as absent.
    EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, kName), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    HANDLE a = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536, kName);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "a fresh block, not the leftover";
    auto* p = static_cast<DWORD*>(MapViewOfFile(a, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(p, nullptr);
    // The block reads 0 rather than the child's 99, so it is a new block and not the leftover.
    EXPECT_EQ(p[0], 0u);
    UnmapViewOfFile(p);
    CloseHandle(a);
}

// Runs a and b on two threads released at the same moment.
template <class A, class B>
void AtOnce(A a, B b) {
    // A spin barrier: each side adds one and waits until both have arrived, so a and b start as
    // close together as possible.
    std::atomic<int> ready{0};
    auto start = [&ready] {
        ready.fetch_add(1);
        while (ready.load() < 2) {}
    };
    std::thread t([&] {
        start();
        a();
    });
    start();
    b();
    t.join();
}

TEST_F(Shared, HoldersLeavingTogetherStillRemoveTheBlock) {
    // Each handle is a holder of its own; the two leave at the same moment.
    for (int round = 0; round < 300; ++round) {
        HANDLE a = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536, kName);
        HANDLE b = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536, kName);
        ASSERT_TRUE(a && b);
        AtOnce([a] { CloseHandle(a); }, [b] { CloseHandle(b); });
        ASSERT_TRUE(Files().empty()) << "round " << round;
    }
}

TEST_F(Shared, LeftoverMetByTwoCreatorsAtOnceIsReplacedOnce) {
    const std::string path = plat::SharedObjectPath(kName, "");
    for (int round = 0; round < 200; ++round) {
        // A block whose every holder is gone, with a mark in it.
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, 65536), 0);
        const DWORD mark = 0x5A5A5A5A;
        ASSERT_EQ(pwrite(fd, &mark, 4, 0), 4);
        close(fd);
        HANDLE a = nullptr, b = nullptr;
        AtOnce([&] { a = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536, kName); },
               [&] { b = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536, kName); });
        ASSERT_TRUE(a && b);
        auto* pa = static_cast<DWORD*>(MapViewOfFile(a, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        auto* pb = static_cast<DWORD*>(MapViewOfFile(b, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        ASSERT_TRUE(pa && pb);
        // A zero where the mark was shows that the leftover was replaced, not taken up.
        EXPECT_EQ(pa[0], 0u) << "round " << round << ": the leftover was taken up";
        pa[1] = 77;
        // A write through a that shows up through b proves both creators share one block.
        EXPECT_EQ(pb[1], 77u) << "round " << round << ": the two creators hold different blocks";
        UnmapViewOfFile(pa);
        UnmapViewOfFile(pb);
        CloseHandle(a);
        CloseHandle(b);
        ASSERT_TRUE(Files().empty()) << "round " << round;
        // Stops after the first failing round, so one fault does not repeat its output 200 times.
        if (HasFailure()) break;
    }
}

TEST_F(Shared, NamedMutexExcludesOtherProcessesAndDiesWithItsOwner) {
    const char16_t* name = u"Global\\ATLPERF_Test_LOCK";
    // Before creation the name is unknown, so the open fails with ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, name), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    HANDLE m = CreateMutexW(nullptr, FALSE, name);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    // The owner may wait again without blocking, which leaves the mutex held twice.
    ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "recursive for its owner";

    // Another thread of this process, and another process, must wait.
    DWORD other = WAIT_FAILED;
    std::thread([&] { other = WaitForSingleObject(m, 30); }).join();
    EXPECT_EQ(other, WAIT_TIMEOUT);
    EXPECT_EQ(InChild([name] {
                  HANDLE c = OpenMutexW(SYNCHRONIZE, FALSE, name);
                  return c && WaitForSingleObject(c, 50) == WAIT_TIMEOUT ? 0 : 1;
              }),
              0);
    ASSERT_TRUE(ReleaseMutex(m));
    ASSERT_TRUE(ReleaseMutex(m));
    // Two releases match the two waits, and a third fails with ERROR_NOT_OWNER.
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);

    // A process that dies holding it frees it.
    int ready[2];
    // The pipe makes the parent wait until the child holds the mutex.
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        HANDLE c = CreateMutexW(nullptr, FALSE, name);
        if (c && WaitForSingleObject(c, INFINITE) == WAIT_OBJECT_0) (void)!write(ready[1], "x", 1);
        // The child holds the mutex until SIGKILL ends it without any clean-up.
        pause();
        _exit(0);
    }
    char x;
    ASSERT_EQ(read(ready[0], &x, 1), 1);
    EXPECT_EQ(WaitForSingleObject(m, 30), WAIT_TIMEOUT);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    // Once the holder is dead, the wait is expected to return WAIT_OBJECT_0 within 5 seconds.
    EXPECT_EQ(WaitForSingleObject(m, 5000), WAIT_OBJECT_0);
    ReleaseMutex(m);
    CloseHandle(m);
    EXPECT_TRUE(Files().empty());
}

// An underscore, a non-empty name, "@" and digits to the end are stripped to the bare name; "_x@",
// "_@4" and "_a@4b" miss the pattern and come back unchanged.
TEST(Modules, DecoratedNames) {
    char buffer[64];
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"_OpenTallix@4", "OpenTallix"},
        {"_CollectTallix@16", "CollectTallix"},
        {"_CloseTallix@0", "CloseTallix"},
        {"OpenTallix", "OpenTallix"},
        {"_x@", "_x@"},
        {"_@4", "_@4"},
        {"_a@4b", "_a@4b"},
        {"DllRegisterServer", "DllRegisterServer"},
    };
    for (const Case& c : cases) EXPECT_STREQ(plat::UndecoratedName(c.in, buffer, sizeof buffer), c.out) << c.in;
    // Loading a path that does not exist fails with ERROR_MOD_NOT_FOUND.
    EXPECT_EQ(LoadLibraryW(u"/nonexistent/lib.so"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

}  // namespace
