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

// The steps of a download at which a test may stop the process, to show
// that a crash at any of them loses no message.
enum class DownloadStep {
    SpoolCreated,   // the spool file exists, empty
    SpoolWritten,   // every byte written, not yet flushed or marked
    SpoolFlushed,   // marked written (read-only) and flushed
    Recorded,       // recorded in the message database
    Marked,         // marked complete (archive)
    ReadyToDelete,  // every spool file and the folder flushed, before DELE
    Deleted,        // after one DELE
    Disconnected,   // after the session's end (QUIT when nothing failed)
};
using DownloadStepHook = void (*)(DownloadStep step);
// For tests: called at each step; null (the default) for none.
void SetDownloadStepHook(DownloadStepHook hook);
