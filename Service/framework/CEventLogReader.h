// CEventLogReader: opens an event log (by name or from a backup file),
// backs it up, clears it, counts its records and reads them one at a time
// into CEventLogEntry objects. Each operation is one event-log call; a
// failure returns FALSE with its error as the last error.
#pragma once

#include "Service/framework/CEventLogEntry.h"
#include "platform/base/UniqueHandle.h"
#include "platform/eventlog/EventLog.h"

class CEventLogReader {
public:
    CEventLogReader();
    ~CEventLogReader();
    CEventLogReader(const CEventLogReader&) = delete;
    CEventLogReader& operator=(const CEventLogReader&) = delete;

    BOOL Open(LPCTSTR server, LPCTSTR source);
    BOOL OpenApplication(LPCTSTR server);
    BOOL OpenSystem(LPCTSTR server);
    BOOL OpenSecurity(LPCTSTR server);
    BOOL OpenBackup(LPCTSTR server, LPCTSTR fileName);
    BOOL Close();

    void Attach(HANDLE eventLog);
    HANDLE Detach();
    operator HANDLE() const { return m_hEventLog; }

    BOOL Backup(LPCTSTR fileName);
    BOOL Clear(LPCTSTR backupFileName);
    BOOL GetNumberOfRecords(DWORD& count);
    BOOL GetOldestRecord(DWORD& recordNumber);
    // Sets the event whenever a record is written to the log.
    BOOL NotifyChange(HANDLE event);
    BOOL ReadNext(CEventLogEntry& entry);
    BOOL ReadPrevious(CEventLogEntry& entry);

private:
    BOOL Read(DWORD flags, CEventLogEntry& entry);

    plat::UniqueHandle<HANDLE, CloseEventLog> m_hEventLog;
};
