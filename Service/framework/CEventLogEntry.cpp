// One event-log record in copied form.
#include "Service/framework/CEventLogEntry.h"

#include <cstring>

namespace {

// A NUL-terminated UTF-16 string starting at `offset`, which must end
// before `end`; false when it does not.
bool TakeString(const BYTE* base, DWORD end, DWORD& offset, CString& out) {
    CString text;
    DWORD at = offset;
    while (true) {
        // The sum is taken in 64 bits so an offset near 0xFFFFFFFF cannot wrap below end; a string
        // with no NUL before end fails instead of reading past the record.
        if (static_cast<ULONGLONG>(at) + sizeof(WCHAR) > end) return false;
        WCHAR c;
        // The record's bytes may lie at an odd offset, so each character is copied out rather than
        // read in place.
        std::memcpy(&c, base + at, sizeof c);
        at += sizeof(WCHAR);
        if (!c) break;
        text += c;
    }
    // out and offset change only when a whole string was found.
    out = text;
    offset = at;
    return true;
}

bool InRange(DWORD offset, DWORD length, DWORD end) {
    // A zero-length block passes at any offset; a non-empty one must start after the fixed head
    // and end by end. For example, offset 60 and length 28 with end 100 pass (88 <= 100).
    return static_cast<ULONGLONG>(offset) + length <= end && (length == 0 || offset >= sizeof(EVENTLOGRECORD));
}

}  // namespace

CEventLogEntry::CEventLogEntry() : m_dwRecordNumber(0), m_dwEventID(0), m_wEventType(0), m_wEventCategory(0) {}

// Delegating to the default constructor first gives every member a defined value before the copy.
CEventLogEntry::CEventLogEntry(const CEventLogEntry& other) : CEventLogEntry() { *this = other; }

CEventLogEntry::CEventLogEntry(const EVENTLOGRECORD* record) : CEventLogEntry() {
    // The record's own Length serves as the available size; a record that fails the checks leaves
    // the default entry.
    if (record) Assign(record, record->Length);
}

CEventLogEntry& CEventLogEntry::operator=(const CEventLogEntry& other) {
    // Copying onto itself would be wasted work, so it returns at once.
    if (this == &other) return *this;
    m_dwRecordNumber = other.m_dwRecordNumber;
    m_TimeGenerated = other.m_TimeGenerated;
    m_TimeWritten = other.m_TimeWritten;
    m_dwEventID = other.m_dwEventID;
    m_wEventType = other.m_wEventType;
    m_wEventCategory = other.m_wEventCategory;
    m_UserSID.Copy(other.m_UserSID);
    m_Strings.Copy(other.m_Strings);
    m_Data.Copy(other.m_Data);
    m_sSourceName = other.m_sSourceName;
    m_sComputerName = other.m_sComputerName;
    return *this;
}

BOOL CEventLogEntry::Assign(const EVENTLOGRECORD* record, DWORD available) {
    if (!record || available < sizeof(EVENTLOGRECORD)) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    EVENTLOGRECORD head;
    std::memcpy(&head, record, sizeof head);
    const auto* base = reinterpret_cast<const BYTE*>(record);
    // The record ends with its length once more: names, SID, strings and
    // data all lie before it.
    bool framed = head.Length >= sizeof(EVENTLOGRECORD) + sizeof(DWORD) && head.Length <= available;
    // The trailing DWORD is excluded; for example Length 120 gives end 116. An unframed record
    // gets end 0, and ok fails at once.
    DWORD end = framed ? head.Length - static_cast<DWORD>(sizeof(DWORD)) : 0;
    CEventLogEntry e;
    // The source name starts right after the fixed head, and the computer name follows it.
    DWORD at = sizeof(EVENTLOGRECORD);
    bool ok = framed && TakeString(base, end, at, e.m_sSourceName) && TakeString(base, end, at, e.m_sComputerName) &&
              InRange(head.UserSidOffset, head.UserSidLength, end) && InRange(head.DataOffset, head.DataLength, end) &&
              (head.NumStrings == 0 || (head.StringOffset >= sizeof(EVENTLOGRECORD) && head.StringOffset < end));
    // When ok is already false the loop below does not run, so this offset is never used
    // unchecked.
    at = head.StringOffset;
    for (WORD i = 0; ok && i < head.NumStrings; ++i) {
        CString s;
        ok = TakeString(base, end, at, s);
        if (ok) e.m_Strings.Add(s);
    }
    // Every check runs on the local entry e, and *this is replaced only after all of them pass, so
    // a failure leaves the entry unchanged.
    if (!ok) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    e.m_dwRecordNumber = head.RecordNumber;
    // The record's times are seconds since 1970, widened to 64 bits for CTime.
    e.m_TimeGenerated = CTime(static_cast<__time64_t>(head.TimeGenerated));
    e.m_TimeWritten = CTime(static_cast<__time64_t>(head.TimeWritten));
    e.m_dwEventID = head.EventID;
    e.m_wEventType = head.EventType;
    e.m_wEventCategory = head.EventCategory;
    e.m_UserSID.SetSize(head.UserSidLength);
    // InRange has already checked this block against end, so the copy stays inside the record.
    if (head.UserSidLength) std::memcpy(e.m_UserSID.GetData(), base + head.UserSidOffset, head.UserSidLength);
    e.m_Data.SetSize(head.DataLength);
    if (head.DataLength) std::memcpy(e.m_Data.GetData(), base + head.DataOffset, head.DataLength);
    *this = e;
    return TRUE;
}
