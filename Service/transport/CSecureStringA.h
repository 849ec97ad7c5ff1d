// An 8-bit credential string (user name, password, a command line that
// carries one) that overwrites its characters with zeros when it goes out
// of scope, also when it is left by an exception. Used by the POP3 login
// and the service's account handling. Cannot fail.
#pragma once

#include "platform/strings/Strings.h"

class CSecureStringA : public CStringA {
public:
    CSecureStringA() = default;
    // The text in the thread's ANSI code page.
    explicit CSecureStringA(LPCWSTR text);
    ~CSecureStringA();
    CSecureStringA(const CSecureStringA&) = default;
    CSecureStringA& operator=(const CSecureStringA&) = default;
};
