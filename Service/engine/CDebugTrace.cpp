#include "Service/engine/CDebugTrace.h"

#include <cstdio>

#include "Service/engine/SectionLock.h"
#include "Service/transport/SafeLogText.h"
#include "platform/files/Files.h"
#include "platform/process/Process.h"
#include "platform/time/Time.h"

CDebugTrace& CDebugTrace::Instance() {
    // Never destroyed: threads still running while the process ends keep a
    // valid lock to take.
    static CDebugTrace* trace = new CDebugTrace;
    return *trace;
}

CDebugTrace::CDebugTrace() : m_file(INVALID_HANDLE_VALUE), m_index(0) { InitializeCriticalSection(&m_lock); }

CDebugTrace::~CDebugTrace() {
    Close();
    DeleteCriticalSection(&m_lock);
}

std::u16string CDebugTrace::FileName(std::u16string_view programPath, DWORD processId, DWORD index) {
    size_t slash = programPath.find_last_of(u"/\\");
    size_t nameStart = slash == std::u16string_view::npos ? 0 : slash + 1;
    if (nameStart >= programPath.size()) return std::u16string();
    std::u16string name(programPath);
    // "KboRelay.exe" -> "KboRelay.": the numbers take the extension's place.
    size_t dot = name.rfind(u'.');
    if (dot != std::u16string::npos && dot > nameStart && name.size() - dot - 1 == 3)
        name.resize(dot + 1);
    else
        name += u'.';
    char numbers[48];
    std::snprintf(numbers, sizeof numbers, "%u-%u.log", static_cast<unsigned>(processId), static_cast<unsigned>(index));
    for (const char* p = numbers; *p; ++p) name += static_cast<char16_t>(*p);
    return name;
}

void CDebugTrace::Enable() {
    SectionLock lock(&m_lock);
    if (!IsEnabled()) OpenLocked();
}

void CDebugTrace::Open() {
    SectionLock lock(&m_lock);
    OpenLocked();
}

void CDebugTrace::OpenLocked() {
    if (m_index >= kFileCount) m_index = 0;
    CloseFileLocked();
    WCHAR program[1024];
    DWORD length = GetModuleFileNameW(nullptr, program, static_cast<DWORD>(std::size(program)));
    // A failed or cut-off program path leaves the trace as it is.
    if (length == 0 || length >= std::size(program)) return;
    std::u16string name = FileName(std::u16string_view(program, length), GetCurrentProcessId(), m_index);
    if (name.empty()) return;
    HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_FLAG_WRITE_THROUGH | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    m_file = file;
    m_open.store(true, std::memory_order_release);
}

void CDebugTrace::CloseFileLocked() {
    if (m_file != INVALID_HANDLE_VALUE) {
        CloseHandle(m_file);
        m_file = INVALID_HANDLE_VALUE;
    }
}

void CDebugTrace::Close() {
    SectionLock lock(&m_lock);
    if (IsEnabled()) {
        m_open.store(false, std::memory_order_release);
        CloseFileLocked();
    }
}

void CDebugTrace::WriteLocked(const char* line, size_t length) {
    // After a failed rotation the flag stays set and each line tries the
    // next file again; lines written meanwhile are lost.
    if (m_file == INVALID_HANDLE_VALUE) {
        OpenLocked();
        if (m_file == INVALID_HANDLE_VALUE) return;
    }
    // The file is opened write-through (O_DSYNC): each line, and the size
    // needed to read it back, is on disk when the write returns, so the
    // trace is complete after a crash without a second flush per line.
    DWORD written = 0;
    if (!WriteFile(m_file, line, static_cast<DWORD>(length), &written, nullptr) && written != 0) {
        // Part of the line got in (a disk that filled up mid-line): take it
        // back, or the next line would be glued to its front.
        LARGE_INTEGER back;
        back.QuadPart = -static_cast<LONGLONG>(written);
        if (SetFilePointerEx(m_file, back, nullptr, FILE_CURRENT)) SetEndOfFile(m_file);
    }
    DWORD high = 0;
    DWORD low = GetFileSize(m_file, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return;
    if (high != 0 || low >= kRotateSize) {
        // Leave this file for the next one; the trace stays on.
        CloseFileLocked();
        ++m_index;
        OpenLocked();
    }
}

void CDebugTrace::FormatAndWrite(LPCSTR name, const char* tail) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    char line[kMaxLine];
    int n = std::snprintf(line, sizeof line, "%02u.%02u.%04u; %02u:%02u:%02u:%04u; %u; %s;%s", now.wDay, now.wMonth,
                          now.wYear, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds,
                          static_cast<unsigned>(GetCurrentThreadId()), name ? name : "", tail);
    if (n < 0) return;
    size_t length = static_cast<size_t>(n);
    if (length >= sizeof line) {
        // Cut to the longest line, still ending with CR LF.
        length = sizeof line - 1;
        line[length - 2] = '\r';
        line[length - 1] = '\n';
    }
    WriteLocked(line, length);
}

void CDebugTrace::Enter(LPCSTR name) {
    SectionLock lock(&m_lock);
    if (IsEnabled()) FormatAndWrite(name, "\r\n");
}

void CDebugTrace::Leave(LPCSTR name, DWORD result) {
    SectionLock lock(&m_lock);
    if (IsEnabled()) {
        char tail[32];
        std::snprintf(tail, sizeof tail, " 0x%08x\r\n", static_cast<unsigned>(result));
        FormatAndWrite(name, tail);
    }
}

void CDebugTrace::EnterWithText(LPCSTR name, LPCSTR text) {
    SectionLock lock(&m_lock);
    if (IsEnabled()) {
        std::string tail = " ";
        // The text may carry what a peer sent: it cannot add a line.
        tail += SafeLogText(std::string_view(text ? text : ""));
        tail += "\r\n";
        FormatAndWrite(name, tail.c_str());
    }
}

CDebugTrace::Scope::Scope(LPCSTR name) : m_name(name), m_traced(CDebugTrace::Instance().IsEnabled()) {
    if (m_traced) CDebugTrace::Instance().Enter(m_name);
}

CDebugTrace::Scope::~Scope() {
    if (m_traced) CDebugTrace::Instance().Leave(m_name, m_result);
}
