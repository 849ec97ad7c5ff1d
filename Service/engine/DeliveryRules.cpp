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
            return replyCode >= 500 && replyCode <= 599 ? SendFailure::Refused : SendFailure::Transient;
        case IDS_SMTP_EMPTY_FILE:
        case IDS_SMTP_FILE_TOO_LARGE:
        case IDS_SMTP_INVALID_ADDRESS: return SendFailure::Unsendable;
        default:
            // A closed connection, an over-long reply: the server's trouble.
            return SendFailure::Transient;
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
