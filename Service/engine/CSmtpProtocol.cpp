/*
 * Each operation runs its CHUXSMTPConnection call inside Guard<CHUXSMTPException>; a false result
 * from Guard means a failure was caught, with its text in error. On failure, the operation logs a
 * line with that text, posts its send counter event with the failed flag set, and reports false
 * through the trace scope. SendMessageW also records the failure in m_sendError for the caller.
 * The log level starts at kErrorLevel; SetLogLevel switches it to each mailbox's level before that
 * mailbox's file is sent.
 */
#include "Service/engine/CSmtpProtocol.h"

#include "Service/engine/CDebugTrace.h"
#include "Service/engine/CounterEvents.h"
#include "platform/files/Files.h"

CSmtpProtocol::CSmtpProtocol(CLogFile* logFile, LONG connector) : CProtocol(logFile, u"SMTP", u"-", connector) {
    // Until a mailbox level is set, only error lines are written.
    m_dwLogLevel = kErrorLevel;
}

CSmtpProtocol::~CSmtpProtocol() = default;

bool CSmtpProtocol::Connect(LPCWSTR host, int port, int authMethod, LPCWSTR user, LPCWSTR password) {
    CDebugTrace::Scope trace("CSmtpProtocol::Connect");
    CString error;
    // The base Connect takes the port last, after the credentials, unlike this method's order.
    if (!Guard<CHUXSMTPException>([&] { CHUXSMTPConnection::Connect(host, authMethod, user, password, port); },
                                  error)) {
        CString line;
        line.Format(u"Connection to %s:%u failed. %s", host, static_cast<UINT>(port), error.GetString());
        Log(kError, line.GetString());
        // A failed connect still posts PERF_SEND_CONNECT, with the failed flag set.
        PostSendEvent(m_nConnector, PERF_SEND_CONNECT, true);
        return trace.Result(false);
    }
    PostSendEvent(m_nConnector, PERF_SEND_CONNECT);
    return trace.Result(true);
}

bool CSmtpProtocol::Disconnect(bool graceful) {
    CDebugTrace::Scope trace("CSmtpProtocol::Disconnect");
    CString error;
    if (!Guard<CHUXSMTPException>([&] { CHUXSMTPConnection::Disconnect(graceful); }, error)) {
        LogAt(kErrorLevel, kError, u"Disconnection failed.");
        return trace.Result(false);
    }
    return trace.Result(true);
}

bool CSmtpProtocol::SendMessageW(LPCWSTR fileName, const CArray<CHUXSMTPAddress>& recipients,
                                 const CHUXSMTPAddress& sender) {
    CDebugTrace::Scope trace("CSmtpProtocol::SendMessageW");
    // Cleared first, so a successful send leaves code S_OK, replyCode 0 and empty text, as
    // GetSendError describes.
    m_sendError = SendError();
    CString error;
    if (!Guard<CHUXSMTPException>(
            [&] {
                CString envelopeId;
                // The envelope ID that comes back is not used.
                CHUXSMTPConnection::SendMessage(fileName, recipients, sender, envelopeId, 4096, -1, false);
            },
            error, &m_sendError.code)) {
        // Read after the failure, so it is the reply that ended this send; it is 0 when no reply
        // came.
        m_sendError.replyCode = GetLastReplyCode();
        m_sendError.text = error;
        CString line;
        line.Format(u"Sending %s failed. %s", fileName, error.GetString());
        Log(kError, line.GetString());
        PostSendEvent(m_nConnector, PERF_SEND_MESSAGE, true);
        return trace.Result(false);
    }
    if (m_dwLogLevel >= kDetailLevel) {
        // Each address is followed by a space. For recipients a@x and b@y the line reads "To: a@x
        // b@y File: ...", which is why the format string has no space before "File:".
        CString to;
        for (INT_PTR i = 0; i < recipients.GetSize(); ++i) {
            to += recipients[i].m_sAddress;
            to += u" ";
        }
        CString line;
        line.Format(u"SEND From: %s To: %sFile: %s", sender.m_sAddress.GetString(), to.GetString(), fileName);
        Log(kSent, line.GetString());
    }
    PostSendEvent(m_nConnector, PERF_SEND_MESSAGE);
    // The bytes sent are the file's length; a file that cannot be measured
    // any more only loses this event.
    ULONGLONG length = 0;
    if (Guard<CException>(
            [&] {
                CFile file(fileName, CFile::modeRead);
                length = file.GetLength();
            },
            error))
        PostSendEvent(m_nConnector, PERF_SEND_BYTES, false, static_cast<DWORD>(length));
    return trace.Result(true);
}

void CSmtpProtocol::LogDuplicate(LPCWSTR fileName, LPCWSTR messageId) {
    PostReceiveEvent(m_nConnector, PERF_RECV_DUPLICATE);
    LogMessageEvent(fileName, messageId, u"is a duplicate");
}

void CSmtpProtocol::LogSharedChecksum(LPCWSTR fileName, LPCWSTR messageId) {
    LogMessageEvent(fileName, messageId,
                    u"shares its checksum with an earlier, different message; it goes to all its recipients");
}

void CSmtpProtocol::LogMessageEvent(LPCWSTR fileName, LPCWSTR messageId, LPCWSTR what) {
    CString line;
    // A null or empty Message-ID selects the shorter form without an ID.
    if (messageId && *messageId)
        line.Format(u"Message %s in %s %s", messageId, fileName, what);
    else
        line.Format(u"Message in %s %s", fileName, what);
    LogAt(kTrafficLevel, kEvent, line.GetString());
}
