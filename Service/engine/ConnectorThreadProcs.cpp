// Which procedures a connector's threads run: the mailbox download that the
// scheduler starts (RemoteTosser), and the delivery loop that Start runs
// (LocalSpooler). Tests put controllable fakes in their place.
#include <atomic>

#include "Service/engine/CConnector.h"
#include "Service/engine/RemoteTosser.h"

namespace {

std::atomic<AFX_THREADPROC> g_download{&RemoteTosser};
std::atomic<AFX_THREADPROC> g_delivery{&CConnector::LocalSpooler};

}  // namespace

AFX_THREADPROC CConnector::DownloadProc() { return g_download.load(); }
AFX_THREADPROC CConnector::SetDownloadProc(AFX_THREADPROC proc) { return g_download.exchange(proc); }
AFX_THREADPROC CConnector::DeliveryProc() { return g_delivery.load(); }
AFX_THREADPROC CConnector::SetDeliveryProc(AFX_THREADPROC proc) { return g_delivery.exchange(proc); }
