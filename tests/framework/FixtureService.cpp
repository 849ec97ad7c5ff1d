// A small service on the framework for the framework's tests. It accepts
// stop, pause and continue; its "Parameters" key chooses a misbehaviour:
// "FailStart" (1: ends ServiceMain with exit codes 1066/42), "CrashAfterMs"
// (dies that long after reporting running), "StopGate" (a file's path: it
// stays stop pending until that file is there, a minute at most). On the
// console it prints "running:" and its argument vector once it runs.
#include <cstdio>
#include <cstdlib>

#include "Service/framework/CNTService.h"
#include "platform/process/Process.h"

namespace {

class CFixtureService : public CNTService {
public:
    CFixtureService()
        : CNTService(u"KboFixture", u"Korbano Fixture", SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE,
                     u"Fixture service of the framework tests") {
        m_hStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~CFixtureService() override { CloseHandle(m_hStop); }

    void ServiceMain(DWORD argc, LPTSTR* argv) override {
        ReportStatus(SERVICE_START_PENDING, 1, 3000);
        int failStart = ReadParameterInt(u"", u"FailStart", 0);
        int crashAfter = ReadParameterInt(u"", u"CrashAfterMs", 0);
        const CString stopGate = ReadParameterString(u"", u"StopGate", u"");
        if (failStart) throw CNTServiceTerminateException(ERROR_SERVICE_SPECIFIC_ERROR, 42);
        ReportStatus(SERVICE_RUNNING);
        CStringA line("running:");
        for (DWORD i = 0; i < argc; ++i) {
            line += "|";
            line += CStringA(argv[i]);
        }
        std::printf("%s\n", line.GetString());
        std::fflush(stdout);
        if (crashAfter) {
            Sleep(static_cast<DWORD>(crashAfter));
            std::_Exit(3);
        }
        WaitForSingleObject(m_hStop, INFINITE);
        ReportStatus(SERVICE_STOP_PENDING, 1, stopGate.IsEmpty() ? 1000 : 61000);
        for (int i = 0; !stopGate.IsEmpty() && i < 3000 && GetFileAttributesW(stopGate) == INVALID_FILE_ATTRIBUTES; ++i)
            Sleep(20);
    }
    void OnStop() override {
        CNTService::OnStop();
        SetEvent(m_hStop);
    }
    void OnPause() override {
        CNTService::OnPause();
        ReportStatus(SERVICE_PAUSED);
    }
    void OnContinue() override {
        CNTService::OnContinue();
        ReportStatus(SERVICE_RUNNING);
    }

private:
    HANDLE m_hStop;
};

}  // namespace

namespace {
int Body(int, char**) {
    CFixtureService service;
    CNTServiceCommandLineInfo info;
    service.ParseCommandLine(info);
    return static_cast<int>(service.ProcessShellCommand(info));
}
}  // namespace

int main(int argc, char** argv) { return plat::RunProcess(argc, argv, Body); }
