// The POP3 client's failure: an HRESULT-style code (facility 4: a string id
// whose text takes the last server response as "%1"; facility 7: a Win32 or
// Windows Sockets code) and the last response. Thrown by pointer
// (ThrowPop3Exception); the catcher owns it and calls Delete().
#pragma once

#include "Service/transport/CTransportException.h"

class CHUXPOP3Exception : public CTransportException {
public:
    // Stores 0x80000000 | facility << 16 | code.
    CHUXPOP3Exception(DWORD code, DWORD facility, const CString& lastResponse);
    // Stores a ready code unchanged.
    CHUXPOP3Exception(HRESULT hr, const CString& lastResponse);
    ~CHUXPOP3Exception() override = default;

    // Facility 4: the string of the id with "%1" replaced by the response
    // (a missing string gives an empty text and TRUE). Other facilities: the
    // system's text for the low 16 bits; FALSE and empty when it has none.
    BOOL GetErrorMessage(LPTSTR buffer, UINT maxError, PUINT helpContext = nullptr) const override;
    using CTransportException::GetErrorMessage;

    HRESULT m_hr;
    CString m_sLastResponse;
};

// A code of 0 stands for the thread's last Windows Sockets error.
[[noreturn]] void ThrowPop3Exception(DWORD code, DWORD facility, const CString& lastResponse);
[[noreturn]] void ThrowPop3Exception(HRESULT hr, const CString& lastResponse);
