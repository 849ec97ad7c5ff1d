// The class library's binary file.
#include "platform/files/CFile.h"

#include "platform/base/LastError.h"
#include "platform/base/WinError.h"
#include "platform/files/Files.h"

const HANDLE CFile::hFileNull = INVALID_HANDLE_VALUE;

CFile::CFile() : m_hFile(hFileNull) {}

CFile::CFile(HANDLE hFile) : m_hFile(hFile) {}

CFile::CFile(LPCWSTR lpszFileName, UINT nOpenFlags) : m_hFile(hFileNull) {
    CFileException error;
    if (!Open(lpszFileName, nOpenFlags, &error))
        AfxThrowFileException(error.m_cause, error.m_lOsError, error.m_strFileName.GetString());
}

// Uses Abort rather than Close because Close can throw, and a destructor must not let an exception
// escape.
CFile::~CFile() {
    if (m_hFile != hFileNull) Abort();
}

// The name is stored before opening, so it stays set even when the open fails; on failure m_hFile
// keeps whatever value it had.
BOOL CFile::Open(LPCWSTR lpszFileName, UINT nOpenFlags, CFileException* pError) {
    m_strFileName = lpszFileName;
    DWORD access;
    // The low two bits choose access: modeRead (0) reads, modeWrite (1) writes, and modeReadWrite
    // (2), like the unused value 3, gives both.
    switch (nOpenFlags & 3) {
        case modeRead: access = GENERIC_READ; break;
        case modeWrite: access = GENERIC_WRITE; break;
        default: access = GENERIC_READ | GENERIC_WRITE; break;
    }
    DWORD share;
    // Bits 0x10 to 0x70 choose sharing: shareDenyWrite lets others read, shareDenyRead lets others
    // write, shareDenyNone lets both, and shareCompat (0) and shareExclusive (0x10) share nothing.
    switch (nOpenFlags & 0x70) {
        case shareDenyWrite: share = FILE_SHARE_READ; break;
        case shareDenyRead: share = FILE_SHARE_WRITE; break;
        case shareDenyNone: share = FILE_SHARE_READ | FILE_SHARE_WRITE; break;
        default: share = 0; break;  // shareCompat, shareExclusive
    }
    DWORD disposition = OPEN_EXISTING;
    // modeCreate with modeNoTruncate opens or creates (OPEN_ALWAYS), modeCreate alone creates or
    // truncates (CREATE_ALWAYS), and without modeCreate the file must exist; modeNoTruncate alone
    // has no effect.
    if (nOpenFlags & modeCreate) disposition = (nOpenFlags & modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    if (nOpenFlags & osWriteThrough) flags |= FILE_FLAG_WRITE_THROUGH;
    if (nOpenFlags & osRandomAccess) flags |= FILE_FLAG_RANDOM_ACCESS;
    if (nOpenFlags & osSequentialScan) flags |= FILE_FLAG_SEQUENTIAL_SCAN;

    // A null name fails through the same path as a failed CreateFileW, with ERROR_PATH_NOT_FOUND
    // as the last error, so pError is filled the same way.
    HANDLE h = lpszFileName ? CreateFileW(lpszFileName, access, share, nullptr, disposition, flags, nullptr)
                            : (SetLastError(ERROR_PATH_NOT_FOUND), INVALID_HANDLE_VALUE);
    if (h == INVALID_HANDLE_VALUE) {
        if (pError) {
            DWORD err = GetLastError();
            pError->m_lOsError = static_cast<LONG>(err);
            pError->m_cause = CFileException::OsErrorToException(static_cast<LONG>(err));
            pError->m_strFileName = lpszFileName;
        }
        return FALSE;
    }
    m_hFile = h;
    return TRUE;
}

// Must be called straight after the failing call, before anything else can overwrite the last
// error.
void CFile::ThrowLastError() const {
    DWORD err = GetLastError();
    AfxThrowFileException(CFileException::OsErrorToException(static_cast<LONG>(err)), static_cast<LONG>(err),
                          m_strFileName.GetString());
}

// A count of 0 makes no system call. At end of file fewer bytes, or 0, come back without an
// exception.
UINT CFile::Read(void* lpBuf, UINT nCount) {
    if (nCount == 0) return 0;
    DWORD read = 0;
    if (!ReadFile(m_hFile, lpBuf, nCount, &read, nullptr)) ThrowLastError();
    return read;
}

void CFile::Write(const void* lpBuf, UINT nCount) {
    if (nCount == 0) return;
    DWORD written = 0;
    if (!WriteFile(m_hFile, lpBuf, nCount, &written, nullptr)) ThrowLastError();
    // WriteFile loops until the count is met or it fails, so a success that still wrote fewer
    // bytes is reported as diskFull with no OS code (-1).
    if (written != nCount) AfxThrowFileException(CFileException::diskFull, -1, m_strFileName.GetString());
}

// nFrom is passed straight through as the move method, so begin, current and end (0, 1, 2) must
// keep the values of FILE_BEGIN, FILE_CURRENT and FILE_END.
ULONGLONG CFile::Seek(LONGLONG lOff, UINT nFrom) {
    LARGE_INTEGER move, now;
    move.QuadPart = lOff;
    if (!SetFilePointerEx(m_hFile, move, &now, nFrom)) ThrowLastError();
    return static_cast<ULONGLONG>(now.QuadPart);
}

ULONGLONG CFile::GetPosition() const {
    LARGE_INTEGER zero, now;
    zero.QuadPart = 0;
    // A move of 0 from the current position reports where the pointer is without moving it.
    if (!SetFilePointerEx(m_hFile, zero, &now, FILE_CURRENT)) ThrowLastError();
    return static_cast<ULONGLONG>(now.QuadPart);
}

ULONGLONG CFile::GetLength() const {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(m_hFile, &size)) ThrowLastError();
    return static_cast<ULONGLONG>(size.QuadPart);
}

// Leaves the file pointer at the new length; SetEndOfFile cuts off or extends the file at that
// pointer.
void CFile::SetLength(ULONGLONG dwNewLen) {
    Seek(static_cast<LONGLONG>(dwNewLen), begin);
    if (!SetEndOfFile(m_hFile)) ThrowLastError();
}

void CFile::Flush() {
    // Flushing a closed file does nothing instead of throwing.
    if (m_hFile == hFileNull) return;
    if (!FlushFileBuffers(m_hFile)) ThrowLastError();
}

void CFile::Close() {
    if (m_hFile == hFileNull) return;
    HANDLE h = m_hFile;
    // The handle is cleared before CloseHandle, so even if closing throws, the object already
    // counts as closed and is never closed twice. The name is emptied only after the close
    // succeeds, so a thrown exception still names the file.
    m_hFile = hFileNull;
    if (!CloseHandle(h)) ThrowLastError();
    m_strFileName.Empty();
}

void CFile::Abort() {
    if (m_hFile == hFileNull) return;
    // The result of CloseHandle is ignored, so Abort never throws.
    CloseHandle(m_hFile);
    m_hFile = hFileNull;
    m_strFileName.Empty();
}

CString CFile::GetFileName() const {
    const WCHAR* path = m_strFileName.GetString();
    // The name runs from just past the last backslash or slash. For example, "C:\dir\a.txt" gives
    // "a.txt"; a path that ends in a separator gives an empty name.
    const WCHAR* name = path;
    for (const WCHAR* p = path; *p; ++p)
        if (*p == u'\\' || *p == u'/') name = p + 1;
    return CString(name);
}
