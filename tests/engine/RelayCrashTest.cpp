// KboRelay itself, run on the console against a private slapd: a fault
// signal leaves a crash report beside the program and ends it with 255.
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>

#include "Service/engine/CKboService.h"
#include "tests/engine/EngineFixture.h"
#include "tests/engine/CrashReportCheck.h"
#include "tests/support/PeerSupport.h"

namespace engine_test {
namespace {

using namespace std::chrono_literals;

TEST_F(EngineTest, RelayLeavesACrashReportWhenItFaults) {
    plat::test::SetHostName("");
    WCHAR host[256] = {};
    DWORD size = 256;
    ASSERT_TRUE(GetComputerNameExW(ComputerNameDnsHostname, host, &size));
    SlapdServer server(plat::Utf16ToUtf8(host));
    server.UseForDirectory();
    server.Apply(ConnectorLdif("Crash", 21, true, "msExchDataPath: " + dir_ + "/spool/\nlogFilename: " + dir_ + "/\n"));
    const std::string program = dir_ + "/KboRelay";
    std::filesystem::copy_file(KBORELAY_PATH, program);

    const pid_t pid = kbo::test::SpawnProgram({program, "-console"});
    const bool running = WaitFor([] { return CountEvents(CKboService::kEventRunning) > 0; }, 30s);
    if (running) ::kill(pid, SIGSEGV);
    int status = 0;
    const bool ended = WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 60s);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ASSERT_TRUE(running);
    ASSERT_TRUE(ended);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 255);

    const std::string report = program + ".crash.0.eml";
    ASSERT_TRUE(std::filesystem::exists(report));
    const std::string text = kbo::test::ReadFileBytes(report);
    // A fault signal sent from outside names no address.
    kbo::test::ExpectCrashReport(text, "2.6.0.0", 0xC0000005, "attempt to read data at address 0x00000000");
    EXPECT_NE(text.find(" KboRelay\t2.6.0.0\t" + program + "\r\n"), std::string::npos);
}

}  // namespace
}  // namespace engine_test
