// The event log: sources report events into named logs, readers read,
// back up and clear them. Each log is one file of exact EVENTLOGRECORD
// records under the folder named by KBO_EVENTLOG_DIR (default
// /var/lib/korbano/eventlog), locked per operation so that any number of
// processes may write and read at once. A log is limited to
// KBO_EVENTLOG_MAX_SIZE bytes (16 MiB unless set when the log is created);
// a full log drops its oldest records. Failures set the last error.
#pragma once

#include <string>

#include "platform/base/Base.h"

// Event types.
constexpr WORD EVENTLOG_SUCCESS = 0x0000;
constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;
constexpr WORD EVENTLOG_AUDIT_SUCCESS = 0x0008;
constexpr WORD EVENTLOG_AUDIT_FAILURE = 0x0010;

// Read flags of ReadEventLogW.
constexpr DWORD EVENTLOG_SEQUENTIAL_READ = 0x0001;
constexpr DWORD EVENTLOG_SEEK_READ = 0x0002;
constexpr DWORD EVENTLOG_FORWARDS_READ = 0x0004;
constexpr DWORD EVENTLOG_BACKWARDS_READ = 0x0008;

// The fixed head of every record; the variable part follows it: source
// name, computer name (both NUL-terminated UTF-16), the user SID (aligned
// to 4 bytes), the insert strings, the data, padding to 4 bytes, and the
// record's length once more.
struct EVENTLOGRECORD {
    DWORD Length;
    DWORD Reserved;  // "LfLe"
    DWORD RecordNumber;
    DWORD TimeGenerated;  // seconds since 1970-01-01 UTC
    DWORD TimeWritten;
    DWORD EventID;
    WORD EventType;
    WORD NumStrings;
    WORD EventCategory;
    WORD ReservedFlags;
    DWORD ClosingRecordNumber;
    DWORD StringOffset;
    DWORD UserSidLength;
    DWORD UserSidOffset;
    DWORD DataLength;
    DWORD DataOffset;
};
using PEVENTLOGRECORD = EVENTLOGRECORD*;
static_assert(sizeof(EVENTLOGRECORD) == 56, "EVENTLOGRECORD keeps its Windows layout");

constexpr DWORD ELF_LOG_SIGNATURE = 0x654c664c;  // "LfLe"

// A security identifier: revision, count, 6-byte authority, sub-authorities.
struct SID {
    BYTE Revision;
    BYTE SubAuthorityCount;
    BYTE IdentifierAuthority[6];
    DWORD SubAuthority[1];
};
using PSID = void*;
DWORD GetLengthSid(PSID sid);

// Writer side.
HANDLE RegisterEventSourceW(LPCWSTR server, LPCWSTR sourceName);
BOOL DeregisterEventSource(HANDLE eventLog);
BOOL ReportEventW(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID userSid, WORD numStrings,
                  DWORD dataSize, LPCWSTR* strings, LPVOID rawData);

// Reader side.
HANDLE OpenEventLogW(LPCWSTR server, LPCWSTR sourceName);
HANDLE OpenBackupEventLogW(LPCWSTR server, LPCWSTR fileName);
BOOL CloseEventLog(HANDLE eventLog);
BOOL ReadEventLogW(HANDLE eventLog, DWORD readFlags, DWORD recordOffset, LPVOID buffer, DWORD bytesToRead,
                   DWORD* bytesRead, DWORD* minNumberOfBytesNeeded);
BOOL BackupEventLogW(HANDLE eventLog, LPCWSTR backupFileName);
BOOL ClearEventLogW(HANDLE eventLog, LPCWSTR backupFileName);
BOOL GetNumberOfEventLogRecords(HANDLE eventLog, DWORD* numberOfRecords);
BOOL GetOldestEventLogRecord(HANDLE eventLog, DWORD* oldestRecord);
// Sets the event (an event of the threads family) whenever any process
// writes to the log, until the log handle is closed; a later call replaces
// the event.
BOOL NotifyChangeEventLog(HANDLE eventLog, HANDLE event);

namespace plat {
// The folder holding the log files (KBO_EVENTLOG_DIR or the default).
std::string EventLogFolder();

namespace test {
// Called at each step of making room in a full log (1: the kept records
// written beside the log, 2: renamed over it), so that a test can stop the
// writer there. Null (the default) for none.
void SetEventLogCompactionStep(void (*step)(int));
}  // namespace test
}  // namespace plat
