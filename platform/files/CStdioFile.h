// The class library's buffered file (the C library's stream over a CFile
// handle): text mode unless typeBinary, in which every "\n" written becomes
// CR LF and wide text is written in the ANSI code page (ISO-8859-1). Opened
// for writing without modeCreate, or with modeCreate | modeNoTruncate, it
// appends: every write goes to the end. Failures throw CFileException*.
#pragma once

#include <cstdio>

#include "platform/files/CFile.h"

class CStdioFile : public CFile {
public:
    CStdioFile();
    // Opens at once; throws CFileException* when that fails.
    CStdioFile(LPCWSTR lpszFileName, UINT nOpenFlags);
    ~CStdioFile() override;

    BOOL Open(LPCWSTR lpszFileName, UINT nOpenFlags, CFileException* pError = nullptr) override;
    // The text in the ANSI code page, "\n" as CR LF in text mode.
    virtual void WriteString(LPCWSTR lpsz);
    // Raw bytes (no CR LF translation on reading).
    UINT Read(void* lpBuf, UINT nCount) override;
    void Write(const void* lpBuf, UINT nCount) override;
    ULONGLONG Seek(LONGLONG lOff, UINT nFrom) override;
    ULONGLONG GetPosition() const override;
    ULONGLONG GetLength() const override;
    // Hands the stream's buffer to the system (no fsync, as the C library's
    // fflush).
    void Flush() override;
    void Close() override;
    void Abort() override;

    // Null while the file is closed.
    FILE* m_pStream;

private:
    [[noreturn]] void ThrowErrno(int err) const;

    bool text_ = true;
};
