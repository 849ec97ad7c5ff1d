// Handle to one installed service.
#include "Service/framework/CServiceHandle.h"

#include <memory>

#include "platform/threads/Threads.h"
#include "platform/time/SystemTime.h"

namespace {

// Asks once without a buffer for the size, then into a new buffer of that
// size, which the caller frees with delete[]. Null, with the last error of
// the failing call, on failure.
template <class Query>
BYTE* QueryIntoNewBuffer(Query query) {
    DWORD needed = 0;
    if (query(nullptr, 0, &needed)) return nullptr;  // cannot succeed without a buffer
    // Any error other than a too-small buffer is passed through unchanged.
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return nullptr;
    auto* buffer = new BYTE[needed];
    // The second call uses the size the first call reported.
    if (!query(buffer, needed, &needed)) {
        // The query's error is kept across delete[], so the caller sees why the query failed.
        DWORD error = GetLastError();
        delete[] buffer;
        SetLastError(error);
        return nullptr;
    }
    return buffer;
}

}  // namespace

CServiceHandle::CServiceHandle() = default;

CServiceHandle::~CServiceHandle() { Close(); }

void CServiceHandle::Close() { m_hService.Reset(); }

void CServiceHandle::Attach(SC_HANDLE handle) { m_hService.Reset(handle); }

SC_HANDLE CServiceHandle::Detach() { return m_hService.Release(); }

BOOL CServiceHandle::Create(SC_HANDLE manager, LPCTSTR serviceName, LPCTSTR displayName, DWORD desiredAccess,
                            DWORD serviceType, DWORD startType, DWORD errorControl, LPCTSTR binaryPathName,
                            LPCTSTR loadOrderGroup, LPDWORD tagId, LPCTSTR dependencies, LPCTSTR serviceStartName,
                            LPCTSTR password) {
    // The old handle is closed first, so a failed create leaves no handle held rather than the
    // previous one.
    Close();
    m_hService.Reset(CreateServiceW(manager, serviceName, displayName, desiredAccess, serviceType, startType,
                                    errorControl, binaryPathName, loadOrderGroup, tagId, dependencies, serviceStartName,
                                    password));
    return m_hService.Get() != nullptr;
}

BOOL CServiceHandle::Delete() { return DeleteService(m_hService); }

BOOL CServiceHandle::Start(DWORD numArgs, LPCTSTR* args) { return StartServiceW(m_hService, numArgs, args); }

BOOL CServiceHandle::Control(DWORD control) {
    // The status the manager returns is discarded. Callers that need the state call QueryStatus.
    SERVICE_STATUS status{};
    return ControlService(m_hService, control, &status);
}

BOOL CServiceHandle::Stop() { return Control(SERVICE_CONTROL_STOP); }
BOOL CServiceHandle::Pause() { return Control(SERVICE_CONTROL_PAUSE); }
BOOL CServiceHandle::Continue() { return Control(SERVICE_CONTROL_CONTINUE); }
BOOL CServiceHandle::Interrogate() { return Control(SERVICE_CONTROL_INTERROGATE); }

BOOL CServiceHandle::QueryStatus(SERVICE_STATUS& status) { return QueryServiceStatus(m_hService, &status); }

BOOL CServiceHandle::QueryStatus(SERVICE_STATUS_PROCESS& status) {
    // The needed size goes unused because the full structure's size is passed.
    DWORD needed = 0;
    return QueryServiceStatusEx(m_hService, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status,
                                &needed);
}

BOOL CServiceHandle::AcceptStop(BOOL& accept) {
    // accept is written only when the query succeeds, and left as it was otherwise.
    SERVICE_STATUS status{};
    if (!QueryStatus(status)) return FALSE;
    accept = (status.dwControlsAccepted & SERVICE_ACCEPT_STOP) != 0;
    return TRUE;
}

BOOL CServiceHandle::AcceptPauseContinue(BOOL& accept) {
    SERVICE_STATUS status{};
    if (!QueryStatus(status)) return FALSE;
    accept = (status.dwControlsAccepted & SERVICE_ACCEPT_PAUSE_CONTINUE) != 0;
    return TRUE;
}

BOOL CServiceHandle::AcceptShutdown(BOOL& accept) {
    SERVICE_STATUS status{};
    if (!QueryStatus(status)) return FALSE;
    accept = (status.dwControlsAccepted & SERVICE_ACCEPT_SHUTDOWN) != 0;
    return TRUE;
}

// The state is checked before each sleep, so a state already reached returns at once. With timeout
// 1000 and poll 250, checks run near 0, 250, 500, 750 and 1000 ms. After the sleep to 1250, the
// elapsed time exceeds 1000 and ERROR_TIMEOUT is returned.
BOOL CServiceHandle::WaitForStatus(DWORD timeout, DWORD wantedState, DWORD pollInterval) {
    DWORD start = GetTickCount();
    while (true) {
        SERVICE_STATUS status{};
        if (!QueryStatus(status)) return FALSE;
        if (status.dwCurrentState == wantedState) return TRUE;
        Sleep(pollInterval);
        // Unsigned subtraction keeps the elapsed time right even when the tick count wraps around.
        if (timeout != INFINITE && GetTickCount() - start > timeout) {
            SetLastError(ERROR_TIMEOUT);
            return FALSE;
        }
    }
}

// Polls every 250 ms.
BOOL CServiceHandle::WaitForStop(DWORD timeout) { return WaitForStatus(timeout, SERVICE_STOPPED, 250); }

BOOL CServiceHandle::QueryConfig(LPQUERY_SERVICE_CONFIGW& config) {
    // Null on failure. On success the caller frees the buffer with delete[].
    config = reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(QueryIntoNewBuffer([this](BYTE* b, DWORD size, DWORD* needed) {
        return QueryServiceConfigW(m_hService, reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(b), size, needed);
    }));
    return config != nullptr;
}

BOOL CServiceHandle::SetDescription(LPCTSTR description) {
    // The text is copied because SERVICE_DESCRIPTIONW holds a non-const pointer.
    CString copy = description;
    SERVICE_DESCRIPTIONW info{copy.GetBuffer()};
    return ChangeServiceConfig2W(m_hService, SERVICE_CONFIG_DESCRIPTION, &info);
}

BOOL CServiceHandle::QueryDescription(CString& description) {
    // Emptied first, so a failed query or a service without a description leaves it empty.
    description.Empty();
    // The unique_ptr of BYTE[] frees the buffer, which QueryIntoNewBuffer allocated with new[].
    std::unique_ptr<BYTE[]> buffer(QueryIntoNewBuffer([this](BYTE* b, DWORD size, DWORD* needed) {
        return QueryServiceConfig2W(m_hService, SERVICE_CONFIG_DESCRIPTION, b, size, needed);
    }));
    if (!buffer) return FALSE;
    auto* d = reinterpret_cast<LPSERVICE_DESCRIPTIONW>(buffer.get());
    if (d->lpDescription) description = d->lpDescription;
    return TRUE;
}

BOOL CServiceHandle::ChangeConfig(DWORD serviceType, DWORD startType, DWORD errorControl, LPCTSTR binaryPathName,
                                  LPCTSTR loadOrderGroup, LPDWORD tagId, LPCTSTR dependencies, LPCTSTR serviceStartName,
                                  LPCTSTR password, LPCTSTR displayName) {
    return ChangeServiceConfigW(m_hService, serviceType, startType, errorControl, binaryPathName, loadOrderGroup, tagId,
                                dependencies, serviceStartName, password, displayName);
}

BOOL CServiceHandle::QueryFailureActions(LPSERVICE_FAILURE_ACTIONSW& actions) {
    actions =
        reinterpret_cast<LPSERVICE_FAILURE_ACTIONSW>(QueryIntoNewBuffer([this](BYTE* b, DWORD size, DWORD* needed) {
            return QueryServiceConfig2W(m_hService, SERVICE_CONFIG_FAILURE_ACTIONS, b, size, needed);
        }));
    return actions != nullptr;
}

BOOL CServiceHandle::SetFailureActions(LPSERVICE_FAILURE_ACTIONSW actions) {
    return ChangeServiceConfig2W(m_hService, SERVICE_CONFIG_FAILURE_ACTIONS, actions);
}

BOOL CServiceHandle::QueryObjectSecurity(DWORD, BYTE*& descriptor) {
    // The descriptor is nulled so a caller never frees a stale pointer.
    descriptor = nullptr;
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

BOOL CServiceHandle::SetObjectSecurity(DWORD, const BYTE*) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

BOOL CServiceHandle::EnumDependents(DWORD serviceState, void* context, EnumDependentsCallback callback) {
    DWORD needed = 0, returned = 0;
    BOOL ok = EnumDependentServicesW(m_hService, serviceState, nullptr, 0, &needed, &returned);
    // Success with no buffer means there are no dependents. Any other error is returned as is.
    if (ok || GetLastError() != ERROR_MORE_DATA) return ok;
    // The extra room covers dependents added between the two calls.
    needed += 4096;
    std::unique_ptr<BYTE[]> buffer(new BYTE[needed]);
    auto* entries = reinterpret_cast<LPENUM_SERVICE_STATUSW>(buffer.get());
    ok = EnumDependentServicesW(m_hService, serviceState, entries, needed, &needed, &returned);
    // A null callback only enumerates. A callback that returns FALSE stops the walk early, but the
    // result is still the call's success.
    if (ok && callback)
        for (DWORD i = 0; i < returned; ++i)
            if (!callback(context, entries[i])) break;
    return ok;
}
