#include "Service/engine/DeliveryRules.h"

#include "Service/transport/SmtpStrings.h"

bool IsPlausibleSender(const CString& address) {
    int at = -1;
    for (int i = 0; i < address.GetLength(); ++i) {
        const char16_t c = address[i];
        if (c <= 0x20 || c >= 0x7F || c == u'<' || c == u'>') return false;
        if (c == u'@') {
            if (at >= 0) return false;
            at = i;
        }
    }
    return at > 0 && at < address.GetLength() - 1;
}

SendFailure ClassifySendFailure(HRESULT failure, int replyCode, bool stopped) {
    // A stop cuts the send short: the file is whole and waits.
    if (stopped || HRESULT_FACILITY(failure) != FACILITY_ITF) return SendFailure::Transient;
    using namespace kbo::transport;
    switch (HRESULT_CODE(failure)) {
        case IDS_SMTP_UNEXPECTED_MAIL_FROM:
        case IDS_SMTP_UNEXPECTED_RCPT_TO:
        case IDS_SMTP_UNEXPECTED_DATA:
        case IDS_SMTP_UNEXPECTED_END_OF_MESSAGE:
        case IDS_SMTP_REPLY_DURING_DATA:
            // The reply that failed the command decides; none (a time-out) or
            // one without a 5xx code is no refusal for good.
            if (replyCode == 421) return SendFailure::Closing;
            return replyCode >= 500 && replyCode <= 599 ? SendFailure::Refused : SendFailure::Transient;
        case IDS_SMTP_EMPTY_FILE:
        case IDS_SMTP_FILE_TOO_LARGE:
        case IDS_SMTP_INVALID_ADDRESS: return SendFailure::Unsendable;
        default:
            // A closed connection, an over-long reply: the server's trouble.
            return SendFailure::Transient;
    }
}

bool DirectoryDidNotAnswer(HRESULT failure) {
    if (HRESULT_FACILITY(failure) != FACILITY_WIN32) return false;
    switch (HRESULT_CODE(failure)) {
        case ERROR_DS_SERVER_DOWN:  // down, or the connection refused or lost
        case ERROR_DS_TIMELIMIT_EXCEEDED:
        case ERROR_DS_BUSY:
        case ERROR_DS_UNAVAILABLE:
        // The bind of this service refused: no look-up can be made.
        case ERROR_LOGON_FAILURE:
        case ERROR_DS_AUTH_METHOD_NOT_SUPPORTED:
        case ERROR_DS_STRONG_AUTH_REQUIRED:
        case ERROR_DS_INAPPROPRIATE_AUTH:
        case ERROR_DS_AUTH_UNKNOWN: return true;
        default: return false;
    }
}

CString DeliveredList(const CString& before, const CArray<CHUXSMTPAddress>& sent, const CString& administrator) {
    CString list(before);
    for (INT_PTR i = 0; i < sent.GetSize(); ++i) {
        if (sent[i].m_sAddress == administrator) continue;
        list += sent[i].m_sAddress;
        list += u"; ";
    }
    return list;
}
