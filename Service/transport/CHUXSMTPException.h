// The SMTP client's one failure type: an HRESULT-style code (facility 4: a
// string id whose text takes the last server response as "%1"; facility 7:
// a Win32 or Windows Sockets code; facility 1: an RPC status) and the last
// response. Thrown by pointer (ThrowSmtpException); the catcher owns it and
// calls Delete().
#pragma once

#include "Service/transport/CTransportException.h"

class CHUXSMTPException : public CClientException {
public:
    // Stores a ready code unchanged.
    CHUXSMTPException(HRESULT hr, const CString& lastResponse) : CClientException(hr, lastResponse) {}
    // Stores 0x80000000 | facility << 16 | code.
    CHUXSMTPException(DWORD code, DWORD facility, const CString& lastResponse)
        : CClientException(code, facility, lastResponse) {}
    // Defined beside the string table's registration, so every program that
    // makes one of these links the texts it renders.
    ~CHUXSMTPException() override;
};

// A code of 0 stands for the thread's last Windows Sockets error.
[[noreturn]] void ThrowSmtpException(DWORD code, DWORD facility, const CString& lastResponse);
[[noreturn]] void ThrowSmtpException(HRESULT hr, const CString& lastResponse);
