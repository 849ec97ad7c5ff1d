// CEventLogEntry: one event-log record in copied form (numbers, times,
// SID, insert strings, data, source and computer names). Assign checks
// every offset and length of the record against the record's own length
// and refuses a broken record with ERROR_INVALID_DATA (13), leaving the
// entry unchanged.
#pragma once

#include "platform/base/Base.h"
#include "platform/collections/Collections.h"
#include "platform/eventlog/EventLog.h"
#include "platform/strings/Strings.h"
#include "platform/time/CTime.h"

class CEventLogEntry {
public:
    CEventLogEntry();
    CEventLogEntry(const CEventLogEntry& other);
    // A broken record gives a default entry (see Assign).
    explicit CEventLogEntry(const EVENTLOGRECORD* record);
    CEventLogEntry& operator=(const CEventLogEntry& other);

    // Fills the entry from a record of at most `available` bytes.
    BOOL Assign(const EVENTLOGRECORD* record, DWORD available);

    DWORD m_dwRecordNumber;
    CTime m_TimeGenerated;
    CTime m_TimeWritten;
    DWORD m_dwEventID;
    WORD m_wEventType;
    WORD m_wEventCategory;
    CByteArray m_UserSID;
    CStringArray m_Strings;
    CByteArray m_Data;
    CString m_sSourceName;
    CString m_sComputerName;
};
