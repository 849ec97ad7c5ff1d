// The client socket's failure: one Windows Sockets or Win32 error code,
// thrown by pointer (ThrowWSocketException); whoever catches it owns it and
// calls Delete(). Its text is the system's message for the code.
#pragma once

#include "Service/transport/CTransportException.h"

class CWSocketException : public CTransportException {
public:
    explicit CWSocketException(int nError) : m_nError(nError) {}
    ~CWSocketException() override = default;

    // The system's text for the code, cut to fit maxError - 1 characters.
    // False (and an empty buffer) when the system has no text for it.
    BOOL GetErrorMessage(LPTSTR buffer, UINT maxError, PUINT helpContext = nullptr) const override;
    // The same through a 4096-character buffer; empty when there is no text.
    using CTransportException::GetErrorMessage;

    int m_nError;
};

// Throws a new CWSocketException; a code of 0 stands for the thread's last
// Windows Sockets error.
[[noreturn]] void ThrowWSocketException(int nError = 0);

// Runs io and returns its result; a CWSocketException from it becomes the
// client's own exception E (a POP3 or SMTP exception) with the socket code,
// facility 7 and an empty response. The one translation of a socket
// failure for both clients.
template <class E, class F>
decltype(auto) WithSocketFailureAs(F&& io) {
    try {
        return io();
    } catch (CWSocketException* e) {
        const ExceptionPtr<CWSocketException> failure(e);
        throw new E(static_cast<DWORD>(failure->m_nError), FACILITY_WIN32, CString());
    }
}
