// The service's process-wide debug trace: entry and exit lines of the
// engine's operations in up to three rotating files beside the program.
// Any thread writes through CDebugTrace::Instance(); callers test IsEnabled()
// first. A file that cannot be created leaves the trace off (or, after a
// rotation, loses lines until the next file opens); nothing is reported.
#pragma once

#include <atomic>
#include <string>

#include "platform/base/Base.h"
#include "platform/threads/Threads.h"

class CDebugTrace {
public:
    // A file is left once it has grown to this many bytes (5 MiB + 1).
    static constexpr DWORD kRotateSize = 0x500001;
    // Files of one process cycle through the indexes 0 .. kFileCount - 1.
    static constexpr DWORD kFileCount = 3;
    // Longest line written, in bytes (with its CR LF).
    static constexpr size_t kMaxLine = 1024;

    // The one trace of the process. It is never destroyed, so a late thread
    // can still take its lock while the process ends.
    static CDebugTrace& Instance();

    CDebugTrace();
    ~CDebugTrace();
    CDebugTrace(const CDebugTrace&) = delete;
    CDebugTrace& operator=(const CDebugTrace&) = delete;

    bool IsEnabled() const { return m_open.load(std::memory_order_acquire); }
    // Opens the first file unless one is open.
    void Enable();
    // Opens the file of the current index; sets the open flag on success.
    void Open();
    // Clears the open flag and closes the file.
    void Close();

    void Enter(LPCSTR name);
    void Leave(LPCSTR name, DWORD result);
    // An entry line with a text after the name, escaped by SafeLogText.
    void EnterWithText(LPCSTR name, LPCSTR text);

    // The trace file for a program path: a three-character extension is
    // replaced, otherwise ".<pid>-<index>.log" is appended. Empty when the
    // path has no file name.
    static std::u16string FileName(std::u16string_view programPath, DWORD processId, DWORD index);

    // Writes an entry line now and the exit line when it goes out of scope,
    // with the result last given to Result() (1, failure, until then).
    // Does nothing while the trace is off.
    class Scope {
    public:
        explicit Scope(LPCSTR name);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        // Records ok as 0 (success) or 1 (failure) and returns ok.
        bool Result(bool ok) {
            m_result = ok ? 0 : 1;
            return ok;
        }
        void SetResult(DWORD result) { m_result = result; }

    private:
        LPCSTR m_name;
        DWORD m_result = 1;
        bool m_traced;
    };

private:
    void OpenLocked();
    void CloseFileLocked();
    void WriteLocked(const char* line, size_t length);
    void FormatAndWrite(LPCSTR name, const char* tail);

    std::atomic<bool> m_open{false};
    HANDLE m_file;
    CRITICAL_SECTION m_lock;
    DWORD m_index;
};
