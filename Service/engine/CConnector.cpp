#include "Service/engine/CConnector.h"

#include <algorithm>

#include "Service/engine/CDebugTrace.h"
#include "Service/engine/CKboService.h"
#include "Service/engine/CMessageDB.h"
#include "Service/engine/CounterEvents.h"
#include "Service/engine/SpoolFile.h"
#include "Service/transport/SafeLogText.h"
#include "common/ConnectorOptionFlags.h"
#include "common/FolderPath.h"
#include "common/MailboxAgeLimit.h"
#include "common/ObjectNaming.h"
#include "platform/files/Files.h"
#include "platform/registry/RegKey.h"
#include "platform/registry/Registry.h"

namespace {

constexpr LPCWSTR kLogHeader = u"date\ttime\tprotocol\tmailbox\tdirection\tinformation";
constexpr LPCWSTR kSettingsKey = u"SOFTWARE\\Vantrel\\KBO";

// A REG_DWORD value of an open key; the default for a missing value or one
// of another type.
LONG ReadDword(HKEY key, LPCWSTR name, LONG fallback) {
    DWORD value = 0;
    if (plat::RegReadDword(key, name, &value) != ERROR_SUCCESS) return fallback;
    return static_cast<LONG>(value);
}

// The folder of the program with a trailing separator.
CString ProgramDirectory() {
    WCHAR path[MAX_PATH + 1] = {};
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return CString();
    PathRemoveFileSpecW(path);
    CString dir(path);
    dir += u"\\";
    return dir;
}

// The connector's claim on its data: a lock on "kbo<N>.lock" in its data
// folder, held while the connector runs, so that a second relay started on
// the same connector (a console run beside the service) neither downloads
// nor delivers the same mail again. The lock goes with the handle and with
// the process, so one left by a killed relay never stands in the way; the
// file itself stays (removing it could let two relays lock two files). The
// name is outside the spool files' mask. Null with the reason when the lock
// cannot be had.
HANDLE LockDataFolder(const CString& folder, const CString& base, CString& reason) {
    const CString path = folder + base + u".lock";
    HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE && LockFile(file, 0, 0, 1, 0)) return file;
    const DWORD error = GetLastError();
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (error == ERROR_LOCK_VIOLATION)
        reason.Format(
            u"The data folder %s is in use by another running relay (it holds %s); the connector does not "
            u"run here.",
            folder.GetString(), path.GetString());
    else
        reason.Format(u"The data folder %s cannot be locked for this relay (%s, error %u); the connector does not run.",
                      folder.GetString(), path.GetString(), static_cast<unsigned>(error));
    return nullptr;
}

}  // namespace

CMailboxTables::CMailboxTables(int count)
    : threads(count), lastPollTicks(count), startTicks(count), running(count), polled(count) {}

CConnector::CConnector(LPCWSTR adsPath) : ADMailboxSet(adsPath) {
    m_hStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_hWaitHandles[0] = m_hStopEvent;
}

CConnector::~CConnector() {
    delete m_pRemoteSpooler;
    delete m_pLocalSpooler;
    if (m_hStopEvent) CloseHandle(m_hStopEvent);
}

bool CConnector::Start() {
    CDebugTrace::Scope trace("CConnector::Start");
    CString name;
    GetConnector().GetString(u"adminDisplayName", name);
    auto refuse = [&](LPCWSTR reason) {
        if (m_nConnectorNumber > 0) LogError(reason);
        if (CKboService* service = CKboService::Instance()) {
            service->GetEventLogSource().ReportTexts(EVENTLOG_WARNING_TYPE, CKboService::kEventConnectorProblem,
                                                     SafeLogText(name), SafeLogText(reason));
        }
        return trace.Result(false);
    };

    LONG number = -1;
    if (!GetConnector().GetLong(u"containerInfo", number))
        return refuse(u"The connector has no connector number (\"containerInfo\") and does not run.");
    // The spool file names carry the number as two hexadecimal digits.
    if (number < kFirstConnectorNumber || number > kLastConnectorNumber)
        return refuse(u"The connector number (\"containerInfo\") is outside 1 to 255; the connector does not run.");
    m_nConnectorNumber = number;

    CString programDir = ProgramDirectory();
    CString logDir;
    if (!GetConnector().GetString(u"logFilename", logDir) || logDir.IsEmpty()) logDir = programDir;
    logDir = FolderWithSeparator(logDir);
    LONG options = 0;
    GetConnector().GetLong(u"options", options);
    CString base;
    base.Format(u"kbo%u", static_cast<unsigned>(number));
    m_LogFile.Open(logDir, base, ConnectorLogSizeMB(options), ConnectorLogMode(options), kLogHeader);
    m_sDatabasePath = programDir + base + u".db";

    // Nothing of the connector's data is touched before it is ours.
    CString spoolFolder;
    GetConnector().GetString(u"msExchDataPath", spoolFolder);
    spoolFolder = FolderWithSeparator(spoolFolder);
    m_hDataLock.Reset();
    if (!spoolFolder.IsEmpty()) {
        CString reason;
        m_hDataLock.Reset(LockDataFolder(spoolFolder, base, reason));
        if (!m_hDataLock) return refuse(reason);
    }

    // Read only: the service never creates or changes its settings key.
    m_nDuplicatesFilterLevel = 1;
    m_nUseContactRecipients = 0;
    plat::RegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kSettingsKey, KEY_READ) == ERROR_SUCCESS) {
        m_nDuplicatesFilterLevel = ReadDword(key, u"DuplicatesFilterLevel", 1);
        m_nUseContactRecipients = ReadDword(key, u"UseContactRecipients", 0);
    }

    {
        CMessageDB database;
        if (!database.Create(m_sDatabasePath)) {
            CString reason;
            reason.Format(u"The message database %s cannot be created or opened; the connector does not run.",
                          static_cast<LPCWSTR>(m_sDatabasePath));
            return refuse(reason);
        }
        PackDatabase(database, *this);
        // Spool files that a crash left unmarked are settled before any
        // thread can see them.
        if (!spoolFolder.IsEmpty()) SettleSpoolFiles(spoolFolder, static_cast<DWORD>(number), database);
        database.Close();
    }

    ResetEvent(m_hStopEvent);
    m_pLocalSpooler = new CWinThread(DeliveryProc(), this);
    if (!m_pLocalSpooler->CreateThread(CREATE_SUSPENDED)) {
        delete m_pLocalSpooler;
        m_pLocalSpooler = nullptr;
        return refuse(u"The delivery thread cannot be started; the connector does not run.");
    }
    m_pLocalSpooler->m_bAutoDelete = FALSE;
    m_pRemoteSpooler = new CWinThread(&CConnector::RemoteSpooler, this);
    if (!m_pRemoteSpooler->CreateThread(CREATE_SUSPENDED)) {
        delete m_pRemoteSpooler;
        m_pRemoteSpooler = nullptr;
        // A suspended thread ends without running its function.
        TerminateThread(*m_pLocalSpooler, 0xFFFFFFFF);
        JoinThread(m_pLocalSpooler, kTerminateGraceMs, 0xFFFFFFFF);
        return refuse(u"The scheduler thread cannot be started; the connector does not run.");
    }
    m_pRemoteSpooler->m_bAutoDelete = FALSE;
    m_pLocalSpooler->ResumeThread();
    m_pRemoteSpooler->ResumeThread();
    return trace.Result(true);
}

bool CConnector::JoinThread(CWinThread*& thread, DWORD timeoutMs, DWORD exitCode) {
    if (!thread) return true;
    bool ended = WaitForSingleObject(*thread, timeoutMs) == WAIT_OBJECT_0;
    if (!ended) {
        // Cooperative termination: the thread's waits fail and it leaves
        // through its own failure path; give it a moment to do so.
        TerminateThread(*thread, exitCode);
        ended = WaitForSingleObject(*thread, kTerminateGraceMs) == WAIT_OBJECT_0;
    }
    // Deleting the object of a thread that still runs leaves the thread
    // alone; it keeps what it shares.
    delete thread;
    thread = nullptr;
    return ended;
}

bool CConnector::Stop(DWORD threadTimeoutMs) {
    CDebugTrace::Scope trace("CConnector::Stop");
    SetEvent(m_hStopEvent);
    // The delivery thread sees the stop between two files. One that waits on
    // a silent SMTP server is terminated after a moment: its socket waits
    // end at once (as a download's do), the send fails as stopped and the
    // file stays whole for the next run. Meanwhile the scheduler ends too.
    bool joined = JoinThread(m_pLocalSpooler, std::min(threadTimeoutMs, kDeliveryStopGraceMs), 0xFFFFFFFF);
    joined = JoinThread(m_pRemoteSpooler, threadTimeoutMs, 0xFFFFFFFF) && joined;
    // The scheduler frees its tables once every download has ended; tables
    // still here mean a download (or the scheduler) may still use them.
    if (m_pTables) joined = false;
    // The data stays claimed while any thread may still work on it.
    if (joined) m_hDataLock.Reset();
    m_LogFile.Close();
    trace.SetResult(0);
    return joined;
}

bool CConnector::PackDatabase(CMessageDB& database, const ADMailboxSet& connector) {
    // A copy, so the pack works on values that cannot change under it.
    ADMailboxSet set(connector);
    bool ok = true;
    for (int i = 0; i < set.GetMailboxCount(); ++i) {
        DWORD days = 0;
        if (!MailboxPackDays(set.GetMailbox(i), days)) continue;
        if (!database.Pack(set.GetMailbox(i).m_sGUID, static_cast<int>(days))) ok = false;
    }
    return ok;
}

int CConnector::FindMailbox(LPCWSTR guid) const {
    if (!guid) return -1;
    for (int i = 0; i < GetMailboxCount(); ++i)
        if (GetMailbox(i).m_sGUID.Compare(guid) == 0) return i;
    return -1;
}

void CConnector::LogError(LPCWSTR text) {
    CString line(u"KBO\t-\t!!!\t");
    line += SafeLogText(text);
    m_LogFile.Log(line);
}

bool CConnector::EndDownload(int mailbox, DWORD ticket) {
    if (!m_pTables || mailbox < 0 || mailbox >= static_cast<int>(m_pTables->running.size()) || ticket == 0)
        return false;
    {
        std::lock_guard<std::mutex> lock(m_tablesLock);
        if (m_pTables->running[mailbox].load() != ticket) return false;
        m_pTables->lastPollTicks[mailbox].store(GetTickCount());
        m_pTables->running[mailbox].store(0);
    }
    PostServiceEvent(m_nConnectorNumber, PERF_SVC_THREAD_END);
    ReleaseSemaphore(m_hWaitHandles[1], 1, nullptr);
    return true;
}
