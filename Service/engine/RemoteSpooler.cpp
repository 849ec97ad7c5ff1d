// The poll scheduler of a connector: one mailbox per cycle, round-robin over
// the enabled ones, with a pause between cycles. A due mailbox whose
// schedule allows the moment gets one download thread, at most
// "msExchMaxThreads" at a time (a counting semaphore) and at most one per
// mailbox. A download that overruns the tosser time-out is terminated and
// its unit returned by the scheduler; the weekly pack runs on Sunday 03:xx.
// At its end the scheduler waits for the downloads, terminates the rest and
// frees its tables only once every download thread has gone.
#include <algorithm>

#include "Service/engine/CConnector.h"
#include "Service/engine/CDebugTrace.h"
#include "Service/engine/CKboService.h"
#include "Service/engine/CMessageDB.h"
#include "Service/engine/CounterEvents.h"
#include "Service/transport/SafeLogText.h"
#include "common/MailboxSchedule.h"
#include "common/PollInterval.h"
#include "platform/com/Com.h"
#include "platform/time/Time.h"

namespace {

// How long the end of the scheduler waits for running downloads (in 1 s
// steps) before it terminates them.
constexpr int kDownloadStopWaits = 25;

class Scheduler {
public:
    explicit Scheduler(CConnector& connector) : c_(connector) {}

    UINT Run();

private:
    // False when the stop event (or a failed wait) ends the cycle loop.
    bool Visit(int mailbox);
    void TerminateOverrun(int mailbox, DWORD ticket);
    void StartDownload(int mailbox);
    // Keeps a thread object whose thread may not have ended yet, to be
    // joined at the end; drops those that have ended.
    void Retire(std::unique_ptr<CWinThread> thread);
    // Ends the downloads at the scheduler's end; true when every download
    // thread has gone.
    bool EndDownloads();
    void PostService(DWORD code, bool failed) { PostServiceEvent(number_, code, failed); }
    bool AnyRunning() const {
        for (const auto& r : c_.m_pTables->running)
            if (r.load()) return true;
        return false;
    }

    CConnector& c_;
    CMailboxTables* tables_ = nullptr;
    CString name_;  // the connector's name, made safe for events
    LONG number_ = -1;
    LONG timeoutMinutes_ = 60;
    DWORD timeoutMs_ = 0;
    DWORD ticket_ = 0;
    std::vector<std::unique_ptr<CWinThread>> retired_;
};

UINT Scheduler::Run() {
    CDebugTrace::Scope trace("CConnector::RemoteSpooler");
    if (FAILED(CoInitialize(nullptr))) return 1;
    const ADConnector& connector = c_.GetADConnector();
    connector.GetString(u"adminDisplayName", name_);
    name_ = SafeLogText(name_);
    if (!connector.GetLong(u"containerInfo", number_)) {
        CoUninitialize();
        return 2;
    }
    CMessageDB database;
    if (!database.Open(c_.m_sDatabasePath)) {
        c_.LogError(
            u"CConnector::RemoteSpooler: the message database cannot be opened; no mailbox "
            u"is polled.");
        CoUninitialize();
        return 5;
    }
    // The console writes 1 to 63; anything not positive counts as 1.
    LONG maxThreads = 1;
    connector.GetLong(u"msExchMaxThreads", maxThreads);
    maxThreads = std::max<LONG>(maxThreads, 1);
    HANDLE semaphore = CreateSemaphoreW(nullptr, maxThreads, maxThreads, nullptr);
    if (!semaphore) {
        c_.LogError(
            u"CConnector::RemoteSpooler: the download semaphore cannot be created; no "
            u"mailbox is polled.");
        database.Close();
        CoUninitialize();
        return 5;
    }
    c_.m_hWaitHandles[1] = semaphore;
    const DWORD pause = static_cast<DWORD>(std::clamp<LONG>(1000 - 30 * std::min<LONG>(maxThreads - 1, 30), 100, 1000));

    if (CKboService* service = CKboService::Instance()) timeoutMinutes_ = service->GetTerminateTosserTimeout();
    // Minutes x 60000 in 64 bits, kept within what a tick difference holds.
    timeoutMs_ = static_cast<DWORD>(
        std::clamp<long long>(static_cast<long long>(timeoutMinutes_) * 60000, 0, static_cast<long long>(0xFFFFFFFFu)));

    const int count = c_.GetMailboxCount();
    c_.m_pTables = std::make_unique<CMailboxTables>(count);
    tables_ = c_.m_pTables.get();

    int i = 0;
    bool packed = false;
    // A failed wait (a terminated scheduler) ends the loop like the stop event.
    while (WaitForSingleObject(c_.m_hStopEvent, 0) == WAIT_TIMEOUT) {
        SYSTEMTIME now{};
        GetLocalTime(&now);
        if (!packed && now.wDayOfWeek == 0 && now.wHour == 3) {
            CConnector::PackDatabase(database, c_);
            packed = true;
        }
        if (now.wDayOfWeek == 1) packed = false;

        while (i < count) {
            bool enabled = false;
            c_.GetMailbox(i).GetBool(u"Enabled", enabled);
            if (enabled) break;
            ++i;
        }
        if (i < count && !Visit(i)) break;
        // Wraps whenever it reaches or passes the end, also after a search
        // that found no enabled mailbox.
        if (++i >= count) i = 0;
        Sleep(pause);
    }

    database.Close();
    if (EndDownloads()) {
        c_.m_pTables.reset();
        c_.m_hWaitHandles[1] = nullptr;
        CloseHandle(semaphore);
    }
    // Otherwise the tables and the semaphore stay: a download that could not
    // be joined may still end and touch them; the connector is then kept.
    CoUninitialize();
    trace.SetResult(0);
    return 0;
}

bool Scheduler::Visit(int mailbox) {
    CMailboxTables& t = *tables_;
    DWORD ticket = t.running[mailbox].load();
    if (ticket) {
        PostService(PERF_SVC_MAILBOX, true);
        if (GetTickCount() - t.startTicks[mailbox].load() > timeoutMs_) TerminateOverrun(mailbox, ticket);
        return true;
    }
    const ADMailbox& box = c_.GetMailbox(mailbox);
    LONG interval = PollInterval::kDefault;
    box.GetLong(u"msExchPollInterval", interval);
    bool due = !t.polled[mailbox].load() ||
               GetTickCount() - t.lastPollTicks[mailbox].load() > PollInterval::Milliseconds(interval);
    if (!due) return true;
    SYSTEMTIME local{};
    GetLocalTime(&local);
    if (!MailboxSchedule::FromMailbox(box).Allows(local)) return true;
    // The stop event first: stopping wins over a free unit. A failed wait
    // (this thread terminated) ends the loop too.
    if (WaitForMultipleObjects(2, c_.m_hWaitHandles, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return false;
    StartDownload(mailbox);
    return true;
}

void Scheduler::TerminateOverrun(int mailbox, DWORD ticket) {
    CMailboxTables& t = *tables_;
    CString boxName;
    c_.GetMailbox(mailbox).GetString(u"adminDisplayName", boxName);
    boxName = SafeLogText(boxName);
    CKboService* service = CKboService::Instance();
    if (service)
        service->GetEventLogSource().ReportTextsAndNumber(EVENTLOG_WARNING_TYPE, CKboService::kEventTosserTimeout,
                                                          name_, boxName, timeoutMinutes_);
    {
        // The download may be ending right now: whoever clears the flag
        // returns the unit, so it is returned exactly once.
        std::lock_guard<std::mutex> lock(c_.m_tablesLock);
        if (t.running[mailbox].load() != ticket) return;
        t.running[mailbox].store(0);
        // Not polled: due again at the next visit, whatever its interval.
        t.polled[mailbox].store(false);
    }
    if (t.threads[mailbox]) TerminateThread(*t.threads[mailbox], 0);
    Retire(std::move(t.threads[mailbox]));
    ReleaseSemaphore(c_.m_hWaitHandles[1], 1, nullptr);
    PostService(PERF_SVC_THREAD_END, false);
    if (service)
        service->GetEventLogSource().ReportTextsAndNumber(EVENTLOG_WARNING_TYPE, CKboService::kEventTosserTimeout,
                                                          name_ + u" (terminated succeeded)", boxName, timeoutMinutes_);
}

void Scheduler::StartDownload(int mailbox) {
    CMailboxTables& t = *tables_;
    if (++ticket_ == 0) ++ticket_;
    auto* param = new CTosserParam{&c_, mailbox, ticket_};
    PostService(PERF_SVC_THREAD_START, false);
    t.startTicks[mailbox].store(GetTickCount());
    Retire(std::move(t.threads[mailbox]));
    t.polled[mailbox].store(true);
    // Set before the thread can run, so a download that ends at once
    // always leaves it clear.
    t.running[mailbox].store(ticket_);
    auto thread = std::make_unique<CWinThread>(CConnector::DownloadProc(), param);
    if (!thread->CreateThread(CREATE_SUSPENDED)) {
        // Nothing runs for the mailbox: its unit comes back and it counts
        // as polled now, so it is tried again after its interval.
        delete param;
        {
            std::lock_guard<std::mutex> lock(c_.m_tablesLock);
            t.lastPollTicks[mailbox].store(GetTickCount());
            t.running[mailbox].store(0);
        }
        ReleaseSemaphore(c_.m_hWaitHandles[1], 1, nullptr);
        PostService(PERF_SVC_THREAD_END, false);
        c_.LogError(u"CConnector::RemoteSpooler: a download thread cannot be started.");
        return;
    }
    thread->m_bAutoDelete = FALSE;
    thread->ResumeThread();
    t.threads[mailbox] = std::move(thread);
}

void Scheduler::Retire(std::unique_ptr<CWinThread> thread) {
    retired_.erase(std::remove_if(retired_.begin(), retired_.end(),
                                  [](const std::unique_ptr<CWinThread>& r) {
                                      return WaitForSingleObject(*r, 0) == WAIT_OBJECT_0;
                                  }),
                   retired_.end());
    if (thread && WaitForSingleObject(*thread, 0) != WAIT_OBJECT_0) retired_.push_back(std::move(thread));
}

bool Scheduler::EndDownloads() {
    CMailboxTables& t = *tables_;
    for (int k = 0; k < kDownloadStopWaits && AnyRunning(); ++k) Sleep(1000);
    for (size_t m = 0; m < t.running.size(); ++m) {
        {
            std::lock_guard<std::mutex> lock(c_.m_tablesLock);
            if (!t.running[m].load()) continue;
            // Its own end then changes nothing; the semaphore goes away.
            t.running[m].store(0);
        }
        if (t.threads[m]) TerminateThread(*t.threads[m], 0);
    }
    for (auto& thread : t.threads) Retire(std::move(thread));
    // Join what is left, within one grace period for all of them.
    const DWORD deadline = GetTickCount() + CConnector::kTerminateGraceMs;
    bool all = true;
    for (auto& r : retired_) {
        DWORD left = deadline - GetTickCount();
        if (static_cast<LONG>(left) < 0) left = 0;
        if (WaitForSingleObject(*r, left) != WAIT_OBJECT_0) all = false;
    }
    // A thread object whose thread still runs is left alone (never joined
    // here); deleting it does not touch the thread.
    retired_.clear();
    return all;
}

}  // namespace

UINT CConnector::RemoteSpooler(LPVOID connector) { return Scheduler(*static_cast<CConnector*>(connector)).Run(); }
