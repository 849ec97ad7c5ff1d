// The crash reporter in a real failing process: a helper program copied into
// a temporary folder fails in each way of a table; the report beside it, its
// name, its mode and its sections are checked, with the exit status.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/CrashReportCheck.h"
#include "tests/support/TempFolder.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using kbo::test::TempFolder;

// Runs the helper copied into folder with the argument; its exit status
// (128 + signal when a signal ended it, -1 when it did not end in time).
// The helper runs under a umask that takes owner bits, which the report's
// mode must not depend on.
int RunHelper(const fs::path& folder, const std::string& way, const char* helper = KBO_CRASH_HELPER) {
    const fs::path program = folder / "crash_helper";
    fs::copy_file(helper, program, fs::copy_options::overwrite_existing);
    std::string path = program.string();
    std::vector<char*> args = {path.data(), const_cast<char*>(way.c_str()), nullptr};
    pid_t pid = 0;
    const mode_t before = ::umask(0277);
    const int spawned = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, args.data(), environ);
    ::umask(before);
    if (spawned != 0) return -2;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::string> Reports(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().find(".crash.") != std::string::npos)
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(CrashReport, EachWayOfFailingLeavesOneReport) {
    struct Case {
        const char* way;
        unsigned code;
        const char* description;
        const char* marked;  // the instruction's first byte, where it is known
    } cases[] = {
        {"null-write", 0xC0000005, "attempt to write data at address 0x00000000", nullptr},
        {"low-read", 0xC0000005, "attempt to read data at address 0x00000010", nullptr},
        {"divide", 0xC0000094, "divide by zero", nullptr},
        {"illegal", 0xC000001D, "invalid instruction", ">0f<"},              // ud2
        {"breakpoint", 0x80000003, "a breakpoint was encountered", ">cc<"},  // int3
        {"thread-stack-overflow", 0xC00000FD, "stack overflow", nullptr},
        {"abort", 0x40000015, "N/A", nullptr},
        {"uncaught-exception", 0xE06D7363, "N/A", nullptr},
        {"uncaught-exception-main", 0xE06D7363, "N/A", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        TempFolder folder{"kbo-crash"};
        EXPECT_EQ(RunHelper(folder.Path(), c.way), 255);
        const auto reports = Reports(folder.Path());
        ASSERT_EQ(reports, std::vector<std::string>{"crash_helper.crash.0.eml"});
        const fs::path report = folder.Path() / reports[0];
        struct stat st {};
        ASSERT_EQ(::stat(report.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        const std::string text = ReadAll(report);
        kbo::test::ExpectCrashReport(text, "1.2.3.4", c.code, c.description);
        // The program's own module line carries its version.
        EXPECT_NE(text.find(" crash_helper\t1.2.3.4\t" + (folder.Path() / "crash_helper").string() + "\r\n"),
                  std::string::npos);
        // The faulting instruction is marked in the code bytes.
        EXPECT_TRUE(std::regex_search(text, std::regex(">[0-9a-f]{2}<"))) << "no marked code byte";
        if (c.marked) {
            EXPECT_NE(text.find(c.marked), std::string::npos) << c.marked;
        }
        // The exception's address is the instruction pointer.
        std::smatch address, eip;
        ASSERT_TRUE(std::regex_search(text, address, std::regex("\r\nAddress     : 0x([0-9A-F]{8,16})\r\n")));
        ASSERT_TRUE(std::regex_search(text, eip, std::regex(" EIP=([0-9A-F]{8,16}) ")));
        EXPECT_EQ(address[1], eip[1]);
        // All 512 code bytes around it are there, 16 a line, however wide
        // the addresses are.
        const size_t code = text.find("BYTES AT CS:EIP (");
        const std::string dump = text.substr(code, text.find(std::string(74, '-'), code) - code);
        size_t lines = 0;
        for (size_t p = 0; (p = dump.find("\r\n", p)) != std::string::npos; p += 2) ++lines;
        if (dump.find("<unavailable>") == std::string::npos) {
            EXPECT_EQ(lines, 2u + 32u + 1u) << dump;
        }
        if (std::string(c.way) == "thread-stack-overflow") {
            EXPECT_NE(text.find("Thread Stack"), std::string::npos);
        }
    }
}

TEST(CrashReport, AProgramWithoutVersionInformationReportsQuestionMarks) {
    TempFolder folder{"kbo-crash"};
    EXPECT_EQ(RunHelper(folder.Path(), "abort", KBO_CRASH_HELPER_UNVERSIONED), 255);
    const std::string text = ReadAll(folder.Path() / "crash_helper.crash.0.eml");
    kbo::test::ExpectCrashReport(text, "?.?.?.?", 0x40000015, "N/A");
    EXPECT_NE(text.find(" crash_helper\t\t" + (folder.Path() / "crash_helper").string() + "\r\n"), std::string::npos);
}

TEST(CrashReport, TenExistingReportsGiveTheNameA) {
    TempFolder folder{"kbo-crash"};
    for (int n = 0; n < 10; ++n) std::ofstream(folder.Path() / ("crash_helper.crash." + std::to_string(n) + ".eml"));
    EXPECT_EQ(RunHelper(folder.Path(), "null-write"), 255);
    const auto reports = Reports(folder.Path());
    ASSERT_EQ(reports.size(), 11u);
    EXPECT_TRUE(fs::is_empty(folder.Path() / "crash_helper.crash.9.eml"));
    const std::string text = ReadAll(folder.Path() / "crash_helper.crash.a.eml");
    kbo::test::ExpectCrashReport(text, "1.2.3.4", 0xC0000005, "attempt to write data at address 0x00000000");
}

TEST(CrashReport, TheNameSearchStopsAfterItsCap) {
    // Names 0 to fff are taken: no report, and the process still ends.
    TempFolder folder{"kbo-crash"};
    char name[64];
    for (unsigned n = 0; n < 0x1000; ++n) {
        std::snprintf(name, sizeof name, "crash_helper.crash.%x.eml", n);
        std::ofstream(folder.Path() / name);
    }
    EXPECT_EQ(RunHelper(folder.Path(), "null-write"), 255);
    const auto reports = Reports(folder.Path());
    EXPECT_EQ(reports.size(), 0x1000u);
    for (const auto& report : reports) EXPECT_TRUE(fs::is_empty(folder.Path() / report)) << report;
}

TEST(CrashReport, TwoThreadsFaultingAtOnceGiveOneReport) {
    for (int round = 0; round < 5; ++round) {
        TempFolder folder{"kbo-crash"};
        EXPECT_EQ(RunHelper(folder.Path(), "two-threads"), 255);
        const auto reports = Reports(folder.Path());
        ASSERT_EQ(reports, std::vector<std::string>{"crash_helper.crash.0.eml"});
        kbo::test::ExpectCrashReport(ReadAll(folder.Path() / reports[0]), "1.2.3.4", 0xC0000005,
                                     "attempt to write data at address 0x00000000");
    }
}

TEST(CrashReport, AFaultInsideTheFilterEndsTheProcessWith255) {
    // Called directly, and from the handler of a real fault (where the
    // second fault arrives while the first one's signal is handled).
    for (const char* way : {"fault-in-filter", "fault-in-filter-from-signal"}) {
        SCOPED_TRACE(way);
        TempFolder folder{"kbo-crash"};
        EXPECT_EQ(RunHelper(folder.Path(), way), 255);
        const auto reports = Reports(folder.Path());
        ASSERT_EQ(reports.size(), 1u);
        const std::string text = ReadAll(folder.Path() / reports[0]);
        // The report stops where the filter failed: after the error description.
        EXPECT_NE(text.find("BRIEF ERROR DESCRIPTION"), std::string::npos);
        EXPECT_EQ(text.find("SYSTEM INFORMATION"), std::string::npos);
    }
}

TEST(CrashReport, NoFolderForTheReportEndsTheProcessWithout) {
    TempFolder folder{"kbo-crash"};
    EXPECT_EQ(RunHelper(folder.Path(), "no-folder"), 255);
    EXPECT_FALSE(fs::exists(folder.Path()));
}

}  // namespace
