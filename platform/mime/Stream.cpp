/*
 * Provides IStream over a file: SHCreateStreamOnFileW translates STGM access, share and create
 * bits into CreateFileW arguments and wraps the resulting handle in FileStream. The stream owns
 * that handle and closes it when its last reference goes. Every operation goes straight to the
 * handle, so the stream's position is the file pointer. A static initializer also registers the
 * message class, so anything that links file streams gets message creation too.
 */
#include "platform/mime/Stream.h"

#include "platform/mime/Mime.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/base/LastError.h"
#include "platform/files/Files.h"

namespace {

class FileStream final : public plat::com::ComObject<IStream> {
public:
    explicit FileStream(HANDLE file) : m_file(file) {}

    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        if (pcbRead) *pcbRead = 0;
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        DWORD n = 0;
        // Reading at end of file succeeds with zero bytes, which is the end-of-stream signal.
        if (!ReadFile(m_file, pv, cb, &n, nullptr)) return STG_E_READFAULT;
        if (pcbRead) *pcbRead = n;
        return S_OK;
    }
    STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        if (pcbWritten) *pcbWritten = 0;
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        DWORD n = 0;
        BOOL ok = WriteFile(m_file, pv, cb, &n, nullptr);
        // Bytes that were written are reported even when WriteFile fails.
        if (pcbWritten) *pcbWritten = n;
        return ok ? S_OK : STG_E_WRITEFAULT;
    }
    STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPos) override {
        // STREAM_SEEK_SET, CUR and END map one to one onto FILE_BEGIN, FILE_CURRENT and FILE_END,
        // so origin is passed through unchanged after this range check.
        if (origin > STREAM_SEEK_END) return STG_E_INVALIDFUNCTION;
        LARGE_INTEGER to;
        if (!SetFilePointerEx(m_file, move, &to, origin)) return STG_E_INVALIDFUNCTION;
        if (newPos) newPos->QuadPart = static_cast<ULONGLONG>(to.QuadPart);
        return S_OK;
    }
    STDMETHODIMP SetSize(ULARGE_INTEGER size) override {
        LARGE_INTEGER here{}, zero{}, to{};
        // The current position is saved first and restored afterwards, even on failure, so
        // resizing never moves the stream.
        if (!SetFilePointerEx(m_file, zero, &here, FILE_CURRENT)) return STG_E_INVALIDFUNCTION;
        to.QuadPart = static_cast<LONGLONG>(size.QuadPart);
        BOOL ok = SetFilePointerEx(m_file, to, nullptr, FILE_BEGIN) && SetEndOfFile(m_file);
        SetFilePointerEx(m_file, here, nullptr, FILE_BEGIN);
        return ok ? S_OK : STG_E_MEDIUMFULL;
    }
    STDMETHODIMP Commit(DWORD) override { return FlushFileBuffers(m_file) ? S_OK : STG_E_WRITEFAULT; }

private:
    // The destructor is private, so only the reference-counted release path can destroy the stream
    // and close the handle.
    ~FileStream() override { CloseHandle(m_file); }
    HANDLE m_file;
};

}  // namespace

HRESULT SHCreateStreamOnFileW(LPCWSTR pszFile, DWORD grfMode, IStream** ppstm) {
    if (!ppstm) return E_INVALIDARG;
    *ppstm = nullptr;
    if (!pszFile) return E_INVALIDARG;
    DWORD access;
    // The low two bits select access; the value 3 names no mode and is rejected.
    switch (grfMode & 3) {
        case STGM_READ: access = GENERIC_READ; break;
        case STGM_WRITE: access = GENERIC_WRITE; break;
        case STGM_READWRITE: access = GENERIC_READ | GENERIC_WRITE; break;
        default: return E_INVALIDARG;
    }
    DWORD share;
    // The share bits are the 0x70 mask. Zero or STGM_SHARE_DENY_NONE both give full sharing,
    // including delete.
    switch (grfMode & 0x70) {
        case STGM_SHARE_EXCLUSIVE: share = 0; break;
        case STGM_SHARE_DENY_WRITE: share = FILE_SHARE_READ; break;
        case STGM_SHARE_DENY_READ: share = FILE_SHARE_WRITE; break;
        default: share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE; break;
    }
    // Without STGM_CREATE a missing file fails instead of being created.
    DWORD disposition = (grfMode & STGM_CREATE) ? CREATE_ALWAYS : OPEN_EXISTING;
    HANDLE file = CreateFileW(pszFile, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The Win32 error is carried as an HRESULT, for example ERROR_FILE_NOT_FOUND or
    // ERROR_SHARING_VIOLATION.
    if (file == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
    *ppstm = new FileStream(file);
    return S_OK;
}

namespace {
// Every caller of the message class makes its stream here first, so this
// file always links the registration in.
const bool kMessageClassRegistered = [] {
    plat::mime::RegisterMessageClass();
    return true;
}();
}  // namespace
