// The event-log source of a service.
#include "Service/framework/CServiceEventSource.h"

#include <string>
#include <vector>

namespace {

// Root of the per-log keys. Install and Uninstall append the log name to it, so the default log is
// reached as this path followed by "Application".
const WCHAR kEventLogKey[] = u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\";
// Enough to read and set values on a log key and to create the source's subkey under it.
constexpr REGSAM kWriteAccess = KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;  // 0x2001F
// The longest "Sources" list or string array value read in.
constexpr DWORD kMaxMultiStringBytes = 1024 * 1024;

}  // namespace

// Server and source names start empty and the log is "Application". Register then passes a null
// server, which means the local machine.
CServiceEventSource::CServiceEventSource() : m_sLogName(u"Application") {}

CServiceEventSource::CServiceEventSource(LPCTSTR server, LPCTSTR source, LPCTSTR log)
    : m_sServerName(server), m_sSourceName(source), m_sLogName(log) {}

CServiceEventSource::CServiceEventSource(LPCTSTR server, LPCTSTR source)
    : m_sServerName(server), m_sSourceName(source), m_sLogName(u"Application") {}

// Releases any handle still registered. Each report deregisters when it finishes, so normally no
// handle is left by this point.
CServiceEventSource::~CServiceEventSource() { Deregister(); }

// Takes effect at the next report, because each report registers the source again by its current
// name.
void CServiceEventSource::SetName(LPCTSTR name) {
    m_csLock.Lock();
    m_sSourceName = name;
    m_csLock.Unlock();
}

CString CServiceEventSource::GetName() const {
    m_csLock.Lock();
    CString name = m_sSourceName;
    m_csLock.Unlock();
    return name;
}

CString CServiceEventSource::GetLogName() const {
    m_csLock.Lock();
    CString name = m_sLogName;
    m_csLock.Unlock();
    return name;
}

// Any earlier handle is dropped first, so calling this twice never leaves two registrations open.
// An empty server name becomes null, which means the local machine.
BOOL CServiceEventSource::Register() {
    m_csLock.Lock();
    Deregister();
    m_hEventSource =
        RegisterEventSourceW(m_sServerName.IsEmpty() ? nullptr : m_sServerName.GetString(), m_sSourceName.GetString());
    BOOL ok = m_hEventSource != nullptr;
    m_csLock.Unlock();
    return ok;
}

// Returns TRUE with nothing to do when no handle is held. The handle is cleared even when
// deregistration fails, so a later Register starts fresh.
BOOL CServiceEventSource::Deregister() {
    m_csLock.Lock();
    BOOL ok = TRUE;
    if (m_hEventSource) {
        ok = DeregisterEventSource(m_hEventSource);
        m_hEventSource = nullptr;
    }
    m_csLock.Unlock();
    return ok;
}

BOOL CServiceEventSource::Report(WORD eventType, WORD category, DWORD eventId, PSID userSid, WORD stringCount,
                                 DWORD dataSize, LPCTSTR* strings, LPVOID data) {
    // The lock is held across register, write and deregister, so another thread's report cannot
    // deregister the shared handle in the middle of this write.
    m_csLock.Lock();
    Register();
    BOOL ok = FALSE;
    if (m_hEventSource)
        ok = ReportEventW(m_hEventSource, eventType, category, eventId, userSid, stringCount, dataSize, strings, data);
    else
        SetLastError(ERROR_INVALID_HANDLE);
    // The error is saved before Deregister, which may change the last error. It is restored only
    // on failure, so the caller sees why registering or writing failed.
    DWORD error = GetLastError();
    Deregister();
    m_csLock.Unlock();
    if (!ok) SetLastError(error);
    return ok;
}

// This and the shorter forms below pass no category, user or raw data, and zero to three text
// inserts, in the order given.
BOOL CServiceEventSource::Report(WORD eventType, DWORD eventId) {
    return Report(eventType, 0, eventId, nullptr, 0, 0, nullptr, nullptr);
}

BOOL CServiceEventSource::ReportText(WORD eventType, DWORD eventId, LPCTSTR text) {
    LPCTSTR strings[] = {text};
    return Report(eventType, 0, eventId, nullptr, 1, 0, strings, nullptr);
}

BOOL CServiceEventSource::ReportTexts(WORD eventType, DWORD eventId, LPCTSTR text1, LPCTSTR text2) {
    LPCTSTR strings[] = {text1, text2};
    return Report(eventType, 0, eventId, nullptr, 2, 0, strings, nullptr);
}

BOOL CServiceEventSource::ReportTexts(WORD eventType, DWORD eventId, LPCTSTR text1, LPCTSTR text2, LPCTSTR text3) {
    LPCTSTR strings[] = {text1, text2, text3};
    return Report(eventType, 0, eventId, nullptr, 3, 0, strings, nullptr);
}

// Hexadecimal shows the value's bits unsigned with eight digits: -1 gives "FFFFFFFF" and 255 gives
// "000000FF". Decimal keeps the sign, so -5 gives "-5".
CString CServiceEventSource::NumberText(LONG number, BOOL hexadecimal) {
    CString text;
    if (hexadecimal)
        text.Format(u"%08X", static_cast<DWORD>(number));
    else
        text.Format(u"%d", number);
    return text;
}

// The formatted number is the event's only insert.
BOOL CServiceEventSource::ReportNumber(WORD eventType, DWORD eventId, LONG number, BOOL hexadecimal) {
    CString n = NumberText(number, hexadecimal);
    return ReportText(eventType, eventId, n);
}

// The text is the first insert and the number the second.
BOOL CServiceEventSource::ReportTextAndNumber(WORD eventType, DWORD eventId, LPCTSTR text, LONG number,
                                              BOOL hexadecimal) {
    CString n = NumberText(number, hexadecimal);
    return ReportTexts(eventType, eventId, text, n);
}

BOOL CServiceEventSource::ReportTextsAndNumber(WORD eventType, DWORD eventId, LPCTSTR text1, LPCTSTR text2, LONG number,
                                               BOOL hexadecimal) {
    CString n = NumberText(number, hexadecimal);
    return ReportTexts(eventType, eventId, text1, text2, n);
}

BOOL CServiceEventSource::ReportMessage(LPCTSTR text) {
    return ReportText(EVENTLOG_INFORMATION_TYPE, 0x60000010, text);
}

// Opens the log's existing key without creating it, so an unknown log fails here with the open
// error.
BOOL CServiceEventSource::Install(LPCTSTR log, LPCTSTR source, LPCTSTR messageFile, DWORD typesSupported) {
    CString path = kEventLogKey;
    path += log;
    plat::RegKey logKey;
    LONG rc = logKey.Open(HKEY_LOCAL_MACHINE, path, kWriteAccess);
    if (rc != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(rc));
        return FALSE;
    }
    BOOL result = FALSE;
    {
        plat::RegKey sourceKey;
        // Creates the source's subkey, or opens it if it already exists.
        rc = sourceKey.Create(logKey, source, kWriteAccess);
        if (rc != ERROR_SUCCESS) {
            SetLastError(static_cast<DWORD>(rc));
            // An early return here leaves the log's Sources list untouched.
            return FALSE;
        }
        CString file = messageFile;
        // The size counts the terminating NUL in bytes: a 10-character path gives 22 bytes.
        rc = RegSetValueExW(sourceKey, u"EventMessageFile", 0, REG_SZ, reinterpret_cast<const BYTE*>(file.GetString()),
                            static_cast<DWORD>((file.GetLength() + 1) * sizeof(WCHAR)));
        // TypesSupported is written only when the message file was stored, so rc holds the first
        // failure.
        if (rc == ERROR_SUCCESS)
            rc = RegSetValueExW(sourceKey, u"TypesSupported", 0, REG_DWORD,
                                reinterpret_cast<const BYTE*>(&typesSupported), sizeof typesSupported);
        result = rc == ERROR_SUCCESS;
    }
    // The log's list of sources names the source once; a list that cannot
    // be read or written is left as it was.
    CStringArray sources;
    DWORD error = 0;
    // Whether the Sources update succeeds has no effect on the result returned.
    if (ReadMultiString(logKey, u"Sources", sources, &error)) {
        bool present = false;
        for (INT_PTR i = 0; i < sources.GetSize() && !present; ++i) present = sources[i] == source;
        if (!present) {
            sources.Add(source);
            WriteMultiString(logKey, u"Sources", sources, &error);
        }
    }
    // The Sources read and write set their own last error, so rc is restored here for the caller.
    if (!result) SetLastError(static_cast<DWORD>(rc));
    return result;
}

BOOL CServiceEventSource::Install(LPCTSTR source, LPCTSTR messageFile, DWORD typesSupported) {
    return Install(u"Application", source, messageFile, typesSupported);
}

BOOL CServiceEventSource::Uninstall(LPCTSTR log, LPCTSTR source) {
    CString path;
    path.Format(u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\%s\\%s", log, source);
    // The source key is deleted first. If that fails, FALSE is returned and the Sources list is
    // left unchanged.
    LONG rc = RegDeleteKeyW(HKEY_LOCAL_MACHINE, path);
    if (rc != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(rc));
        return FALSE;
    }
    CString logPath = kEventLogKey;
    logPath += log;
    plat::RegKey logKey;
    // Cleaning up the Sources list is best effort: TRUE is returned once the key is gone, whatever
    // happens here.
    if (logKey.Open(HKEY_LOCAL_MACHINE, logPath, kWriteAccess) == ERROR_SUCCESS) {
        CStringArray sources;
        DWORD error = 0;
        if (ReadMultiString(logKey, u"Sources", sources, &error)) {
            for (INT_PTR i = 0; i < sources.GetSize(); ++i) {
                if (sources[i] == source) {
                    // Only the first match is removed. The loop breaks right after it, so the
                    // shift of later entries by RemoveAt never skips one.
                    sources.RemoveAt(i);
                    WriteMultiString(logKey, u"Sources", sources, &error);
                    break;
                }
            }
        }
    }
    return TRUE;
}

BOOL CServiceEventSource::Uninstall(LPCTSTR source) { return Uninstall(u"Application", source); }

BOOL CServiceEventSource::ReadMultiString(HKEY key, LPCTSTR valueName, CStringArray& strings, DWORD* error) {
    // The array is cleared first, so a failure leaves it empty. On success *error stays 0.
    strings.RemoveAll();
    if (error) *error = 0;
    DWORD type = 0;
    std::vector<BYTE> bytes;
    // kMaxMultiStringBytes is the size limit passed to the platform reader.
    LONG rc = plat::RegReadValue(key, valueName, kMaxMultiStringBytes, &type, &bytes);
    // A value of any other type counts as invalid data, so it is never parsed as a list.
    if (rc == ERROR_SUCCESS && type != REG_MULTI_SZ) rc = ERROR_INVALID_DATA;
    if (rc != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(rc));
        if (error) *error = static_cast<DWORD>(rc);
        return FALSE;
    }
    // The parsed strings are added in the order they appear in the value.
    for (const std::u16string& s : plat::RegMultiStringFromBytes(bytes.data(), bytes.size()))
        strings.Add(CString(s.data(), static_cast<int>(s.size())));
    return TRUE;
}

BOOL CServiceEventSource::WriteMultiString(HKEY key, LPCTSTR valueName, const CStringArray& strings, DWORD* error) {
    if (error) *error = 0;
    std::vector<std::u16string> list;
    for (INT_PTR i = 0; i < strings.GetSize(); ++i)
        list.emplace_back(strings[i].GetString(), static_cast<size_t>(strings[i].GetLength()));
    // The platform helper lays out the strings with their NULs and the closing NUL, as described
    // in the header.
    const std::vector<BYTE> bytes = plat::RegMultiStringBytes(list);
    LONG rc = RegSetValueExW(key, valueName, 0, REG_MULTI_SZ, bytes.data(), static_cast<DWORD>(bytes.size()));
    if (rc != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(rc));
        if (error) *error = static_cast<DWORD>(rc);
        return FALSE;
    }
    return TRUE;
}
