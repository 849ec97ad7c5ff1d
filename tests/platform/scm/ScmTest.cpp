// The service manager stand-in with real service processes: life cycle,
// refusals with their Windows codes, dying and hanging services, time-outs
// and deferred deletion.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "platform/registry/Registry.h"
#include "platform/scm/Scm.h"
#include "platform/scm/ScmStore.h"
#include "tests/support/TempFolder.h"

namespace {

// Gives each test its own SCM folder and registry database below a temporary folder, then opens
// the manager. Each name that Install succeeds with is kept in installed_ so that TearDown can
// stop and delete what a test left behind.
class Scm : public ::testing::Test {
protected:
    // Both variables are set before OpenSCManagerW, so the manager opened here uses this test's
    // folders.
    void SetUp() override {
        ::setenv("KBO_SCM_DIR", (dir_ + "/scm").c_str(), 1);
        ::setenv("KBO_REGISTRY", (dir_ + "/registry.db").c_str(), 1);
        manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(manager_, nullptr);
    }
    void TearDown() override {
        // Names whose service is already gone fail to open and are skipped.
        for (auto& name : installed_) {
            SC_HANDLE s = OpenServiceW(manager_, name.c_str(), SERVICE_ALL_ACCESS);
            if (!s) continue;
            SERVICE_STATUS st{};
            // The result is ignored because the service may never have started or may already be
            // stopped.
            ControlService(s, SERVICE_CONTROL_STOP, &st);
            // Waits up to 5 seconds for the stop before deleting the service.
            WaitState(s, SERVICE_STOPPED, 5000);
            DeleteService(s);
            CloseServiceHandle(s);
        }
        CloseServiceHandle(manager_);
    }
    SC_HANDLE Install(const std::u16string& name, const std::string& mode, DWORD* error = nullptr) {
        // The quoted program path is followed by the mode, which the raw service reads as its
        // first argument.
        std::u16string path = u"\"" + plat::Utf8ToUtf16(RAW_SERVICE_PATH) + u"\" " + plat::Utf8ToUtf16(mode);
        SC_HANDLE s = CreateServiceW(manager_, name.c_str(), (name + u" display").c_str(), SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                                     path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        // GetLastError is read right after the failing call, before anything else can change it.
        if (error) *error = s ? 0 : GetLastError();
        if (s) installed_.push_back(name);
        return s;
    }
    // Polls every 10 ms until the state is reached or ms milliseconds have passed. A failed query
    // counts as "not yet", and the method returns false on time-out.
    static bool WaitState(SC_HANDLE s, DWORD state, int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        SERVICE_STATUS st{};
        while (std::chrono::steady_clock::now() < end) {
            if (QueryServiceStatus(s, &st) && st.dwCurrentState == state) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    static SERVICE_STATUS Status(SC_HANDLE s) {
        SERVICE_STATUS st{};
        // A failed query is a non-fatal expectation, and the status then comes back zeroed.
        EXPECT_TRUE(QueryServiceStatus(s, &st));
        return st;
    }
    // A "normal" service installed and running; null (with a failure) when
    // it does not come up.
    SC_HANDLE Running(const std::u16string& name) {
        SC_HANDLE s = Install(name, "normal");
        EXPECT_NE(s, nullptr);
        // The s && guard keeps a null handle from being passed on once installation has failed.
        EXPECT_TRUE(s && StartServiceW(s, 0, nullptr)) << GetLastError();
        EXPECT_TRUE(s && WaitState(s, SERVICE_RUNNING, 5000));
        return s;
    }
    // Stops a service through the manager and waits until it has stopped.
    static void StopAndWait(SC_HANDLE s) {
        SERVICE_STATUS status{};
        EXPECT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &status)) << GetLastError();
        EXPECT_TRUE(WaitState(s, SERVICE_STOPPED, 5000));
    }
    // The address a running service's dispatcher listens at, as its status
    // file gives it.
    static socklen_t ControlAddress(const std::u16string& name, sockaddr_un& addr) {
        // Loads the manager's records, finds the service by name, reads its status file, and
        // builds the socket address from its id and key. It returns 0 with a test failure when no
        // record matches or no status file can be read.
        std::vector<plat::scm::Record> records;
        DWORD next = 0;
        EXPECT_TRUE(plat::scm::LoadRecords(records, next));
        for (const auto& r : records) {
            plat::scm::StatusFile f{};
            if (r.name == name && plat::scm::ReadStatus(r.id, f)) return ControlSocketAddress(r.id, f.key, addr);
        }
        ADD_FAILURE() << "no status for the service";
        return 0;
    }
    static int Connect(const sockaddr_un& addr, socklen_t len) {
        // Returns -1 when the connect fails; if socket itself fails, its negative result is
        // returned.
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    kbo::test::TempFolder temp_{"kbo-scm"};
    std::string dir_ = temp_.String();
    SC_HANDLE manager_ = nullptr;
    std::vector<std::u16string> installed_;
};

// Another local user who finds the control socket reaches no handler: a
// stop sent as "nobody" leaves the service running, while root's works.
TEST_F(Scm, OnlyRootAndTheServicesUserReachItsHandler) {
    // Only a running service has a control socket to connect to.
    SC_HANDLE s = Running(u"RawGuarded");
    ASSERT_NE(s, nullptr);
    sockaddr_un addr{};
    socklen_t len = ControlAddress(u"RawGuarded", addr);
    // A zero length means no address was found.
    ASSERT_GT(len, 0u);

    // The child tries the control socket under another user; its exit code reports what happened.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child drops to group and user 65534 and exits with 2 if that fails. It exits with 3
        // when it cannot connect, with 0 when its request is not sent or no full reply comes, and
        // with 1 when a full reply comes back. Only 0 passes.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(2);
        int fd = Connect(addr, len);
        if (fd < 0) _exit(3);
        // A stop request built in the control protocol's own format.
        plat::scm::ControlRequest stop{plat::scm::kControlMagic, SERVICE_CONTROL_STOP, 0};
        if (::send(fd, &stop, sizeof stop, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof stop)) _exit(0);
        plat::scm::ControlReply reply{};
        // MSG_WAITALL makes recv wait for the whole reply, so a short read counts as no reply.
        _exit(::recv(fd, &reply, sizeof reply, MSG_WAITALL) == static_cast<ssize_t>(sizeof reply) ? 1 : 0);
    }
    int st = 0;
    ASSERT_EQ(::waitpid(child, &st, 0), child);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0) << "1: the handler answered another user";
    // The stop sent from the child must not have reached the handler.
    EXPECT_EQ(Status(s).dwCurrentState, SERVICE_RUNNING);
    // A stop sent through the manager, as root, still works.
    StopAndWait(s);
    CloseServiceHandle(s);
}

// Clients that connect and say nothing hold no control up.
TEST_F(Scm, SilentClientsHoldNoControlUp) {
    SC_HANDLE s = Running(u"RawBusy");
    ASSERT_NE(s, nullptr);
    sockaddr_un addr{};
    socklen_t len = ControlAddress(u"RawBusy", addr);
    std::vector<int> silent;
    // Four connections that never send anything stay open during both controls.
    for (int i = 0; i < 4; ++i) {
        silent.push_back(Connect(addr, len));
        ASSERT_GE(silent.back(), 0);
    }
    // Each silent client held the controls for 5 seconds when requests
    // were read one client after the other: 20 seconds, beyond this wait.
    ::setenv("KBO_SCM_CONTROL_TIMEOUT", "8000", 1);
    SERVICE_STATUS status{};
    // Pause and continue must both be answered while the silent clients are still connected.
    EXPECT_TRUE(ControlService(s, SERVICE_CONTROL_PAUSE, &status)) << GetLastError();
    EXPECT_TRUE(ControlService(s, SERVICE_CONTROL_CONTINUE, &status)) << GetLastError();
    ::unsetenv("KBO_SCM_CONTROL_TIMEOUT");
    for (int fd : silent) ::close(fd);
    CloseServiceHandle(s);
}

// The control socket's name cannot be told in advance: a name bound by
// someone else before the start, as the name once was (the folder's hash
// and the service's number), does not keep the service from starting.
TEST_F(Scm, ANameBoundBeforeTheStartDoesNotBlockIt) {
    SC_HANDLE s = Install(u"RawSquatted", "normal");
    ASSERT_NE(s, nullptr);
    std::vector<plat::scm::Record> records;
    DWORD next = 0;
    ASSERT_TRUE(plat::scm::LoadRecords(records, next));
    // The service just installed is taken to be the last record loaded.
    DWORD id = records.back().id;
    char resolved[PATH_MAX];
    // The folder path is resolved before hashing so that it matches the resolved form.
    ASSERT_NE(::realpath(plat::ScmFolder().c_str(), resolved), nullptr);
    std::uint64_t hash = 1469598103934665603ull;
    // Hashes the resolved folder path byte by byte: xor each byte in, then multiply.
    for (const char* p = resolved; *p; ++p) {
        hash ^= static_cast<unsigned char>(*p);
        hash *= 1099511628211ull;
    }
    char name[64];
    // Builds the name from the hash in 16 hex digits and the service's id.
    int n = std::snprintf(name, sizeof name, "kbo-scm-%016llx-%u", static_cast<unsigned long long>(hash), id);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path[0] stays zero, which puts the name in Linux's abstract socket namespace. The name
    // needs no terminator because its length is passed to bind.
    std::memcpy(addr.sun_path + 1, name, static_cast<size_t>(n));
    int squatter = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The length is the offset of sun_path, plus 1 for the leading zero byte, plus the name's n
    // bytes.
    ASSERT_EQ(::bind(squatter, reinterpret_cast<sockaddr*>(&addr),
                     static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<size_t>(n))),
              0);
    // The other socket listens on the name before the service starts.
    ASSERT_EQ(::listen(squatter, 4), 0);

    // The start must succeed even though the name is taken.
    EXPECT_TRUE(StartServiceW(s, 0, nullptr)) << GetLastError();
    EXPECT_TRUE(WaitState(s, SERVICE_RUNNING, 5000));
    StopAndWait(s);
    ::close(squatter);
    CloseServiceHandle(s);
}

TEST_F(Scm, ServiceProcessRunsPausesContinuesAndStops) {
    SC_HANDLE s = Install(u"RawOne", "normal");
    ASSERT_NE(s, nullptr);
    // Before its first start the service reports ERROR_SERVICE_NEVER_STARTED.
    EXPECT_EQ(Status(s).dwWin32ExitCode, ERROR_SERVICE_NEVER_STARTED);
    ASSERT_TRUE(StartServiceW(s, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(WaitState(s, SERVICE_RUNNING, 5000));

    SERVICE_STATUS_PROCESS sp{};
    DWORD need = 0;
    ASSERT_TRUE(QueryServiceStatusEx(s, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&sp), sizeof sp, &need));
    EXPECT_NE(sp.dwProcessId, 0u);
    // The service runs in a process of its own, not in the test process.
    EXPECT_NE(sp.dwProcessId, static_cast<DWORD>(::getpid()));

    SERVICE_STATUS st{};
    ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_PAUSE, &st)) << GetLastError();
    // The returned status already shows the state the handler reported.
    EXPECT_EQ(st.dwCurrentState, SERVICE_PAUSED);
    ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_CONTINUE, &st));
    EXPECT_EQ(st.dwCurrentState, SERVICE_RUNNING);
    ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &st));
    ASSERT_TRUE(WaitState(s, SERVICE_STOPPED, 5000));
    // A service that stopped on request ends with exit code 0.
    EXPECT_EQ(Status(s).dwWin32ExitCode, 0u);

    // The service's key, with its parameters, goes with the service.
    HKEY key = nullptr;
    // Adds a Parameters sub-key below the service's registry key.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\RawOne\\Parameters", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\RawOne", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    DWORD type = 0, start = 0, size = sizeof start;
    EXPECT_EQ(RegQueryValueExW(key, u"Start", nullptr, &type, reinterpret_cast<LPBYTE>(&start), &size), ERROR_SUCCESS);
    // The start type given to CreateServiceW is stored as the key's Start value.
    EXPECT_EQ(start, SERVICE_DEMAND_START);
    RegCloseKey(key);
    ASSERT_TRUE(DeleteService(s));
    CloseServiceHandle(s);
    // The service is stopped, so DeleteService removes it at once, and its registry key with it,
    // Parameters included.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\RawOne", 0, KEY_READ, &key),
              static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    // Looked up in lower case, the service is gone.
    EXPECT_EQ(OpenServiceW(manager_, u"rawone", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(Scm, RefusalsCarryTheWindowsCodes) {
    // The "stoponly" mode accepts only stop controls once running.
    SC_HANDLE s = Install(u"RawTwo", "stoponly");
    ASSERT_NE(s, nullptr);
    SERVICE_STATUS st{};
    DWORD err = 0;

    // A service that was never started cannot be stopped.
    EXPECT_FALSE(ControlService(s, SERVICE_CONTROL_STOP, &st));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
    // A name that differs only in case already exists.
    EXPECT_EQ(Install(u"RAWTWO", "normal", &err), nullptr);
    EXPECT_EQ(err, ERROR_SERVICE_EXISTS);
    // A service name equal to another service's display name is refused.
    EXPECT_EQ(Install(u"RawTwo display", "normal", &err), nullptr);
    EXPECT_EQ(err, ERROR_DUPLICATE_SERVICE_NAME);
    // A name of 257 characters is refused as invalid.
    EXPECT_EQ(Install(std::u16string(257, u'x'), "normal", &err), nullptr);
    EXPECT_EQ(err, ERROR_INVALID_NAME);
    EXPECT_EQ(OpenServiceW(manager_, u"Missing", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);

    ASSERT_TRUE(StartServiceW(s, 0, nullptr));
    ASSERT_TRUE(WaitState(s, SERVICE_RUNNING, 5000));
    EXPECT_FALSE(StartServiceW(s, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);
    // The stoponly service does not accept pause.
    EXPECT_FALSE(ControlService(s, SERVICE_CONTROL_PAUSE, &st));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_SERVICE_CONTROL);
    // Control code 300 is refused as a bad parameter, a different code from a known control that
    // the service does not accept.
    EXPECT_FALSE(ControlService(s, 300, &st));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // A handle opened only for status queries may not send controls.
    SC_HANDLE readOnly = OpenServiceW(manager_, u"RawTwo", SERVICE_QUERY_STATUS);
    ASSERT_NE(readOnly, nullptr);
    EXPECT_FALSE(ControlService(readOnly, SERVICE_CONTROL_STOP, &st));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseServiceHandle(readOnly);

    // Deleting a running service only marks it; it goes when it stops.
    ASSERT_TRUE(DeleteService(s));
    // Deleting a second time reports the mark.
    EXPECT_FALSE(DeleteService(s));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
    // A marked service cannot be started again.
    EXPECT_FALSE(StartServiceW(s, 0, nullptr));
    // Nor can a service on its way out be configured any more.
    SERVICE_DESCRIPTIONW description{const_cast<LPWSTR>(u"late")};
    EXPECT_FALSE(ChangeServiceConfig2W(s, SERVICE_CONFIG_DESCRIPTION, &description));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
    EXPECT_FALSE(ChangeServiceConfigW(s, SERVICE_NO_CHANGE, SERVICE_AUTO_START, SERVICE_NO_CHANGE, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
    // Stopping the marked service lets it go.
    ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &st));
    // Polls for up to 5 seconds until OpenServiceW fails, which shows that the record was removed
    // after the stop.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    SC_HANDLE again = nullptr;
    while (std::chrono::steady_clock::now() < end &&
           (again = OpenServiceW(manager_, u"RawTwo", SERVICE_QUERY_STATUS)) != nullptr) {
        CloseServiceHandle(again);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // again is null only when the loop ended because the open failed, not on time-out.
    EXPECT_EQ(again, nullptr);
    CloseServiceHandle(s);
}

TEST_F(Scm, PendingServiceCannotAcceptControls) {
    // In "slowstart" mode the service stays start-pending for about 1.5 seconds.
    SC_HANDLE s = Install(u"RawPending", "slowstart");
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(StartServiceW(s, 0, nullptr));
    SERVICE_STATUS st{};
    // While start-pending the service takes no controls, yet the call still fills in the current
    // status.
    EXPECT_FALSE(ControlService(s, SERVICE_CONTROL_STOP, &st));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    EXPECT_EQ(st.dwCurrentState, SERVICE_START_PENDING);
    EXPECT_EQ(st.dwControlsAccepted, 0u);
    // Interrogation is answered in any state, once the service has its
    // handler (it reports checkpoint 1 after registering it).
    for (int i = 0; i < 500 && Status(s).dwCheckPoint != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(ControlService(s, SERVICE_CONTROL_INTERROGATE, &st)) << GetLastError();
    // The service still goes on to run.
    EXPECT_TRUE(WaitState(s, SERVICE_RUNNING, 5000));
    CloseServiceHandle(s);
}

TEST_F(Scm, ServiceThatDiesReadsAsStoppedWith1067) {
    SC_HANDLE s = Install(u"RawCrash", "crash");
    ASSERT_NE(s, nullptr);
    // In crash mode the service exits with 9 about 50 ms after reporting that it runs.
    ASSERT_TRUE(StartServiceW(s, 0, nullptr));
    ASSERT_TRUE(WaitState(s, SERVICE_STOPPED, 5000));
    // A process that dies without reporting stopped is recorded with ERROR_PROCESS_ABORTED.
    EXPECT_EQ(Status(s).dwWin32ExitCode, ERROR_PROCESS_ABORTED);
    CloseServiceHandle(s);
}

TEST_F(Scm, StartFailuresAndTimeOuts) {
    ::setenv("KBO_SCM_START_TIMEOUT", "1500", 1);
    struct Case {
        const char16_t* name;
        std::string mode;
        DWORD error;
    } cases[] = {
        {u"RawExit", "exit", ERROR_PROCESS_ABORTED},
        {u"RawHang", "hang", ERROR_SERVICE_REQUEST_TIMEOUT},
    };
    for (const auto& c : cases) {
        SC_HANDLE s = Install(c.name, c.mode);
        ASSERT_NE(s, nullptr);
        // StartServiceW itself fails here: "exit" returns 3 before the dispatcher, and "hang"
        // never reaches it.
        EXPECT_FALSE(StartServiceW(s, 0, nullptr));
        EXPECT_EQ(GetLastError(), c.error) << c.mode;
        SERVICE_STATUS st = Status(s);
        EXPECT_EQ(st.dwCurrentState, SERVICE_STOPPED);
        // The start error also becomes the service's exit code.
        EXPECT_EQ(st.dwWin32ExitCode, c.error);
        CloseServiceHandle(s);
    }
    // CreateServiceW accepts a program that does not exist; only the start fails.
    SC_HANDLE missing = CreateServiceW(manager_, u"RawMissing", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                       SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, u"/nonexistent/kbo/program", nullptr,
                                       nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(missing, nullptr);
    // Recorded by hand because Install was not used.
    installed_.push_back(u"RawMissing");
    EXPECT_FALSE(StartServiceW(missing, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    CloseServiceHandle(missing);
}

TEST_F(Scm, SlowHandlerTimesOutWhileReportsGoOn) {
    ::setenv("KBO_SCM_CONTROL_TIMEOUT", "300", 1);
    SC_HANDLE s = Install(u"RawSlow", "slowstop");
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(StartServiceW(s, 0, nullptr));
    ASSERT_TRUE(WaitState(s, SERVICE_RUNNING, 5000));
    SERVICE_STATUS st{};
    // The stop request times out while the handler is still busy.
    EXPECT_FALSE(ControlService(s, SERVICE_CONTROL_STOP, &st));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_REQUEST_TIMEOUT);
    // The handler is still busy, and its reports still arrive.
    DWORD first = Status(s).dwCheckPoint;
    // 400 ms is long enough for at least one more checkpoint at 100 ms steps.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_GT(Status(s).dwCheckPoint, first);
    // Once the handler finishes, the service does reach stopped.
    EXPECT_TRUE(WaitState(s, SERVICE_STOPPED, 5000));
    CloseServiceHandle(s);
}

TEST_F(Scm, DispatcherOutsideTheManagerFailsWith1063) {
    WCHAR name[] = u"x";
    SERVICE_TABLE_ENTRYW table[] = {{name, [](DWORD, LPWSTR*) {}}, {nullptr, nullptr}};
    ::unsetenv("KBO_SCM_SERVICE");
    EXPECT_FALSE(StartServiceCtrlDispatcherW(table));
    EXPECT_EQ(GetLastError(), ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    // Registering a handler fails the same way and returns null.
    EXPECT_EQ(RegisterServiceCtrlHandlerW(u"x", [](DWORD) {}), nullptr);
}

TEST_F(Scm, ConfigAndEnumerationListInstalledServices) {
    ASSERT_NE(Install(u"RawB", "normal"), nullptr);
    SC_HANDLE a = Install(u"RawA", "normal");
    ASSERT_NE(a, nullptr);
    SERVICE_DESCRIPTIONW d{const_cast<LPWSTR>(u"Described")};
    EXPECT_TRUE(ChangeServiceConfig2W(a, SERVICE_CONFIG_DESCRIPTION, &d));

    DWORD need = 0;
    // A null buffer of size 0 only reports the size needed in need.
    EXPECT_FALSE(QueryServiceConfigW(a, nullptr, 0, &need));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::vector<BYTE> buf(need);
    auto* cfg = reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(buf.data());
    ASSERT_TRUE(QueryServiceConfigW(a, cfg, need, &need));
    EXPECT_EQ(std::u16string(cfg->lpDisplayName), u"RawA display");
    // No account was given to CreateServiceW, so LocalSystem is reported.
    EXPECT_EQ(std::u16string(cfg->lpServiceStartName), u"LocalSystem");
    EXPECT_NE(std::u16string(cfg->lpBinaryPathName).find(u"normal"), std::u16string::npos);

    DWORD count = 0, resume = 0;
    // A zero-sized buffer gets ERROR_MORE_DATA together with the size needed.
    EXPECT_FALSE(EnumServicesStatusW(manager_, SERVICE_WIN32, SERVICE_STATE_ALL, nullptr, 0, &need, &count, &resume));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    std::vector<BYTE> list(need);
    ASSERT_TRUE(EnumServicesStatusW(manager_, SERVICE_WIN32, SERVICE_STATE_ALL,
                                    reinterpret_cast<LPENUM_SERVICE_STATUSW>(list.data()), need, &need, &count,
                                    &resume));
    ASSERT_EQ(count, 2u);
    auto* e = reinterpret_cast<LPENUM_SERVICE_STATUSW>(list.data());
    // RawA comes first although RawB was installed first.
    EXPECT_EQ(std::u16string(e[0].lpServiceName), u"RawA");
    EXPECT_EQ(std::u16string(e[1].lpDisplayName), u"RawB display");
    EXPECT_EQ(e[1].ServiceStatus.dwCurrentState, SERVICE_STOPPED);

    // RawB comes to depend on RawA; RawA then lists it as a dependent.
    SC_HANDLE b = OpenServiceW(manager_, u"rawb", SERVICE_ALL_ACCESS);
    // The dependency list is a double-NUL-terminated multi-string. "Other" names no installed
    // service, and "RAWA" matches RawA regardless of case. The call also renames B's display name.
    ASSERT_TRUE(ChangeServiceConfigW(b, SERVICE_NO_CHANGE, SERVICE_AUTO_START, SERVICE_NO_CHANGE, nullptr, nullptr,
                                     nullptr, u"Other\0RAWA\0", nullptr, nullptr, u"Renamed B"));
    // A display name that another service already uses is refused.
    EXPECT_FALSE(ChangeServiceConfigW(b, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, u"RawA display"));
    EXPECT_EQ(GetLastError(), ERROR_DUPLICATE_SERVICE_NAME);
    // A zero buffer reports the size needed for RawA's dependents.
    EXPECT_FALSE(EnumDependentServicesW(a, SERVICE_STATE_ALL, nullptr, 0, &need, &count));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    std::vector<BYTE> deps(need);
    ASSERT_TRUE(EnumDependentServicesW(a, SERVICE_STATE_ALL, reinterpret_cast<LPENUM_SERVICE_STATUSW>(deps.data()),
                                       need, &need, &count));
    ASSERT_EQ(count, 1u);
    // The dependent is listed under its new display name.
    EXPECT_EQ(std::u16string(reinterpret_cast<LPENUM_SERVICE_STATUSW>(deps.data())->lpDisplayName), u"Renamed B");
    // With no dependents, even a zero-sized buffer succeeds.
    EXPECT_TRUE(EnumDependentServicesW(b, SERVICE_STATE_ALL, nullptr, 0, &need, &count));
    EXPECT_EQ(count, 0u);

    std::vector<BYTE> desc(256);
    ASSERT_TRUE(QueryServiceConfig2W(a, SERVICE_CONFIG_DESCRIPTION, desc.data(), 256, &need));
    EXPECT_EQ(std::u16string(reinterpret_cast<LPSERVICE_DESCRIPTIONW>(desc.data())->lpDescription), u"Described");
    SERVICE_FAILURE_ACTIONSW fa{};
    // Failure actions are not supported.
    EXPECT_FALSE(ChangeServiceConfig2W(a, SERVICE_CONFIG_FAILURE_ACTIONS, &fa));
    EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);

    // The extended listing carries the process of a running service.
    ASSERT_TRUE(StartServiceW(a, 0, nullptr));
    ASSERT_TRUE(WaitState(a, SERVICE_RUNNING, 5000));
    std::vector<BYTE> ex(4096);
    resume = 0;
    // With SERVICE_ACTIVE only RawA, now running, is listed; RawB is stopped.
    ASSERT_TRUE(EnumServicesStatusExW(manager_, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_ACTIVE, ex.data(),
                                      static_cast<DWORD>(ex.size()), &need, &count, &resume, nullptr));
    ASSERT_EQ(count, 1u);
    auto* px = reinterpret_cast<LPENUM_SERVICE_STATUS_PROCESSW>(ex.data());
    EXPECT_EQ(std::u16string(px->lpServiceName), u"RawA");
    EXPECT_NE(px->ServiceStatusProcess.dwProcessId, 0u);
    CloseServiceHandle(b);
    CloseServiceHandle(a);
}

TEST_F(Scm, DatabaseLockIsExclusive) {
    SC_LOCK lock = LockServiceDatabase(manager_);
    ASSERT_NE(lock, nullptr);
    {
        std::vector<BYTE> buf(64);
        DWORD need = 0;
        ASSERT_TRUE(
            QueryServiceLockStatusW(manager_, reinterpret_cast<LPQUERY_SERVICE_LOCK_STATUSW>(buf.data()), 64, &need));
        EXPECT_EQ(reinterpret_cast<LPQUERY_SERVICE_LOCK_STATUSW>(buf.data())->fIsLocked, 1u);
    }
    // A second manager handle from the same process competes for the lock.
    SC_HANDLE other = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_LOCK);
    // The lock is refused while the first handle holds it.
    EXPECT_EQ(LockServiceDatabase(other), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DATABASE_LOCKED);
    EXPECT_TRUE(UnlockServiceDatabase(lock));
    std::vector<BYTE> buf(64);
    DWORD need = 0;
    ASSERT_TRUE(
        QueryServiceLockStatusW(manager_, reinterpret_cast<LPQUERY_SERVICE_LOCK_STATUSW>(buf.data()), 64, &need));
    EXPECT_EQ(reinterpret_cast<LPQUERY_SERVICE_LOCK_STATUSW>(buf.data())->fIsLocked, 0u);
    // Once unlocked, the other handle can take the lock.
    SC_LOCK second = LockServiceDatabase(other);
    EXPECT_NE(second, nullptr);
    UnlockServiceDatabase(second);
    CloseServiceHandle(other);
}

// A handler being called when it is removed finishes before the removal
// returns, so its owner may go right after removing it.
TEST(ConsoleCtrl, RemovingAHandlerWaitsForItsCallInProgress) {
    // The handler lambda captures nothing so that it converts to PHANDLER_ROUTINE; its shared
    // state therefore has to be static.
    static std::promise<void> entered;
    static std::atomic<bool> finished{false};
    PHANDLER_ROUTINE slow = [](DWORD event) -> BOOL {
        // Any other event returns FALSE, so that it goes on to the next handler.
        if (event != CTRL_C_EVENT) return FALSE;
        entered.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the removal's chance to overtake
        finished = true;
        return TRUE;
    };
    ASSERT_TRUE(SetConsoleCtrlHandler(slow, TRUE));
    // SIGINT sent to this process arrives at the handler as CTRL_C_EVENT.
    ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
    // Waits until the handler is actually running before removing it.
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    ASSERT_TRUE(SetConsoleCtrlHandler(slow, FALSE));
    // finished is already true, which shows that the removal waited for the call in progress.
    EXPECT_TRUE(finished);
    // A handler that is no longer registered cannot be removed again.
    EXPECT_FALSE(SetConsoleCtrlHandler(slow, FALSE));
}

}  // namespace
