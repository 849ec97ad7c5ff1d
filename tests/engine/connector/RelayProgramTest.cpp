// KboRelay as a program against a private slapd: on the console, stopped by
// SIGINT, and as a service under the service manager stand-in, stopped by
// its control. The program is copied into the test's folder, so its
// database and files stay there.
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "Service/engine/CKboService.h"
#include "platform/scm/Scm.h"
#include "tests/engine/connector/EngineFixture.h"
#include "tests/support/PeerSupport.h"

namespace engine_test {
namespace {

using namespace std::chrono_literals;

class RelayProgram : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // Child processes find this host by its real name: the directory
        // holds this host's whole first label.
        plat::test::SetHostName("");
        WCHAR host[256] = {};
        DWORD size = 256;
        ASSERT_TRUE(GetComputerNameExW(ComputerNameDnsHostname, host, &size));
        server_ = std::make_unique<SlapdServer>(plat::Utf16ToUtf8(host));
        server_->UseForDirectory();
        program_ = dir_ + "/KboRelay";
        std::filesystem::copy_file(KBORELAY_PATH, program_);
        // A port nobody listens on: every poll fails to connect.
        server_->Apply(
            ConnectorLdif("Relay", 11, true, "msExchDataPath: " + dir_ + "/spool/\nlogFilename: " + dir_ + "/\n") +
            MailboxLdif("Relay", 1, true,
                        "serverName: 127.0.0.1\nportNumber: 9\nmsExchPollInterval: 4\noptions: 131072\n"));
    }
    void TearDown() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        EngineTest::TearDown();
    }

    pid_t Spawn(const std::vector<std::string>& args) {
        std::vector<std::string> all = {program_};
        all.insert(all.end(), args.begin(), args.end());
        return kbo::test::SpawnProgram(all);
    }
    // Runs the program to its end; its exit status.
    int Run(const std::vector<std::string>& args) {
        pid_t pid = Spawn(args);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool HasEvent(DWORD id) { return CountEvents(id) > 0; }

    std::string program_;
    pid_t pid_ = -1;
};

TEST_F(RelayProgram, RunsOnTheConsoleAndEndsOnInterruptWithCodeZero) {
    pid_ = Spawn({"-console"});
    ASSERT_TRUE(WaitFor([&] { return HasEvent(CKboService::kEventRunning); }, 30s));
    // It keeps running: the scheduler polls the mailbox every second.
    std::this_thread::sleep_for(2500ms);
    int status = 0;
    ASSERT_EQ(::waitpid(pid_, &status, WNOHANG), 0);
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/kbo11.db"));
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/kbo11.log"));

    ::kill(pid_, SIGINT);
    auto begin = std::chrono::steady_clock::now();
    bool ended = WaitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 35s);
    ASSERT_TRUE(ended);
    pid_ = -1;
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::vector<Event> events = Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().id, CKboService::kEventStopped);
    EXPECT_EQ(CountEvents(CKboService::kEventFailed), 0);
}

TEST_F(RelayProgram, RunsAsAServiceAndStopsOnTheStopControl) {
    ASSERT_EQ(Run({"/install"}), 0);
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    SC_HANDLE service = OpenServiceW(manager, u"KboRelay", SERVICE_ALL_ACCESS);
    ASSERT_NE(service, nullptr);
    auto state = [&] {
        SERVICE_STATUS st{};
        QueryServiceStatus(service, &st);
        return st;
    };
    ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(WaitFor([&] { return state().dwCurrentState == SERVICE_RUNNING; }, 30s));
    SERVICE_STATUS st{};
    auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &st)) << GetLastError();
    ASSERT_TRUE(WaitFor([&] { return state().dwCurrentState == SERVICE_STOPPED; }, 35s));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s);
    EXPECT_EQ(state().dwWin32ExitCode, 0u);
    EXPECT_TRUE(HasEvent(CKboService::kEventRunning));
    EXPECT_TRUE(WaitFor([&] { return HasEvent(CKboService::kEventStopped); }, 5s));
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    EXPECT_EQ(Run({"/uninstall"}), 0);
}

}  // namespace
}  // namespace engine_test
