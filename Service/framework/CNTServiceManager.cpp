// CNTService: installing, removing and controlling the installed service
// through the service control manager.
#include <memory>

#include "Service/framework/CNTService.h"
#include "Service/framework/CServiceHandle.h"
#include "Service/framework/CServiceManagerHandle.h"
#include "Service/framework/FrameworkProcess.h"
#include "Service/framework/FrameworkStrings.h"

namespace {

constexpr DWORD kEventOpenScmFailed = 0xE0000006;
constexpr DWORD kEventOpenServiceFailed = 0xE0000007;
constexpr DWORD kEventDeleteFailed = 0xE0000008;
constexpr DWORD kEventStartFailed = 0xE000000A;
constexpr DWORD kEventStopFailed = 0xE000000B;
constexpr DWORD kEventContinueFailed = 0xE000000C;
constexpr DWORD kEventPauseFailed = 0xE000000D;
constexpr DWORD kEventWaitFailed = 0xE000000E;
constexpr DWORD kEventQueryFailed = 0xE000000F;
constexpr DWORD kEventInstalled = 0x60000002;

// The program's path with its extension replaced by "DLL"; empty when the
// path does not fit its buffer.
CString MessageFileFromProgram(DWORD& error) {
    CString path = FrameworkProgramPath(error);
    if (path.IsEmpty()) return path;
    // Both separators are checked, so only a dot inside the file name counts. "C:\x\svc.exe" gives
    // "C:\x\svc.DLL". "C:\a.b\svc" has no dot after its last separator and gives "C:\a.b\svc.DLL".
    int slash = path.ReverseFind(u'/');
    int backslash = path.ReverseFind(u'\\');
    int nameStart = (slash > backslash ? slash : backslash) + 1;
    int dot = path.ReverseFind(u'.');
    if (dot >= nameStart) path = path.Left(dot);
    return path + u".DLL";
}

}  // namespace

// Builds a double-null-terminated list. Each name is followed by its own 0, and one extra 0 ends
// the list. For {"A", "BC"} the size is 1 + 2 + 3 = 6 characters: A\0BC\0\0. An empty array gives
// a single 0. The caller frees it with delete[], as Install does through unique_ptr.
LPTSTR CNTService::BuildDependencyList() {
    size_t chars = 1;
    for (INT_PTR i = 0; i < m_sDependencies.GetSize(); ++i)
        chars += static_cast<size_t>(m_sDependencies[i].GetLength()) + 1;
    auto* list = new WCHAR[chars];
    WCHAR* p = list;
    for (INT_PTR i = 0; i < m_sDependencies.GetSize(); ++i) {
        const CString& d = m_sDependencies[i];
        for (int c = 0; c < d.GetLength(); ++c) *p++ = d[c];
        *p++ = 0;
    }
    *p = 0;
    return list;
}

BOOL CNTService::Install(CString& errorText, DWORD& error) {
    errorText.Empty();
    error = 0;
    // A failed step gives its code and the text that names it.
    auto fail = [&](DWORD code, UINT stringId) {
        error = code;
        errorText = FormatErrorText(MapStringId(stringId), error, FALSE);
        return FALSE;
    };
    CServiceManagerHandle manager;
    if (!manager.Open(nullptr, SC_MANAGER_CREATE_SERVICE | SC_MANAGER_LOCK))
        return fail(GetLastError(), IDS_NTSERV_INSTALL_OPEN_SCM);
    // The service database stays locked while the manager handle lives, that is, for the rest of
    // the install.
    if (!manager.Lock()) return fail(GetLastError(), IDS_NTSERV_INSTALL_LOCK_SCM);
    std::unique_ptr<WCHAR[]> dependencies(BuildDependencyList());
    CServiceHandle service;
    // SERVICE_CHANGE_CONFIG is the access the new handle needs for SetDescription below. An empty
    // group, account or password is passed as null rather than as an empty string.
    BOOL created = service.Create(manager, m_sServiceName, m_sDisplayName, SERVICE_CHANGE_CONFIG, m_dwServiceType,
                                  m_dwStartType, m_dwErrorControl, m_sBinaryPath,
                                  m_sLoadOrderGroup.IsEmpty() ? nullptr : m_sLoadOrderGroup.GetString(), nullptr,
                                  dependencies.get(), m_sUserName.IsEmpty() ? nullptr : m_sUserName.GetString(),
                                  m_sPassword.IsEmpty() ? nullptr : m_sPassword.GetString());
    // The error is read right after Create, so the wipes below cannot change the code that is
    // reported.
    DWORD createError = GetLastError();
    // The credentials are wiped whether or not creation succeeded.
    WipeStringW(m_sUserName);
    WipeStringW(m_sPassword);
    if (!created) return fail(createError, IDS_NTSERV_INSTALL_CREATE_SERVICE);
    // From here on, a failure leaves the already created service registered. The return still
    // reports the install as failed.
    if (m_bEventLogging) {
        // The default message file is derived once and stored, so later installs reuse it.
        if (m_sMessageFile.IsEmpty()) {
            DWORD pathError = 0;
            CString file = MessageFileFromProgram(pathError);
            if (file.IsEmpty()) return fail(pathError, IDS_NTSERV_INSTALL_EVENT_SOURCE);
            m_sMessageFile = file;
        }
        if (!CServiceEventSource::Install(m_EventLogSource.GetLogName(), m_EventLogSource.GetName(), m_sMessageFile,
                                          EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE))
            return fail(GetLastError(), IDS_NTSERV_INSTALL_EVENT_SOURCE);
    }
    // SetDescription's result is not checked. A description that fails to apply does not fail the
    // install.
    if (!m_sDescription.IsEmpty()) service.SetDescription(m_sDescription);
    if (m_bEventLogging) ReportLifeCycleEvent(kEventInstalled);
    return TRUE;
}

BOOL CNTService::Uninstall(CString& errorText, DWORD& error, DWORD timeout) {
    errorText.Empty();
    error = 0;
    // A failed step gives the last error, the text that names the step and,
    // for the steps that have one, its error event.
    auto fail = [&](UINT stringId, DWORD eventId) {
        // The lambda reads the last error itself, so it must be called directly after the failing
        // call.
        error = GetLastError();
        errorText = FormatErrorText(MapStringId(stringId), error, FALSE);
        if (eventId && m_bEventLogging)
            m_EventLogSource.ReportText(EVENTLOG_ERROR_TYPE, MapEventId(eventId), FormatErrorText(0, error, TRUE));
        return FALSE;
    };
    CServiceManagerHandle manager;
    if (!manager.Open(nullptr, SC_MANAGER_CONNECT)) return fail(IDS_NTSERV_UNINSTALL_OPEN_SCM, kEventOpenScmFailed);
    CServiceHandle service;
    // DELETE, stop and query rights cover every step below: query, stop, wait and delete.
    if (!manager.OpenService(m_sServiceName, DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS, service))
        return fail(IDS_NTSERV_UNINSTALL_OPEN_SERVICE, kEventOpenServiceFailed);
    SERVICE_STATUS status{};
    // If the status query fails, the stop and wait are skipped and the delete is tried directly.
    if (service.QueryStatus(status) && status.dwCurrentState != SERVICE_STOPPED) {
        // A failed stop request is no failure by itself: the wait decides.
        // (It may have stopped on its own between the query and the request.)
        service.Stop();
        // A wait that times out has no event of its own. Only the text and the error code go to
        // the caller.
        if (!service.WaitForStop(timeout)) return fail(IDS_NTSERV_UNINSTALL_WAIT_FOR_STOP, 0);
    }
    // A failed delete returns before the event source is touched. A failed event-source removal
    // still leaves the service deleted, but returns FALSE.
    if (!service.Delete()) return fail(IDS_NTSERV_UNINSTALL_DELETE_SERVICE, kEventDeleteFailed);
    if (m_bEventLogging && !CServiceEventSource::Uninstall(m_EventLogSource.GetLogName(), m_EventLogSource.GetName()))
        return fail(IDS_NTSERV_UNINSTALL_EVENT_SOURCE, 0);
    // The service is deleted: the uninstall succeeded, whatever the stop
    // request said on the way.
    error = 0;
    return TRUE;
}

namespace {
// What bringing the service to a target takes: the state waited for, the
// access right, and the event of a failed request.
struct TargetSteps {
    DWORD wanted;
    DWORD access;
    DWORD failEvent;
};

// Stop and any value outside the four targets both give the stop steps.
TargetSteps StepsOf(CNTService::ServiceTarget target) {
    using Target = CNTService::ServiceTarget;
    switch (target) {
        case Target::Start: return {SERVICE_RUNNING, SERVICE_START, kEventStartFailed};
        case Target::Pause: return {SERVICE_PAUSED, SERVICE_PAUSE_CONTINUE, kEventPauseFailed};
        case Target::Continue: return {SERVICE_RUNNING, SERVICE_PAUSE_CONTINUE, kEventContinueFailed};
        case Target::Stop: break;
    }
    return {SERVICE_STOPPED, SERVICE_STOP, kEventStopFailed};
}
}  // namespace

// The steps run in order: open the manager, open the service with the target's right plus query,
// read its state, send the request, then wait. Each failure sets error and, with event logging,
// writes an error event. A service already in the wanted state gets no request and goes straight
// to the wait.
BOOL CNTService::SetServiceToStatus(ServiceTarget target, DWORD& error, DWORD timeout, DWORD pollInterval) {
    error = 0;
    const TargetSteps t = StepsOf(target);
    auto reportError = [this](DWORD eventId, DWORD code) {
        if (m_bEventLogging)
            m_EventLogSource.ReportText(EVENTLOG_ERROR_TYPE, MapEventId(eventId), FormatErrorText(0, code, TRUE));
    };
    CServiceManagerHandle manager;
    if (!manager.Open(nullptr, SC_MANAGER_CONNECT)) {
        error = GetLastError();
        reportError(kEventOpenScmFailed, error);
        return FALSE;
    }
    CServiceHandle service;
    // Only the right the target needs is asked for, together with the query right that the status
    // read and the wait use.
    if (!manager.OpenService(m_sServiceName, t.access | SERVICE_QUERY_STATUS, service)) {
        error = GetLastError();
        reportError(kEventOpenServiceFailed, error);
        return FALSE;
    }
    SERVICE_STATUS status{};
    if (!service.QueryStatus(status)) {
        error = GetLastError();
        reportError(kEventQueryFailed, error);
        return FALSE;
    }
    if (status.dwCurrentState != t.wanted) {
        BOOL sent = FALSE;
        switch (target) {
            case ServiceTarget::Start: sent = service.Start(0, nullptr); break;
            case ServiceTarget::Pause: sent = service.Pause(); break;
            case ServiceTarget::Continue: sent = service.Continue(); break;
            case ServiceTarget::Stop: sent = service.Stop(); break;
        }
        if (!sent) {
            error = GetLastError();
            // A failed stop is logged with the raw error number. The other targets log the
            // formatted error text under their own event.
            if (target == ServiceTarget::Stop) {
                if (m_bEventLogging)
                    m_EventLogSource.ReportNumber(EVENTLOG_ERROR_TYPE, MapEventId(kEventStopFailed),
                                                  static_cast<LONG>(error));
            } else {
                reportError(t.failEvent, error);
            }
            return FALSE;
        }
    }
    // The wait polls every pollInterval ms until timeout. Its failure event carries both the error
    // text and the state waited for as a number.
    if (!service.WaitForStatus(timeout, t.wanted, pollInterval)) {
        error = GetLastError();
        if (m_bEventLogging)
            m_EventLogSource.ReportTextAndNumber(EVENTLOG_ERROR_TYPE, MapEventId(kEventWaitFailed),
                                                 FormatErrorText(0, error, TRUE), static_cast<LONG>(t.wanted));
        return FALSE;
    }
    return TRUE;
}

namespace {
// Carries the open manager, the upper-cased program path and the output array through the
// enumeration's void pointer.
struct FindContext {
    CServiceManagerHandle* manager;
    CString program;
    CStringArray* names;
};

// Called once per enumerated service. It returns TRUE for every entry, including services it could
// not open or query, which are simply not added.
BOOL CollectInstance(void* context, ENUM_SERVICE_STATUSW& entry) {
    auto* c = static_cast<FindContext*>(context);
    CServiceHandle service;
    if (c->manager->OpenService(entry.lpServiceName, SERVICE_QUERY_CONFIG, service)) {
        LPQUERY_SERVICE_CONFIGW config = nullptr;
        if (service.QueryConfig(config)) {
            CString path = config->lpBinaryPathName;
            path.MakeUpper();
            // This is a substring match on upper-cased text, so case does not matter. A registered
            // path that is quoted or followed by switches, such as "C:\X\SVC.EXE" "/SN:A", still
            // contains the program path and matches.
            if (path.Find(c->program) >= 0) c->names->Add(entry.lpServiceName);
            delete[] reinterpret_cast<BYTE*>(config);
        }
    }
    return TRUE;
}
}  // namespace

// Lists the names of installed services whose registered command contains this program's full
// path. These are the instances installed with different /SN: names.
BOOL CNTService::FindInstalledInstances(CStringArray& instances, DWORD& error) {
    instances.RemoveAll();
    error = 0;
    CServiceManagerHandle manager;
    if (!manager.Open(nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE)) {
        error = GetLastError();
        return FALSE;
    }
    // Without the program's whole path every service would match.
    CString program = FrameworkProgramPath(error);
    // The path helper has already set error.
    if (program.IsEmpty()) return FALSE;
    program.MakeUpper();
    FindContext context{&manager, program, &instances};
    // Every Win32 service is examined, whatever its state.
    BOOL ok = manager.EnumServices(SERVICE_WIN32, SERVICE_STATE_ALL, &context, &CollectInstance);
    if (!ok) error = GetLastError();
    return ok;
}
