// CNTService: identity, status reporting, control dispatch, the service
// and console runs, and the failure texts.
#include "Service/framework/CNTService.h"

#include <mutex>
#include <vector>

#include "Service/framework/FrameworkStrings.h"

// The process's one service object; the static entry points reach it only through this pointer.
std::atomic<CNTService*> CNTService::s_pInstance{nullptr};

namespace {
// Held while a console event is handled by the service object, and by the
// destructor while it clears the pointer: a console event that has found
// the object finishes before the object goes.
std::mutex& ConsoleEventLock() {
    // The mutex is never deleted, so no exit-time destructor can remove it while the signal thread
    // may still lock it.
    static std::mutex* lock = new std::mutex;  // the signal thread outlives main
    return *lock;
}
}  // namespace

// The default object has no names and accepts stop, pause and continue.
CNTService::CNTService() { Initialize(nullptr, nullptr, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE, nullptr); }

CNTService::CNTService(LPCTSTR serviceName, LPCTSTR displayName, DWORD controlsAccepted, LPCTSTR description) {
    Initialize(serviceName, displayName, controlsAccepted, description);
}

void CNTService::Initialize(LPCTSTR serviceName, LPCTSTR displayName, DWORD controlsAccepted, LPCTSTR description) {
    // The status lock is set up before anything can report status.
    InitializeCriticalSection(&m_csStatus);
    // The extended registration always exists here.
    m_lpfnRegisterServiceCtrlHandlerEx = &RegisterServiceCtrlHandlerExW;
    if (serviceName) m_sServiceName = serviceName;
    if (displayName) m_sDisplayName = displayName;
    if (description) m_sDescription = description;
    m_hStatus = nullptr;
    m_dwCheckPoint = 0;
    m_dwWaitHint = 0;
    m_dwCurrentState = SERVICE_STOPPED;
    m_dwServiceControlsAccepted = controlsAccepted;
    m_dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    m_dwStartType = SERVICE_DEMAND_START;
    m_dwErrorControl = SERVICE_ERROR_IGNORE;
    m_bEventLogging = TRUE;
    m_bRegistryFlush = TRUE;
    m_bAllowCommandLine = FALSE;
    m_bAllowNameChange = FALSE;
    m_bAllowDescriptionChange = FALSE;
    m_bAllowDisplayNameChange = FALSE;
    m_bUseConsole = FALSE;
    // The event source takes the display name here, and SetDisplayName keeps the two in step.
    m_EventLogSource.SetName(m_sDisplayName);
    // The latest constructed object becomes the one the entry points reach.
    s_pInstance = this;
}

CNTService::~CNTService() {
    // A console event or control arriving after this finds no service.
    {
        std::lock_guard<std::mutex> g(ConsoleEventLock());
        CNTService* self = this;
        // The pointer is cleared only if it still names this object, so destroying an older object
        // does not unhook a newer one; holding the lock makes a running console handler finish
        // first.
        s_pInstance.compare_exchange_strong(self, nullptr);
    }
    // The credentials are wiped before their strings are freed.
    WipeStringW(m_sUserName);
    WipeStringW(m_sPassword);
    DeleteCriticalSection(&m_csStatus);
}

void CNTService::SetDisplayName(LPCTSTR name) {
    m_sDisplayName = name;
    m_EventLogSource.SetName(m_sDisplayName);
}

// ---- static entry points ---------------------------------------------------

void CNTService::ServiceMainProc(DWORD argc, LPTSTR* argv) {
    // With no service object, the call does nothing.
    if (CNTService* service = s_pInstance.load()) service->RunServiceMain(argc, argv);
}

DWORD CNTService::HandlerExProc(DWORD control, DWORD eventType, LPVOID eventData, LPVOID /*context*/) {
    CNTService* service = s_pInstance.load();
    // With no object, ERROR_CALL_NOT_IMPLEMENTED tells the manager the control was not handled.
    if (!service) return ERROR_CALL_NOT_IMPLEMENTED;
    return service->DispatchControl(control, eventType, eventData);
}

void CNTService::HandlerProc(DWORD control) {
    if (CNTService* service = s_pInstance.load()) service->DispatchControl(control, 0, nullptr);
}

BOOL CNTService::ConsoleCtrlProc(DWORD ctrlType) {
    // The lock is held across OnConsoleCtrl so the destructor waits for it; a console handler must
    // not destroy the service object itself, since the destructor takes this same non-recursive
    // mutex.
    std::lock_guard<std::mutex> g(ConsoleEventLock());
    CNTService* service = s_pInstance.load();
    return service ? service->OnConsoleCtrl(ctrlType) : FALSE;
}

// ---- status ----------------------------------------------------------------

BOOL CNTService::ReportStatus(DWORD currentState, DWORD checkPoint, DWORD waitHint, DWORD controlsAccepted) {
    return ReportStatusEx(currentState, checkPoint, waitHint, controlsAccepted, 0, 0);
}

// Passing 0xFFFFFFFF for each value keeps the stored checkpoint, wait hint and accepted controls,
// and sends the current state again.
BOOL CNTService::ReportCurrentStatus() { return ReportStatus(m_dwCurrentState, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF); }

BOOL CNTService::ReportStatusEx(DWORD currentState, DWORD checkPoint, DWORD waitHint, DWORD controlsAccepted,
                                DWORD win32ExitCode, DWORD serviceSpecificExitCode) {
    // The report goes to the manager under the lock, so the manager sees
    // reports in the order in which they were made.
    EnterCriticalSection(&m_csStatus);
    m_dwCurrentState = currentState;
    // Exit codes are reported only with SERVICE_STOPPED; any other state sends zero.
    if (currentState != SERVICE_STOPPED) {
        win32ExitCode = 0;
        serviceSpecificExitCode = 0;
    }
    if (currentState == SERVICE_STOPPED || currentState == SERVICE_RUNNING || currentState == SERVICE_PAUSED) {
        // Settled states always carry checkpoint 0 and wait hint 0.
        checkPoint = 0;
        waitHint = 0;
    }
    // 0xFFFFFFFF means keep the stored value. For example, ReportStatus(SERVICE_START_PENDING, 2,
    // 3000) stores checkpoint 2 and hint 3000 but keeps the accepted controls.
    if (checkPoint != 0xFFFFFFFF) m_dwCheckPoint = checkPoint;
    if (waitHint != 0xFFFFFFFF) m_dwWaitHint = waitHint;
    if (controlsAccepted != 0xFFFFFFFF) m_dwServiceControlsAccepted = controlsAccepted;
    bool pending = currentState == SERVICE_START_PENDING || currentState == SERVICE_STOP_PENDING ||
                   currentState == SERVICE_CONTINUE_PENDING || currentState == SERVICE_PAUSE_PENDING;
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = currentState;
    // While a state is pending, no controls are accepted; the stored set is sent again once the
    // state settles.
    status.dwControlsAccepted = pending ? 0 : m_dwServiceControlsAccepted;
    status.dwWin32ExitCode = win32ExitCode;
    status.dwServiceSpecificExitCode = serviceSpecificExitCode;
    status.dwCheckPoint = m_dwCheckPoint;
    status.dwWaitHint = m_dwWaitHint;
    BOOL ok = FALSE;
    // Before a handler is registered there is no handle, so nothing is sent and the result is
    // FALSE, although the state is still stored.
    if (m_hStatus) ok = SetServiceStatus(m_hStatus, &status);
    LeaveCriticalSection(&m_csStatus);
    return ok;
}

BOOL CNTService::RegisterCtrlHandler() {
    EnterCriticalSection(&m_csStatus);
    // The handle is set under the status lock, so a report waits until the registration is
    // complete.
    if (m_lpfnRegisterServiceCtrlHandlerEx)
        m_hStatus = m_lpfnRegisterServiceCtrlHandlerEx(m_sServiceName, &CNTService::HandlerExProc, nullptr);
    else
        m_hStatus = RegisterServiceCtrlHandlerW(m_sServiceName, &CNTService::HandlerProc);
    BOOL ok = m_hStatus != nullptr;
    LeaveCriticalSection(&m_csStatus);
    return ok;
}

DWORD CNTService::DispatchControl(DWORD control, DWORD eventType, LPVOID eventData) {
    DWORD result = NO_ERROR;
    switch (control) {
        case SERVICE_CONTROL_STOP: OnStop(); break;
        case SERVICE_CONTROL_PAUSE: OnPause(); break;
        case SERVICE_CONTROL_CONTINUE: OnContinue(); break;
        case SERVICE_CONTROL_INTERROGATE: OnInterrogate(); break;
        case SERVICE_CONTROL_SHUTDOWN: OnShutdown(); break;
        case SERVICE_CONTROL_PARAMCHANGE: OnParamChange(); break;
        case SERVICE_CONTROL_NETBINDADD: OnNetBindAdd(); break;
        case SERVICE_CONTROL_NETBINDREMOVE: OnNetBindRemove(); break;
        case SERVICE_CONTROL_NETBINDENABLE: OnNetBindEnable(); break;
        case SERVICE_CONTROL_NETBINDDISABLE: OnNetBindDisable(); break;
        case SERVICE_CONTROL_DEVICEEVENT: result = OnDeviceEvent(eventType, eventData); break;
        case SERVICE_CONTROL_HARDWAREPROFILECHANGE: result = OnHardwareProfileChange(eventType, eventData); break;
        case SERVICE_CONTROL_POWEREVENT: result = OnPowerEvent(eventType, eventData); break;
        // Any other code, including user-defined controls, goes to OnUserControl.
        default: OnUserControl(control); break;
    }
    // After each handler the current status is sent again, so the manager always gets an answer to
    // a control.
    ReportCurrentStatus();
    return result;
}

// ---- default handlers --------------------------------------------------------

void CNTService::ReportLifeCycleEvent(DWORD eventId) {
    // MapEventId lets a derived class translate the id; the default returns it unchanged.
    if (m_bEventLogging) m_EventLogSource.ReportText(EVENTLOG_INFORMATION_TYPE, MapEventId(eventId), m_sDisplayName);
}

void CNTService::ServiceMain(DWORD /*argc*/, LPTSTR* /*argv*/) {}
// The default handlers only log an event; none of them changes the reported state.
void CNTService::OnStop() { ReportLifeCycleEvent(0x60000003); }
void CNTService::OnPause() { ReportLifeCycleEvent(0x60000004); }
void CNTService::OnContinue() { ReportLifeCycleEvent(0x60000005); }
void CNTService::OnInterrogate() { ReportCurrentStatus(); }
void CNTService::OnShutdown() { ReportLifeCycleEvent(0x60000009); }
void CNTService::OnParamChange() {}
DWORD CNTService::OnHardwareProfileChange(DWORD, LPVOID) { return 0; }
DWORD CNTService::OnPowerEvent(DWORD, LPVOID) { return 0; }
void CNTService::OnNetBindAdd() {}
void CNTService::OnNetBindRemove() {}
void CNTService::OnNetBindEnable() {}
void CNTService::OnNetBindDisable() {}
DWORD CNTService::OnDeviceEvent(DWORD, LPVOID) { return 0; }
void CNTService::OnUserControl(DWORD) {}
void CNTService::ShowHelp() {}

// ---- runs --------------------------------------------------------------------

BOOL CNTService::StartCtrlDispatcher() {
    // A name longer than the table's buffer would be cut into another
    // service's name; refuse it instead.
    if (m_sServiceName.GetLength() > 256) {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    // The buffer holds 256 characters plus the NUL, and lstrcpynW copies at most that.
    WCHAR name[257] = {};
    lstrcpynW(name, m_sServiceName, 257);
    SERVICE_TABLE_ENTRYW table[] = {{name, &CNTService::ServiceMainProc}, {nullptr, nullptr}};
    // This call returns only when the service has stopped; the manager calls ServiceMainProc on a
    // thread of its own.
    return StartServiceCtrlDispatcherW(table);
}

void CNTService::RunServiceMain(DWORD argc, LPTSTR* argv) {
    // Registering comes first so that ServiceMain's reports reach the manager; its result is not
    // checked.
    RegisterCtrlHandler();
    DWORD win32ExitCode = 0, specificExitCode = 0;
    try {
        ServiceMain(argc, argv);
    } catch (const CNTServiceTerminateException& e) {
        win32ExitCode = e.m_dwWin32ExitCode;
        specificExitCode = e.m_dwServiceSpecificExitCode;
    }
    // SERVICE_STOPPED is always reported last, with the exception's exit codes or zero, and with
    // no controls accepted.
    ReportStatusEx(SERVICE_STOPPED, 0, 0, 0, win32ExitCode, specificExitCode);
}

BOOL CNTService::OnConsoleCtrl(DWORD ctrlType) {
    switch (ctrlType) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        // Ctrl+C, Ctrl+Break and closing the console all stop the service; any other event returns
        // FALSE, so the next handler sees it.
        case CTRL_CLOSE_EVENT: OnStop(); return TRUE;
        default: return FALSE;
    }
}

// ---- texts -------------------------------------------------------------------

UINT CNTService::MapStringId(UINT stringId) { return stringId; }

DWORD CNTService::MapEventId(DWORD eventId) { return eventId; }

CString CNTService::GetSystemErrorText(DWORD error) {
    LPWSTR buffer = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, error,
        MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT), reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    CString text;
    if (n && buffer) text = CString(buffer, static_cast<int>(n));
    // The text was allocated by FormatMessageW and is freed with LocalFree, even when its length
    // came back zero.
    if (buffer) LocalFree(buffer);
    return text;
}

CString CNTService::FormatErrorText(UINT stringId, DWORD error, BOOL forEvent) {
    CString code;
    // The code is shown as a signed decimal; for example 0x80070005 shows as -2147024891.
    code.Format(u"%d", static_cast<int>(error));
    CString eventForm = FormatFrameworkString2(IDS_NTSERV_ERROR_TEXT, code, GetSystemErrorText(error));
    // The event form is the code with its system text; the command-line form wraps that in the
    // string stringId.
    if (forEvent) return eventForm;
    return FormatFrameworkString1(stringId, eventForm);
}
