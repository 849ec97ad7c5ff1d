// CServiceManagerHandle: owns a handle to the service control manager and,
// when taken, its database lock; both are released by the destructor, so
// every path of an install or control closes them. Failures return FALSE
// with the manager's error as the last error.
#pragma once

#include "platform/base/UniqueHandle.h"
#include "platform/scm/Scm.h"

class CServiceHandle;

class CServiceManagerHandle {
public:
    using EnumServicesCallback = BOOL (*)(void* context, ENUM_SERVICE_STATUSW& entry);
    using EnumServicesExCallback = BOOL (*)(void* context, ENUM_SERVICE_STATUS_PROCESSW& entry);

    CServiceManagerHandle();
    ~CServiceManagerHandle();
    CServiceManagerHandle(const CServiceManagerHandle&) = delete;
    CServiceManagerHandle& operator=(const CServiceManagerHandle&) = delete;

    BOOL Open(LPCTSTR machineName, DWORD desiredAccess);
    void Close();
    void Attach(SC_HANDLE handle);
    SC_HANDLE Detach();
    operator SC_HANDLE() const { return m_hSCM; }

    BOOL Lock();
    BOOL Unlock();

    BOOL OpenService(LPCTSTR serviceName, DWORD desiredAccess, CServiceHandle& service);
    BOOL EnumServices(DWORD serviceType, DWORD serviceState, void* context, EnumServicesCallback callback);
    BOOL EnumServicesEx(DWORD serviceType, DWORD serviceState, LPCTSTR groupName, void* context,
                        EnumServicesExCallback callback);
    // The lock status in a new buffer that the caller frees with delete[].
    BOOL QueryLockStatus(LPQUERY_SERVICE_LOCK_STATUSW& status);

private:
    plat::UniqueHandle<SC_HANDLE, CloseServiceHandle> m_hSCM;
    plat::UniqueHandle<SC_LOCK, UnlockServiceDatabase> m_hLock;
};
