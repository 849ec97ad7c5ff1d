// A connector's protocol log: one text file, or a series rotated by size or
// by time, shared by all the connector's threads through the protocol
// adapters; one lock per file keeps lines whole. A file that cannot be
// opened loses its lines (Log returns false) and each later line tries
// again; nothing else is reported.
#pragma once

#include "common/ConnectorOptionFlags.h"
#include "platform/base/Base.h"
#include "platform/files/CStdioFile.h"
#include "platform/strings/Strings.h"
#include "platform/threads/Threads.h"

class CLogFile : public CStdioFile {
public:
    static constexpr ULONGLONG kBytesPerMegabyte = 1048576;

    CLogFile();
    ~CLogFile() override;

    // Opens base + suffix + ".log" with base = directory + base name (the
    // directory is a raw prefix). The mode is a ConnectorLogRotation (7, as
    // 1, one file); a size limit of 0 megabytes counts as 1.
    bool Open(LPCWSTR directory, LPCWSTR baseName, DWORD limitMegabytes, DWORD mode, LPCWSTR header);
    // Appends one line: local date and time, the text, CR LF. The text's
    // columns are separated by tabs; every other control character in it is
    // escaped as SafeLogText does, so no text can forge a line. Mode 0
    // writes nothing and returns true.
    bool Log(LPCWSTR text);
    // Flushes the open file; errors are swallowed.
    void Flush() override;
    // Closes the file; errors are swallowed. The next line opens it again.
    void Close() override;

    // The name of the file now open, empty when none is (for tests and
    // diagnostics).
    CString GetOpenFileName();

protected:
    // Works out the suffix for the mode and reopens the file when it changed
    // or the file is not open. Called with the lock held.
    bool SetName();
    // Opens base + suffix + ".log" for appending; a new or empty file gets
    // the header line.
    bool InternalOpen();

private:
    bool IsFileOpen() const { return m_pStream != nullptr; }
    CString FileNameLocked() const;
    void CloseFileLocked();
    // Writes the text (each "\n" as CR LF) and hands it to the file at once,
    // so a line is in the file when Log returns. On failure the file is cut
    // back to its length before, so no part of the text stays; throws
    // CFileException*.
    void WriteLocked(const CString& text);

    CRITICAL_SECTION m_lock;
    CString m_header;
    CString m_suffix;
    CString m_base;
    DWORD m_mode;
    ULONGLONG m_limit;
};
