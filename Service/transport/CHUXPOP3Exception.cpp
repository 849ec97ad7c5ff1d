#include "Service/transport/CHUXPOP3Exception.h"

#include "Service/transport/TransportStrings.h"

namespace {
// The transport's messages belong to the program's string table.
const plat::StringTableRegistrar g_transportStrings(kbo::transport::kStrings, kbo::transport::kStringCount);

HRESULT MakeCode(DWORD code, DWORD facility) {
    return static_cast<HRESULT>(0x80000000u | ((facility & 0x1FFFu) << 16) | (code & 0xFFFFu));
}
}  // namespace

CHUXPOP3Exception::CHUXPOP3Exception(DWORD code, DWORD facility, const CString& lastResponse)
    : m_hr(MakeCode(code, facility)), m_sLastResponse(lastResponse) {}

CHUXPOP3Exception::CHUXPOP3Exception(HRESULT hr, const CString& lastResponse)
    : m_hr(hr), m_sLastResponse(lastResponse) {}

BOOL CHUXPOP3Exception::GetErrorMessage(LPTSTR buffer, UINT maxError, PUINT helpContext) const {
    if (helpContext) *helpContext = 0;
    if (HRESULT_FACILITY(m_hr) == FACILITY_ITF) {
        // The response is an insert, never read as a format.
        CString text;
        AfxFormatString1(text, HRESULT_CODE(m_hr), m_sLastResponse);
        CopyToBuffer(text, buffer, maxError);
        return TRUE;
    }
    return SystemMessageToBuffer(HRESULT_CODE(m_hr), buffer, maxError);
}

CString CHUXPOP3Exception::GetErrorMessage() const {
    WCHAR buffer[4096];
    if (!GetErrorMessage(buffer, 4096, nullptr)) return CString();
    return CString(buffer);
}

void ThrowPop3Exception(DWORD code, DWORD facility, const CString& lastResponse) {
    if (code == 0) code = static_cast<DWORD>(WSAGetLastError());
    throw new CHUXPOP3Exception(code, facility, lastResponse);
}

void ThrowPop3Exception(HRESULT hr, const CString& lastResponse) { throw new CHUXPOP3Exception(hr, lastResponse); }
