// The client side of an NTLM login through the security support provider
// interface loaded at run time from "SECUR32.DLL": it makes the negotiate
// token, takes the server's challenge and makes the authenticate token; a
// derived class carries the tokens (the SMTP client's AUTH NTLM). Nothing
// is thrown here: every failure is a negative SSPI status, and the handles
// and both token buffers (each of the maximum token size, wiped) are
// released on every outcome, also when a derived operation throws. Without
// the library Authenticate returns SEC_E_UNSUPPORTED_FUNCTION at once.
#pragma once

#include <vector>

#include "platform/perf/Modules.h"
#include "platform/security/Security.h"
#include "platform/strings/Strings.h"

class CNTLMClientAuth {
public:
    CNTLMClientAuth();
    virtual ~CNTLMClientAuth();
    CNTLMClientAuth(const CNTLMClientAuth&) = delete;
    CNTLMClientAuth& operator=(const CNTLMClientAuth&) = delete;

    // user: a name, or a domain, a backslash and the name; empty (or null)
    // logs in as the account that runs the program. A null password is
    // empty.
    SECURITY_STATUS Authenticate(LPCWSTR user, LPCWSTR password);

    // The size of each token buffer; a longer challenge is refused.
    static constexpr DWORD kMaxTokenSize = 16384;

protected:
    // Sends the first (negotiate) token.
    virtual SECURITY_STATUS SendInitialToken(const BYTE* bytes, DWORD count) = 0;
    // Receives the server's challenge into buffer (size bytes); count is
    // its length, which must not exceed size.
    virtual SECURITY_STATUS ReceiveChallenge(BYTE* buffer, DWORD size, DWORD& count) = 0;
    // Sends the next (authenticate) token.
    virtual SECURITY_STATUS SendResponseToken(const BYTE* bytes, DWORD count) = 0;

private:
    struct Identity;
    // A token into output from the received input (none on the first
    // call); outputLength is the buffer's size in and the token's out.
    SECURITY_STATUS GenerateToken(const Identity* identity, BYTE* input, DWORD inputLength, BYTE* output,
                                  DWORD& outputLength, bool& complete);
    SECURITY_STATUS Exchange(const Identity* identity);
    void ReleaseHandles();

    HMODULE m_hSecurity = nullptr;
    COMPLETE_AUTH_TOKEN_FN m_pfnCompleteAuthToken = nullptr;
    FREE_CREDENTIALS_HANDLE_FN m_pfnFreeCredentialsHandle = nullptr;
    DELETE_SECURITY_CONTEXT_FN m_pfnDeleteSecurityContext = nullptr;
    INITIALIZE_SECURITY_CONTEXT_FN_W m_pfnInitializeSecurityContext = nullptr;
    ACQUIRE_CREDENTIALS_HANDLE_FN_W m_pfnAcquireCredentialsHandle = nullptr;
    CredHandle m_hCredentials{0, 0};
    CtxtHandle m_hContext{0, 0};
    DWORD m_dwMaxTokenSize = kMaxTokenSize;
};
