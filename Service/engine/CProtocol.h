// The common part of the protocol adapters: the log context (the
// connector's protocol log, protocol, mailbox, connector number, level),
// the line format "protocol TAB mailbox TAB direction TAB text" and the
// error texts. Guard runs one client call and turns every exception it
// throws (the client's own, any class-library or standard exception) into
// an error text, so no adapter operation ever throws.
#pragma once

#include <exception>
#include <type_traits>
#include <utility>

#include "Service/engine/CLogFile.h"
#include "platform/base/CException.h"
#include "platform/strings/Strings.h"

class CProtocol {
public:
    // Line directions.
    static constexpr LPCWSTR kSent = u">>>";
    static constexpr LPCWSTR kReceived = u"<<<";
    static constexpr LPCWSTR kEvent = u"***";
    static constexpr LPCWSTR kError = u"!!!";
    static constexpr LPCWSTR kUnexpectedError = u"Unexpected Error";

    CProtocol(CLogFile* logFile, LPCWSTR protocol, LPCWSTR mailbox, LONG connector);
    CProtocol(const CProtocol&) = delete;
    CProtocol& operator=(const CProtocol&) = delete;

    // Hands "protocol TAB mailbox TAB direction TAB text" to the log, the
    // mailbox and the text escaped by SafeLogText; nothing without a log.
    void Log(LPCWSTR direction, LPCWSTR text);
    // The text trimmed; when empty, the system's text for a non-zero code,
    // trimmed; otherwise "Unexpected Error".
    static CString GetErrorText(DWORD code, const CString& text);

    DWORD GetLogLevel() const { return m_dwLogLevel; }
    LONG GetConnectorNumber() const { return m_nConnector; }

protected:
    // Lines of a direction are written from this level on: "!!!" from 1,
    // ">>>", "<<<" and "***" from 2, per-message lines at 3.
    static constexpr DWORD kErrorLevel = 1;
    static constexpr DWORD kTrafficLevel = 2;
    static constexpr DWORD kDetailLevel = 3;

    void LogAt(DWORD level, LPCWSTR direction, LPCWSTR text) {
        if (m_dwLogLevel >= level) Log(direction, text);
    }

    // Runs call(); true when it returned. A ClientException (thrown by
    // pointer, with m_hr and a message text) gives its error text and, when
    // asked for, its code; any other exception gives "Unexpected Error" and
    // E_UNEXPECTED. Caught pointers are deleted.
    template <class ClientException, class Call>
    static bool Guard(Call&& call, CString& errorText, HRESULT* failure = nullptr);

    CLogFile* m_pLogFile;
    CString m_sProtocol;
    CString m_sMailbox;  // made safe for the log
    LONG m_nConnector;
    DWORD m_dwLogLevel = 0;
};

template <class ClientException, class Call>
bool CProtocol::Guard(Call&& call, CString& errorText, HRESULT* failure) {
    if (failure) *failure = S_OK;
    try {
        std::forward<Call>(call)();
        return true;
    } catch (CException* e) {
        const ExceptionPtr<CException> caught(e);
        errorText = kUnexpectedError;
        if (failure) *failure = E_UNEXPECTED;
        if constexpr (!std::is_same_v<ClientException, CException>) {
            if (auto* client = dynamic_cast<ClientException*>(e)) {
                errorText = GetErrorText(static_cast<DWORD>(client->m_hr), client->GetErrorMessage());
                if (failure) *failure = client->m_hr;
            }
        }
    } catch (...) {
        errorText = kUnexpectedError;
        if (failure) *failure = E_UNEXPECTED;
    }
    return false;
}
