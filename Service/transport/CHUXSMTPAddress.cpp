#include "Service/transport/CHUXSMTPAddress.h"

#include <cstdint>

#include "Service/transport/MimeText.h"

using kbo::transport::EncodeHeaderWords;
using kbo::transport::QuotedHeaderText;

namespace {

// Position of the double quote that closes the one at `open`, or -1.
int ClosingQuote(const CString& text, int open) { return text.Find(u'"', open + 1); }

// The first occurrence of ch outside a double-quoted run (a quote without a
// partner is an ordinary character), or -1.
int FindOutsideQuotes(const CString& text, char16_t ch) {
    for (int i = 0; i < text.GetLength(); ++i) {
        const char16_t c = text[i];
        if (c == ch) return i;
        if (c == u'"') {
            const int close = ClosingQuote(text, i);
            if (close >= 0) i = close;
        }
    }
    return -1;
}

CString TrimmedUnquoted(CString text) {
    text.Trim();
    return UnquoteText(text);
}

}  // namespace

CString UnquoteText(const CString& text) {
    const int n = text.GetLength();
    if (n >= 3 && text[0] == u'"' && text[n - 1] == u'"') return text.Mid(1, n - 2);
    return text;
}

CHUXSMTPAddress::CHUXSMTPAddress(const CString& text) {
    CString s(text);
    s.Trim();

    // "Name <address>": a "<" or ">" inside a quoted display name is part of
    // the name, so only brackets outside quotes count.
    const int lt = FindOutsideQuotes(s, u'<');
    const int gt = FindOutsideQuotes(s, u'>');
    if (lt >= 0 && gt >= 0 && gt >= lt + 2) {
        m_sAddress = TrimmedUnquoted(s.Mid(lt + 1, gt - lt - 1));
        m_sName = TrimmedUnquoted(s.Left(lt));
        return;
    }

    // "address (Name)".
    const int open = s.Find(u'(');
    const int close = s.Find(u')');
    if (open >= 0 && close >= 0 && close >= open + 2) {
        m_sAddress = TrimmedUnquoted(s.Left(open));
        m_sName = TrimmedUnquoted(s.Mid(open + 1, close - open - 1));
        return;
    }

    m_sAddress = s;
}

CString CHUXSMTPAddress::FormatForHeader() const {
    if (m_sName.IsEmpty()) return m_sAddress;
    // Joined, not formatted: a name may carry a NUL, which a format's %s
    // would take for the end of the name and drop the rest of the header.
    return QuotedHeaderText(m_sName) + u" <" + m_sAddress + u'>';
}

CString CHUXSMTPAddress::FormatForHeader(bool encodeName, const CString& charset) const {
    if (!encodeName || m_sName.IsEmpty()) return FormatForHeader();
    // An encoded word is never put inside quotes: a reader would show it
    // as it stands instead of decoding it.
    CString name(m_sName);
    name.Remove(u'\r');
    name.Remove(u'\n');
    return CString(EncodeHeaderWords(name, charset, SIZE_MAX, " ").c_str()) + u" <" + m_sAddress + u'>';
}

int ParseRecipientList(const CString& text, CArray<CHUXSMTPAddress>& out) {
    out.RemoveAll();
    const int n = text.GetLength();
    int start = 0;
    for (int i = 0; i <= n; ++i) {
        const char16_t c = i < n ? text[i] : u'\0';
        if (c == u'"') {
            // Only a quote that is closed later protects separators.
            const int close = ClosingQuote(text, i);
            if (close >= 0) i = close;
            continue;
        }
        // A NUL ends an entry like the end of the text; one inside quotes
        // stays in the entry, which is then dropped if the NUL reached its
        // address: no address parsed here carries one.
        if (c == u',' || c == u';' || c == u'\0') {
            CString entry = text.Mid(start, i - start);
            entry.Trim();
            if (!entry.IsEmpty()) {
                CHUXSMTPAddress address(entry);
                if (!address.m_sAddress.IsEmpty() && address.m_sAddress.Find(u'\0') < 0) out.Add(address);
            }
            start = i + 1;
        }
    }
    return static_cast<int>(out.GetSize());
}
