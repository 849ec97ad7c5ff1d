// The class library's file exception.
#include "platform/files/CFileException.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/base/LastError.h"
#include "platform/base/Utf.h"
#include "platform/base/WinError.h"

CFileException::CFileException(int cause, LONG lOsError, LPCWSTR lpszArchiveName)
    : m_cause(cause), m_lOsError(lOsError), m_strFileName(lpszArchiveName) {}

// Codes not listed map to genericException; -1, the default for "no OS code", becomes 0xFFFFFFFF
// as a DWORD and lands there too.
int CFileException::OsErrorToException(LONG lOsError) {
    switch (static_cast<DWORD>(lOsError)) {
        case NO_ERROR: return none;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_INVALID_HANDLE:
        // A bad handle counts as a missing file, in the same way as a missing file or the end of a
        // file search.
        case ERROR_NO_MORE_FILES: return fileNotFound;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_NOT_SAME_DEVICE:
        case ERROR_BAD_NETPATH:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_DIRECTORY:
        case ERROR_BUFFER_OVERFLOW: return badPath;
        case ERROR_TOO_MANY_OPEN_FILES: return tooManyOpenFiles;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_FAULT:
        case ERROR_NETWORK_BUSY:
        case ERROR_BAD_NET_RESP:
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
        // A name that already exists is reported as access denied, not as a separate cause.
        case ERROR_BUSY: return accessDenied;
        case ERROR_BAD_FORMAT: return invalidFile;
        case ERROR_DIR_NOT_EMPTY: return removeCurrentDir;
        case ERROR_READ_FAULT:
        case ERROR_NEGATIVE_SEEK: return badSeek;
        case ERROR_UNEXP_NET_ERR:
        case ERROR_GEN_FAILURE:
        case ERROR_OPERATION_ABORTED:
        case ERROR_IO_INCOMPLETE:
        case ERROR_IO_PENDING: return hardIO;
        case ERROR_SHARING_VIOLATION: return sharingViolation;
        case ERROR_LOCK_VIOLATION: return lockViolation;
        case ERROR_HANDLE_EOF: return endOfFile;
        case ERROR_HANDLE_DISK_FULL:
        case ERROR_DISK_FULL: return diskFull;
        default: return genericException;
    }
}

void CFileException::ThrowOsError(LONG lOsError, LPCWSTR lpszFileName) {
    // A code of 0 returns quietly, so callers may pass the result of GetLastError unchecked.
    if (lOsError != 0) AfxThrowFileException(OsErrorToException(lOsError), lOsError, lpszFileName);
}

BOOL CFileException::GetErrorMessage(LPWSTR lpszError, UINT nMaxError, UINT* pnHelpContext) const {
    // The help context is always 0. A null buffer or a size of 0 returns FALSE and writes nothing.
    if (pnHelpContext) *pnHelpContext = 0;
    if (!lpszError || nMaxError == 0) return FALSE;
    // The texts are indexed by cause, in the enum's order from none to endOfFile, 15 entries for
    // 15 causes.
    static const char* const kCauses[] = {"No error occurred.",
                                          "An unspecified error occurred.",
                                          "The file was not found.",
                                          "All or part of the path is invalid.",
                                          "Too many files are open.",
                                          "Access to the file was denied.",
                                          "The file is invalid.",
                                          "The current directory cannot be removed.",
                                          "The directory is full.",
                                          "The file pointer could not be set.",
                                          "A hardware error occurred.",
                                          "A sharing violation occurred.",
                                          "A locking violation occurred.",
                                          "The disk is full.",
                                          "The end of the file was reached."};
    // Only a positive OS code looks up system text; with 0, -1 or no system text, the cause's own
    // text is used, and a cause outside the table uses the generic text.
    const char* text = m_lOsError > 0 ? plat::SystemErrorText(static_cast<DWORD>(m_lOsError)) : nullptr;
    if (!text) text = m_cause >= none && m_cause <= endOfFile ? kCauses[m_cause] : kCauses[genericException];
    std::u16string message;
    if (!m_strFileName.IsEmpty()) message = std::u16string(m_strFileName.GetString()) + u": ";
    message += plat::Utf8ToUtf16(text);
    // At most nMaxError - 1 characters are copied, leaving room for the terminator. For example, a
    // 30-character message in a buffer of 10 keeps its first 9 characters plus NUL.
    std::size_t n = std::min<std::size_t>(message.size(), nMaxError - 1);
    std::memcpy(lpszError, message.data(), n * sizeof(char16_t));
    lpszError[n] = 0;
    return TRUE;
}

void AfxThrowFileException(int cause, LONG lOsError, LPCWSTR lpszFileName) {
    // Thrown as a heap pointer; whoever catches it owns it and frees it with Delete().
    throw new CFileException(cause, lOsError, lpszFileName);
}
