#include "Service/transport/CHUXSMTPException.h"

#include "Service/transport/SmtpStrings.h"

namespace {
// The SMTP messages belong to the program's string table; registered here
// because every program that uses the SMTP client links this source.
const plat::StringTableRegistrar g_smtpStrings(kbo::transport::kSmtpStrings, kbo::transport::kSmtpStringCount);
}  // namespace

CHUXSMTPException::~CHUXSMTPException() = default;

void ThrowSmtpException(DWORD code, DWORD facility, const CString& lastResponse) {
    if (code == 0) code = static_cast<DWORD>(WSAGetLastError());
    throw new CHUXSMTPException(code, facility, lastResponse);
}

void ThrowSmtpException(HRESULT hr, const CString& lastResponse) { throw new CHUXSMTPException(hr, lastResponse); }
