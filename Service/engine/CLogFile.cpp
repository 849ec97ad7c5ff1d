#include "Service/engine/CLogFile.h"

#include <string>

#include "Service/engine/CDebugTrace.h"
#include "platform/files/Files.h"
#include "platform/time/Time.h"

namespace {

// Holds a critical section for one scope.
class SectionLock {
public:
    explicit SectionLock(CRITICAL_SECTION* section) : m_section(section) { EnterCriticalSection(m_section); }
    ~SectionLock() { LeaveCriticalSection(m_section); }
    SectionLock(const SectionLock&) = delete;
    SectionLock& operator=(const SectionLock&) = delete;

private:
    CRITICAL_SECTION* m_section;
};

// The suffix pattern of a time-rotated mode, or null.
LPCWSTR TimePattern(DWORD mode) {
    switch (mode) {
        case CLogFile::kHourly: return u"-%y%m%d%H";
        case CLogFile::kDaily: return u"-%y%m%d";
        case CLogFile::kWeekly: return u"-%y%m%w";  // the weekday 0-6, not a week number
        case CLogFile::kMonthly: return u"-%y%m";
        default: return nullptr;
    }
}

// The number after the "-" of a size-rotation suffix ("-12" -> 12).
DWORD SuffixCounter(const CString& suffix) {
    DWORD n = 0;
    for (int i = 1; i < suffix.GetLength(); ++i) {
        WCHAR c = suffix[i];
        if (c < u'0' || c > u'9') break;
        n = n * 10 + static_cast<DWORD>(c - u'0');
    }
    return n;
}

// Wide text as the file's 8-bit bytes: the ANSI code page, where a
// character it lacks becomes "?" (the line is kept), and each "\n" written
// as CR LF, as a text stream does.
std::string ToFileBytes(const CString& text) {
    std::string out;
    if (text.GetLength() == 0) return out;
    int size = WideCharToMultiByte(CP_ACP, 0, text.GetString(), text.GetLength(), nullptr, 0, "?", nullptr);
    if (size <= 0) return out;
    std::string narrow(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.GetString(), text.GetLength(), narrow.data(), size, "?", nullptr);
    out.reserve(narrow.size() + 8);
    for (char c : narrow) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace

CLogFile::CLogFile() : m_mode(kNoLogging), m_limit(kBytesPerMegabyte), m_file(INVALID_HANDLE_VALUE) {
    InitializeCriticalSection(&m_lock);
}

CLogFile::~CLogFile() {
    CloseFileLocked();
    DeleteCriticalSection(&m_lock);
}

bool CLogFile::Open(LPCWSTR directory, LPCWSTR baseName, DWORD limitMegabytes, DWORD mode, LPCWSTR header) {
    CDebugTrace::Scope trace("CLogFile::Open");
    SectionLock lock(&m_lock);
    CloseFileLocked();
    m_base = CString(directory) + CString(baseName);
    // A limit of 0 would start a new file with every line.
    m_limit = static_cast<ULONGLONG>(limitMegabytes ? limitMegabytes : 1) * kBytesPerMegabyte;
    m_mode = mode & 7;
    m_header = CString(header) + u"\n";
    m_suffix = CString();
    return trace.Result(SetName());
}

bool CLogFile::SetName() {
    CDebugTrace::Scope trace("CLogFile::SetName");
    CString suffix = m_suffix;
    if (m_mode == kBySize) {
        LARGE_INTEGER length;
        if (m_file == INVALID_HANDLE_VALUE) {
            suffix.Format(u"-%u", 0u);
        } else if (GetFileSizeEx(m_file, &length) && static_cast<ULONGLONG>(length.QuadPart) < m_limit) {
            // The current file still has room.
        } else {
            suffix.Format(u"-%u", SuffixCounter(m_suffix) + 1);
        }
    } else if (LPCWSTR pattern = TimePattern(m_mode)) {
        suffix = CTime::GetCurrentTime().Format(pattern);
    }
    if (suffix != m_suffix) {
        CloseFileLocked();
        m_suffix = suffix;
        return trace.Result(InternalOpen());
    }
    if (m_file != INVALID_HANDLE_VALUE) return trace.Result(true);
    return trace.Result(InternalOpen());
}

CString CLogFile::FileNameLocked() const { return m_base + m_suffix + u".log"; }

bool CLogFile::InternalOpen() {
    CDebugTrace::Scope trace("CLogFile::InternalOpen");
    CString name = FileNameLocked();
    // Others may read the log while it is written, but not write to it.
    HANDLE file = CreateFileW(name.GetString(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return trace.Result(false);
    m_file = file;
    LARGE_INTEGER length;
    if (!GetFileSizeEx(m_file, &length)) {
        CloseFileLocked();
        return trace.Result(false);
    }
    if (length.QuadPart == 0 && !WriteLocked(m_header)) {
        CloseFileLocked();
        return trace.Result(false);
    }
    return trace.Result(true);
}

bool CLogFile::WriteLocked(const CString& text) {
    std::string bytes = ToFileBytes(text);
    // Append mode: every write goes to the end, wherever others left it.
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    if (!SetFilePointerEx(m_file, zero, nullptr, FILE_END)) return false;
    DWORD written = 0;
    return WriteFile(m_file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

bool CLogFile::Log(LPCWSTR text) {
    CDebugTrace::Scope trace("CLogFile::Log");
    // The time is taken before the lock: lines of two threads may come out
    // a moment out of time order, never mixed.
    CString line = CTime::GetCurrentTime().Format(u"%d.%m.%Y\t%H:%M:%S\t");
    CString body(text);
    body.Replace(u'\r', u' ');
    body.Replace(u'\n', u' ');
    line += body;
    line += u"\n";
    SectionLock lock(&m_lock);
    if (m_mode == kNoLogging) return trace.Result(true);
    if (!SetName()) return trace.Result(false);
    return trace.Result(WriteLocked(line));
}

void CLogFile::Flush() {
    CDebugTrace::Scope trace("CLogFile::Flush");
    SectionLock lock(&m_lock);
    if (m_file != INVALID_HANDLE_VALUE) FlushFileBuffers(m_file);
    trace.Result(true);
}

void CLogFile::Close() {
    CDebugTrace::Scope trace("CLogFile::Close");
    SectionLock lock(&m_lock);
    CloseFileLocked();
    trace.Result(true);
}

void CLogFile::CloseFileLocked() {
    if (m_file != INVALID_HANDLE_VALUE) {
        CloseHandle(m_file);
        m_file = INVALID_HANDLE_VALUE;
    }
}

CString CLogFile::GetOpenFileName() {
    SectionLock lock(&m_lock);
    return m_file == INVALID_HANDLE_VALUE ? CString() : FileNameLocked();
}
