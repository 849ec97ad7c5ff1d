// CServiceEventSource: the service's event-log source. Any thread reports
// through it; each report registers the source, writes one event and
// deregisters, under one lock. Also installs and removes the source's
// registry entry under the log's key. Reports return FALSE when the event
// could not be written; callers may ignore that.
#pragma once

#include "platform/base/Base.h"
#include "platform/collections/Collections.h"
#include "platform/eventlog/EventLog.h"
#include "platform/registry/Registry.h"
#include "platform/strings/Strings.h"
#include "platform/threads/Threads.h"

class CServiceEventSource {
public:
    CServiceEventSource();
    CServiceEventSource(LPCTSTR server, LPCTSTR source, LPCTSTR log);
    CServiceEventSource(LPCTSTR server, LPCTSTR source);
    ~CServiceEventSource();
    CServiceEventSource(const CServiceEventSource&) = delete;
    CServiceEventSource& operator=(const CServiceEventSource&) = delete;

    void SetName(LPCTSTR name);
    CString GetName() const;
    CString GetLogName() const;

    BOOL Register();
    BOOL Deregister();

    BOOL Report(WORD eventType, WORD category, DWORD eventId, PSID userSid, WORD stringCount, DWORD dataSize,
                LPCTSTR* strings, LPVOID data);
    BOOL Report(WORD eventType, DWORD eventId);
    BOOL ReportText(WORD eventType, DWORD eventId, LPCTSTR text);
    BOOL ReportTexts(WORD eventType, DWORD eventId, LPCTSTR text1, LPCTSTR text2);
    BOOL ReportTexts(WORD eventType, DWORD eventId, LPCTSTR text1, LPCTSTR text2, LPCTSTR text3);
    BOOL ReportNumber(WORD eventType, DWORD eventId, LONG number, BOOL hexadecimal = FALSE);
    BOOL ReportTextAndNumber(WORD eventType, DWORD eventId, LPCTSTR text, LONG number, BOOL hexadecimal = FALSE);
    BOOL ReportTextsAndNumber(WORD eventType, DWORD eventId, LPCTSTR text1, LPCTSTR text2, LONG number,
                              BOOL hexadecimal = FALSE);
    // Information event 0x60000010 with the text as its insert.
    BOOL ReportMessage(LPCTSTR text);

    static BOOL Install(LPCTSTR log, LPCTSTR source, LPCTSTR messageFile, DWORD typesSupported);
    static BOOL Install(LPCTSTR source, LPCTSTR messageFile, DWORD typesSupported);
    static BOOL Uninstall(LPCTSTR log, LPCTSTR source);
    static BOOL Uninstall(LPCTSTR source);

    // REG_MULTI_SZ values of an open key: the strings, each with its NUL,
    // then one more NUL. Reading stops at the first empty string or at the
    // end of the data, whichever comes first.
    static BOOL ReadMultiString(HKEY key, LPCTSTR valueName, CStringArray& strings, DWORD* error);
    static BOOL WriteMultiString(HKEY key, LPCTSTR valueName, const CStringArray& strings, DWORD* error);

private:
    static CString NumberText(LONG number, BOOL hexadecimal);

    HANDLE m_hEventSource = nullptr;
    CString m_sServerName;
    CString m_sSourceName;
    CString m_sLogName;
    mutable CCriticalSection m_csLock;
};
