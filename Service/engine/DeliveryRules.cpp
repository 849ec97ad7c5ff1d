#include "Service/engine/DeliveryRules.h"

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

SendFailure ClassifySendFailure(int lastReplyCode) {
    return lastReplyCode >= 500 && lastReplyCode <= 599 ? SendFailure::Permanent : SendFailure::Transient;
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
