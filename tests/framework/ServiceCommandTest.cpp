// The service program's command line, run as separate processes against a
// private service manager, registry and event log: the life cycle of the
// fixture service, refusals, a dying service, a failing start, a slow stop
// and the console run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Service/framework/CEventLogReader.h"
#include "platform/process/Process.h"
#include "platform/registry/Registry.h"
#include "platform/scm/Scm.h"
#include "tests/support/PeerSupport.h"
#include "tests/support/TempFolder.h"

namespace {

struct Outcome {
    int exitCode = -1;  // -1: ended by a signal
    std::string out, err;
};

class ServiceCommand : public ::testing::Test {
protected:
    // The variables are set with overwrite, so each test's temporary folder replaces the previous
    // test's service manager, registry and event log, and the registry starts empty.
    void SetUp() override {
        ::setenv("KBO_SCM_DIR", (dir_ + "/scm").c_str(), 1);
        ::setenv("KBO_REGISTRY", (dir_ + "/registry.db").c_str(), 1);
        ::setenv("KBO_EVENTLOG_DIR", (dir_ + "/eventlog").c_str(), 1);
        // The registry starts empty: installing needs nothing set up first.
    }
    // A service left running by a failed test would outlive the test and hold on to the folder, so
    // its process is killed outright with SIGKILL instead of being stopped through the manager.
    void TearDown() override {
        // Never leave a service process behind, also after a failure.
        SC_HANDLE m = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        // When the manager cannot be opened, or the service is not installed, `s` stays null and
        // nothing is done.
        SC_HANDLE s = m ? OpenServiceW(m, u"KboFixture", SERVICE_ALL_ACCESS) : nullptr;
        if (s) {
            SERVICE_STATUS_PROCESS sp{};
            DWORD need = 0;
            // A process id of 0 means no service process is running, so nothing is signalled.
            if (QueryServiceStatusEx(s, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&sp), sizeof sp, &need) &&
                sp.dwProcessId)
                ::kill(static_cast<pid_t>(sp.dwProcessId), SIGKILL);
            CloseServiceHandle(s);
        }
        if (m) CloseServiceHandle(m);
    }

    // Runs the fixture with the arguments and waits for its end.
    static Outcome Fixture(const std::vector<std::string>& args) {
        // The pipes are opened with O_CLOEXEC. The parent closes its write ends right after
        // spawning, so reading reaches end of file once the fixture and its children have closed
        // theirs.
        int out[2], err[2];
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
        pid_t pid = Spawn(args, out[1], err[1]);
        ::close(out[1]);
        ::close(err[1]);
        Outcome r;
        // Reading both pipes to the end before waitpid keeps a chatty fixture from blocking on a
        // full pipe while the test waits for it to exit.
        Drain(out[0], err[0], r);
        int st = 0;
        ::waitpid(pid, &st, 0);
        // A fixture that ended by a signal reads as -1, which no refusal's exit status equals.
        r.exitCode = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return r;
    }
    static pid_t Spawn(const std::vector<std::string>& args, int outFd, int errFd) {
        // The fixture's path goes first as the program name, and the test's arguments follow
        // unchanged.
        std::vector<std::string> all = {FIXTURE_SERVICE_PATH};
        all.insert(all.end(), args.begin(), args.end());
        return kbo::test::SpawnProgram(all, outFd, errFd);
    }
    // Reads both pipes together and appends stdout to `out` and stderr to `err`. It stops when
    // both have closed, or when poll fails or sees nothing for 20 seconds. Descriptors still open
    // are then closed, so the caller never closes them itself.
    static void Drain(int outFd, int errFd, Outcome& r) {
        pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
        int open = 2;
        while (open > 0 && ::poll(fds, 2, 20000) > 0) {
            for (int i = 0; i < 2; ++i) {
                // A descriptor set to -1 marks a closed pipe; poll skips negative descriptors.
                if (fds[i].fd < 0 || !fds[i].revents) continue;
                char buf[4096];
                ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                // End of file (0) and a read error (below 0) both close that pipe and count it as
                // done.
                if (n <= 0) {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                } else {
                    (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
                }
            }
        }
        for (auto& f : fds)
            if (f.fd >= 0) ::close(f.fd);
    }

    // If the service cannot be opened, the state stays 0, which matches no service state, and
    // dwWin32ExitCode carries the error of OpenServiceW instead of an exit code.
    static SERVICE_STATUS Status() {
        SERVICE_STATUS st{};
        SC_HANDLE m = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE s = OpenServiceW(m, u"KboFixture", SERVICE_QUERY_STATUS);
        if (s) {
            QueryServiceStatus(s, &st);
            CloseServiceHandle(s);
        } else {
            st.dwWin32ExitCode = GetLastError();
        }
        CloseServiceHandle(m);
        return st;
    }
    // Only whether the service opens for status queries counts; the handle is closed at once.
    static bool Installed() {
        SC_HANDLE m = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE s = OpenServiceW(m, u"KboFixture", SERVICE_QUERY_STATUS);
        if (s) CloseServiceHandle(s);
        CloseServiceHandle(m);
        return s != nullptr;
    }
    // A value of the fixture service's "Parameters" key.
    static void SetParameter(const char16_t* name, DWORD type, const void* data, DWORD size) {
        HKEY key = nullptr;
        // RegCreateKeyExW also creates the Parameters key when it is missing. The ASSERT only
        // returns from this helper, not from the calling test.
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\KboFixture\\Parameters", 0,
                                  nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The result of setting the value is not checked.
        RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
        RegCloseKey(key);
    }
    static void SetParameter(const char16_t* name, DWORD value) { SetParameter(name, REG_DWORD, &value, sizeof value); }
    static void SetParameter(const char16_t* name, const std::u16string& value) {
        // The size includes the terminating NUL: for u"abc" it is (3 + 1) * 2 = 8 bytes.
        SetParameter(name, REG_SZ, value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
    }
    // Polls Status every 20 ms. It returns true as soon as the state matches and false once `ms`
    // have passed without a match.
    static bool WaitFor(DWORD state, int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (Status().dwCurrentState == state) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // The events of the fixture's source: id and first insert.
    static std::vector<std::pair<DWORD, std::u16string>> Events() {
        std::vector<std::pair<DWORD, std::u16string>> events;
        CEventLogReader reader;
        // The whole Application log is read from its start. Only records whose source is "Korbano
        // Fixture" are kept, with their first insert, or an empty string when a record has none.
        EXPECT_TRUE(reader.OpenApplication(nullptr));
        CEventLogEntry e;
        while (reader.ReadNext(e))
            if (e.m_sSourceName == u"Korbano Fixture")
                events.emplace_back(e.m_dwEventID, e.m_Strings.GetSize() ? e.m_Strings[0].Str() : u"");
        return events;
    }

    kbo::test::TempFolder temp_{"kbo-svc"};
    // `dir_` is initialised from `temp_`, which works only because `temp_` is declared first.
    std::string dir_ = temp_.String();
};

TEST_F(ServiceCommand, InstallStartPauseContinueStopUninstall) {
    // Each command is paired with the state expected once it has returned. "-START" checks that a
    // dash and upper case are accepted like the slash form.
    struct Step {
        std::vector<std::string> args;
        DWORD state;
    } steps[] = {
        {{"/install"}, SERVICE_STOPPED},  {{"-START"}, SERVICE_RUNNING}, {{"/pause"}, SERVICE_PAUSED},
        {{"/continue"}, SERVICE_RUNNING}, {{"/stop"}, SERVICE_STOPPED},
    };
    for (const Step& step : steps) {
        Outcome r = Fixture(step.args);
        EXPECT_EQ(r.exitCode, 0) << step.args[0] << ": " << r.err;
        EXPECT_EQ(Status().dwCurrentState, step.state) << step.args[0];
    }
    // After a clean stop the service's exit code is 0.
    EXPECT_EQ(Status().dwWin32ExitCode, 0u);

    // Installed as Windows installs it: the key with the program's path,
    // the description, and the event source with its message file.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\KboFixture", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    WCHAR text[512] = {};
    // Two bytes are held back, so the last WCHAR of the zeroed buffer stays 0 and the string is
    // terminated even if the value fills the rest.
    DWORD size = sizeof text - 2;
    EXPECT_EQ(RegQueryValueExW(key, u"Description", nullptr, nullptr, reinterpret_cast<LPBYTE>(text), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(text), u"Fixture service of the framework tests");
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                            u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Korbano Fixture", 0, KEY_READ,
                            &key),
              ERROR_SUCCESS);
    size = sizeof text - 2;
    ASSERT_EQ(RegQueryValueExW(key, u"EventMessageFile", nullptr, nullptr, reinterpret_cast<LPBYTE>(text), &size),
              ERROR_SUCCESS);
    // The message file is the program's own path with ".DLL" appended.
    EXPECT_EQ(plat::Utf16ToUtf8(text), std::string(FIXTURE_SERVICE_PATH) + ".DLL");
    RegCloseKey(key);

    Outcome r = Fixture({"/uninstall"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(Installed());
    // Uninstalling removes the service's key as well as the service.
    EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\KboFixture", 0, KEY_READ, &key),
              ERROR_SUCCESS);

    // The life cycle is in the event log, each with the display name.
    auto events = Events();
    std::vector<DWORD> ids;
    for (auto& e : events) {
        ids.push_back(e.first);
        EXPECT_EQ(e.second, u"Korbano Fixture");
    }
    // The six commands leave exactly four events of this source, in this order.
    EXPECT_EQ(ids, (std::vector<DWORD>{0x60000002, 0x60000004, 0x60000005, 0x60000003}));
}

TEST_F(ServiceCommand, RefusalsShowTheirCodeAndExitNonZero) {
    struct Case {
        std::vector<std::string> args;
        bool installFirst;
        DWORD code;
        const char* message;
        DWORD event;  // the error event of the failed step; 0: none
    } cases[] = {
        {{"/start"}, false, ERROR_SERVICE_DOES_NOT_EXIST, "Failed to start the service, Error:1060, ", 0xE0000007},
        {{"/uninstall"},
         false,
         ERROR_SERVICE_DOES_NOT_EXIST,
         "CNTService::Uninstall, Failed call to OpenService, Error:1060, ",
         0xE0000007},
        {{"/install"},
         true,
         ERROR_SERVICE_EXISTS,
         "CNTService::Install, Failed call to CreateService, Error:1073, ",
         0},
        {{"/pause"}, true, ERROR_SERVICE_NOT_ACTIVE, "Failed to pause the service, Error:1062, ", 0xE000000D},
        {{"/continue"}, true, ERROR_SERVICE_NOT_ACTIVE, "Failed to continue the service, Error:1062, ", 0xE000000C},
    };
    // A case that needs the service installed installs it and uninstalls it at its end, so every
    // case starts with no service installed.
    for (const Case& c : cases) {
        if (c.installFirst) {
            ASSERT_EQ(Fixture({"/install"}).exitCode, 0);
        }
        // The count is taken before the command, so only the events that this command adds are
        // compared.
        size_t before = Events().size();
        Outcome r = Fixture(c.args);
        // The failed step is in the log with the code and its text.
        auto events = Events();
        ASSERT_EQ(events.size() - before, c.event ? 1u : 0u) << c.args[0];
        if (c.event) {
            EXPECT_EQ(events.back().first, c.event) << c.args[0];
            // rfind with position 0 tests a prefix: the insert must start with the decimal code
            // and ", ", for example "1060, ".
            EXPECT_EQ(events.back().second.rfind(plat::Utf8ToUtf16(std::to_string(c.code) + ", "), 0), 0u)
                << c.args[0] << ": " << plat::Utf16ToUtf8(events.back().second);
        }
        EXPECT_NE(r.exitCode, 0) << c.args[0];
        // The exit status is the code passed through plat::ExitStatusFor, not the raw code.
        EXPECT_EQ(r.exitCode, plat::ExitStatusFor(c.code)) << c.args[0];
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args[0] << ": " << r.err;
        // Silent shows nothing and fails the same way.
        std::vector<std::string> silent = c.args;
        silent.push_back("/silent");
        // With /silent added, the same refusal must give the same exit status while leaving the
        // message off stderr.
        Outcome quiet = Fixture(silent);
        EXPECT_EQ(quiet.exitCode, r.exitCode);
        EXPECT_EQ(quiet.err.find(c.message), std::string::npos) << quiet.err;
        // The full code is printed, as every program prints a code that
        // does not fit the exit status.
        EXPECT_NE(r.err.find(std::to_string(c.code)), std::string::npos);
        if (c.installFirst) {
            ASSERT_EQ(Fixture({"/uninstall"}).exitCode, 0);
        }
    }
    // Uninstalling twice: the second finds no service.
    ASSERT_EQ(Fixture({"/install"}).exitCode, 0);
    EXPECT_EQ(Fixture({"/uninstall"}).exitCode, 0);
    // The second uninstall refuses with does-not-exist, and its exit status shows it even under
    // /silent.
    EXPECT_EQ(Fixture({"/uninstall", "/silent"}).exitCode, plat::ExitStatusFor(ERROR_SERVICE_DOES_NOT_EXIST));
    // Outcome plainly, outside the manager, the dispatcher cannot connect.
    EXPECT_EQ(Fixture({}).exitCode, plat::ExitStatusFor(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
}

TEST_F(ServiceCommand, StartingARunningOrStoppingAStoppedServiceChangesNothing) {
    ASSERT_EQ(Fixture({"/install"}).exitCode, 0);
    // A freshly installed service is stopped, and stopping it still exits 0.
    EXPECT_EQ(Fixture({"/stop"}).exitCode, 0);
    ASSERT_EQ(Fixture({"/start"}).exitCode, 0);
    // A second start of the running service also exits 0 and leaves it running.
    EXPECT_EQ(Fixture({"/start"}).exitCode, 0);
    EXPECT_EQ(Status().dwCurrentState, SERVICE_RUNNING);
    // Uninstalling a running service stops it first.
    EXPECT_EQ(Fixture({"/uninstall"}).exitCode, 0);
    EXPECT_FALSE(Installed());
}

TEST_F(ServiceCommand, ServiceThatDiesReadsAsStoppedWith1067) {
    ASSERT_EQ(Fixture({"/install"}).exitCode, 0);
    // CrashAfterMs is set after installing and before starting, since the Parameters key belongs
    // to the service.
    SetParameter(u"CrashAfterMs", 1500);
    Outcome r = Fixture({"/start"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The start itself succeeds, and the death comes later. Waiting up to 10 seconds allows for
    // the 1500 ms delay on a slow machine.
    ASSERT_TRUE(WaitFor(SERVICE_STOPPED, 10000));
    EXPECT_EQ(Status().dwWin32ExitCode, ERROR_PROCESS_ABORTED);
    EXPECT_EQ(Fixture({"/uninstall"}).exitCode, 0);
}

TEST_F(ServiceCommand, FailingStartTimesOutAndKeepsItsExitCodes) {
    ASSERT_EQ(Fixture({"/install"}).exitCode, 0);
    SetParameter(u"FailStart", 1);
    // The start is given /T:1000 and refused with ERROR_TIMEOUT, whose 1460 appears in the message
    // below.
    Outcome r = Fixture({"/start", "/T:1000"});
    EXPECT_EQ(r.exitCode, plat::ExitStatusFor(ERROR_TIMEOUT));
    EXPECT_NE(r.err.find("Failed to start the service, Error:1460, "), std::string::npos) << r.err;
    SERVICE_STATUS st = Status();
    EXPECT_EQ(st.dwCurrentState, SERVICE_STOPPED);
    // The manager keeps the service-specific exit code 42 together with
    // ERROR_SERVICE_SPECIFIC_ERROR after the failed start.
    EXPECT_EQ(st.dwWin32ExitCode, ERROR_SERVICE_SPECIFIC_ERROR);
    EXPECT_EQ(st.dwServiceSpecificExitCode, 42u);
}

TEST_F(ServiceCommand, SlowStopTimesOutThenStops) {
    ASSERT_EQ(Fixture({"/install"}).exitCode, 0);
    // The stop stays pending until the gate file is there: through the three
    // refused commands below, however long a loaded machine takes for them.
    const std::string gate = dir_ + "/stop-gate";
    // The gate path goes in as REG_SZ through the u16string overload.
    SetParameter(u"StopGate", plat::Utf8ToUtf16(gate));
    ASSERT_EQ(Fixture({"/start"}).exitCode, 0);
    // "/t:0" is given in lower case here and "/T:0" in upper case below; both reach the timeout.
    Outcome r = Fixture({"/stop", "/t:0"});
    EXPECT_EQ(r.exitCode, plat::ExitStatusFor(ERROR_TIMEOUT));
    EXPECT_NE(r.err.find("Failed to stop the service, Error:1460, "), std::string::npos) << r.err;
    EXPECT_EQ(Status().dwCurrentState, SERVICE_STOP_PENDING);
    // The wait's failure is in the log with its code and the wanted state;
    // a stop request refused while the stop is pending gives the bare code.
    auto events = Events();
    ASSERT_FALSE(events.empty());
    // The last event is the failed wait. Its insert starts with the code, 1460.
    EXPECT_EQ(events.back().first, 0xE000000Eu);
    EXPECT_EQ(events.back().second.rfind(u"1460, ", 0), 0u) << plat::Utf16ToUtf8(events.back().second);
    Outcome again = Fixture({"/stop", "/t:0"});
    // While the stop is pending, a second stop is refused with ERROR_SERVICE_CANNOT_ACCEPT_CTRL
    // instead of timing out again.
    EXPECT_EQ(again.exitCode, plat::ExitStatusFor(ERROR_SERVICE_CANNOT_ACCEPT_CTRL)) << again.err;
    events = Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().first, 0xE000000Bu);
    EXPECT_EQ(events.back().second, u"1061");
    // Uninstalling has to wait for the stop, so with /T:0 it fails in WaitForStop and leaves the
    // service pending and installed.
    Outcome u = Fixture({"/uninstall", "/T:0"});
    EXPECT_NE(u.exitCode, 0);
    EXPECT_NE(u.err.find("CNTService::Uninstall, Failed call to WaitForStop, Error:1460, "), std::string::npos)
        << u.err;
    EXPECT_EQ(Status().dwCurrentState, SERVICE_STOP_PENDING);
    // Writing one byte creates the gate file, which lets the pending stop finish. After that the
    // uninstall succeeds.
    std::ofstream(gate).put('x');
    EXPECT_TRUE(WaitFor(SERVICE_STOPPED, 10000));
    EXPECT_EQ(Fixture({"/uninstall"}).exitCode, 0);
}

TEST_F(ServiceCommand, ConsoleRunEndsCleanlyOnCtrlCAndTermination) {
    // Each signal gets a fresh console run of its own, with its own pipes.
    for (int sig : {SIGINT, SIGTERM}) {
        int out[2], err[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
        // "/Console" and "-APP" are switches. The output checks below expect them removed from the
        // arguments the service sees, while "extra" and "console" are kept in order.
        pid_t pid = Spawn({"extra", "/Console", "-APP", "console"}, out[1], err[1]);
        ::close(out[1]);
        ::close(err[1]);
        // Wait for the service to run, then send the signal.
        std::string seen;
        pollfd pfd{out[0], POLLIN, 0};
        // stdout is read until the first full line. Each poll waits up to 10 seconds, and end of
        // file or an error ends the wait early.
        while (seen.find('\n') == std::string::npos && ::poll(&pfd, 1, 10000) > 0) {
            char buf[256];
            ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            seen.append(buf, static_cast<size_t>(n));
        }
        EXPECT_NE(seen.find("running:"), std::string::npos) << seen;
        EXPECT_NE(seen.find("|extra|console\n"), std::string::npos) << seen;
        EXPECT_EQ(seen.find("APP"), std::string::npos) << seen;
        ::kill(pid, sig);
        Outcome r;
        // After the signal, Drain collects the rest of the output and closes both read ends.
        Drain(out[0], err[0], r);
        int st = 0;
        ::waitpid(pid, &st, 0);
        // A clean end is a normal exit with status 0. Dying from the signal itself fails here.
        EXPECT_TRUE(WIFEXITED(st)) << "ended by signal " << WTERMSIG(st);
        EXPECT_EQ(WIFEXITED(st) ? WEXITSTATUS(st) : -1, 0) << r.err;
    }
    // Each run's stop is in the log.
    auto events = Events();
    // The log is fresh for this test, so it holds exactly the two stop events, one for each run.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, 0x60000003u);
    EXPECT_EQ(events[1].first, 0x60000003u);
}

}  // namespace
