#include "Service/transport/CHUXSMTPException.h"

#include "Service/transport/SmtpStrings.h"

namespace {
// The SMTP messages belong to the program's string table; registered here
// because every program that uses the SMTP client links this source.
const plat::StringTableRegistrar g_smtpStrings(kbo::transport::kSmtpStrings, kbo::transport::kSmtpStringCount);

HRESULT MakeCode(DWORD code, DWORD facility) {
    return static_cast<HRESULT>(0x80000000u | ((facility & 0x1FFFu) << 16) | (code & 0xFFFFu));
}
}  // namespace

CHUXSMTPException::CHUXSMTPException(HRESULT hr, const CString& lastResponse)
    : m_hr(hr), m_sLastResponse(lastResponse) {}

CHUXSMTPException::CHUXSMTPException(DWORD code, DWORD facility, const CString& lastResponse)
    : m_hr(MakeCode(code, facility)), m_sLastResponse(lastResponse) {}

BOOL CHUXSMTPException::GetErrorMessage(LPTSTR buffer, UINT maxError, PUINT helpContext) const {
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

CString CHUXSMTPException::GetErrorMessage() const {
    WCHAR buffer[4096];
    if (!GetErrorMessage(buffer, 4096, nullptr)) return CString();
    return CString(buffer);
}

void ThrowSmtpException(DWORD code, DWORD facility, const CString& lastResponse) {
    if (code == 0) code = static_cast<DWORD>(WSAGetLastError());
    throw new CHUXSMTPException(code, facility, lastResponse);
}

void ThrowSmtpException(HRESULT hr, const CString& lastResponse) { throw new CHUXSMTPException(hr, lastResponse); }
