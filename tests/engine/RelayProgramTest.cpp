// KboRelay as a program against a private slapd: on the console, stopped by
// SIGINT, and as a service under the service manager stand-in, stopped by
// its control. The program is copied into the test's folder, so its
// database and files stay there.
// Its start-up routine also runs in-process, for what it prepares.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "Service/engine/CKboApp.h"
#include "Service/engine/CKboService.h"
#include "Service/transport/CWSocket.h"
#include "platform/process/Process.h"
#include "platform/registry/Registry.h"
#include "platform/scm/Scm.h"
#include "tests/engine/EngineFixture.h"
#include "tests/support/PeerSupport.h"
#include "tests/support/SharedMemoryFiles.h"
#include "tests/transport/Caught.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace engine_test {
namespace {

using namespace std::chrono_literals;

class RelayProgram : public EngineTest {
protected:
    void SetUp() override {
        // The base setup runs first, because dir_ and the event counts used below come from the
        // base fixture.
        EngineTest::SetUp();
        // Child processes find this host by its real name: the directory
        // holds this host's whole first label.
        plat::test::SetHostName("");
        WCHAR host[256] = {};
        DWORD size = 256;
        ASSERT_TRUE(GetComputerNameExW(ComputerNameDnsHostname, host, &size));
        // The slapd is named after the DNS host name read after SetHostName("") clears the
        // override, which is the name spawned children see.
        server_ = std::make_unique<SlapdServer>(plat::Utf16ToUtf8(host));
        server_->UseForDirectory();
        program_ = dir_ + "/KboRelay";
        // copy_file fails if the target already exists, so each test relies on its own empty dir_.
        std::filesystem::copy_file(KBORELAY_PATH, program_);
        // A port nobody listens on: every poll fails to connect.
        port_ = std::to_string(kbo::test::FreeLoopbackPort());
        // The spool and log paths end in "/" and sit under dir_, which is where kbo11.log and
        // kbo11.db are read from later.
        server_->Apply(
            ConnectorLdif("Relay", 11, true, "msExchDataPath: " + dir_ + "/spool/\nlogFilename: " + dir_ + "/\n") +
            MailboxLdif("Relay", 1, true,
                        "serverName: 127.0.0.1\nportNumber: " + port_ + "\nmsExchPollInterval: 4\noptions: 131072\n"));
    }
    void TearDown() override {
        // A test may set KBO_SHM_PREFIX for its children; it is cleared so it cannot leak into
        // later tests.
        unsetenv("KBO_SHM_PREFIX");
        // A child that is still running is killed and reaped here; tests set pid_ to -1 once they
        // reap it themselves, so a reused pid is never signalled.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        EngineTest::TearDown();
    }

    pid_t Spawn(const std::vector<std::string>& args) {
        std::vector<std::string> all = {program_};
        all.insert(all.end(), args.begin(), args.end());
        // The child is started without waiting; the caller owns reaping it.
        return kbo::test::SpawnProgram(all);
    }
    // Runs the program to its end; its exit status.
    int Run(const std::vector<std::string>& args) {
        pid_t pid = Spawn(args);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child ended by a signal gives -1, which no expected exit code in 0..255 can match.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool HasEvent(DWORD id) { return CountEvents(id) > 0; }

    // The protocol log's failed connects to the closed port.
    int FailedPolls() {
        std::string log = kbo::test::ReadFileBytes(dir_ + "/kbo11.log");
        // Only mailbox box1's error lines ("!!!") for a connect to this fixture's port are
        // counted.
        std::string line = "\tbox1\t!!!\tConnection to 127.0.0.1:" + port_ + " failed";
        int n = 0;
        // Each search starts one byte past the last hit, so every occurrence counts once; a log
        // with three such lines gives 3.
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
        return n;
    }

    std::string program_;
    std::string port_;
    // -1 means there is no child left to kill.
    pid_t pid_ = -1;
};

TEST_F(RelayProgram, RunsOnTheConsoleAndEndsOnInterruptWithCodeZero) {
    pid_ = Spawn({"-console"});
    // The program is running only once this event has been logged.
    ASSERT_TRUE(WaitFor([&] { return HasEvent(CKboService::kEventRunning); }, 30s));
    // It keeps polling the mailbox on its one-second interval, and each
    // poll fails to connect.
    ASSERT_TRUE(WaitFor([&] { return FailedPolls() >= 3; }, 20s)) << kbo::test::ReadFileBytes(dir_ + "/kbo11.log");
    int status = 0;
    // With WNOHANG, waitpid returns 0 only while the child is still alive, so this shows the polls
    // did not end it.
    ASSERT_EQ(::waitpid(pid_, &status, WNOHANG), 0);
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/kbo11.db"));

    ::kill(pid_, SIGINT);
    auto begin = std::chrono::steady_clock::now();
    // The wait runs for up to 35s while the limit is 30s, so a slow shutdown is still reaped and
    // then reported by the timing check below.
    bool ended = WaitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 35s);
    ASSERT_TRUE(ended);
    // The child is reaped now, so TearDown must not kill that pid.
    pid_ = -1;
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::vector<Event> events = Events();
    ASSERT_FALSE(events.empty());
    // Stopped must be the last event, so nothing is logged after the shutdown.
    EXPECT_EQ(events.back().id, CKboService::kEventStopped);
    EXPECT_EQ(CountEvents(CKboService::kEventFailed), 0);
}

TEST_F(RelayProgram, TheTotalIsTheFirstCounterInstanceAndTheCountersGoAtTheEnd) {
    // The prefix includes this test's pid, so blocks left by other runs are not counted; children
    // spawned after setenv inherit it.
    const std::string prefix = "kboengine" + std::to_string(::getpid());
    setenv("KBO_SHM_PREFIX", prefix.c_str(), 1);
    auto shmLeft = [&] { return static_cast<int>(kbo::test::SharedMemoryFiles(prefix).size()); };
    {
        // The counters are registered silently before the relay starts, and a failed registration
        // stops the test.
        pid_t reg = kbo::test::SpawnProgram({KBO_REGSVR_PATH, "/s", TALLIX_PATH});
        int status = 0;
        ::waitpid(reg, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    server_->Apply(ConnectorLdif("Second", 12, true));
    pid_ = Spawn({"-console"});
    ASSERT_TRUE(WaitFor([&] { return HasEvent(CKboService::kEventRunning); }, 30s));

    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t collector = kbo::test::SpawnProgram({KBO_PERFCOLLECT_PATH}, out[1]);
    ::close(out[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    ::waitpid(collector, nullptr, 0);
    // Lines "object" "instance" "counter" = value, instances in the order
    // the blocks hold them.
    std::map<std::string, std::vector<std::string>> instances;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] != '"') continue;
        // a, b and c are the object's closing quote and the instance's opening and closing quotes.
        // In "Obj" "Inst" ..., a=4, b=6 and c=11, which gives object "Obj" and instance "Inst".
        size_t a = line.find('"', 1), b = line.find('"', a + 1), c = line.find('"', b + 1);
        std::string object = line.substr(1, a - 1), instance = line.substr(b + 1, c - b - 1);
        auto& list = instances[object];
        // Each counter line repeats its instance, so an instance is kept once, in the order it was
        // first seen.
        if (std::find(list.begin(), list.end(), instance) == list.end()) list.push_back(instance);
    }
    // Exactly three distinct objects must appear, each with the same instance order.
    ASSERT_EQ(instances.size(), 3u) << text;
    for (const auto& [object, list] : instances)
        EXPECT_EQ(list, (std::vector<std::string>{"_Total", "Relay", "Second"})) << object;
    // While the relay runs, at least one shared-memory file carries the prefix.
    EXPECT_GT(shmLeft(), 0);

    ::kill(pid_, SIGINT);
    int status = 0;
    ASSERT_TRUE(WaitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 35s));
    pid_ = -1;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The service freed its blocks on the way out.
    EXPECT_EQ(shmLeft(), 0);
}

TEST_F(RelayProgram, TheTraceParameterIsReadBeforeTheCommandAndTheCommandGivesTheExitCode) {
    // Counts the files in dir_ whose names start with "KboRelay." and end in ".log". The bool adds
    // 1 or 0.
    auto traces = [&] {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) {
            std::string name = e.path().filename().string();
            n += name.rfind("KboRelay.", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".log";
        }
        return n;
    };
    // Writes EnableDebugLogging as a DWORD under the service's Parameters key, creating the key if
    // needed.
    auto setTrace = [&](DWORD value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\KboRelay\\Parameters", 0,
                                  nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key, u"EnableDebugLogging", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                 sizeof value),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    };
    // Not installed: the failed command's code is the exit code.
    EXPECT_EQ(Run({"/uninstall", "/silent"}), plat::ExitStatusFor(ERROR_SERVICE_DOES_NOT_EXIST));
    // Value 2 is followed by no trace file and value 1 by exactly one, so the setting is read
    // before the command runs.
    setTrace(2);
    EXPECT_EQ(Run({"/install", "/silent"}), 0);
    EXPECT_EQ(traces(), 0);
    setTrace(1);
    EXPECT_EQ(Run({"/uninstall", "/silent"}), 0);
    ASSERT_EQ(traces(), 1);
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
        std::string name = e.path().filename().string();
        // A name that passes the prefix test has at least 9 characters, so size() - 4 cannot wrap
        // here.
        if (name.rfind("KboRelay.", 0) != 0 || name.substr(name.size() - 4) != ".log") continue;
        std::string trace = kbo::test::ReadFileBytes(e.path().string());
        // The trace covers the whole start-up and exit of that run.
        EXPECT_NE(trace.find("CKboApp::InitInstance"), std::string::npos) << trace;
        EXPECT_NE(trace.find("CKboApp::ExitInstance"), std::string::npos) << trace;
    }
}

TEST_F(RelayProgram, RunsAsAServiceAndStopsOnTheStopControl) {
    ASSERT_EQ(Run({"/install"}), 0);
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    SC_HANDLE service = OpenServiceW(manager, u"KboRelay", SERVICE_ALL_ACCESS);
    ASSERT_NE(service, nullptr);
    // If the query fails, the status stays zeroed, so its state matches neither RUNNING nor
    // STOPPED and the waits keep polling.
    auto state = [&] {
        SERVICE_STATUS st{};
        QueryServiceStatus(service, &st);
        return st;
    };
    ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(WaitFor([&] { return state().dwCurrentState == SERVICE_RUNNING; }, 30s));
    SERVICE_STATUS st{};
    auto begin = std::chrono::steady_clock::now();
    // The 30s limit is timed from the stop control, not from the start.
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &st)) << GetLastError();
    ASSERT_TRUE(WaitFor([&] { return state().dwCurrentState == SERVICE_STOPPED; }, 35s));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s);
    EXPECT_EQ(state().dwWin32ExitCode, 0u);
    EXPECT_TRUE(HasEvent(CKboService::kEventRunning));
    // The Stopped event is polled for up to 5s rather than checked at once, so it may appear after
    // the state already reads stopped.
    EXPECT_TRUE(WaitFor([&] { return HasEvent(CKboService::kEventStopped); }, 5s));
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    // The service handles are closed before the uninstall runs.
    EXPECT_EQ(Run({"/uninstall"}), 0);
}

// The program's own start-up, run here in-process with a command that does
// nothing, leaves the socket class able to give an IPv6 address's text.
TEST(RelayStartUp, PreparesTheSocketsAddressTextForIpv6) {
    kbo::test::TempFolder temp("kbo-startup");
    // The registry and event-log variables get paths inside the temporary folder before the
    // start-up runs.
    setenv("KBO_REGISTRY", temp.File("registry.db").c_str(), 1);
    setenv("KBO_EVENTLOG_DIR", temp.File("eventlog").c_str(), 1);
    // argv ends with a null pointer, as C argument arrays do; argc of 2 leaves it out of the
    // count.
    char* argv[] = {const_cast<char*>("KboRelay"), const_cast<char*>("/help"), nullptr};
    {
#if defined(__SANITIZE_ADDRESS__)
        // The arguments are kept for the life of the process.
        __lsan::ScopedDisabler kept;
#endif
        plat::SetProcessArguments(2, argv);
    }
    CKboApp app;
    // With "/help", the start-up returns false, so no service or console run follows.
    EXPECT_FALSE(app.InitInstance());
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    CString text;
    // Caught gives nothing when the call returns normally; otherwise it gives the
    // CWSocketException, whose m_nError is printed.
    auto failure =
        Caught<CWSocketException>([&] { text = CWSocket::AddressToString(reinterpret_cast<sockaddr*>(&v6)); });
    EXPECT_FALSE(failure) << "AddressToString(::1) failed with " << failure->m_nError;
    EXPECT_EQ(text.Str(), u"::1");
    EXPECT_EQ(app.ExitInstance(), 0);
}

}  // namespace
}  // namespace engine_test
