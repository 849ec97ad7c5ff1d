// Handle to the service control manager.
#include "Service/framework/CServiceManagerHandle.h"

#include <memory>

#include "Service/framework/CServiceHandle.h"

CServiceManagerHandle::CServiceManagerHandle() = default;

CServiceManagerHandle::~CServiceManagerHandle() {
    // The database lock is released while the manager handle it was taken through is still open.
    Unlock();
    Close();
}

BOOL CServiceManagerHandle::Open(LPCTSTR machineName, DWORD desiredAccess) {
    // The old handle is closed first, so a failed open leaves no handle held.
    Close();
    m_hSCM.Reset(OpenSCManagerW(machineName, SERVICES_ACTIVE_DATABASEW, desiredAccess));
    return m_hSCM.Get() != nullptr;
}

void CServiceManagerHandle::Close() { m_hSCM.Reset(); }

void CServiceManagerHandle::Attach(SC_HANDLE handle) { m_hSCM.Reset(handle); }

SC_HANDLE CServiceManagerHandle::Detach() { return m_hSCM.Release(); }

BOOL CServiceManagerHandle::Lock() {
    // The lock is taken only once per object: a second call returns TRUE without asking the
    // manager again.
    if (m_hLock) return TRUE;
    m_hLock.Reset(LockServiceDatabase(m_hSCM));
    return m_hLock.Get() != nullptr;
}

BOOL CServiceManagerHandle::Unlock() { return m_hLock.Reset(); }

BOOL CServiceManagerHandle::OpenService(LPCTSTR serviceName, DWORD desiredAccess, CServiceHandle& service) {
    SC_HANDLE h = OpenServiceW(m_hSCM, serviceName, desiredAccess);
    // On failure the CServiceHandle keeps whatever handle it already had.
    if (!h) return FALSE;
    service.Attach(h);
    return TRUE;
}

BOOL CServiceManagerHandle::EnumServices(DWORD serviceType, DWORD serviceState, void* context,
                                         EnumServicesCallback callback) {
    DWORD needed = 0, returned = 0, resume = 0;
    BOOL ok = EnumServicesStatusW(m_hSCM, serviceType, serviceState, nullptr, 0, &needed, &returned, &resume);
    // Success without a buffer means there are no entries. Other errors are returned unchanged.
    if (ok || GetLastError() != ERROR_MORE_DATA) return ok;
    // Services installed between the two calls may need more room.
    needed += 4096;
    std::unique_ptr<BYTE[]> buffer(new BYTE[needed]);
    auto* entries = reinterpret_cast<LPENUM_SERVICE_STATUSW>(buffer.get());
    // resume is reset, so the second call starts again from the first entry.
    resume = 0;
    ok = EnumServicesStatusW(m_hSCM, serviceType, serviceState, entries, needed, &needed, &returned, &resume);
    if (ok && callback)
        for (DWORD i = 0; i < returned; ++i)
            if (!callback(context, entries[i])) break;
    return ok;
}

BOOL CServiceManagerHandle::EnumServicesEx(DWORD serviceType, DWORD serviceState, LPCTSTR groupName, void* context,
                                           EnumServicesExCallback callback) {
    DWORD needed = 0, returned = 0, resume = 0;
    BOOL ok = EnumServicesStatusExW(m_hSCM, SC_ENUM_PROCESS_INFO, serviceType, serviceState, nullptr, 0, &needed,
                                    &returned, &resume, groupName);
    if (ok || GetLastError() != ERROR_MORE_DATA) return ok;
    needed += 4096;
    std::unique_ptr<BYTE[]> buffer(new BYTE[needed]);
    resume = 0;
    ok = EnumServicesStatusExW(m_hSCM, SC_ENUM_PROCESS_INFO, serviceType, serviceState, buffer.get(), needed, &needed,
                               &returned, &resume, groupName);
    // With SC_ENUM_PROCESS_INFO, the entries have the process-info layout.
    auto* entries = reinterpret_cast<LPENUM_SERVICE_STATUS_PROCESSW>(buffer.get());
    if (ok && callback)
        for (DWORD i = 0; i < returned; ++i)
            if (!callback(context, entries[i])) break;
    return ok;
}

BOOL CServiceManagerHandle::QueryLockStatus(LPQUERY_SERVICE_LOCK_STATUSW& status) {
    status = nullptr;
    DWORD needed = 0;
    // FALSE when the call succeeds without a buffer or fails with any other error. status then
    // stays null.
    if (QueryServiceLockStatusW(m_hSCM, nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return FALSE;
    auto* buffer = new BYTE[needed];
    if (!QueryServiceLockStatusW(m_hSCM, reinterpret_cast<LPQUERY_SERVICE_LOCK_STATUSW>(buffer), needed, &needed)) {
        DWORD error = GetLastError();
        delete[] buffer;
        SetLastError(error);
        return FALSE;
    }
    status = reinterpret_cast<LPQUERY_SERVICE_LOCK_STATUSW>(buffer);
    return TRUE;
}
