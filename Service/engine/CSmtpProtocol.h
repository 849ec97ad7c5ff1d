// The delivery thread's SMTP adapter: connect with HELO, send one spool
// file to its recipients, disconnect; each operation logs by level, posts
// its send counter events and debug-trace lines, and returns a bool; no
// operation throws. Connect and send failures are logged at every level,
// and a failed send keeps its code for the caller to judge. One object per
// delivery thread, connected once per delivery pass.
#pragma once

#include "Service/engine/CProtocol.h"
#include "Service/transport/CHUXSMTPConnection.h"

class CSmtpProtocol : public CProtocol, public CHUXSMTPConnection {
public:
    CSmtpProtocol(CLogFile* logFile, LONG connector);
    ~CSmtpProtocol() override;

    // The level of the mailbox whose file is delivered next.
    void SetLogLevel(DWORD level) { m_dwLogLevel = level; }

    bool Connect(LPCWSTR host, int port, int authMethod, LPCWSTR user, LPCWSTR password);
    bool Disconnect(bool graceful);
    bool SendMessageW(LPCWSTR fileName, const CArray<CHUXSMTPAddress>& recipients, const CHUXSMTPAddress& sender);
    // Why the last SendMessageW failed: the client's failure code
    // (E_UNEXPECTED for a failure of no SMTP kind), the last reply code
    // after it (0 when no reply came in that send) and the error text of
    // its failure line. All clear after a send that succeeded.
    struct SendError {
        HRESULT code = S_OK;
        int replyCode = 0;
        CString text;
    };
    const SendError& GetSendError() const { return m_sendError; }
    // A spool file some recipients of which already had its message and
    // were dropped: Receive event 7 and, from level 2, "Message <id> in
    // <file> is a duplicate" ("Message in <file> ..." without a Message-ID).
    void LogDuplicate(LPCWSTR fileName, LPCWSTR messageId);
    // A spool file whose hash has a record of another message: from level 2,
    // "Message <id> in <file> shares its checksum with an earlier, different
    // message; it goes to all its recipients".
    void LogSharedChecksum(LPCWSTR fileName, LPCWSTR messageId);

private:
    // "Message <id> in <file> <what>" ("Message in <file> ..." without a
    // Message-ID) from level 2.
    void LogMessageEvent(LPCWSTR fileName, LPCWSTR messageId, LPCWSTR what);

    SendError m_sendError;
};
