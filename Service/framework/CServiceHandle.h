// CServiceHandle: owns a handle to one installed service and wraps the
// manager calls the framework makes on it (create, delete, start, controls,
// status, configuration, description, waiting for a state). Failures return
// FALSE with the manager's error as the last error.
#pragma once

#include "platform/base/UniqueHandle.h"
#include "platform/scm/Scm.h"
#include "platform/strings/Strings.h"

class CServiceHandle {
public:
    using EnumDependentsCallback = BOOL (*)(void* context, ENUM_SERVICE_STATUSW& entry);

    CServiceHandle();
    ~CServiceHandle();
    CServiceHandle(const CServiceHandle&) = delete;
    CServiceHandle& operator=(const CServiceHandle&) = delete;

    void Close();
    void Attach(SC_HANDLE handle);
    SC_HANDLE Detach();
    operator SC_HANDLE() const { return m_hService; }

    BOOL Create(SC_HANDLE manager, LPCTSTR serviceName, LPCTSTR displayName, DWORD desiredAccess, DWORD serviceType,
                DWORD startType, DWORD errorControl, LPCTSTR binaryPathName, LPCTSTR loadOrderGroup, LPDWORD tagId,
                LPCTSTR dependencies, LPCTSTR serviceStartName, LPCTSTR password);
    BOOL Delete();
    BOOL Start(DWORD numArgs, LPCTSTR* args);
    BOOL Control(DWORD control);
    BOOL Stop();
    BOOL Pause();
    BOOL Continue();
    BOOL Interrogate();
    BOOL QueryStatus(SERVICE_STATUS& status);
    BOOL QueryStatus(SERVICE_STATUS_PROCESS& status);
    BOOL AcceptStop(BOOL& accept);
    BOOL AcceptPauseContinue(BOOL& accept);
    BOOL AcceptShutdown(BOOL& accept);
    // Polls the status every pollInterval milliseconds until the state is
    // reached (TRUE) or more than timeout milliseconds have passed
    // (ERROR_TIMEOUT); a time-out of INFINITE (0xFFFFFFFF) never ends.
    BOOL WaitForStatus(DWORD timeout, DWORD wantedState, DWORD pollInterval = 250);
    BOOL WaitForStop(DWORD timeout);
    // The configuration in a new buffer that the caller frees with delete[].
    BOOL QueryConfig(LPQUERY_SERVICE_CONFIGW& config);
    BOOL SetDescription(LPCTSTR description);
    BOOL QueryDescription(CString& description);
    BOOL ChangeConfig(DWORD serviceType, DWORD startType, DWORD errorControl, LPCTSTR binaryPathName,
                      LPCTSTR loadOrderGroup, LPDWORD tagId, LPCTSTR dependencies, LPCTSTR serviceStartName,
                      LPCTSTR password, LPCTSTR displayName);
    // The failure actions in a new buffer that the caller frees with delete[].
    BOOL QueryFailureActions(LPSERVICE_FAILURE_ACTIONSW& actions);
    BOOL SetFailureActions(LPSERVICE_FAILURE_ACTIONSW actions);
    // Services here carry no security descriptors: both give
    // ERROR_CALL_NOT_IMPLEMENTED.
    BOOL QueryObjectSecurity(DWORD securityInformation, BYTE*& descriptor);
    BOOL SetObjectSecurity(DWORD securityInformation, const BYTE* descriptor);
    BOOL EnumDependents(DWORD serviceState, void* context, EnumDependentsCallback callback);

private:
    plat::UniqueHandle<SC_HANDLE, CloseServiceHandle> m_hService;
};
