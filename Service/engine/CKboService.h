// The Windows service of KboRelay: finds this Exchange server's connector
// container in the directory, starts one CConnector per enabled connector
// object, reports running, waits for the stop control and stops the
// connectors again. The configuration is read once per service start.
//
// Failures end the service main with the error event 0xE000000A (the
// HRESULT as "%08X"); a connector that fails to start gets a warning event
// and the others run on; with no connector running the service stops.
#pragma once

#include <vector>

#include "Service/engine/CConnector.h"
#include "Service/framework/CNTService.h"
#include "platform/collections/Collections.h"
#include "platform/strings/Strings.h"

class CKboService : public CNTService {
public:
    // Event ids of the engine (the message file's wording).
    static constexpr DWORD kEventRunning = 0x60000001;
    static constexpr DWORD kEventStopped = 0x60000003;
    static constexpr DWORD kEventFailed = 0xE000000A;
    // A part that was left out or could not start (warning): a connector,
    // or the performance counters; insert 1 names it, insert 2 says why.
    static constexpr DWORD kEventConnectorProblem = 0xA0000403;
    // A download that overran the tosser time-out (warning).
    static constexpr DWORD kEventTosserTimeout = 0xA0000402;

    explicit CKboService(LPCWSTR description);
    ~CKboService() override;

    void ServiceMain(DWORD argc, LPTSTR* argv) override;
    void OnStop() override;

    // Sets the container path from the server object of this host.
    HRESULT SetADsPath();
    // Creates, loads and starts the enabled connectors of the container.
    HRESULT StartConnectors();
    // Stops and deletes every connector; with a counter, one stop-pending
    // checkpoint (wait hint 30000 ms) per connector.
    void StopConnectors(DWORD* checkpoint);

    LONG GetTerminateTosserTimeout() const { return m_nTerminateTosserTimeout; }
    void SetTerminateTosserTimeout(LONG minutes) { m_nTerminateTosserTimeout = minutes; }
    const CString& GetContainerPath() const { return m_sContainerPath; }
    INT_PTR GetConnectorCount() const { return static_cast<INT_PTR>(m_connectors.size()); }
    // False once a connector had to be kept because one of its threads could
    // not be joined (it may still use the process's shared objects).
    bool AllConnectorsReleased() const { return !m_bConnectorsKept; }

    // The process's service object while its service main runs (and after),
    // for the connectors' threads; null before.
    static CKboService* Instance();

protected:
    // The first label of this host's DNS name, the name its server object's
    // "networkAddress" carries; a seam for tests.
    virtual CString HostName();

private:
    // The kept connector with this number, or null.
    CConnector* FindConnector(LONG number) const;

    std::vector<CConnector*> m_connectors;
    // How many of them started.
    int m_nStarted = 0;
    bool m_bConnectorsKept = false;
    HANDLE m_hStopEvent = nullptr;
    CString m_sContainerPath;
    LONG m_nTerminateTosserTimeout = 60;
};
