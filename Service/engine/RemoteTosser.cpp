#include "Service/engine/RemoteTosser.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "Service/engine/CConnector.h"
#include "Service/engine/CDebugTrace.h"
#include "Service/engine/CMessageDB.h"
#include "Service/engine/CPop3Protocol.h"
#include "Service/engine/CounterEvents.h"
#include "Service/engine/MessageHash.h"
#include "Service/engine/SpoolFile.h"
#include "platform/strings/WipeString.h"
#include "common/FolderPath.h"
#include "common/AuthenticationOptionFlags.h"
#include "common/MailboxAgeLimit.h"
#include "common/MailboxOptionFlags.h"
#include "platform/com/Com.h"
#include "platform/files/Files.h"
#include "platform/mime/Mime.h"
#include "platform/threads/Threads.h"

namespace {

constexpr DWORD kLastUniquifier = 0xffff;

std::atomic<DownloadStepHook> g_stepHook{nullptr};

void Step(DownloadStep step) {
    if (DownloadStepHook hook = g_stepHook.load(std::memory_order_acquire)) hook(step);
}
constexpr LONGLONG kSecondsPerDay = 86400;

// Closes a file handle on every path out.
struct FileHandle {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~FileHandle() { Close(); }
    bool Close() {
        if (h == INVALID_HANDLE_VALUE) return true;
        BOOL ok = CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
        return ok != FALSE;
    }
};

// One session with one mailbox.
// A global memory block owned by the download of one message.
struct GlobalBlock {
    HGLOBAL h = nullptr;
    SIZE_T size = 0;
    GlobalBlock() = default;
    GlobalBlock(const GlobalBlock&) = delete;
    GlobalBlock& operator=(const GlobalBlock&) = delete;
    ~GlobalBlock() {
        if (h) GlobalFree(h);
    }
    // The block's bytes (its place never moves here, so no lock is held).
    const BYTE* Data() const {
        if (!h) return nullptr;
        const BYTE* p = static_cast<const BYTE*>(GlobalLock(h));
        GlobalUnlock(h);
        return p;
    }
};

class MailboxDownload {
public:
    MailboxDownload(CConnector& connector, int index, CMessageDB& database)
        : m_connector(connector), m_mailbox(connector.GetMailbox(index)), m_db(database), m_options(0), m_number(-1) {
        m_mailbox.GetLong(u"options", m_options);
        connector.GetConnector().GetLong(u"containerInfo", m_number);
        m_mailbox.GetString(u"adminDisplayName", m_name);
    }

    void Run();

private:
    bool Option(DWORD bit) const { return (static_cast<DWORD>(m_options) & bit) != 0; }
    bool LeaveOnServer() const { return Option(MBO_LEAVE_ON_SERVER); }
    void LogError(LPCWSTR text) {
        if (m_pop) m_pop->Log(CProtocol::kError, text);
    }
    void LogErrorAtLevel(const CString& text) {
        if (m_pop && m_pop->GetLogLevel() >= 1) m_pop->Log(CProtocol::kError, text.GetString());
    }

    bool BuildEntries(int count);
    // What became of one entry: the loop goes on, ends, or the session fails.
    enum class Next { Continue, Leave, Fail };
    Next Take(CPop3MessageEntry& entry);
    // Moves the retrieved bytes into a global memory block (the retrieve
    // buffer is freed at once) and parses them from there; null (logged)
    // when the block cannot be made or the MIME objects refuse. The block
    // then holds the message's bytes for its spool file, so a large message
    // is held at most twice (the block and the message object's own copy),
    // never three times.
    CComPtr<IMimeMessage> Parse(CHUXPOP3Buffer& buffer, int number, GlobalBlock& block);
    // Writes, records and marks one spool file; true when the message is
    // safely spooled.
    bool Spool(CPop3MessageEntry& entry, const BYTE* data, SIZE_T size, DWORD hash, const CString& folder);
    // Creates the first free name; INVALID_HANDLE_VALUE (logged) when none.
    HANDLE CreateSpoolFile(const CString& folder, DWORD hash, CString& path);
    bool WriteAll(HANDLE file, const BYTE* data, SIZE_T size);
    // Every spool file of the session and the folder on disk before a DELE.
    bool FlushSpooled();
    bool DeleteMarked(std::vector<CString>& forget);

    CConnector& m_connector;
    ADMailbox& m_mailbox;
    CMessageDB& m_db;
    LONG m_options;
    LONG m_number;
    CString m_name;
    std::unique_ptr<CPop3Protocol> m_pop;
    std::vector<CPop3MessageEntry> m_entries;
    std::vector<CString> m_spooled;
    CString m_spoolFolder;
    DWORD m_parsed = 0;
};

void MailboxDownload::Run() {
    m_pop = std::make_unique<CPop3Protocol>(m_name, &m_connector.m_LogFile, MailboxLogLevel(m_options), m_number);
    CString server, user, password;
    m_mailbox.GetString(u"serverName", server);
    m_mailbox.GetString(u"authorizedUser", user);
    m_mailbox.GetBinaryString(u"authorizedPassword", password);
    LONG timeout = 30, auth = 0, port = 0;
    m_mailbox.GetLong(u"msExchIncomingConnectionTimeout", timeout);
    m_mailbox.GetLong(u"authenticationOptions", auth);
    port = static_cast<LONG>((static_cast<DWORD>(auth) & AUTH_SSL) ? 995 : 110);
    m_mailbox.GetLong(u"portNumber", port);
    m_pop->SetTimeout(static_cast<DWORD>(timeout) * 1000);
    PostServiceEvent(m_number, PERF_SVC_MAILBOX);

    const bool ssl = (static_cast<DWORD>(auth) & AUTH_SSL) != 0;
    const bool second = (static_cast<DWORD>(auth) & AUTH_SPA) != 0;
    bool connected = m_pop->Connect(server, user, password, port, ssl, second);
    WipeStringW(password);
    if (!connected) return;

    bool error = true;
    std::vector<CString> forget;
    do {
        if (!m_pop->List()) break;
        m_connector.m_LogFile.Flush();
        int count = m_pop->GetMessageCount();
        if (count < 1) {
            error = false;
            break;
        }
        if (LeaveOnServer()) {
            if (!m_pop->UIDL()) break;
            m_connector.m_LogFile.Flush();
        }
        if (!BuildEntries(count)) break;
        error = false;
        for (CPop3MessageEntry& entry : m_entries) {
            Next next = Take(entry);
            if (next == Next::Continue) continue;
            if (next == Next::Fail) error = true;
            break;
        }
        if (!error) error = !DeleteMarked(forget);
    } while (false);

    m_connector.m_LogFile.Flush();
    bool quit = m_pop->Disconnect(!error);
    Step(DownloadStep::Disconnected);
    // A record is forgotten only once the server has really deleted its
    // message: otherwise the message would come again as new.
    if (!error && quit)
        for (const CString& id : forget) m_db.Delete(m_mailbox.m_sGUID, id);
}

bool MailboxDownload::BuildEntries(int count) {
    m_entries.reserve(static_cast<size_t>(count));
    for (int k = 1; k <= count; ++k) {
        CPop3MessageEntry entry;
        entry.m_nNumber = k;
        if (!m_pop->GetListingEntry(k, entry.m_dwSize, LeaveOnServer() ? &entry.m_sUIDL : nullptr)) return false;
        if (Option(MBO_SMALLEST_FIRST)) {
            // Stable: behind every earlier entry that is not larger.
            auto at = m_entries.end();
            while (at != m_entries.begin() && (at - 1)->m_dwSize > entry.m_dwSize) --at;
            m_entries.insert(at, std::move(entry));
        } else {
            m_entries.push_back(std::move(entry));
        }
    }
    return true;
}

MailboxDownload::Next MailboxDownload::Take(CPop3MessageEntry& entry) {
    if (Option(MBO_SESSION_MAXIMUM) && m_parsed == MailboxSessionCount(m_options)) return Next::Leave;
    DWORD stop = WaitForSingleObject(m_connector.m_hStopEvent, 0);
    if (stop == WAIT_OBJECT_0) return Next::Leave;
    // A failed wait: the thread was terminated; it leaves without QUIT.
    if (stop == WAIT_FAILED) return Next::Fail;

    if (Option(MBO_SIZE_LIMIT)) {
        LONG limit = 0;
        m_mailbox.GetLong(u"messageSizeLimit", limit);
        if (static_cast<LONGLONG>(entry.m_dwSize) > static_cast<LONGLONG>(limit) * 1024) {
            if (Option(MBO_DELETE_OVERSIZED)) entry.m_bDelete = true;
            return Next::Continue;
        }
    }
    if (entry.m_dwSize > CHUXPOP3Connection::kLargestMessage) {
        // Its RETR could only fail, and end the session with every later
        // message untaken and no earlier one deleted, at every poll: it is
        // passed over as one over the size limit would be.
        const bool remove = Option(MBO_SIZE_LIMIT) && Option(MBO_DELETE_OVERSIZED);
        entry.m_bDelete = remove;
        CString line;
        // The size as announced: the entry holds one beyond 32 bits at 0xFFFFFFFF.
        line.Format(
            u"Message %u is %I64u bytes, larger than the %u bytes a message can have; it is passed over and %s.",
            static_cast<UINT>(entry.m_nNumber), m_pop->GetAnnouncedSize(entry.m_nNumber),
            static_cast<UINT>(CHUXPOP3Connection::kLargestMessage),
            remove ? u"deleted on the server" : u"stays on the server");
        LogErrorAtLevel(line);
        return Next::Continue;
    }
    if (LeaveOnServer()) {
        CTime downloaded;
        CMessageDB::Lookup seen = m_db.Find(m_mailbox.m_sGUID, entry.m_sUIDL, downloaded);
        if (seen.IsFailed()) {
            // Not knowing whether it was taken before, take it next time.
            CString line;
            line.Format(u"Message %u: the message database cannot be read; the message waits for the next session.",
                        static_cast<UINT>(entry.m_nNumber));
            LogErrorAtLevel(line);
            return Next::Continue;
        }
        if (seen.IsFound()) {
            if (Option(MBO_DELETE_AFTER_AGE_LIMIT)) {
                LONGLONG days = (CTime::GetCurrentTime().GetTime() - downloaded.GetTime()) / kSecondsPerDay;
                if (days > MailboxAgeLimitDays(m_mailbox)) entry.m_bDelete = entry.m_bForget = true;
            }
            return Next::Continue;
        }
    }

    GlobalBlock block;
    CComPtr<IMimeMessage> message;
    {
        CHUXPOP3Buffer buffer;
        if (!m_pop->Retrieve(entry.m_nNumber, buffer)) return Next::Fail;
        message = Parse(buffer, entry.m_nNumber, block);
    }
    if (!message) {
        PostReceiveEvent(m_number, PERF_RECV_MESSAGE, true);
        return Next::Continue;
    }
    PostReceiveEvent(m_number, PERF_RECV_MESSAGE);
    ++m_parsed;

    CString folder;
    LONG number = -1;
    if (!m_connector.GetConnector().GetString(u"msExchDataPath", folder) ||
        !m_connector.GetConnector().GetLong(u"containerInfo", number)) {
        LogErrorAtLevel(
            u"The connector has no spool folder (\"msExchDataPath\") or number; the message stays on "
            u"the server.");
        return Next::Continue;
    }
    folder = FolderWithSeparator(folder);
    DWORD hash = HashMessage(message, m_connector.m_nDuplicatesFilterLevel == 2);
    message.Release();
    if (Spool(entry, block.Data(), block.size, hash, folder) && !LeaveOnServer()) entry.m_bDelete = true;
    return Next::Continue;
}

CComPtr<IMimeMessage> MailboxDownload::Parse(CHUXPOP3Buffer& buffer, int number, GlobalBlock& block) {
    CComPtr<IMimeMessage> message;
    HRESULT hr = E_OUTOFMEMORY;
    const SIZE_T size = static_cast<SIZE_T>(buffer.GetSize());
    block.h = GlobalAlloc(GMEM_MOVEABLE, size);
    if (block.h) {
        block.size = size;
        if (size) std::memcpy(GlobalLock(block.h), buffer.GetData(), size);
        GlobalUnlock(block.h);
        buffer.RemoveAll();
        CComPtr<IStream> stream;
        hr = CreateStreamOnHGlobal(block.h, FALSE, &stream);
        if (SUCCEEDED(hr))
            hr = CoCreateInstance(CLSID_IMimeMessage, nullptr, CLSCTX_INPROC_SERVER, IID_IMimeMessage,
                                  reinterpret_cast<void**>(&message));
        if (SUCCEEDED(hr)) hr = message->Load(stream);
        if (SUCCEEDED(hr)) hr = message->HandsOffStorage();
    }
    if (SUCCEEDED(hr)) return message;
    CString line;
    line.Format(u"RETR %u: the message cannot be parsed (0x%08x); it stays on the server.", static_cast<UINT>(number),
                static_cast<UINT>(hr));
    LogErrorAtLevel(line);
    return CComPtr<IMimeMessage>();
}

HANDLE MailboxDownload::CreateSpoolFile(const CString& folder, DWORD hash, CString& path) {
    for (DWORD u = 1; u <= kLastUniquifier; ++u) {
        path = folder + FormatSpoolFileName(static_cast<DWORD>(m_number), hash, u, m_mailbox.m_sGUID);
        HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) return file;
        DWORD code = GetLastError();
        // Only a taken name moves on to the next one.
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS || code == ERROR_SHARING_VIOLATION) continue;
        CString line;
        line.Format(u"The spool file %s cannot be created (error %u); the message stays on the server.",
                    path.GetString(), code);
        LogErrorAtLevel(line);
        return INVALID_HANDLE_VALUE;
    }
    LogErrorAtLevel(u"No spool file name is free; the message stays on the server.");
    return INVALID_HANDLE_VALUE;
}

bool MailboxDownload::WriteAll(HANDLE file, const BYTE* data, SIZE_T size) {
    ULONGLONG left = static_cast<ULONGLONG>(size);
    while (left > 0) {
        DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(file, data, chunk, &written, nullptr) || written == 0) return false;
        data += written;
        left -= written;
    }
    return true;
}

bool MailboxDownload::Spool(CPop3MessageEntry& entry, const BYTE* data, SIZE_T size, DWORD hash,
                            const CString& folder) {
    CString path;
    FileHandle file;
    file.h = CreateSpoolFile(folder, hash, path);
    if (file.h == INVALID_HANDLE_VALUE) {
        PostReceiveEvent(m_number, PERF_RECV_MESSAGE, true);
        return false;
    }
    Step(DownloadStep::SpoolCreated);
    auto fail = [&](LPCWSTR what) {
        file.Close();
        DeleteFileW(path);
        CString line;
        line.Format(u"The spool file %s %s; the message stays on the server.", path.GetString(), what);
        LogErrorAtLevel(line);
        PostServiceEvent(m_number, PERF_SVC_SPOOL_WRITTEN, true);
        return false;
    };
    // Written, then marked read-only and flushed: a file with that mark is
    // whole on disk, whatever happens next.
    if (!WriteAll(file.h, data, size)) return fail(u"cannot be written");
    Step(DownloadStep::SpoolWritten);
    if (!SetFileAttributesW(path, FILE_ATTRIBUTE_READONLY) || !FlushFileBuffers(file.h) || !file.Close())
        return fail(u"cannot be flushed");
    // The record of a message left on the server must never outlive its
    // file: the name too is on disk before the record.
    if (LeaveOnServer() && !plat::FlushDirectory(folder)) return fail(u"cannot be flushed");
    Step(DownloadStep::SpoolFlushed);

    bool recorded = m_db.Add(m_mailbox.m_sGUID, entry.m_sUIDL, CTime::GetCurrentTime(), hash);
    if (!recorded && LeaveOnServer()) return fail(u"cannot be recorded in the message database");
    Step(DownloadStep::Recorded);
    if (!SetFileAttributesW(path, FILE_ATTRIBUTE_ARCHIVE)) {
        // Unmarked, the file would never be delivered: its record goes too,
        // so the message is taken again next time. Should the record stay,
        // the file stays as well, for the connector's next start to mark.
        if (recorded && LeaveOnServer() && !m_db.Delete(m_mailbox.m_sGUID, entry.m_sUIDL)) {
            LogErrorAtLevel(u"The spool file " + path + u" cannot be marked complete; it is marked at the next start.");
            PostServiceEvent(m_number, PERF_SVC_SPOOL_WRITTEN, true);
            return false;
        }
        return fail(u"cannot be marked complete");
    }
    Step(DownloadStep::Marked);
    m_spooled.push_back(path);
    m_spoolFolder = folder;
    PostServiceEvent(m_number, PERF_SVC_SPOOL_WRITTEN);
    return true;
}

bool MailboxDownload::FlushSpooled() {
    if (m_spooled.empty()) return true;
    for (const CString& path : m_spooled) {
        // The delivery loop may hold or have removed a file by now; it is
        // then past needing this flush.
        FileHandle file;
        file.h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file.h != INVALID_HANDLE_VALUE && !FlushFileBuffers(file.h)) return false;
    }
    return plat::FlushDirectory(m_spoolFolder) != FALSE;
}

bool MailboxDownload::DeleteMarked(std::vector<CString>& forget) {
    bool any = false;
    for (const auto& e : m_entries) any = any || e.m_bDelete;
    if (!any) return true;
    if (!FlushSpooled()) {
        LogErrorAtLevel(u"The spool files cannot be flushed to disk; no message is deleted on the server.");
        return false;
    }
    Step(DownloadStep::ReadyToDelete);
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        if (!it->m_bDelete) continue;
        if (!m_pop->Delete(it->m_nNumber)) return false;
        Step(DownloadStep::Deleted);
        if (it->m_bForget && !it->m_sUIDL.IsEmpty()) forget.push_back(it->m_sUIDL);
    }
    return true;
}

}  // namespace

void SetDownloadStepHook(DownloadStepHook hook) { g_stepHook.store(hook, std::memory_order_release); }

UINT RemoteTosser(LPVOID param) {
    CDebugTrace::Scope trace("RemoteTosser");
    auto* tosser = static_cast<CTosserParam*>(param);
    CConnector* connector = tosser->m_pConnector;
    const int index = tosser->m_nMailbox;
    const DWORD ticket = tosser->m_dwTicket;
    delete tosser;

    bool started = false;
    try {
        if (SUCCEEDED(CoInitialize(nullptr))) {
            CMessageDB database;
            if (database.Open(connector->m_sDatabasePath)) {
                started = true;
                MailboxDownload(*connector, index, database).Run();
                connector->m_LogFile.Flush();
                database.Close();
            }
            CoUninitialize();
        }
    } catch (...) {
        // Nothing of the session may end the thread: the server keeps what
        // was not deleted, and the end steps still run.
    }
    connector->EndDownload(index, ticket);
    trace.SetResult(started ? 0 : 1);
    return 0;
}
