// Which procedures a connector's threads run: the mailbox download that the
// scheduler starts (RemoteTosser), and the delivery loop that Start runs.
// Until the real delivery loop is part of the build, the delivery thread
// only waits for the stop event.
#include <atomic>

#include "Service/engine/CConnector.h"
#include "Service/engine/RemoteTosser.h"

namespace {

UINT DeliveryPlaceholder(LPVOID param) {
    auto* connector = static_cast<CConnector*>(param);
    // Returns on the stop event, and at once when the thread is terminated
    // (the wait fails).
    WaitForSingleObject(connector->m_hStopEvent, INFINITE);
    return 0;
}

std::atomic<AFX_THREADPROC> g_download{&RemoteTosser};
std::atomic<AFX_THREADPROC> g_delivery{&DeliveryPlaceholder};

}  // namespace

AFX_THREADPROC CConnector::DownloadProc() { return g_download.load(); }
AFX_THREADPROC CConnector::SetDownloadProc(AFX_THREADPROC proc) { return g_download.exchange(proc); }
AFX_THREADPROC CConnector::DeliveryProc() { return g_delivery.load(); }
AFX_THREADPROC CConnector::SetDeliveryProc(AFX_THREADPROC proc) { return g_delivery.exchange(proc); }
