// The POP3 client's failure: an HRESULT-style code (facility 4: a string id
// whose text takes the last server response as "%1"; facility 7: a Win32 or
// Windows Sockets code) and the last response. A command that got no reply
// carries an empty response, shown as "(no reply)". Thrown by pointer
// (ThrowPop3Exception); the catcher owns it and calls Delete().
#pragma once

#include "Service/transport/CTransportException.h"

class CHUXPOP3Exception : public CClientException {
public:
    // Stores 0x80000000 | facility << 16 | code.
    CHUXPOP3Exception(DWORD code, DWORD facility, const CString& lastResponse)
        : CClientException(code, facility, lastResponse) {}
    // Stores a ready code unchanged.
    CHUXPOP3Exception(HRESULT hr, const CString& lastResponse) : CClientException(hr, lastResponse) {}
    // Defined beside the string table's registration, so every program that
    // makes one of these links the texts it renders.
    ~CHUXPOP3Exception() override;
    // As the client exception's text, except that a server reply's place
    // ("Last Response: %1") left empty says that no reply came.
    BOOL GetErrorMessage(LPTSTR buffer, UINT maxError, PUINT helpContext = nullptr) const override;
    using CClientException::GetErrorMessage;
};

// A code of 0 stands for the thread's last Windows Sockets error.
[[noreturn]] void ThrowPop3Exception(DWORD code, DWORD facility, const CString& lastResponse);
[[noreturn]] void ThrowPop3Exception(HRESULT hr, const CString& lastResponse);
