// CNTServiceTerminateException: thrown by a service's ServiceMain to end
// the service with chosen exit codes; under the service manager they become
// the stopped status's exit codes, on the console the process result.
#pragma once

#include "platform/base/WinTypes.h"

class CNTServiceTerminateException {
public:
    CNTServiceTerminateException(DWORD win32ExitCode, DWORD serviceSpecificExitCode)
        : m_dwWin32ExitCode(win32ExitCode), m_dwServiceSpecificExitCode(serviceSpecificExitCode) {}

    DWORD m_dwWin32ExitCode;
    DWORD m_dwServiceSpecificExitCode;
};
