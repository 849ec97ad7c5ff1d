// CNTService: the command line, the actions it chooses, and the console run.
#include <cstdio>
#include <vector>

#include "Service/framework/CNTService.h"
#include "Service/framework/FrameworkProcess.h"
#include "Service/framework/FrameworkStrings.h"

namespace {

// The process's wide argument vector, the program path first.
std::vector<CString> ProcessArguments() { return FrameworkProcessArguments(); }

// True only when the whole argument, switch character included, equals one of these eight
// spellings, ignoring case. "-DEBUG" and "/App" match; a bare "debug" or "-debug:x" does not.
bool IsConsoleSwitch(const CString& arg) {
    static const char16_t* const kSwitches[] = {u"-debug",       u"/debug",       u"-app",     u"/app",
                                                u"-application", u"/application", u"-console", u"/console"};
    for (const char16_t* s : kSwitches)
        if (arg.CompareNoCase(s) == 0) return true;
    return false;
}

}  // namespace

void CNTService::ParseCommandLine(CNTServiceCommandLineInfo& info) {
    // An argument may hold the password: it is handed on without a copy
    // (the switch character skipped in place) and wiped after parsing.
    std::vector<CString> args = ProcessArguments();
    // Index 0 is the program path, so parsing starts at 1. The last-argument flag is true only for
    // the final entry: with three entries, only i == 2 gets it.
    for (size_t i = 1; i < args.size(); ++i) {
        LPCTSTR param = args[i].GetString();
        // Only a leading '-' or '/' marks a switch. Anything else reaches the parser unchanged, as
        // a plain argument.
        BOOL isSwitch = param[0] == u'-' || param[0] == u'/';
        // The switch character is skipped by pointer offset, so "/SN:Alpha" arrives as "SN:Alpha".
        // The parser sees memory that is wiped right after this call, so anything it keeps must
        // already be copied into its own strings.
        info.ParseParam(isSwitch ? param + 1 : param, isSwitch, i + 1 == args.size());
        WipeStringW(args[i]);
    }
}

// The silent switch suppresses every message shown through here, including failure texts from
// install, uninstall and the control actions.
void CNTService::ShowMessage(const CString& text, BOOL silent) {
    if (silent) return;
    // A service program has no window to show a box in: its messages go to
    // the standard error stream, or with the console-output option to the
    // standard output, one line each.
    FILE* stream = m_bUseConsole ? stdout : stderr;
    // The wide text is converted to a narrow string, because the format uses %s.
    CStringA line(text);
    std::fprintf(stream, "%s\n", line.GetString());
    // Flushing after each line makes the message appear at once, even when the stream is buffered,
    // for example when stdout goes to a pipe.
    std::fflush(stream);
}

void CNTService::SetServiceToStatusOrShow(ServiceTarget target, UINT failMessage, const CNTServiceCommandLineInfo& info,
                                          DWORD& error) {
    // The service's state is polled every 250 ms until the /T: time-out runs out. Only a failure
    // shows text. The error code still reaches the caller through the reference.
    if (!SetServiceToStatus(target, error, info.m_dwTimeout, 250))
        ShowMessage(FormatErrorText(MapStringId(failMessage), error, FALSE), info.m_bSilent);
}

DWORD CNTService::ProcessShellCommand(CNTServiceCommandLineInfo& info) {
    // The instance overrides are applied before any action. This way start, pause, stop and
    // uninstall all address the named instance, but only when the program allows the change and
    // the switch was not empty.
    if (m_bAllowNameChange && !info.m_sServiceName.IsEmpty()) m_sServiceName = info.m_sServiceName;
    if (m_bAllowDisplayNameChange && !info.m_sServiceDisplayName.IsEmpty()) SetDisplayName(info.m_sServiceDisplayName);
    if (m_bAllowDescriptionChange && !info.m_sServiceDescription.IsEmpty()) m_sDescription = info.m_sServiceDescription;

    DWORD error = 0;
    switch (info.m_nShellCommand) {
        case CNTServiceCommandLineInfo::RunAsService:
            // This is the case when no action switch was given. Only a failed dispatcher start
            // yields a nonzero result.
            if (!StartCtrlDispatcher()) error = GetLastError();
            break;
        case CNTServiceCommandLineInfo::StartTheService:
            SetServiceToStatusOrShow(ServiceTarget::Start, IDS_NTSERV_FAIL_START, info, error);
            break;
        case CNTServiceCommandLineInfo::PauseService:
            SetServiceToStatusOrShow(ServiceTarget::Pause, IDS_NTSERV_FAIL_PAUSE, info, error);
            break;
        case CNTServiceCommandLineInfo::ContinueService:
            SetServiceToStatusOrShow(ServiceTarget::Continue, IDS_NTSERV_FAIL_CONTINUE, info, error);
            break;
        case CNTServiceCommandLineInfo::StopService:
            SetServiceToStatusOrShow(ServiceTarget::Stop, IDS_NTSERV_FAIL_STOP, info, error);
            break;
        case CNTServiceCommandLineInfo::InstallService: {
            // A path cut to fit the buffer would register another program.
            CString path = FrameworkProgramPath(error);
            // The path helper leaves the reason in error. Here it is reported under the
            // create-service text, and nothing is installed.
            if (path.IsEmpty()) {
                ShowMessage(FormatErrorText(MapStringId(IDS_NTSERV_INSTALL_CREATE_SERVICE), error, FALSE),
                            info.m_bSilent);
                break;
            }
            // A path with a space is quoted, so the service manager does not split it at the
            // space. For example, C:\Program Files\svc.exe becomes "C:\Program Files\svc.exe".
            if (path.Find(u' ') >= 0) path = u"\"" + path + u"\"";
            m_sBinaryPath = path;
            // The instance switches are appended so the installed service, when started, parses
            // the same name and finds its own instance. With /SN:Alpha the registered command gets
            // "/SN:Alpha" appended in quotes. The /SCL: text is appended as is, unquoted.
            if (m_bAllowNameChange && !info.m_sServiceName.IsEmpty())
                m_sBinaryPath += u" \"/SN:" + info.m_sServiceName + u"\"";
            if (m_bAllowDisplayNameChange && !info.m_sServiceDisplayName.IsEmpty())
                m_sBinaryPath += u" \"/SDN:" + info.m_sServiceDisplayName + u"\"";
            if (m_bAllowDescriptionChange && !info.m_sServiceDescription.IsEmpty())
                m_sBinaryPath += u" \"/SD:" + info.m_sServiceDescription + u"\"";
            if (m_bAllowCommandLine && !info.m_sServiceCommandLine.IsEmpty())
                m_sBinaryPath += u" " + info.m_sServiceCommandLine;
            // The account and password move into the object, and the parsed copies are wiped.
            // Install wipes the object's copies again after creating the service.
            if (!info.m_sUserName.IsEmpty()) {
                m_sUserName = info.m_sUserName;
                WipeStringW(info.m_sUserName);
            }
            if (!info.m_sPassword.IsEmpty()) {
                m_sPassword = info.m_sPassword;
                WipeStringW(info.m_sPassword);
            }
            // Without the auto switch, the start type set up in the object stays as it was.
            if (info.m_bAutoStart) m_dwStartType = SERVICE_AUTO_START;
            CString text;
            if (!Install(text, error)) ShowMessage(text, info.m_bSilent);
            break;
        }
        case CNTServiceCommandLineInfo::UninstallService: {
            CString text;
            if (!Uninstall(text, error, info.m_dwTimeout)) ShowMessage(text, info.m_bSilent);
            break;
        }
        // A terminate exception ends the console run early. Its exit code becomes this method's
        // result; otherwise the result stays 0.
        case CNTServiceCommandLineInfo::DebugService: try { RunInConsole();
            } catch (const CNTServiceTerminateException& e) {
                error = e.m_dwWin32ExitCode;
            }
            break;
        case CNTServiceCommandLineInfo::ShowServiceHelp: ShowHelp(); break;
        // Any other command value does nothing and returns 0.
        default: break;
    }
    return error;
}

void CNTService::RunInConsole() {
    // ServiceMain gets the arguments a service start would get, with the console switches removed.
    // "prog -debug x" becomes {"prog", "x"}. Entry 0 is kept even if it matches a switch.
    std::vector<CString> args = ProcessArguments();
    std::vector<CString> kept;
    for (size_t i = 0; i < args.size(); ++i)
        if (i == 0 || !IsConsoleSwitch(args[i])) kept.push_back(args[i]);
    std::vector<LPTSTR> argv;
    // The kept vector is not grown after this, so the buffer pointers stay valid for the run. The
    // trailing null ends argv like a C argument vector, and the count passed does not include it.
    for (CString& a : kept) argv.push_back(a.GetBuffer());
    argv.push_back(nullptr);

    // No console event may reach this object once the run is over, however
    // it ends; the removal waits for an event being handled.
    struct ConsoleEvents {
        ConsoleEvents() { SetConsoleCtrlHandler(&CNTService::ConsoleCtrlProc, TRUE); }
        ~ConsoleEvents() { SetConsoleCtrlHandler(&CNTService::ConsoleCtrlProc, FALSE); }
    } consoleEvents;
    // ServiceMain runs on this thread. The console handler is removed when this call returns or
    // throws.
    ServiceMain(static_cast<DWORD>(kept.size()), argv.data());
}
