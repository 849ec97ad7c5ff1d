#include "Service/engine/CKboService.h"

#include <atomic>

#include "Service/engine/CDebugTrace.h"
#include "Service/engine/CPerfCounters.h"
#include "Service/transport/SafeLogText.h"
#include "common/ChildObjects.h"
#include "common/ObjectNaming.h"
#include "platform/adsi/Adsi.h"
#include "platform/com/Com.h"
#include "platform/sysinfo/SysInfo.h"

namespace {

std::atomic<CKboService*> g_service{nullptr};

// The id of the "_Total" counter instance.
constexpr LONG kTotalInstance = -5;

// A value for an LDAP filter: "*", "(", ")", "\" and NUL as "\xx" escapes.
CString EscapeFilterValue(const CString& value) {
    CString out;
    for (int i = 0; i < value.GetLength(); ++i) {
        WCHAR c = value[i];
        switch (c) {
            case u'*': out += u"\\2a"; break;
            case u'(': out += u"\\28"; break;
            case u')': out += u"\\29"; break;
            case u'\\': out += u"\\5c"; break;
            case 0: out += u"\\00"; break;
            default: out += c; break;
        }
    }
    return out;
}

}  // namespace

CKboService::CKboService(LPCWSTR description) : CNTService(u"KboRelay", u"Korbano", SERVICE_ACCEPT_STOP, description) {
    m_dwStartType = SERVICE_AUTO_START;
    m_sDependencies.Add(u"SMTPSVC");
    m_sDependencies.Add(u"MSExchangeIS");
    m_hStopEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    g_service.store(this);
}

CKboService::~CKboService() {
    CKboService* self = this;
    g_service.compare_exchange_strong(self, nullptr);
    for (CConnector* c : m_connectors) delete c;
    if (m_hStopEvent) CloseHandle(m_hStopEvent);
}

CKboService* CKboService::Instance() { return g_service.load(); }

void CKboService::OnStop() {
    CDebugTrace::Scope trace("CKboService::OnStop");
    SetEvent(m_hStopEvent);
    trace.SetResult(0);
}

void CKboService::ServiceMain(DWORD /*argc*/, LPTSTR* /*argv*/) {
    CDebugTrace::Scope trace("CKboService::ServiceMain");
    g_service.store(this);
    ReportStatus(SERVICE_START_PENDING, 1, 1000);
    HRESULT hr = CoInitialize(nullptr);
    if (SUCCEEDED(hr)) {
        ReportStatus(SERVICE_START_PENDING, 2, 3000);
        hr = SetADsPath();
    }
    if (SUCCEEDED(hr)) {
        ReportStatus(SERVICE_START_PENDING, 3, 5000);
        hr = StartConnectors();
    }
    if (SUCCEEDED(hr) && !m_connectors.empty()) {
        if (m_nStarted == 0) {
            // Every kept connector failed to start (each has its warning
            // event): running idle would hide that nothing is polled.
            hr = E_FAIL;
        } else {
            ReportStatus(SERVICE_RUNNING);
            GetEventLogSource().ReportText(EVENTLOG_INFORMATION_TYPE, kEventRunning, GetDisplayName());
            // A failed wait cannot be waited out; the service stops then.
            WaitForSingleObject(m_hStopEvent, INFINITE);
        }
    }
    DWORD checkpoint = 1;
    StopConnectors(&checkpoint);
    ReportStatus(SERVICE_STOP_PENDING, checkpoint, 10000);
    if (FAILED(hr)) GetEventLogSource().ReportNumber(EVENTLOG_ERROR_TYPE, kEventFailed, hr, TRUE);
    CoUninitialize();
    GetEventLogSource().ReportText(EVENTLOG_INFORMATION_TYPE, kEventStopped, GetDisplayName());
    trace.SetResult(static_cast<DWORD>(hr));
    // The manager (and the console run's exit code) learn that the service
    // stopped on a failure, not as if it had been asked to.
    if (FAILED(hr)) throw CNTServiceTerminateException(ERROR_SERVICE_SPECIFIC_ERROR, static_cast<DWORD>(hr));
}

CString CKboService::HostName() {
    // The DNS host name: the network address of the server object carries
    // it whole, where a NetBIOS name may be cut to 15 characters.
    DWORD size = 0;
    GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);
    if (size == 0) return CString();
    CString name;
    LPWSTR buffer = name.GetBuffer(static_cast<int>(size) + 1);
    DWORD length = size + 1;
    BOOL ok = GetComputerNameExW(ComputerNameDnsHostname, buffer, &length);
    name.ReleaseBuffer(ok ? static_cast<int>(length) : 0);
    int dot = name.Find(u'.');
    if (dot >= 0) name = name.Left(dot);
    return name;
}

HRESULT CKboService::SetADsPath() {
    CDebugTrace::Scope trace("CKboService::SetADsPath");
    m_sContainerPath.Empty();

    CComVariant naming;
    HRESULT hr;
    {
        CComPtr<IADs> root;
        hr = ADsGetObject(u"LDAP://RootDSE", IID_IADs, reinterpret_cast<void**>(&root));
        if (SUCCEEDED(hr)) hr = root->Get(u"configurationNamingContext", &naming);
    }
    if (SUCCEEDED(hr) && naming.vt != VT_BSTR) hr = E_ADS_CANT_CONVERT_DATATYPE;
    CComPtr<IDirectorySearch> search;
    if (SUCCEEDED(hr)) {
        CString rootPath(u"LDAP://CN=Microsoft Exchange,CN=Services,");
        rootPath += CString(naming.bstrVal);
        hr = ADsGetObject(rootPath, IID_IDirectorySearch, reinterpret_cast<void**>(&search));
    }
    CString host;
    if (SUCCEEDED(hr)) {
        host = HostName();
        if (host.IsEmpty()) hr = HRESULT_FROM_WIN32(GetLastError() ? GetLastError() : ERROR_INVALID_DATA);
    }
    ADS_SEARCH_HANDLE handle = nullptr;
    if (SUCCEEDED(hr)) {
        CString filter(u"(&(objectClass=msExchExchangeServer)(networkAddress=ncacn_ip_tcp:");
        filter += EscapeFilterValue(host);
        filter += u".*))";
        LPCWSTR attributes[] = {u"msExchHomeRoutingGroup"};
        hr = search->ExecuteSearch(filter, attributes, 1, &handle);
    }
    if (SUCCEEDED(hr)) {
        if (search->GetNextRow(handle) != S_OK) {
            hr = E_ADS_PROPERTY_NOT_FOUND;
        } else {
            ADS_SEARCH_COLUMN column{};
            hr = search->GetColumn(handle, u"msExchHomeRoutingGroup", &column);
            if (SUCCEEDED(hr)) {
                if (column.dwNumValues > 0 && column.pADsValues && column.pADsValues[0].DNString) {
                    m_sContainerPath = u"LDAP://CN=Connections,";
                    m_sContainerPath += column.pADsValues[0].DNString;
                } else {
                    hr = E_ADS_PROPERTY_NOT_FOUND;
                }
                search->FreeColumn(&column);
            }
        }
        search->CloseSearchHandle(handle);
    }
    trace.SetResult(static_cast<DWORD>(hr));
    return hr;
}

HRESULT CKboService::StartConnectors() {
    CDebugTrace::Scope trace("CKboService::StartConnectors");
    m_nStarted = 0;
    CPerfCounters& counters = CPerfCounters::Instance();
    if (counters.IsStarted()) counters.AddInstance(kTotalInstance, u"_Total");
    // Counters that are off because their shared memory is another
    // account's say so; without a registered schema they are off quietly.
    if (counters.StartResult() == HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)) {
        GetEventLogSource().ReportTexts(
            EVENTLOG_WARNING_TYPE, kEventConnectorProblem, u"Performance counters",
            u"The counters' shared memory or its lock belongs to another account; the counters stay off.");
    }

    HRESULT hr = ForEachChildOfClass(m_sContainerPath, kConnectorClass, [&](const CString& path) {
        auto* connector = new CConnector(path);
        bool enabled = false;
        if (!connector->LoadMailboxes() || !connector->GetADConnector().GetBool(u"Enabled", enabled) || !enabled) {
            delete connector;
            return;
        }
        CString name;
        connector->GetADConnector().GetString(u"adminDisplayName", name);
        LONG number = -1;
        bool numbered = connector->GetADConnector().GetLong(u"containerInfo", number);
        if (numbered && FindConnector(number)) {
            // Two connectors with one number would share a database, a
            // counter instance and a spool mask.
            CString reason;
            reason.Format(
                u"The connector number (\"containerInfo\") %d is used by an earlier connector; this "
                u"connector does not run.",
                static_cast<int>(number));
            GetEventLogSource().ReportTexts(EVENTLOG_WARNING_TYPE, kEventConnectorProblem, SafeLogText(name), reason);
            delete connector;
            return;
        }
        m_connectors.push_back(connector);
        // A connector without a number fails to start; it has no counter
        // instance.
        if (numbered && counters.IsStarted()) counters.AddInstance(number, name);
    });
    if (SUCCEEDED(hr)) {
        for (CConnector* c : m_connectors)
            if (c->Start()) ++m_nStarted;
    }
    trace.SetResult(static_cast<DWORD>(hr));
    return hr;
}

CConnector* CKboService::FindConnector(LONG number) const {
    for (CConnector* c : m_connectors) {
        LONG n = -1;
        if (c->GetADConnector().GetLong(u"containerInfo", n) && n == number) return c;
    }
    return nullptr;
}

void CKboService::StopConnectors(DWORD* checkpoint) {
    CDebugTrace::Scope trace("CKboService::StopConnectors");
    for (CConnector* c : m_connectors) {
        if (checkpoint) ReportStatus(SERVICE_STOP_PENDING, (*checkpoint)++, 30000);
        // A connector whose threads could not all be joined is kept: a late
        // thread may still use it, and the process ends soon after.
        if (c->Stop())
            delete c;
        else
            m_bConnectorsKept = true;
    }
    m_connectors.clear();
    trace.SetResult(0);
}
