/*
 * Runs the peer helper program through the shell and checks what the process entry does with it.
 * RunPeer captures the peer's stdout through popen and its stderr through a file in a temporary
 * folder. The tests cover exit codes above 255, output still unflushed at exit, globals left in
 * place under a running thread, an ignored SIGPIPE, escaped exceptions and wide arguments. A
 * direct test of ExitStatusFor pins the numeric mapping itself.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/process/Process.h"
#include "tests/support/TempFolder.h"

namespace {

struct PeerRun {
    int status = -1;  // exit status, or -1 when ended by a signal
    std::string out;
    std::string err;
};

// Runs the peer with its stderr in a private file.
PeerRun RunPeer(const std::string& args) {
    kbo::test::TempFolder dir{"kbo-process"};
    std::string errFile = dir.File("stderr");
    // The command passes through the shell, so args are split on spaces and stderr goes to the
    // private file.
    std::string cmd = std::string(KBO_PROCESS_PEER) + " " + args + " 2>" + errFile;
    PeerRun run;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return run;
    char buf[256];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) run.out.append(buf, n);
    int status = pclose(p);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(errFile);
    std::stringstream s;
    s << in.rdbuf();
    run.err = s.str();
    return run;
}

// The status is the code's low byte, or 1 when that byte is 0: 1067 is 4×256+43, which gives 43,
// and 256 has a low byte of 0, which gives 1.
TEST(ProcessExit, Win32CodesNeverLeaveAsZero) {
    struct Case {
        const char* code;
        int status;
        const char* printed;  // expected on stderr, or null for nothing
    } cases[] = {
        {"0", 0, nullptr},
        {"5", 5, nullptr},
        {"255", 255, nullptr},
        {"256", 1, "exit code 256 (0x00000100) leaves the process as 1"},
        {"1067", 43, "exit code 1067 (0x0000042b)"},
        {"0xFFFFFFFF", 255, "exit code 4294967295 (0xffffffff)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        PeerRun run = RunPeer(std::string("code ") + c.code);
        EXPECT_EQ(run.status, c.status);
        // Output was flushed, and no global was destroyed under the thread
        // that still ran.
        EXPECT_EQ(run.out, "out");
        EXPECT_EQ(run.err.find("global destroyed"), std::string::npos);
        if (c.printed)
            EXPECT_NE(run.err.find(c.printed), std::string::npos) << run.err;
        else
            EXPECT_EQ(run.err, "");
    }
    // ExitProcess follows the same mapping, since 512 has a low byte of 0 and so leaves as 1.
    PeerRun exited = RunPeer("exit 512");
    EXPECT_EQ(exited.status, 1);
    EXPECT_NE(exited.err.find("exit code 512"), std::string::npos);
}

TEST(ProcessExit, StatusMapping) {
    EXPECT_EQ(plat::ExitStatusFor(0), 0);
    EXPECT_EQ(plat::ExitStatusFor(2), 2);
    EXPECT_EQ(plat::ExitStatusFor(0x100), 1);
    EXPECT_EQ(plat::ExitStatusFor(0x10000), 1);
    EXPECT_EQ(plat::ExitStatusFor(1060), 36);
}

TEST(ProcessEntry, IgnoresSigpipeAndReportsEscapedExceptions) {
    // A status of 0 means the write failed with EPIPE instead of the signal ending the peer.
    EXPECT_EQ(RunPeer("pipe").status, 0);
    PeerRun thrown = RunPeer("throw");
    EXPECT_EQ(thrown.status, 43);  // ERROR_PROCESS_ABORTED, 1067
    EXPECT_NE(thrown.err.find("unhandled exception: boom"), std::string::npos) << thrown.err;
}

TEST(ProcessEntry, KeepsTheWideArguments) {
    PeerRun run = RunPeer("args caf\xc3\xa9 -install");
    EXPECT_EQ(run.status, 0);
    // The 4 counts the program, "args" and the two arguments, and the é comes back as the same
    // UTF-8 bytes.
    EXPECT_EQ(run.out, "4|caf\xc3\xa9|-install");
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
}

}  // namespace
