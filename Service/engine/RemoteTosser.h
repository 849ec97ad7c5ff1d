// The download of one mailbox: one POP3 session on a thread of its own,
// started by the connector's scheduler with a CTosserParam. It lists the
// messages, applies the mailbox's selection rules, retrieves each message
// it takes, parses and hashes it, writes it unchanged as a spool file,
// records it in the message database, marks the file complete, and at the
// end deletes the taken messages on the server (last first) and quits.
// Every failure leaves the server's messages where they are: a session
// that failed ends without QUIT. No exception leaves the thread.
#pragma once

#include "platform/base/Base.h"
#include "platform/strings/Strings.h"

// One message of the session's listing.
struct CPop3MessageEntry {
    int m_nNumber = 0;       // 1-based on the server
    DWORD m_dwSize = 0;      // from LIST
    bool m_bDelete = false;  // DELE it at the end of the session
    bool m_bForget = false;  // after its DELE (and QUIT), drop its record
    CString m_sUIDL;         // empty unless messages are left on the server
};

// The thread procedure; param is a CTosserParam* that it deletes. Returns 0.
UINT RemoteTosser(LPVOID param);
