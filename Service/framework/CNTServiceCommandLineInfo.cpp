// The service program's switches.
#include "Service/framework/CNTServiceCommandLineInfo.h"

#include "platform/strings/WipeString.h"

namespace {

// A signed decimal number as the C runtime reads it: an optional sign,
// then digits up to the first other character; no digits give 0.
DWORD ReadNumber(const CString& text) {
    int i = 0;
    bool negative = false;
    if (text.GetAt(i) == u'-' || text.GetAt(i) == u'+') negative = text.GetAt(i++) == u'-';
    DWORD value = 0;
    while (text.GetAt(i) >= u'0' && text.GetAt(i) <= u'9')
        value = value * 10 + static_cast<DWORD>(text.GetAt(i++) - u'0');
    return negative ? 0u - value : value;
}

// The value after a prefix (compared on an upper-case copy), when at least
// one character follows it.
bool TakePrefix(const CString& param, const CString& upper, LPCTSTR prefix, CString& value) {
    int n = lstrlenW(prefix);
    if (upper.GetLength() <= n || upper.Left(n) != prefix) return false;
    value = param.Mid(n);
    return true;
}

}  // namespace

CNTServiceCommandLineInfo::CNTServiceCommandLineInfo()
    : m_nShellCommand(RunAsService), m_dwTimeout(5000), m_bSilent(FALSE), m_bAutoStart(FALSE) {}

CNTServiceCommandLineInfo::~CNTServiceCommandLineInfo() {
    // Switches not used by an action still hold the account and password.
    WipeStringW(m_sUserName);
    WipeStringW(m_sPassword);
}

void CNTServiceCommandLineInfo::ParseParam(LPCTSTR param, BOOL isSwitch, BOOL /*isLast*/) {
    if (!isSwitch || !param) return;
    CString text = param;
    struct Keyword {
        LPCTSTR word;
        int action;  // -1: silent, -2: auto
    };
    static const Keyword keywords[] = {
        {u"install", InstallService},
        {u"silent", -1},
        {u"start", StartTheService},
        {u"pause", PauseService},
        {u"continue", ContinueService},
        {u"stop", StopService},
        {u"auto", -2},
        {u"remove", UninstallService},
        {u"uninstall", UninstallService},
        {u"debug", DebugService},
        {u"app", DebugService},
        {u"application", DebugService},
        {u"console", DebugService},
        {u"help", ShowServiceHelp},
        {u"?", ShowServiceHelp},
    };
    for (const Keyword& k : keywords) {
        if (text.CompareNoCase(k.word) == 0) {
            if (k.action == -1)
                m_bSilent = TRUE;
            else if (k.action == -2)
                m_bAutoStart = TRUE;
            else
                m_nShellCommand = k.action;
            return;
        }
    }
    CString upper = text;
    upper.MakeUpper();
    CString value;
    if (TakePrefix(text, upper, u"T:", value))
        m_dwTimeout = ReadNumber(value);
    else if (TakePrefix(text, upper, u"SCL:", value))
        m_sServiceCommandLine = value;
    else if (TakePrefix(text, upper, u"SD:", value))
        m_sServiceDescription = value;
    else if (TakePrefix(text, upper, u"SN:", value))
        m_sServiceName = value;
    else if (TakePrefix(text, upper, u"SDN:", value))
        m_sServiceDisplayName = value;
    else if (TakePrefix(text, upper, u"P:", value)) {
        WipeStringW(m_sPassword);  // a repeated switch: the earlier one goes wiped
        m_sPassword = value;
    } else if (TakePrefix(text, upper, u"U:", value)) {
        WipeStringW(m_sUserName);
        m_sUserName = value;
    }
    // The copies may hold the account or the password.
    WipeStringW(text);
    WipeStringW(upper);
    WipeStringW(value);
}
