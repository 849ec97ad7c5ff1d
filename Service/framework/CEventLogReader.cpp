// Reading event logs record by record.
#include "Service/framework/CEventLogReader.h"

#include <vector>

namespace {
// The largest record read; a log announcing more is broken.
constexpr DWORD kMaxRecordBytes = 0x80000;
}  // namespace

CEventLogReader::CEventLogReader() = default;

CEventLogReader::~CEventLogReader() { Close(); }

// Any open handle is closed first; if the open fails, the reader is left holding no handle and
// returns FALSE.
BOOL CEventLogReader::Open(LPCTSTR server, LPCTSTR source) {
    Close();
    m_hEventLog.Reset(OpenEventLogW(server, source));
    return m_hEventLog.Get() != nullptr;
}

BOOL CEventLogReader::OpenApplication(LPCTSTR server) { return Open(server, u"Application"); }
BOOL CEventLogReader::OpenSystem(LPCTSTR server) { return Open(server, u"System"); }
BOOL CEventLogReader::OpenSecurity(LPCTSTR server) { return Open(server, u"Security"); }

BOOL CEventLogReader::OpenBackup(LPCTSTR server, LPCTSTR fileName) {
    Close();
    m_hEventLog.Reset(OpenBackupEventLogW(server, fileName));
    return m_hEventLog.Get() != nullptr;
}

BOOL CEventLogReader::Close() { return m_hEventLog.Reset(); }

void CEventLogReader::Attach(HANDLE eventLog) { m_hEventLog.Reset(eventLog); }

HANDLE CEventLogReader::Detach() { return m_hEventLog.Release(); }

BOOL CEventLogReader::Backup(LPCTSTR fileName) { return BackupEventLogW(m_hEventLog, fileName); }

BOOL CEventLogReader::Clear(LPCTSTR backupFileName) { return ClearEventLogW(m_hEventLog, backupFileName); }

BOOL CEventLogReader::GetNumberOfRecords(DWORD& count) { return GetNumberOfEventLogRecords(m_hEventLog, &count); }

BOOL CEventLogReader::GetOldestRecord(DWORD& recordNumber) {
    return GetOldestEventLogRecord(m_hEventLog, &recordNumber);
}

BOOL CEventLogReader::NotifyChange(HANDLE event) { return NotifyChangeEventLog(m_hEventLog, event); }

BOOL CEventLogReader::Read(DWORD flags, CEventLogEntry& entry) {
    // A buffer of the fixed head first; a record that needs more is read
    // again into a buffer of its size.
    std::vector<BYTE> buffer(sizeof(EVENTLOGRECORD));
    DWORD read = 0, needed = 0;
    // The first call offers only the fixed head; a larger record fails with
    // ERROR_INSUFFICIENT_BUFFER, and needed receives that record's size.
    BOOL ok = ReadEventLogW(m_hEventLog, flags, 0, buffer.data(), static_cast<DWORD>(buffer.size()), &read, &needed);
    if (!ok && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        // A record larger than 0x80000 bytes (524288) is treated as a broken log and is not read
        // again.
        if (needed > kMaxRecordBytes) {
            SetLastError(ERROR_INVALID_DATA);
            return FALSE;
        }
        // The buffer is resized to exactly the announced size, zero-filled.
        buffer.assign(needed, 0);
        // The failed call consumed no record, so this call reads the same record.
        ok = ReadEventLogW(m_hEventLog, flags, 0, buffer.data(), needed, &read, &needed);
    }
    if (!ok) return FALSE;
    // read is the number of bytes actually returned, and Assign checks every offset against it; a
    // broken record fails with ERROR_INVALID_DATA and leaves the entry unchanged.
    return entry.Assign(reinterpret_cast<const EVENTLOGRECORD*>(buffer.data()), read);
}

BOOL CEventLogReader::ReadNext(CEventLogEntry& entry) {
    // A sequential read continues from the last record read, forwards from oldest to newest;
    // ReadPrevious walks the other way.
    return Read(EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, entry);
}

BOOL CEventLogReader::ReadPrevious(CEventLogEntry& entry) {
    return Read(EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, entry);
}
