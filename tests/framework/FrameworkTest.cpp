// The framework's classes in one process: switches, status rules, failure
// texts, parameters over the registry, the event source's registration and
// the event-log reader.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "Service/framework/CEventLogReader.h"
#include "Service/framework/CNTService.h"
#include "tests/support/TempFolder.h"

namespace {

// Exposes the protected status fields read-only and replaces the base stop handler with a counter,
// so tests can see how often a stop reached the object. The name "KboUnit" matters: ParametersKey
// and the install tests look for that name.
class TestService : public CNTService {
public:
    TestService() : CNTService(u"KboUnit", u"Korbano Unit", SERVICE_ACCEPT_STOP, u"") {}
    DWORD CheckPoint() const { return m_dwCheckPoint; }
    DWORD WaitHint() const { return m_dwWaitHint; }
    DWORD Accepted() const { return m_dwServiceControlsAccepted; }
    int stops = 0;
    void OnStop() override { ++stops; }
};

// Each test gets its own temporary folder, and the registry, event log and service manager are
// pointed at files inside it, so no test sees what another left behind.
class Framework : public ::testing::Test {
protected:
    // The variables are set first, so the keys created below already go into this test's registry
    // file.
    void SetUp() override {
        ::setenv("KBO_REGISTRY", (dir_ + "/registry.db").c_str(), 1);
        ::setenv("KBO_EVENTLOG_DIR", (dir_ + "/eventlog").c_str(), 1);
        ::setenv("KBO_SCM_DIR", (dir_ + "/scm").c_str(), 1);
        // The services key exists on every installation.
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        // The Application log key must exist: event-source registration writes into it, while a
        // log without such a key, like "NoSuchLog", makes Install fail.
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application", 0,
                                  nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    // Two tests replace the program path with an over-long one; clearing it here keeps a later
    // test from inheriting it.
    void TearDown() override { plat::test::SetModuleFileName(u""); }
    // Creates the key or opens it as it stands, and the caller closes it. EXPECT_EQ is used
    // because gtest's ASSERT macros only work in functions returning void.
    static HKEY ParametersKey() {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\KboUnit\\Parameters", 0,
                                  nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        return key;
    }
    kbo::test::TempFolder temp_{"kbo-fw"};
    // Members are built in declaration order, so temp_ already exists when its path is read here;
    // declaring dir_ first would read an unbuilt object.
    std::string dir_ = temp_.String();
};

// Later action switches replace earlier ones: install then start gives StartTheService, start then
// INSTALL gives InstallService, so case doesn't matter. A parameter passed with FALSE is no switch
// and leaves the default RunAsService. "T:" takes leading digits: "T:10000" gives 10000, "T:25x"
// gives 25, "t:abc" gives 0, "T:-1" wraps to 0xFFFFFFFF, and a bare "T:" keeps 5000.
TEST_F(Framework, SwitchesChooseTheActionAndSettings) {
    struct Case {
        std::vector<std::pair<const char16_t*, BOOL>> params;
        int action;
        DWORD timeout;
    } cases[] = {
        {{{u"install", TRUE}, {u"start", TRUE}}, CNTServiceCommandLineInfo::StartTheService, 5000},
        {{{u"start", TRUE}, {u"INSTALL", TRUE}}, CNTServiceCommandLineInfo::InstallService, 5000},
        {{{u"install", FALSE}}, CNTServiceCommandLineInfo::RunAsService, 5000},
        {{{u"Console", TRUE}}, CNTServiceCommandLineInfo::DebugService, 5000},
        {{{u"?", TRUE}}, CNTServiceCommandLineInfo::ShowServiceHelp, 5000},
        {{{u"remove", TRUE}, {u"T:10000", TRUE}}, CNTServiceCommandLineInfo::UninstallService, 10000},
        {{{u"T:", TRUE}}, CNTServiceCommandLineInfo::RunAsService, 5000},
        {{{u"t:abc", TRUE}}, CNTServiceCommandLineInfo::RunAsService, 0},
        {{{u"T:-1", TRUE}}, CNTServiceCommandLineInfo::RunAsService, 0xFFFFFFFF},
        {{{u"T:25x", TRUE}}, CNTServiceCommandLineInfo::RunAsService, 25},
    };
    for (const Case& c : cases) {
        CNTServiceCommandLineInfo info;
        for (auto& p : c.params) info.ParseParam(p.first, p.second, FALSE);
        // The first parameter names the failing case in the message.
        EXPECT_EQ(info.m_nShellCommand, c.action) << plat::Utf16ToUtf8(c.params[0].first);
        EXPECT_EQ(info.m_dwTimeout, c.timeout) << plat::Utf16ToUtf8(c.params[0].first);
    }
    // Value switches keep the text after their colon, and "sn:" is not mistaken for "SDN:", which
    // has a prefix of its own.
    CNTServiceCommandLineInfo info;
    for (const char16_t* p : {u"auto", u"SILENT", u"u:Admin", u"p:Secret", u"sn:Other", u"SDN:Shown"})
        info.ParseParam(p, TRUE, FALSE);
    EXPECT_TRUE(info.m_bAutoStart);
    EXPECT_TRUE(info.m_bSilent);
    EXPECT_EQ(info.m_sUserName, u"Admin");
    EXPECT_EQ(info.m_sPassword, u"Secret");
    EXPECT_EQ(info.m_sServiceName, u"Other");
    EXPECT_EQ(info.m_sServiceDisplayName, u"Shown");
}

TEST_F(Framework, StatusRulesWithoutAManager) {
    TestService s;
    // No status handle: every report fails, the fields still change.
    EXPECT_FALSE(s.ReportStatus(SERVICE_START_PENDING, 2, 3000));
    EXPECT_EQ(s.GetCurrentState(), SERVICE_START_PENDING);
    // Given only the state, the report leaves checkpoint 2 and wait hint 3000 from the call
    // before.
    EXPECT_FALSE(s.ReportStatus(SERVICE_START_PENDING));
    EXPECT_EQ(s.CheckPoint(), 2u);
    EXPECT_EQ(s.WaitHint(), 3000u);
    // Running zeroes both fields even though 5 and 3000 are passed.
    s.ReportStatus(SERVICE_RUNNING, 5, 3000);
    EXPECT_EQ(s.CheckPoint(), 0u);
    EXPECT_EQ(s.WaitHint(), 0u);
    EXPECT_EQ(s.Accepted(), static_cast<DWORD>(SERVICE_ACCEPT_STOP));
    // A stop control calls the handler and returns 0; user codes too.
    EXPECT_EQ(s.DispatchControl(SERVICE_CONTROL_STOP, 0, nullptr), 0u);
    // 200 lies in the user-defined control range; it returns 0 without reaching OnStop, so stops
    // stays 1.
    EXPECT_EQ(s.DispatchControl(200, 0, nullptr), 0u);
    EXPECT_EQ(s.stops, 1);
    // Console events: Ctrl+C, Ctrl+Break and close stop; logoff is passed on.
    EXPECT_TRUE(CNTService::ConsoleCtrlProc(CTRL_C_EVENT));
    EXPECT_TRUE(CNTService::ConsoleCtrlProc(CTRL_CLOSE_EVENT));
    EXPECT_FALSE(CNTService::ConsoleCtrlProc(CTRL_LOGOFF_EVENT));
    // Three stops: the stop control, Ctrl+C and close; logoff adds none. The static handler finds
    // this object only because it still lives.
    EXPECT_EQ(s.stops, 3);
}

// A name of 257 units is refused as invalid before any connection is tried. With a proper name the
// call gets further and fails to connect, as no manager started this process.
TEST_F(Framework, DispatcherRefusesANameLongerThanTheManagerTakes) {
    TestService s;
    s.SetServiceName(std::u16string(257, u'n').c_str());
    EXPECT_FALSE(s.StartCtrlDispatcher());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
    s.SetServiceName(u"KboUnit");
    EXPECT_FALSE(s.StartCtrlDispatcher());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
}

// Destroying the object clears s_pInstance, and the console handler then returns FALSE, passing
// the event on.
TEST_F(Framework, NoServiceObjectNoConsoleHandling) {
    { TestService s; }
    EXPECT_EQ(CNTService::s_pInstance, nullptr);
    EXPECT_FALSE(CNTService::ConsoleCtrlProc(CTRL_C_EVENT));
}

// The console run's handler goes however the run ends: no console event
// reaches the service object once its run is over.
TEST_F(Framework, ConsoleRunRemovesItsHandlerHoweverItEnds) {
    // Either returns at once or throws the terminate exception, so both ways out of RunInConsole
    // are covered.
    class Unit : public TestService {
    public:
        explicit Unit(bool terminate) : terminate_(terminate) {}
        void ServiceMain(DWORD, LPTSTR*) override {
            if (terminate_) throw CNTServiceTerminateException(ERROR_SERVICE_SPECIFIC_ERROR, 7);
        }

    private:
        bool terminate_;
    };
    for (bool terminate : {false, true}) {
        Unit s(terminate);
        if (terminate)
            EXPECT_THROW(s.RunInConsole(), CNTServiceTerminateException);
        else
            s.RunInConsole();
        // Not registered any more: removing it once again is refused.
        EXPECT_FALSE(SetConsoleCtrlHandler(&CNTService::ConsoleCtrlProc, FALSE)) << terminate;
        // This is the error for removing a handler that isn't registered, which shows RunInConsole
        // removed it.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
}

// A second Ctrl+C while the service goes: the object outlives the console
// event that has found it.
TEST_F(Framework, ServiceObjectOutlivesAConsoleEventInProgress) {
    // Static, since a local class may use the enclosing function's static locals but not its
    // automatic ones. A promise can be fulfilled once only, so the test can run once per process.
    static std::promise<void> entered;
    static std::atomic<bool> finished{false};
    class SlowStop : public TestService {
    public:
        void OnStop() override {
            entered.set_value();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the destructor's chance to overtake
            finished = true;
        }
    };
    // On the heap so it can be deleted while the signal thread is still inside OnStop.
    auto* s = new SlowStop;
    std::thread signalThread([] { CNTService::ConsoleCtrlProc(CTRL_C_EVENT); });
    // Waiting until OnStop has begun makes the delete below race a handler in progress.
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    delete s;
    // finished is only true if the destructor waited for OnStop's 300 ms to end before it
    // returned.
    EXPECT_TRUE(finished);
    signalThread.join();
    EXPECT_EQ(CNTService::s_pInstance, nullptr);
}

// Code first, then the system's text and a line end when the last argument is TRUE.
TEST_F(Framework, FailureTextsCarryCodeAndSystemText) {
    TestService s;
    EXPECT_EQ(s.FormatErrorText(0, 1060, TRUE),
              u"1060, The specified service does not exist as an installed service.\r\n");
    // With 10 and FALSE, a lead-in and "Error:" come before the same code-and-text pair.
    EXPECT_EQ(s.FormatErrorText(10, 5, FALSE), u"Failed to start the service, Error:5, Access is denied.\r\n");
    // 0x7777 is 30583; with no system text for it, the result stops after the comma and carries no
    // line end.
    EXPECT_EQ(s.FormatErrorText(10, 0x7777, FALSE), u"Failed to start the service, Error:30583, ");
}

TEST_F(Framework, ParametersReadAsStoredBytes) {
    TestService s;
    // Reading creates the "Parameters" key and gives the default.
    EXPECT_EQ(s.ReadParameterInt(u"", u"EnableDebugLogging", 0), 0);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\KboUnit\\Parameters", 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    RegCloseKey(key);

    key = ParametersKey();
    const BYTE one[] = {'1', 0, 0, 0};
    const BYTE eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const BYTE odd[] = {'a', 0, 'b', 0, 'c'};  // an odd byte count, no terminator
    DWORD dword = 0x00410042;                  // "BA" as two UTF-16 units
    RegSetValueExW(key, u"Sz", 0, REG_SZ, one, sizeof one);
    RegSetValueExW(key, u"Bin", 0, REG_BINARY, eight, sizeof eight);
    RegSetValueExW(key, u"Odd", 0, REG_SZ, odd, sizeof odd);
    RegSetValueExW(key, u"Dword", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dword), sizeof dword);
    RegCloseKey(key);

    // The stored bytes are read as an integer, not parsed as text: '1' followed by zeros gives its
    // character code, 49.
    EXPECT_EQ(s.ReadParameterInt(u"", u"Sz", 7), 49);
    DWORD error = 0;
    // Eight bytes don't fit the integer, so the default 7 comes back and error reports
    // ERROR_MORE_DATA.
    EXPECT_EQ(s.ReadParameterInt(u"", u"Bin", 7, &error), 7);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_MORE_DATA));
    // The fifth, odd byte is dropped; the two whole units give "ab".
    EXPECT_EQ(s.ReadParameterString(u"", u"Odd", u"def"), u"ab");
    EXPECT_EQ(s.ReadParameterString(u"", u"Dword", u"def"), u"BA");
    // A missing value gives the default and reports ERROR_FILE_NOT_FOUND through error.
    EXPECT_EQ(s.ReadParameterString(u"", u"Missing", u"def", &error), u"def");
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    CStringArray array;
    array.Add(u"first");
    array.Add(u"");
    array.Add(u"third");
    EXPECT_TRUE(s.WriteParameterStringArray(u"Section", u"List", array));
    CStringArray back;
    EXPECT_TRUE(s.ReadParameterStringArray(u"Section", u"List", back));
    // The read stops at the empty middle entry, so "third" never comes back.
    ASSERT_EQ(back.GetSize(), 1);
    EXPECT_EQ(back[0], u"first");
    // A plain string value is no array: the call fails and leaves back empty.
    EXPECT_FALSE(s.ReadParameterStringArray(u"", u"Sz", back));
    EXPECT_EQ(back.GetSize(), 0);

    BYTE* data = nullptr;
    ULONG bytes = 0;
    // The call allocates the buffer; the caller frees it with delete[].
    ASSERT_TRUE(s.ReadParameterBinary(u"", u"Bin", &data, &bytes));
    EXPECT_EQ(bytes, 8u);
    EXPECT_EQ(std::memcmp(data, eight, 8), 0);
    delete[] data;

    EXPECT_TRUE(s.WriteParameterString(u"Section", u"Name", u"value"));
    EXPECT_EQ(s.ReadParameterString(u"Section", u"Name"), u"value");
    // A null name and value delete the whole subkey, as the failed open below shows.
    EXPECT_TRUE(s.WriteParameterString(u"Section", nullptr, nullptr));
    EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\KboUnit\\Parameters\\Section", 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
}

TEST_F(Framework, EventSourceRegistrationKeepsSourcesOnce) {
    HKEY logKey = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &logKey, nullptr),
              ERROR_SUCCESS);
    CStringArray sources;
    sources.Add(u"korbano unit");
    DWORD error = 0;
    // A lowercase "korbano unit" is stored first to show that names are compared by exact case.
    ASSERT_TRUE(CServiceEventSource::WriteMultiString(logKey, u"Sources", sources, &error));
    EXPECT_TRUE(CServiceEventSource::Install(u"Application", u"Korbano Unit", u"/x/unit.DLL", 7));
    // The second install adds nothing: the list ends as the lowercase seed plus one "Korbano
    // Unit".
    EXPECT_TRUE(CServiceEventSource::Install(u"Application", u"Korbano Unit", u"/x/unit.DLL", 7));
    ASSERT_TRUE(CServiceEventSource::ReadMultiString(logKey, u"Sources", sources, &error));
    ASSERT_EQ(sources.GetSize(), 2);
    EXPECT_EQ(sources[1], u"Korbano Unit");
    // Only the exact name is removed and the seed stays; a second removal fails with
    // ERROR_FILE_NOT_FOUND.
    EXPECT_TRUE(CServiceEventSource::Uninstall(u"Application", u"Korbano Unit"));
    ASSERT_TRUE(CServiceEventSource::ReadMultiString(logKey, u"Sources", sources, &error));
    ASSERT_EQ(sources.GetSize(), 1);
    EXPECT_FALSE(CServiceEventSource::Uninstall(u"Application", u"Korbano Unit"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    RegCloseKey(logKey);
    EXPECT_FALSE(CServiceEventSource::Install(u"NoSuchLog", u"Korbano Unit", u"/x/unit.DLL", 7));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(Framework, ReportedEventsReadBackAndCorruptBackupIsRefused) {
    CServiceEventSource source;
    source.SetName(u"Korbano Unit");
    ASSERT_TRUE(source.ReportTexts(EVENTLOG_ERROR_TYPE, 0xE000000E, u"5, Access is denied.", u"4"));
    // The same -1 reads back as "-1" with FALSE and as "FFFFFFFF" with TRUE, as the table below
    // expects.
    ASSERT_TRUE(source.ReportNumber(EVENTLOG_ERROR_TYPE, 0xE000000B, -1, FALSE));
    ASSERT_TRUE(source.ReportNumber(EVENTLOG_ERROR_TYPE, 0xE000000A, -1, TRUE));
    ASSERT_TRUE(source.Report(EVENTLOG_INFORMATION_TYPE, 0x60000001));

    CEventLogReader reader;
    ASSERT_TRUE(reader.OpenApplication(nullptr));
    struct Want {
        DWORD id;
        std::vector<std::u16string> inserts;
    } want[] = {{0xE000000E, {u"5, Access is denied.", u"4"}},
                {0xE000000B, {u"-1"}},
                {0xE000000A, {u"FFFFFFFF"}},
                {0x60000001, {}}};
    // Records come back oldest first, in the order they were reported.
    for (const Want& w : want) {
        CEventLogEntry e;
        ASSERT_TRUE(reader.ReadNext(e));
        EXPECT_EQ(e.m_dwEventID, w.id);
        EXPECT_EQ(e.m_sSourceName, u"Korbano Unit");
        ASSERT_EQ(e.m_Strings.GetSize(), static_cast<INT_PTR>(w.inserts.size()));
        for (size_t i = 0; i < w.inserts.size(); ++i) EXPECT_EQ(e.m_Strings[i].Str(), w.inserts[i]);
        EXPECT_EQ(e.m_UserSID.GetSize(), 0);
        EXPECT_EQ(e.m_Data.GetSize(), 0);
    }
    CEventLogEntry last;
    last.m_dwEventID = 77;
    // Past the last record the read fails with ERROR_HANDLE_EOF and leaves the entry unchanged,
    // its 77 still in place.
    EXPECT_FALSE(reader.ReadNext(last));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HANDLE_EOF));
    EXPECT_EQ(last.m_dwEventID, 77u);

    // A backup reads back equal.
    std::u16string backup = plat::Utf8ToUtf16(dir_ + "/backup.evt");
    ASSERT_TRUE(reader.Backup(backup.c_str()));
    CEventLogReader saved;
    ASSERT_TRUE(saved.OpenBackup(nullptr, backup.c_str()));
    CEventLogEntry a, b;
    // After the end was reached, reading backwards still succeeds.
    ASSERT_TRUE(reader.ReadPrevious(a));
    CEventLogReader again;
    // A fresh reader starts again from the first record, to compare the live log with the backup
    // record by record.
    ASSERT_TRUE(again.OpenApplication(nullptr));
    for (const Want& w : want) {
        ASSERT_TRUE(again.ReadNext(a));
        ASSERT_TRUE(saved.ReadNext(b));
        EXPECT_EQ(a.m_dwEventID, w.id);
        EXPECT_EQ(b.m_dwEventID, a.m_dwEventID);
        EXPECT_EQ(b.m_dwRecordNumber, a.m_dwRecordNumber);
        EXPECT_EQ(b.m_TimeWritten, a.m_TimeWritten);
        ASSERT_EQ(b.m_Strings.GetSize(), a.m_Strings.GetSize());
        for (INT_PTR i = 0; i < a.m_Strings.GetSize(); ++i) EXPECT_EQ(b.m_Strings[i], a.m_Strings[i]);
    }
    // Closed so the file is reopened below after its bytes change.
    saved.Close();

    // Point the first record's strings past its end: the reader refuses it.
    std::string path = plat::Utf16ToUtf8(backup);
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        // An fstream has a single file position, so seekg also places the write. 0x7FFF points far
        // past the first record's end.
        f.seekg(48 + offsetof(EVENTLOGRECORD, StringOffset));
        DWORD bad = 0x7FFF;
        f.write(reinterpret_cast<const char*>(&bad), sizeof bad);
    }
    ASSERT_TRUE(saved.OpenBackup(nullptr, backup.c_str()));
    CEventLogEntry broken;
    // The bad offset fails the read with ERROR_INVALID_DATA instead of reading outside the record.
    EXPECT_FALSE(saved.ReadNext(broken));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
}

TEST_F(Framework, InstallQuotesAPathWithBlanksAndWipesCredentials) {
    plat::test::SetModuleFileName(u"/opt/kbo dir/KboUnit");
    TestService s;
    CNTServiceCommandLineInfo info;
    for (const char16_t* p : {u"install", u"auto", u"silent", u"U:svcuser", u"P:secret"})
        info.ParseParam(p, TRUE, FALSE);
    // Install returns 0 and clears the user name and the password held in info.
    ASSERT_EQ(s.ProcessShellCommand(info), 0u);
    EXPECT_TRUE(info.m_sUserName.IsEmpty());
    EXPECT_TRUE(info.m_sPassword.IsEmpty());

    SC_HANDLE m = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE svc = OpenServiceW(m, u"KboUnit", SERVICE_QUERY_CONFIG);
    ASSERT_NE(svc, nullptr);
    std::vector<BYTE> buf(8192);
    auto* cfg = reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(buf.data());
    DWORD need = 0;
    ASSERT_TRUE(QueryServiceConfigW(svc, cfg, static_cast<DWORD>(buf.size()), &need));
    // The path holds a blank, so it is stored in double quotes.
    EXPECT_EQ(std::u16string(cfg->lpBinaryPathName), u"\"/opt/kbo dir/KboUnit\"");
    EXPECT_EQ(cfg->dwStartType, SERVICE_AUTO_START);
    EXPECT_EQ(std::u16string(cfg->lpServiceStartName), u"svcuser");
    CloseServiceHandle(svc);
    CloseServiceHandle(m);

    CStringArray found;
    DWORD error = 0;
    // The service just installed is found through this program's path.
    ASSERT_TRUE(s.FindInstalledInstances(found, error));
    ASSERT_EQ(found.GetSize(), 1);
    EXPECT_EQ(found[0], u"KboUnit");
    // A program path that does not fit matches nothing, not everything.
    plat::test::SetModuleFileName(u"/" + std::u16string(300, u'x'));
    // A 301-unit path doesn't fit: the search fails with ERROR_INSUFFICIENT_BUFFER and empties
    // found, matching nothing.
    EXPECT_FALSE(s.FindInstalledInstances(found, error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(found.GetSize(), 0);
}

TEST_F(Framework, ProgramPathThatDoesNotFitFailsTheInstall) {
    plat::test::SetModuleFileName(u"/" + std::u16string(300, u'x'));
    TestService s;
    CNTServiceCommandLineInfo info;
    info.ParseParam(u"install", TRUE, FALSE);
    info.ParseParam(u"silent", TRUE, FALSE);
    // The same over-long path fails the install with that error, and no service is created.
    EXPECT_EQ(s.ProcessShellCommand(info), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    SC_HANDLE m = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    EXPECT_EQ(OpenServiceW(m, u"KboUnit", SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
    CloseServiceHandle(m);
}

}  // namespace

namespace {

// A record of one insert "ab" and two data bytes, with its trailing
// length; `spoil` changes the head before the record is read.
std::vector<BYTE> SmallRecord(void (*spoil)(EVENTLOGRECORD&)) {
    // Layout: the 56-byte head, the names "S" and "C" at 56 (8 bytes), the insert "ab" with its
    // terminator at 64 to 69, data 0x11 0x22 at 70 and 71, and the trailing length 76 at 72 to 75.
    // No SID: its offset is 64 and its length 0.
    std::vector<BYTE> rec(76, 0);
    EVENTLOGRECORD head{};
    head.Length = 76;
    head.Reserved = ELF_LOG_SIGNATURE;
    head.RecordNumber = 9;
    head.EventID = 0x60000003;
    head.NumStrings = 1;
    head.StringOffset = 64;
    head.UserSidOffset = 64;
    head.DataLength = 2;
    head.DataOffset = 70;
    const char16_t names[] = u"S\0C";  // source, computer
    std::memcpy(rec.data() + 56, names, 8);
    const char16_t insert[] = u"ab";
    std::memcpy(rec.data() + 64, insert, 6);
    rec[70] = 0x11;
    rec[71] = 0x22;
    DWORD length = 76;
    std::memcpy(rec.data() + 72, &length, 4);
    // Only the head is spoiled; the body keeps the good layout.
    if (spoil) spoil(head);
    std::memcpy(rec.data(), &head, sizeof head);
    return rec;
}

}  // namespace

// Data of 6 from 70 ends at 76, past the trailing length's start at 72. A 4-byte SID at 70 ends at
// 74. A second insert starts at 70 and meets no terminator before the trailing length. A length of
// 58 leaves no room for the 56-byte head plus 4 trailing bytes, and 80 exceeds the 76 bytes read.
TEST(EventLogEntry, EveryPartOfARecordLiesBeforeItsTrailingLength) {
    {
        std::vector<BYTE> rec = SmallRecord(nullptr);
        CEventLogEntry e;
        ASSERT_TRUE(e.Assign(reinterpret_cast<const EVENTLOGRECORD*>(rec.data()), 76));
        EXPECT_EQ(e.m_sSourceName, u"S");
        EXPECT_EQ(e.m_sComputerName, u"C");
        ASSERT_EQ(e.m_Strings.GetSize(), 1);
        EXPECT_EQ(e.m_Strings[0], u"ab");
        ASSERT_EQ(e.m_Data.GetSize(), 2);
        EXPECT_EQ(e.m_Data[1], 0x22);
    }
    struct Case {
        const char* what;
        void (*spoil)(EVENTLOGRECORD&);
    } cases[] = {
        {"data over the trailing length", [](EVENTLOGRECORD& h) { h.DataLength = 6; }},
        {"SID over the trailing length", [](EVENTLOGRECORD& h) { h.UserSidOffset = 70, h.UserSidLength = 4; }},
        {"second insert in the trailing length", [](EVENTLOGRECORD& h) { h.NumStrings = 2; }},
        {"no room for the trailing length", [](EVENTLOGRECORD& h) { h.Length = 58; }},
        {"longer than what was read", [](EVENTLOGRECORD& h) { h.Length = 80; }},
    };
    for (const Case& c : cases) {
        std::vector<BYTE> rec = SmallRecord(c.spoil);
        CEventLogEntry e;
        e.m_dwEventID = 5;
        // Cleared first, so the check below sees the error from this call.
        SetLastError(0);
        EXPECT_FALSE(e.Assign(reinterpret_cast<const EVENTLOGRECORD*>(rec.data()), 76)) << c.what;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA)) << c.what;
        // A refused record leaves the entry as it was.
        EXPECT_EQ(e.m_dwEventID, 5u) << c.what;
    }
}
