// The download thread's POP3 adapter: each operation runs the client's
// operation of the same meaning, writes its protocol-log lines by level,
// posts its receive counter events and debug-trace lines, and returns a
// bool; no operation throws. A password never reaches the log ("*****").
// One object per download, used by one thread.
#pragma once

#include "Service/engine/CProtocol.h"
#include "Service/transport/CHUXPOP3Buffer.h"
#include "Service/transport/CHUXPOP3Connection.h"

class CPop3Protocol : public CProtocol, public CHUXPOP3Connection {
public:
    CPop3Protocol(LPCWSTR mailbox, CLogFile* logFile, DWORD logLevel, LONG connector);
    ~CPop3Protocol() override;

    // The second flag selects nothing: the login is always USER and PASS.
    bool Connect(LPCWSTR host, LPCWSTR user, LPCWSTR password, int port, bool ssl, bool secondFlag);
    bool Disconnect(bool graceful);
    bool Statistics(int& count, int& size);
    bool List();
    bool UIDL();
    bool Delete(int n);
    bool Retrieve(int n, CHUXPOP3Buffer& buffer);

    // One entry of the listing: its size and, with withId, its unique id.
    // A message the listing does not hold fails as the LIST does ("LIST
    // failed." and Receive event 3 failed), so the caller ends the session
    // without QUIT.
    bool GetListingEntry(int n, DWORD& size, CString* uniqueId);

private:
    void Failed(DWORD event, const CString& line);
};
