// The base of the transport clients' exceptions, itself a class library
// exception (CException): thrown by pointer, owned and deleted by the
// catcher with Delete(), and asked for its message text, so any catcher of
// the framework's exceptions also takes these. Also the shared rendering of
// system message texts into a caller's buffer, and CClientException, the
// code and last response the POP3 and SMTP exceptions both carry.
#pragma once

#include "platform/base/Base.h"
#include "platform/base/CException.h"
#include "platform/strings/Strings.h"

using PUINT = UINT*;

class CTransportException : public CException {
public:
    ~CTransportException() override = default;
    // Writes the message into buffer (at most maxError - 1 characters and a
    // NUL); help context, when asked, is 0. Every transport exception has
    // a text of its own.
    BOOL GetErrorMessage(LPTSTR buffer, UINT maxError, PUINT helpContext = nullptr) const override = 0;
    // The same through a 4096-character buffer; empty when there is no text.
    CString GetErrorMessage() const;

    // 0x80000000 | facility << 16 | code, the code scheme of every
    // transport failure.
    static HRESULT MakeTransportCode(DWORD code, DWORD facility);

    // A peer's text (or a caller's address) for an error message: printable
    // ASCII as it is, every other character (control characters included)
    // as \xNN (\xNNNN above 0xFF), so nothing is dropped or hidden; cut after
    // 512 characters with "..." after it.
    static CString ShownText(const char16_t* text, size_t length);
    static CString ShownText(const BYTE* bytes, size_t length);

protected:
    CTransportException() = default;
    CTransportException(const CTransportException&) = default;

    // Copies text into the buffer, cut to fit.
    static void CopyToBuffer(const CString& text, LPTSTR buffer, UINT maxError);
    // The system's message for a Win32 or Windows Sockets code into the
    // buffer; false with an empty buffer when the system has none.
    static BOOL SystemMessageToBuffer(DWORD code, LPTSTR buffer, UINT maxError);
    // The text of a transport code: facility 4 is a string id whose "%1"
    // takes the response (a missing string gives an empty text and TRUE);
    // any other facility is the system's text for the low 16 bits.
    static BOOL CodeMessageToBuffer(HRESULT hr, const CString& response, LPTSTR buffer, UINT maxError);
};

// What the POP3 and SMTP clients' own exceptions carry: an HRESULT-style
// transport code and the last server response, rendered by the code's
// facility (a string id taking the response as "%1", or the system's text).
class CClientException : public CTransportException {
public:
    ~CClientException() override = default;
    // Facility 4: the string of the id with "%1" replaced by the response
    // (a missing string gives an empty text and TRUE). Other facilities: the
    // system's text for the low 16 bits; FALSE and empty when it has none.
    BOOL GetErrorMessage(LPTSTR buffer, UINT maxError, PUINT helpContext = nullptr) const override;
    using CTransportException::GetErrorMessage;

    HRESULT m_hr;
    CString m_sLastResponse;

protected:
    // Stores 0x80000000 | facility << 16 | code.
    CClientException(DWORD code, DWORD facility, const CString& lastResponse);
    // Stores a ready code unchanged.
    CClientException(HRESULT hr, const CString& lastResponse);
    CClientException(const CClientException&) = default;
};
