// The class library's file exception: what CFile and CStdioFile throw (as a
// pointer the catcher frees with Delete()) and what CFile::Open fills in
// when it fails. Carries a cause, the Win32 code and the file's name.
#pragma once

#include "platform/base/CException.h"
#include "platform/base/WinTypes.h"
#include "platform/strings/Strings.h"

class CFileException : public CException {
public:
    enum {
        none,
        genericException,
        fileNotFound,
        badPath,
        tooManyOpenFiles,
        accessDenied,
        invalidFile,
        removeCurrentDir,
        directoryFull,
        badSeek,
        hardIO,
        sharingViolation,
        lockViolation,
        diskFull,
        endOfFile
    };

    explicit CFileException(int cause = none, LONG lOsError = -1, LPCWSTR lpszArchiveName = nullptr);

    // The cause that a Win32 code stands for.
    static int OsErrorToException(LONG lOsError);
    // Throws a new CFileException* for a Win32 code; a code of 0 throws
    // nothing.
    static void ThrowOsError(LONG lOsError, LPCWSTR lpszFileName = nullptr);

    // "<file>: <system text of the code>", or the cause's text.
    BOOL GetErrorMessage(LPWSTR lpszError, UINT nMaxError, UINT* pnHelpContext = nullptr) const override;

    int m_cause;
    LONG m_lOsError;
    CString m_strFileName;
};

// Throws a new CFileException*.
[[noreturn]] void AfxThrowFileException(int cause, LONG lOsError = -1, LPCWSTR lpszFileName = nullptr);
