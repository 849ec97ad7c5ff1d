/*
 * Renders transport exceptions' messages into callers' buffers, and builds their codes and shown
 * texts. CopyToBuffer is the one place that cuts and terminates the text. SystemMessageToBuffer
 * and CodeMessageToBuffer choose where the text comes from, and CClientException's GetErrorMessage
 * passes its stored code and response to CodeMessageToBuffer. The CString form of GetErrorMessage
 * goes through the virtual buffer form.
 */
#include "Service/transport/CTransportException.h"

#include <algorithm>

void CTransportException::CopyToBuffer(const CString& text, LPTSTR buffer, UINT maxError) {
    // A null buffer or a size of 0 gets nothing, not even a NUL. Otherwise, a 10-character text
    // with maxError 5 copies 4 characters and puts a NUL at index 4.
    if (!buffer || maxError == 0) return;
    const UINT n = std::min<UINT>(static_cast<UINT>(text.GetLength()), maxError - 1);
    std::copy_n(text.GetString(), n, buffer);
    buffer[n] = u'\0';
}

BOOL CTransportException::SystemMessageToBuffer(DWORD code, LPTSTR buffer, UINT maxError) {
    LPWSTR text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, code,
        MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT), reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    // On failure the caller's buffer is still emptied, so it never keeps stale text.
    if (length == 0 || !text) {
        CopyToBuffer(CString(), buffer, maxError);
        return FALSE;
    }
    // The returned length leaves out the terminator, and the system-allocated text is released
    // with LocalFree.
    CopyToBuffer(CString(text, static_cast<int>(length)), buffer, maxError);
    LocalFree(text);
    return TRUE;
}

BOOL CTransportException::CodeMessageToBuffer(HRESULT hr, const CString& response, LPTSTR buffer, UINT maxError) {
    if (HRESULT_FACILITY(hr) == FACILITY_ITF) {
        // The response is an insert, never read as a format.
        CString text;
        AfxFormatString1(text, HRESULT_CODE(hr), response);
        CopyToBuffer(text, buffer, maxError);
        return TRUE;
    }
    return SystemMessageToBuffer(HRESULT_CODE(hr), buffer, maxError);
}

CString CTransportException::GetErrorMessage() const {
    WCHAR buffer[4096];
    if (!GetErrorMessage(buffer, 4096, nullptr)) return CString();
    return CString(buffer);
}

namespace {

template <class Ch>
CString Shown(const Ch* text, size_t length) {
    static const char16_t kHex[] = u"0123456789ABCDEF";
    constexpr size_t kShown = 512;
    CString out;
    // For example, 600 characters show the first 512 and then "..."; a character 0x0A becomes
    // \x0A, and 0x263A becomes \x263A.
    const size_t shown = std::min(length, kShown);
    for (size_t i = 0; i < shown; ++i) {
        const auto c = static_cast<char16_t>(text[i]);
        if (c >= 0x20 && c <= 0x7E) {
            out.AppendChar(c);
            continue;
        }
        out += u"\\x";
        if (c > 0xFF) {
            out.AppendChar(kHex[(c >> 12) & 0xF]);
            out.AppendChar(kHex[(c >> 8) & 0xF]);
        }
        out.AppendChar(kHex[(c >> 4) & 0xF]);
        out.AppendChar(kHex[c & 0xF]);
    }
    if (shown < length) out += u"...";
    return out;
}

}  // namespace

CString CTransportException::ShownText(const char16_t* text, size_t length) { return Shown(text, length); }

CString CTransportException::ShownText(const BYTE* bytes, size_t length) { return Shown(bytes, length); }

HRESULT CTransportException::MakeTransportCode(DWORD code, DWORD facility) {
    // For example, code 550 with facility 4 gives 0x80040226; the facility is masked to 13 bits
    // and the code to 16.
    return static_cast<HRESULT>(0x80000000u | ((facility & 0x1FFFu) << 16) | (code & 0xFFFFu));
}

CClientException::CClientException(DWORD code, DWORD facility, const CString& lastResponse)
    : m_hr(MakeTransportCode(code, facility)), m_sLastResponse(lastResponse) {}

CClientException::CClientException(HRESULT hr, const CString& lastResponse) : m_hr(hr), m_sLastResponse(lastResponse) {}

BOOL CClientException::GetErrorMessage(LPTSTR buffer, UINT maxError, PUINT helpContext) const {
    if (helpContext) *helpContext = 0;
    return CodeMessageToBuffer(m_hr, m_sLastResponse, buffer, maxError);
}
