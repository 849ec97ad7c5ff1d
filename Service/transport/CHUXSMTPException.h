// The SMTP client's one failure type: an HRESULT-style code (facility 4: a
// string id whose text takes the last server response as "%1"; facility 7:
// a Win32 or Windows Sockets code; facility 1: an RPC status) and the last
// response. Thrown by pointer (ThrowSmtpException); the catcher owns it and
// calls Delete().
#pragma once

#include "Service/transport/CTransportException.h"

class CHUXSMTPException : public CTransportException {
public:
    // Stores a ready code unchanged.
    CHUXSMTPException(HRESULT hr, const CString& lastResponse);
    // Stores 0x80000000 | facility << 16 | code.
    CHUXSMTPException(DWORD code, DWORD facility, const CString& lastResponse);
    ~CHUXSMTPException() override = default;

    // Facility 4: the string of the id with "%1" replaced by the response
    // (a missing string gives an empty text and TRUE). Other facilities: the
    // system's text for the low 16 bits; FALSE and empty when it has none.
    BOOL GetErrorMessage(LPTSTR buffer, UINT maxError, PUINT helpContext = nullptr) const override;
    using CTransportException::GetErrorMessage;

    HRESULT m_hr;
    CString m_sLastResponse;
};

// A code of 0 stands for the thread's last Windows Sockets error.
[[noreturn]] void ThrowSmtpException(DWORD code, DWORD facility, const CString& lastResponse);
[[noreturn]] void ThrowSmtpException(HRESULT hr, const CString& lastResponse);
