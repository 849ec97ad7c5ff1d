// One running connector of the service: the connector object with its
// mailboxes (an ADMailboxSet), its protocol log, its message database path,
// and the three kinds of threads that work for it: the poll scheduler
// (RemoteSpooler), the delivery loop (LocalSpooler) and one short-lived
// download thread per due mailbox. CKboService creates, loads, starts, stops
// and deletes it; the threads read its configuration without locks (nobody
// changes it while they run).
//
// Failures: Start returns false (with a "!!!" protocol-log line and a
// warning event) and the connector then does nothing until the service
// stops; so it does when another relay holds the connector's data folder
// (its lock file). Stop never frees what a thread that could not be joined
// still uses: it returns false, and the owner must then keep the object
// alive.
//
// Thread procedures are seams: the scheduler starts each due mailbox's
// download through DownloadProc(), and Start runs DeliveryProc() as the
// delivery thread; tests put controllable fakes there.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "Service/engine/CLogFile.h"
#include "common/ADMailboxSet.h"
#include "platform/base/Base.h"
#include "platform/base/UniqueHandle.h"
#include "platform/strings/Strings.h"
#include "platform/threads/Threads.h"

class CConnector;
class CMessageDB;

// What a download thread is started with: made on the heap by the scheduler,
// owned (and deleted) by the download thread as soon as it has copied the
// values. The ticket identifies this one download of the mailbox; the
// thread hands it back to CConnector::EndDownload.
struct CTosserParam {
    CConnector* m_pConnector = nullptr;
    int m_nMailbox = -1;
    DWORD m_dwTicket = 0;
};

// The per-mailbox state the scheduler and the download threads share, one
// entry per mailbox of the set, indexed like it. The scheduler creates it
// when it starts and frees it when it ends, unless a download thread that
// could not be joined may still touch it.
struct CMailboxTables {
    explicit CMailboxTables(int count);

    // The last download thread started for each mailbox (automatic deletion
    // off), or null.
    std::vector<std::unique_ptr<CWinThread>> threads;
    // GetTickCount at the end of the mailbox's last download.
    std::vector<std::atomic<DWORD>> lastPollTicks;
    // GetTickCount when the mailbox's current download was started.
    std::vector<std::atomic<DWORD>> startTicks;
    // Non-zero while a download works on the mailbox: the ticket of that
    // download. Cleared exactly once per download, by EndDownload or by the
    // scheduler when it terminates the thread; whoever clears it returns the
    // download's semaphore unit.
    std::vector<std::atomic<DWORD>> running;
    // Set once the mailbox has been polled (its first download started), so
    // every enabled mailbox is due at the first cycle whatever the tick.
    std::vector<std::atomic<bool>> polled;
};

class CConnector : public ADMailboxSet {
public:
    // The default bound on waiting for each of the two long-running threads
    // in Stop.
    static constexpr DWORD kThreadStopTimeoutMs = 30000;
    // How long a terminated thread is given to leave through its failure
    // path before it is given up (left running, its object deleted).
    static constexpr DWORD kTerminateGraceMs = 5000;
    // How long Stop lets the delivery thread finish the file it is sending
    // before it cuts its socket waits: the whole stop must stay well within
    // the service manager's control time-out, whatever the SMTP server does.
    static constexpr DWORD kDeliveryStopGraceMs = 2000;

    // No directory access: the set is loaded later (LoadMailboxes).
    explicit CConnector(LPCWSTR adsPath);
    // The threads must have been stopped (Stop returned true).
    ~CConnector();
    CConnector(const CConnector&) = delete;
    CConnector& operator=(const CConnector&) = delete;

    // Opens the protocol log, locks the data folder, reads the registry
    // settings, creates and packs the database and starts the delivery and
    // scheduler threads. False when "containerInfo" is absent or outside
    // 1..255, when the data folder cannot be locked (another relay runs the
    // connector), when the database cannot be created or a thread cannot be
    // started; then nothing runs.
    bool Start();
    // Signals the stop event, waits up to the time-out for each thread (for
    // the delivery thread at most kDeliveryStopGraceMs) and terminates
    // (cooperatively) one that does not end, then releases the data folder
    // and closes the log.
    // True when every thread of the connector (scheduler, delivery, every
    // download) has ended; false when one could not be joined, and the
    // object must then not be deleted.
    bool Stop(DWORD threadTimeoutMs = kThreadStopTimeoutMs);

    // Removes the records that no mailbox of the set needs any more, through
    // the caller's open database connection. False when a pack failed (the
    // other mailboxes are still packed).
    static bool PackDatabase(CMessageDB& database, const ADMailboxSet& connector);
    // Index of the first mailbox whose GUID text equals guid exactly, or -1.
    int FindMailbox(LPCWSTR guid) const;
    ADConnector& GetADConnector() { return GetConnector(); }
    const ADConnector& GetADConnector() const { return GetConnector(); }

    // ---- thread procedures (the parameter is the CConnector)
    // The poll scheduler.
    static UINT RemoteSpooler(LPVOID connector);
    // The delivery loop.
    static UINT LocalSpooler(LPVOID connector);

    // ---- seams for the threads' procedures; process-wide, set before any
    // connector starts. Each setter returns the previous procedure.
    //
    // The download of one mailbox (RemoteTosser), started by the scheduler
    // on a thread of its own (created suspended, automatic deletion off, then resumed) with
    // a new CTosserParam*. Its contract:
    //  - it deletes the parameter;
    //  - at its end, whatever happened, it calls EndDownload(mailbox,
    //    ticket) exactly once and then returns; it touches no table itself;
    //  - it watches the stop event (m_hStopEvent) between messages;
    //  - when the scheduler terminates it (TerminateThread: its cancel token
    //    is set, its waits return WAIT_FAILED, its sockets are shut down) it
    //    leaves through its failure path; its EndDownload then does nothing,
    //    because the scheduler has already returned its semaphore unit.
    static AFX_THREADPROC DownloadProc();
    static AFX_THREADPROC SetDownloadProc(AFX_THREADPROC proc);
    // The delivery loop started by Start (LocalSpooler). It must end soon
    // after the stop event is signalled and leave on WAIT_FAILED.
    static AFX_THREADPROC DeliveryProc();
    static AFX_THREADPROC SetDeliveryProc(AFX_THREADPROC proc);

    // The end of a download, called by the download thread: when the ticket
    // is still the mailbox's running download, records the last poll tick,
    // clears the running flag, posts the counters' thread-end event and
    // returns the semaphore unit; true then. False (and nothing changed) when
    // the scheduler has terminated that download already.
    bool EndDownload(int mailbox, DWORD ticket);

    // Writes an error line of the connector itself ("KBO", no mailbox,
    // "!!!") into its protocol log.
    void LogError(LPCWSTR text);

    // ---- what the threads read (set by Start, unchanged while they run)
    // The connector's protocol log; its writes are serialised by its lock.
    CLogFile m_LogFile;
    // The message database file; every thread opens its own connection.
    CString m_sDatabasePath;
    // Manual-reset: set by Stop, watched by every thread of the connector.
    HANDLE m_hStopEvent = nullptr;
    // "DuplicatesFilterLevel" (default 1) and "UseContactRecipients"
    // (default 0) of HKLM\SOFTWARE\Vantrel\KBO.
    LONG m_nDuplicatesFilterLevel = 1;
    LONG m_nUseContactRecipients = 0;
    // The connector number ("containerInfo", 1..255) once Start has read it;
    // -1 before.
    LONG m_nConnectorNumber = -1;

    // ---- owned threads and the scheduler's state
    CWinThread* m_pRemoteSpooler = nullptr;
    CWinThread* m_pLocalSpooler = nullptr;
    // Created by the scheduler; see CMailboxTables.
    std::unique_ptr<CMailboxTables> m_pTables;
    // The stop event, then the scheduler's semaphore (maximum
    // "msExchMaxThreads"): waited on together so that stopping wins.
    HANDLE m_hWaitHandles[2] = {nullptr, nullptr};
    // Guards the hand-over of a mailbox's running flag between the
    // scheduler and a download's end.
    std::mutex m_tablesLock;
    // The lock file in the data folder, locked from Start until Stop has
    // joined every thread: one relay at a time works on the connector.
    plat::UniqueHandle<HANDLE, CloseHandle> m_hDataLock;

    // Waits for a thread to end within the time-out, terminates it when it
    // does not and gives it kTerminateGraceMs more; then deletes the object
    // and sets the pointer to null. False when the thread still runs.
    static bool JoinThread(CWinThread*& thread, DWORD timeoutMs, DWORD exitCode);
};
