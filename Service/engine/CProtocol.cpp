#include "Service/engine/CProtocol.h"

#include "Service/transport/SafeLogText.h"

#include "platform/strings/LocalMemory.h"
#include "platform/strings/MessageFormat.h"

CProtocol::CProtocol(CLogFile* logFile, LPCWSTR protocol, LPCWSTR mailbox, LONG connector)
    : m_pLogFile(logFile), m_sProtocol(protocol), m_sMailbox(SafeLogText(mailbox)), m_nConnector(connector) {}

void CProtocol::Log(LPCWSTR direction, LPCWSTR text) {
    if (!m_pLogFile) return;
    // The text may carry a server's reply, an address or a Message-ID: it
    // may add neither a column nor a line (the mailbox's name, from the
    // directory, was made safe once when the object was made).
    CString line = m_sProtocol;
    line += u'\t';
    line += m_sMailbox;
    line += u'\t';
    line += direction;
    line += u'\t';
    line += SafeLogText(text);
    m_pLogFile->Log(line.GetString());
}

CString CProtocol::GetErrorText(DWORD code, const CString& text) {
    CString result = text;
    result.Trim();
    if (!result.IsEmpty()) return result;
    if (code != 0) {
        LPWSTR buffer = nullptr;
        DWORD length =
            FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                           nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
        if (buffer) {
            result = CString(buffer, static_cast<int>(length));
            LocalFree(buffer);
            result.Trim();
            if (!result.IsEmpty()) return result;
        }
    }
    return kUnexpectedError;
}
