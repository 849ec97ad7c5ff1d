#include "Service/engine/CLogFile.h"

#include <string>

#include "Service/engine/CDebugTrace.h"
#include "Service/engine/SectionLock.h"
#include "Service/transport/SafeLogText.h"
#include "platform/base/CException.h"
#include "platform/files/Files.h"
#include "platform/time/Time.h"

namespace {

// The suffix pattern of a time-rotated mode, or null.
LPCWSTR TimePattern(DWORD mode) {
    switch (mode) {
        case CO_LOG_HOURLY: return u"-%y%m%d%H";
        case CO_LOG_DAILY: return u"-%y%m%d";
        case CO_LOG_WEEKLY: return u"-%y%m%w";  // the weekday 0-6, not a week number
        case CO_LOG_MONTHLY: return u"-%y%m";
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

}  // namespace

CLogFile::CLogFile() : m_mode(CO_LOG_NONE), m_limit(kBytesPerMegabyte) { InitializeCriticalSection(&m_lock); }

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
    m_mode = mode & CO_LOG_ROTATION;
    m_header = CString(header) + u"\n";
    m_suffix = CString();
    return trace.Result(SetName());
}

bool CLogFile::SetName() {
    CDebugTrace::Scope trace("CLogFile::SetName");
    try {
        CString suffix = m_suffix;
        if (m_mode == CO_LOG_BY_SIZE) {
            if (!IsFileOpen())
                suffix.Format(u"-%u", 0u);
            else if (GetLength() >= m_limit)
                suffix.Format(u"-%u", SuffixCounter(m_suffix) + 1);
        } else if (LPCWSTR pattern = TimePattern(m_mode)) {
            suffix = CTime::GetCurrentTime().Format(pattern);
        }
        if (suffix != m_suffix) {
            CloseFileLocked();
            m_suffix = suffix;
            return trace.Result(InternalOpen());
        }
        if (IsFileOpen()) return trace.Result(true);
        return trace.Result(InternalOpen());
    } catch (CFileException* e) {
        const ExceptionPtr<CFileException> failure(e);
        return trace.Result(false);
    }
}

CString CLogFile::FileNameLocked() const { return m_base + m_suffix + u".log"; }

bool CLogFile::InternalOpen() {
    CDebugTrace::Scope trace("CLogFile::InternalOpen");
    // Appending; others may read the log while it is written, not write it.
    if (!CStdioFile::Open(FileNameLocked().GetString(), modeCreate | modeNoTruncate | modeWrite | shareDenyWrite))
        return trace.Result(false);
    try {
        if (GetLength() == 0)
            WriteLocked(m_header);
        else
            SeekToEnd();
    } catch (CFileException* e) {
        const ExceptionPtr<CFileException> failure(e);
        CloseFileLocked();
        return trace.Result(false);
    }
    return trace.Result(true);
}

void CLogFile::WriteLocked(const CString& text) {
    const ULONGLONG before = GetLength();
    try {
        WriteString(text.GetString());
        CStdioFile::Flush();
    } catch (CFileException*) {
        // Part of the text may have reached the file (a disk that filled up
        // mid-line): take it back, or the next line would be glued to it.
        try {
            SetLength(before);
        } catch (CFileException* e) {
            const ExceptionPtr<CFileException> failure(e);
        }
        throw;
    }
}

bool CLogFile::Log(LPCWSTR text) {
    CDebugTrace::Scope trace("CLogFile::Log");
    // The time is taken before the lock: lines of two threads may come out
    // a moment out of time order, never mixed.
    CString line = CTime::GetCurrentTime().Format(u"%d.%m.%Y\t%H:%M:%S\t");
    // Callers escape what came from outside; whatever they missed still
    // cannot start a line of its own.
    line += SafeLogColumns(CString(text));
    line += u"\n";
    SectionLock lock(&m_lock);
    if (m_mode == CO_LOG_NONE) return trace.Result(true);
    if (!SetName()) return trace.Result(false);
    try {
        WriteLocked(line);
    } catch (CFileException* e) {
        // The line is lost; the file stays open for the next one.
        const ExceptionPtr<CFileException> failure(e);
        return trace.Result(false);
    }
    return trace.Result(true);
}

void CLogFile::Flush() {
    CDebugTrace::Scope trace("CLogFile::Flush");
    SectionLock lock(&m_lock);
    bool ok = true;
    if (IsFileOpen()) {
        try {
            CStdioFile::Flush();
        } catch (CFileException* e) {
            const ExceptionPtr<CFileException> failure(e);
            ok = false;
        }
    }
    trace.Result(ok);
}

void CLogFile::Close() {
    CDebugTrace::Scope trace("CLogFile::Close");
    SectionLock lock(&m_lock);
    trace.Result(true);
    CloseFileLocked();
}

void CLogFile::CloseFileLocked() {
    if (!IsFileOpen()) return;
    try {
        CStdioFile::Close();
    } catch (CFileException* e) {
        const ExceptionPtr<CFileException> failure(e);
        Abort();
    }
}

CString CLogFile::GetOpenFileName() {
    SectionLock lock(&m_lock);
    return IsFileOpen() ? FileNameLocked() : CString();
}
