// The class library's buffered file.
#include "platform/files/CStdioFile.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/base/Handle.h"
#include "platform/base/LastError.h"
#include "platform/base/UniqueFd.h"
#include "platform/files/FileObject.h"
#include "platform/files/FilePath.h"
#include "platform/files/Files.h"
#include "platform/strings/CodePage.h"

CStdioFile::CStdioFile() : m_pStream(nullptr) {}

// Open fills the local exception, and its cause, code and name are copied into the heap exception
// that is thrown.
CStdioFile::CStdioFile(LPCWSTR lpszFileName, UINT nOpenFlags) : m_pStream(nullptr) {
    CFileException error;
    if (!Open(lpszFileName, nOpenFlags, &error))
        AfxThrowFileException(error.m_cause, error.m_lOsError, error.m_strFileName.GetString());
}

CStdioFile::~CStdioFile() {
    // Abort closes both the stream and the handle without throwing; a null stream means Open never
    // finished.
    if (m_pStream) Abort();
}

BOOL CStdioFile::Open(LPCWSTR lpszFileName, UINT nOpenFlags, CFileException* pError) {
    // Text mode is the default: typeText, or no type at all, translates line ends.
    text_ = !(nOpenFlags & typeBinary);
    // The stream's mode as the class library chooses it.
    std::string mode;
    // Example of the choice of mode: modeCreate|modeWrite gives "w",
    // modeCreate|modeNoTruncate|modeWrite gives "a", modeWrite alone gives "a" and modeRead gives
    // "r".
    if (nOpenFlags & modeCreate)
        mode = (nOpenFlags & modeNoTruncate) ? "a" : "w";
    else
        mode = (nOpenFlags & modeWrite) ? "a" : "r";
    // Adds "+" when reading and writing are both allowed. modeReadWrite alone gives "r+" (its bit
    // 0x2 is not modeWrite's 0x1), modeCreate|modeReadWrite gives "w+", and modeCreate alone,
    // which is modeRead, gives "w+" too.
    if ((mode == "r" && (nOpenFlags & modeReadWrite)) || (mode != "r" && !(nOpenFlags & modeWrite))) mode += "+";

    // The file is created or truncated here by CFile::Open; fdopen never truncates, so the stream
    // mode only sets what the stream allows and whether writes append.
    if (!CFile::Open(lpszFileName, nOpenFlags & ~static_cast<UINT>(typeText), pError)) return FALSE;
    auto file = plat::LookupHandleAs<plat::FileObject>(m_hFile);
    // The stream gets its own duplicate descriptor, so fclose and CloseHandle each close one. Both
    // share one file offset, so a seek through either one moves the other.
    plat::UniqueFd fd(file ? ::dup(file->Fd()) : -1);
    FILE* stream = fd.ok() ? ::fdopen(fd.get(), mode.c_str()) : nullptr;
    // Released only after fdopen succeeded, so UniqueFd does not close the descriptor the stream
    // now owns.
    if (stream) fd.release();  // the stream owns it now
    if (!stream) {
        // errno is saved before the descriptor and handle are closed, since those calls may change
        // it.
        int err = errno;
        fd.reset();
        // Closes the handle opened above, so a failed Open leaves the object fully closed.
        CFile::Abort();
        if (pError) {
            pError->m_lOsError = static_cast<LONG>(plat::Win32FromErrno(err));
            pError->m_cause = CFileException::OsErrorToException(pError->m_lOsError);
            pError->m_strFileName = lpszFileName;
        }
        return FALSE;
    }
    m_pStream = stream;
    return TRUE;
}

void CStdioFile::ThrowErrno(int err) const {
    // An errno of 0 becomes EIO, so every exception thrown here carries a nonzero code.
    LONG code = static_cast<LONG>(plat::Win32FromErrno(err ? err : EIO));
    AfxThrowFileException(CFileException::OsErrorToException(code), code, m_strFileName.GetString());
}

void CStdioFile::WriteString(LPCWSTR lpsz) {
    // A null string throws genericException with no OS code instead of being written as empty.
    if (!lpsz) AfxThrowFileException(CFileException::genericException, -1, m_strFileName.GetString());
    std::string narrow = plat::WideToAnsi(lpsz);
    Write(narrow.data(), static_cast<UINT>(narrow.size()));
}

void CStdioFile::Write(const void* lpBuf, UINT nCount) {
    if (!m_pStream) ThrowErrno(EBADF);
    const char* bytes = static_cast<const char*>(lpBuf);
    std::string translated;
    // Each "\n" gets a "\r" in front of it, so "a\nb" (3 bytes) is written as "a\r\nb" (4 bytes).
    // The reserve guesses about one newline per 16 bytes.
    if (text_) {
        translated.reserve(nCount + nCount / 16);
        for (UINT i = 0; i < nCount; ++i) {
            if (bytes[i] == '\n') translated.push_back('\r');
            translated.push_back(bytes[i]);
        }
        bytes = translated.data();
        nCount = static_cast<UINT>(translated.size());
    }
    if (nCount && std::fwrite(bytes, 1, nCount, m_pStream) != nCount) ThrowErrno(errno);
}

UINT CStdioFile::Read(void* lpBuf, UINT nCount) {
    if (!m_pStream) ThrowErrno(EBADF);
    // A short count without a stream error means end of file and is returned as is; bytes come
    // back untranslated.
    std::size_t n = std::fread(lpBuf, 1, nCount, m_pStream);
    if (n < nCount && std::ferror(m_pStream)) ThrowErrno(errno);
    return static_cast<UINT>(n);
}

ULONGLONG CStdioFile::Seek(LONGLONG lOff, UINT nFrom) {
    if (!m_pStream) ThrowErrno(EBADF);
    int whence = nFrom == begin ? SEEK_SET : nFrom == current ? SEEK_CUR : SEEK_END;
    if (::fseeko(m_pStream, static_cast<off_t>(lOff), whence) != 0) {
        // EINVAL, for example from a seek to before the start, is reported as badSeek with
        // ERROR_NEGATIVE_SEEK, as SetFilePointerEx does.
        if (errno == EINVAL)
            AfxThrowFileException(CFileException::badSeek, ERROR_NEGATIVE_SEEK, m_strFileName.GetString());
        ThrowErrno(errno);
    }
    return GetPosition();
}

ULONGLONG CStdioFile::GetPosition() const {
    if (!m_pStream) ThrowErrno(EBADF);
    off_t at = ::ftello(m_pStream);
    if (at < 0) ThrowErrno(errno);
    return static_cast<ULONGLONG>(at);
}

ULONGLONG CStdioFile::GetLength() const {
    if (!m_pStream) ThrowErrno(EBADF);
    // Buffered bytes are pushed to the file first, since CFile::GetLength measures the file
    // through the handle and would miss them.
    if (std::fflush(m_pStream) != 0) ThrowErrno(errno);
    return CFile::GetLength();
}

void CStdioFile::Flush() {
    if (m_pStream && std::fflush(m_pStream) != 0) ThrowErrno(errno);
}

void CStdioFile::Close() {
    int err = 0;
    if (m_pStream) {
        // fclose closes only the stream's duplicate descriptor; the CFile handle is still open
        // here.
        if (std::fclose(m_pStream) != 0) err = errno;
        m_pStream = nullptr;
    }
    if (err) {
        // The name is copied because Abort empties m_strFileName, and the exception must still
        // name the file.
        CString name = m_strFileName;
        CFile::Abort();
        LONG code = static_cast<LONG>(plat::Win32FromErrno(err));
        AfxThrowFileException(CFileException::OsErrorToException(code), code, name.GetString());
    }
    CFile::Close();
}

void CStdioFile::Abort() {
    if (m_pStream) {
        // Errors from fclose are ignored, so Abort never throws.
        std::fclose(m_pStream);
        m_pStream = nullptr;
    }
    CFile::Abort();
}
