// The mailbox's "authenticationOptions" (AuthenticationOptionFlags),
// written by the console's mailbox General page and the New Mailbox wizard,
// read by the download thread.
#pragma once

#include "platform/base/WinTypes.h"

enum AuthenticationOptionFlags : DWORD {
    AUTH_SSL = 0x1,  // POP3 over SSL from the first byte
    AUTH_SPA = 0x2,  // the console's SPA box; the login is USER/PASS whatever its value
};

// The POP3 port when "portNumber" is absent.
constexpr LONG DefaultPop3Port(LONG authenticationOptions) {
    return (static_cast<DWORD>(authenticationOptions) & AUTH_SSL) ? 995 : 110;
}
