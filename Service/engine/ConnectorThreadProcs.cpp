// Which procedures a connector's threads run: the mailbox download that the
// scheduler starts, and the delivery loop that Start runs. Until the real
// download is part of the build, a download only ends (the mailbox counts as
// polled).
#include <atomic>

#include "Service/engine/CConnector.h"

namespace {

UINT DownloadPlaceholder(LPVOID param) {
    auto* tosser = static_cast<CTosserParam*>(param);
    CConnector* connector = tosser->m_pConnector;
    int mailbox = tosser->m_nMailbox;
    DWORD ticket = tosser->m_dwTicket;
    delete tosser;
    connector->EndDownload(mailbox, ticket);
    return 0;
}

std::atomic<AFX_THREADPROC> g_download{&DownloadPlaceholder};
std::atomic<AFX_THREADPROC> g_delivery{&CConnector::LocalSpooler};

}  // namespace

AFX_THREADPROC CConnector::DownloadProc() { return g_download.load(); }
AFX_THREADPROC CConnector::SetDownloadProc(AFX_THREADPROC proc) { return g_download.exchange(proc); }
AFX_THREADPROC CConnector::DeliveryProc() { return g_delivery.load(); }
AFX_THREADPROC CConnector::SetDeliveryProc(AFX_THREADPROC proc) { return g_delivery.exchange(proc); }
