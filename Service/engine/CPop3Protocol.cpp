/*
 * Adapts the POP3 connection for a download thread: each operation logs its command at traffic
 * level, then runs the inherited connection call inside Guard so an exception becomes an error
 * text. On failure it logs the error and posts the matching receive event as failed; on success it
 * posts the event as succeeded and logs the reply. Each operation except GetListingEntry reports
 * its bool result through a CDebugTrace scope; GetListingEntry writes no trace or traffic line.
 */
#include "Service/engine/CPop3Protocol.h"

#include "Service/engine/CDebugTrace.h"
#include "Service/engine/CounterEvents.h"

CPop3Protocol::CPop3Protocol(LPCWSTR mailbox, CLogFile* logFile, DWORD logLevel, LONG connector)
    : CProtocol(logFile, u"POP3", mailbox, connector) {
    // Set here because CProtocol leaves the level at 0, at which LogAt writes nothing.
    m_dwLogLevel = logLevel;
}

CPop3Protocol::~CPop3Protocol() = default;

// Writes the error at level 1, then posts the event with failed set, so the counters raise the
// failure cell for that command; a failed disconnect changes no cell.
void CPop3Protocol::Failed(DWORD event, const CString& line) {
    LogAt(kErrorLevel, kError, line.GetString());
    PostReceiveEvent(m_nConnector, event, true);
}

bool CPop3Protocol::Connect(LPCWSTR host, LPCWSTR user, LPCWSTR password, int port, bool ssl, bool) {
    CDebugTrace::Scope trace("CPop3Protocol::Connect");
    CString line;
    // User and host are logged but the password never is, e.g. "Connecting user:*****@host:995".
    line.Format(u"Connecting %s:*****@%s:%u", user, host, static_cast<UINT>(port));
    LogAt(kTrafficLevel, kEvent, line.GetString());
    CString error;
    // The last parameter is ignored; the base call always gets FALSE as its fifth argument.
    if (!Guard<CHUXPOP3Exception>([&] { CHUXPOP3Connection::Connect(host, user, password, port, FALSE, ssl); },
                                  error)) {
        line.Format(u"Connection to %s:%u failed. %s", host, static_cast<UINT>(port), error.GetString());
        Failed(PERF_RECV_CONNECT, line);
        return trace.Result(false);
    }
    PostReceiveEvent(m_nConnector, PERF_RECV_CONNECT);
    line.Format(u"Connected %s:*****@%s:%u", user, host, static_cast<UINT>(port));
    LogAt(kTrafficLevel, kEvent, line.GetString());
    return trace.Result(true);
}

bool CPop3Protocol::Disconnect(bool graceful) {
    CDebugTrace::Scope trace("CPop3Protocol::Disconnect");
    LogAt(kTrafficLevel, kEvent, u"Disconnecting...");
    CString error;
    // Guarded with CException as the client type, so any failure yields "Unexpected Error", and
    // that text is not logged here.
    if (!Guard<CException>([&] { CHUXPOP3Connection::Disconnect(graceful ? TRUE : FALSE); }, error)) {
        Failed(PERF_RECV_DISCONNECT, u"Disconnection failed.");
        return trace.Result(false);
    }
    // Only a successful disconnect lowers ConnectionsCurrent.
    PostReceiveEvent(m_nConnector, PERF_RECV_DISCONNECT);
    LogAt(kTrafficLevel, kEvent, u"Disconnected");
    return trace.Result(true);
}

bool CPop3Protocol::Statistics(int& count, int& size) {
    CDebugTrace::Scope trace("CPop3Protocol::Statistics");
    LogAt(kTrafficLevel, kSent, u"STAT");
    CString error;
    if (!Guard<CHUXPOP3Exception>([&] { CHUXPOP3Connection::Statistics(count, size); }, error)) {
        Failed(PERF_RECV_STAT, u"STAT failed. " + error);
        return trace.Result(false);
    }
    PostReceiveEvent(m_nConnector, PERF_RECV_STAT);
    CString line;
    line.Format(u"STAT OK %u %u", static_cast<UINT>(count), static_cast<UINT>(size));
    LogAt(kTrafficLevel, kReceived, line.GetString());
    return trace.Result(true);
}

bool CPop3Protocol::List() {
    CDebugTrace::Scope trace("CPop3Protocol::List");
    LogAt(kTrafficLevel, kSent, u"LIST");
    CString error;
    if (!Guard<CHUXPOP3Exception>([&] { CHUXPOP3Connection::List(); }, error)) {
        Failed(PERF_RECV_LIST, u"LIST failed. " + error);
        return trace.Result(false);
    }
    PostReceiveEvent(m_nConnector, PERF_RECV_LIST);
    LogAt(kTrafficLevel, kReceived, u"LIST OK");
    // Per-message lines need detail level; the level is checked once here, so Log is called
    // directly inside the loop.
    if (m_dwLogLevel >= kDetailLevel) {
        // Messages are numbered from 1 to GetMessageCount() inclusive.
        for (int n = 1; n <= GetMessageCount(); ++n) {
            CString line;
            line.Format(u"LIST %u %I64u", static_cast<UINT>(n), GetAnnouncedSize(n));
            Log(kReceived, line.GetString());
        }
    }
    return trace.Result(true);
}

bool CPop3Protocol::UIDL() {
    CDebugTrace::Scope trace("CPop3Protocol::UIDL");
    LogAt(kTrafficLevel, kSent, u"UIDL");
    CString error;
    if (!Guard<CHUXPOP3Exception>([&] { CHUXPOP3Connection::UIDL(); }, error)) {
        Failed(PERF_RECV_UIDL, u"UIDL failed. " + error);
        return trace.Result(false);
    }
    PostReceiveEvent(m_nConnector, PERF_RECV_UIDL);
    LogAt(kTrafficLevel, kReceived, u"UIDL OK");
    if (m_dwLogLevel >= kDetailLevel) {
        for (int n = 1;; ++n) {
            CString id;
            // The id list ends where its accessor refuses the number.
            if (!Guard<CHUXPOP3Exception>([&] { id = GetMessageUID(n); }, error)) break;
            CString line;
            line.Format(u"UIDL %u %s", static_cast<UINT>(n), id.GetString());
            Log(kReceived, line.GetString());
        }
    }
    return trace.Result(true);
}

bool CPop3Protocol::Delete(int n) {
    CDebugTrace::Scope trace("CPop3Protocol::Delete");
    CString line;
    line.Format(u"DELE %u", static_cast<UINT>(n));
    LogAt(kTrafficLevel, kSent, line.GetString());
    CString error;
    if (!Guard<CHUXPOP3Exception>([&] { CHUXPOP3Connection::Delete(n); }, error)) {
        line.Format(u"DELE %u failed. %s", static_cast<UINT>(n), error.GetString());
        Failed(PERF_RECV_DELE, line);
        return trace.Result(false);
    }
    PostReceiveEvent(m_nConnector, PERF_RECV_DELE);
    line.Format(u"DELE %u OK", static_cast<UINT>(n));
    LogAt(kTrafficLevel, kReceived, line.GetString());
    return trace.Result(true);
}

bool CPop3Protocol::Retrieve(int n, CHUXPOP3Buffer& buffer) {
    CDebugTrace::Scope trace("CPop3Protocol::Retrieve");
    CString line;
    line.Format(u"RETR %u", static_cast<UINT>(n));
    LogAt(kTrafficLevel, kSent, line.GetString());
    CString error;
    if (!Guard<CHUXPOP3Exception>([&] { CHUXPOP3Connection::Retrieve(n, buffer); }, error)) {
        line.Format(u"RETR %u failed. %s", static_cast<UINT>(n), error.GetString());
        Failed(PERF_RECV_RETR, line);
        return trace.Result(false);
    }
    PostReceiveEvent(m_nConnector, PERF_RECV_RETR);
    // A second event carries the buffer's size as its value: a 5000-byte message adds 5000 to
    // BytesTotal and BytesPerSec of the connector and of the total. The cast keeps only the low 32
    // bits of the size.
    PostReceiveEvent(m_nConnector, PERF_RECV_BYTES, false, static_cast<DWORD>(buffer.GetSize()));
    line.Format(u"RETR %u OK", static_cast<UINT>(n));
    LogAt(kTrafficLevel, kReceived, line.GetString());
    return trace.Result(true);
}

// Both reads share one guard, so a failure reading the id still returns false with size already
// written; a null uniqueId reads only the size.
bool CPop3Protocol::GetListingEntry(int n, DWORD& size, CString* uniqueId) {
    CString error;
    if (Guard<CHUXPOP3Exception>(
            [&] {
                size = GetMessageSize(n);
                if (uniqueId) *uniqueId = GetMessageUID(n);
            },
            error))
        return true;
    Failed(PERF_RECV_LIST, u"LIST failed. " + error);
    return false;
}
