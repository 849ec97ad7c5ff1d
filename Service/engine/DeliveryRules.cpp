#include "Service/engine/DeliveryRules.h"

namespace {

bool IsHex(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

bool AllHex(const CString& text, int first, int count) {
    for (int i = first; i < first + count; ++i)
        if (!IsHex(text[i])) return false;
    return true;
}

DWORD HexValue(const CString& text, int first, int count) {
    DWORD value = 0;
    for (int i = first; i < first + count; ++i) {
        const char16_t c = text[i];
        const DWORD digit = c <= u'9' ? c - u'0' : (c | 0x20) - u'a' + 10;
        value = value << 4 | digit;
    }
    return value;
}

constexpr int kHashAt = 3;
constexpr int kMailboxFromEnd = 36;  // 32 digits and ".eml"

}  // namespace

bool IsSpoolFileName(const CString& name) {
    if (name.GetLength() != kSpoolNameLength) return false;
    return AllHex(name, 0, 2) && name[2] == u'-' && AllHex(name, kHashAt, 8) && name[11] == u'-' &&
           AllHex(name, 12, 4) && name[16] == u'-' && AllHex(name, 17, 32) && name.Mid(49) == u".eml";
}

CString SpoolFileMailbox(const CString& name) { return name.Mid(name.GetLength() - kMailboxFromEnd, 32); }

DWORD SpoolFileHash(const CString& name) {
    return name.GetLength() >= kHashAt + 8 && AllHex(name, kHashAt, 8) ? HexValue(name, kHashAt, 8) : 0;
}

CString WithUniquifier(const CString& name, WORD k) {
    CString out(name);
    const int at = out.GetLength() - kUniquifierFromEnd;
    if (at < 0) return out;
    static const char16_t kDigits[] = u"0123456789abcdef";
    for (int i = 0; i < 4; ++i) out.SetAt(at + i, kDigits[(k >> (12 - 4 * i)) & 0xF]);
    out.SetAt(at + 4, u'-');
    return out;
}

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
