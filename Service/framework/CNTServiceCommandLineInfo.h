// CNTServiceCommandLineInfo: the switches of a service program's command
// line (the action, time-out, silent, auto start, account, password and the
// instance switches), filled by CNTService::ParseCommandLine. Unknown
// switches and plain arguments are ignored.
#pragma once

#include "platform/base/WinTypes.h"
#include "platform/strings/Strings.h"

class CNTServiceCommandLineInfo {
public:
    enum {
        RunAsService = 0,
        StartTheService = 1,
        PauseService = 2,
        ContinueService = 3,
        StopService = 4,
        InstallService = 5,
        UninstallService = 6,
        DebugService = 7,
        ShowServiceHelp = 8,
    };

    CNTServiceCommandLineInfo();
    ~CNTServiceCommandLineInfo();

    virtual void ParseParam(LPCTSTR param, BOOL isSwitch, BOOL isLast);

    int m_nShellCommand;
    DWORD m_dwTimeout;
    BOOL m_bSilent;
    CString m_sServiceCommandLine;
    CString m_sServiceName;
    CString m_sServiceDisplayName;
    CString m_sServiceDescription;
    CString m_sUserName;
    CString m_sPassword;
    BOOL m_bAutoStart;
};
