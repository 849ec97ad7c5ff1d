/*
 * Builds the relative names that the console gives to new connector and mailbox objects.
 */
#include "common/ObjectNaming.h"

CString ConnectorRelativeName(const CString& displayName) {
    std::u16string out = u"cn=";
    const int n = displayName.GetLength();
    for (int i = 0; i < n; ++i) {
        WCHAR c = displayName.GetAt(i);
        bool special = c == u',' || c == u'+' || c == u'"' || c == u'\\' || c == u'<' || c == u'>' || c == u';' ||
                       c == u'=' || (i == 0 && (c == u'#' || c == u' ')) || (i == n - 1 && c == u' ');
        if (special) out += u'\\';
        out += c;
    }
    return CString(std::move(out));
}

CString MailboxRelativeName(int n) {
    // Plain decimal with no range check; 42 gives "CN=42".
    std::string digits = std::to_string(n);
    return CString(u"CN=") + CString(digits.c_str());
}
