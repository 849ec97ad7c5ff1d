#include "Service/transport/CHUXSMTPException.h"

#include "Service/transport/SmtpStrings.h"

namespace {
// The SMTP messages belong to the program's string table; registered here
// because every program that uses the SMTP client links this source.
const plat::StringTableRegistrar g_smtpStrings(kbo::transport::kSmtpStrings, kbo::transport::kSmtpStringCount);
}  // namespace

CHUXSMTPException::CHUXSMTPException(HRESULT hr, const CString& lastResponse)
    : m_hr(hr), m_sLastResponse(lastResponse) {}

CHUXSMTPException::CHUXSMTPException(DWORD code, DWORD facility, const CString& lastResponse)
    : m_hr(MakeTransportCode(code, facility)), m_sLastResponse(lastResponse) {}

BOOL CHUXSMTPException::GetErrorMessage(LPTSTR buffer, UINT maxError, PUINT helpContext) const {
    if (helpContext) *helpContext = 0;
    return CodeMessageToBuffer(m_hr, m_sLastResponse, buffer, maxError);
}

void ThrowSmtpException(DWORD code, DWORD facility, const CString& lastResponse) {
    if (code == 0) code = static_cast<DWORD>(WSAGetLastError());
    throw new CHUXSMTPException(code, facility, lastResponse);
}

void ThrowSmtpException(HRESULT hr, const CString& lastResponse) { throw new CHUXSMTPException(hr, lastResponse); }
