/*
 * Loads the SSPI functions from SECUR32.DLL in the constructor. Authenticate splits the user name,
 * releases any handles and runs Exchange. Exchange alternates GenerateToken with the derived
 * class's send and receive hooks until the package reports the login complete. GenerateToken
 * acquires outbound NTLM credentials only on the first round, then calls
 * InitializeSecurityContextW and completes the token when the package asks. The credential and
 * context handles are members shared by these steps, and a guard in Authenticate releases them on
 * every way out.
 */
#include "Service/transport/CNTLMClientAuth.h"

#include <openssl/crypto.h>

#include <new>

namespace {

// Casts whatever GetProcAddress returns, so a missing export gives a null pointer for the caller
// to test.
template <class F>
F Export(HMODULE module, const char* name) {
    return reinterpret_cast<F>(GetProcAddress(module, name));
}

// A token buffer of the maximum size, wiped when it goes: the authenticate
// token is made from the password.
struct TokenBuffer {
    std::vector<BYTE> bytes;
    explicit TokenBuffer(DWORD size) : bytes(size) {}
    // OPENSSL_cleanse is used so the compiler cannot drop the wipe as a dead store before the
    // vector frees the memory.
    ~TokenBuffer() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

}  // namespace

// Copying is deleted, so no second Identity holds the password outside the one the destructor
// wipes.
struct CNTLMClientAuth::Identity {
    CString user;
    CString domain;
    CString password;
    Identity() = default;
    Identity(const Identity&) = delete;
    Identity& operator=(const Identity&) = delete;
    ~Identity() { WipeStringW(password); }
};

CNTLMClientAuth::CNTLMClientAuth() {
    // If the load fails every pointer stays null, and Authenticate returns
    // SEC_E_UNSUPPORTED_FUNCTION.
    m_hSecurity = LoadLibraryW(u"SECUR32.DLL");
    if (!m_hSecurity) return;
    // CompleteAuthToken is optional; GenerateToken checks it only when the package asks for
    // completion.
    m_pfnCompleteAuthToken = Export<COMPLETE_AUTH_TOKEN_FN>(m_hSecurity, "CompleteAuthToken");
    m_pfnFreeCredentialsHandle = Export<FREE_CREDENTIALS_HANDLE_FN>(m_hSecurity, "FreeCredentialsHandle");
    m_pfnDeleteSecurityContext = Export<DELETE_SECURITY_CONTEXT_FN>(m_hSecurity, "DeleteSecurityContext");
    m_pfnInitializeSecurityContext =
        Export<INITIALIZE_SECURITY_CONTEXT_FN_W>(m_hSecurity, "InitializeSecurityContextW");
    m_pfnAcquireCredentialsHandle = Export<ACQUIRE_CREDENTIALS_HANDLE_FN_W>(m_hSecurity, "AcquireCredentialsHandleW");
    // The four that a login cannot do without come as a set.
    if (!m_pfnFreeCredentialsHandle || !m_pfnDeleteSecurityContext || !m_pfnInitializeSecurityContext ||
        !m_pfnAcquireCredentialsHandle) {
        // A partial set is cleared, so it counts as if the library were missing.
        m_pfnFreeCredentialsHandle = nullptr;
        m_pfnDeleteSecurityContext = nullptr;
        m_pfnInitializeSecurityContext = nullptr;
        m_pfnAcquireCredentialsHandle = nullptr;
    }
}

CNTLMClientAuth::~CNTLMClientAuth() {
    // The handles go first, because the functions that free them live in the library unloaded
    // next.
    ReleaseHandles();
    if (m_hSecurity) FreeLibrary(m_hSecurity);
}

void CNTLMClientAuth::ReleaseHandles() {
    // A handle of {0, 0} means none. Resetting it after the free keeps a second call from freeing
    // it again.
    if ((m_hContext.dwLower || m_hContext.dwUpper) && m_pfnDeleteSecurityContext) {
        m_pfnDeleteSecurityContext(&m_hContext);
        m_hContext = {0, 0};
    }
    if ((m_hCredentials.dwLower || m_hCredentials.dwUpper) && m_pfnFreeCredentialsHandle) {
        m_pfnFreeCredentialsHandle(&m_hCredentials);
        m_hCredentials = {0, 0};
    }
}

SECURITY_STATUS CNTLMClientAuth::Authenticate(LPCWSTR user, LPCWSTR password) {
    // The constructor keeps the four functions together as a set, so testing two of them covers
    // them all.
    if (!m_pfnDeleteSecurityContext || !m_pfnFreeCredentialsHandle) return SEC_E_UNSUPPORTED_FUNCTION;

    Identity identity;
    const CString whole(user ? user : u"");
    // Only the first backslash splits: "CORP\\alice" gives domain "CORP" and user "alice", and
    // "A\\B\\c" gives "A" and "B\\c"; "alice" leaves the domain empty.
    const int backslash = whole.Find(u'\\');
    if (backslash >= 0) {
        identity.domain = whole.Left(backslash);
        identity.user = whole.Mid(backslash + 1);
    } else {
        identity.user = whole;
    }
    identity.password = password ? password : u"";

    // The handles go on every way out, a throw of the carrier's included.
    struct Release {
        CNTLMClientAuth& auth;
        ~Release() { auth.ReleaseHandles(); }
    } release{*this};
    // Any handles left from before are freed before new credentials are written over them.
    ReleaseHandles();
    // An empty user name passes no identity, so the package uses the credentials of the running
    // account.
    return Exchange(identity.user.IsEmpty() ? nullptr : &identity);
}

SECURITY_STATUS CNTLMClientAuth::Exchange(const Identity* identity) {
    try {
        TokenBuffer output(m_dwMaxTokenSize);
        TokenBuffer input(m_dwMaxTokenSize);
        bool complete = false;
        // On the first call this is the buffer's size; GenerateToken overwrites it with the
        // token's length.
        DWORD outputLength = m_dwMaxTokenSize;
        SECURITY_STATUS status = GenerateToken(identity, nullptr, 0, output.bytes.data(), outputLength, complete);
        // SSPI failures are negative; informational codes such as SEC_I_CONTINUE_NEEDED are
        // positive and carry on.
        if (status < 0) return status;
        status = SendInitialToken(output.bytes.data(), outputLength);
        if (status < 0) return status;
        // If the first token already completes the exchange, no challenge is read.
        while (!complete) {
            DWORD inputLength = 0;
            status = ReceiveChallenge(input.bytes.data(), m_dwMaxTokenSize, inputLength);
            if (status < 0) return status;
            // Guards against a hook reporting more bytes than the buffer it was given.
            if (inputLength > m_dwMaxTokenSize) return SEC_E_INVALID_TOKEN;
            // Each round offers the whole buffer again, not what the last
            // token left of it.
            outputLength = m_dwMaxTokenSize;
            status =
                GenerateToken(identity, input.bytes.data(), inputLength, output.bytes.data(), outputLength, complete);
            if (status < 0) return status;
            status = SendResponseToken(output.bytes.data(), outputLength);
            if (status < 0) return status;
        }
        // Returns the status of the last send hook, which is non-negative at this point.
        return status;
    } catch (const std::bad_alloc&) {
        return SEC_E_INSUFFICIENT_MEMORY;
    }
}

SECURITY_STATUS CNTLMClientAuth::GenerateToken(const Identity* identity, BYTE* input, DWORD inputLength, BYTE* output,
                                               DWORD& outputLength, bool& complete) {
    // The first round is recognised by its null input, and only that round acquires credentials.
    const bool first = input == nullptr;
    if (first) {
        if (!m_pfnAcquireCredentialsHandle) return SEC_E_UNSUPPORTED_FUNCTION;
        SEC_WINNT_AUTH_IDENTITY_W authIdentity{};
        if (identity) {
            // The interface takes these as writable; it does not write them.
            authIdentity.User = const_cast<WCHAR*>(identity->user.GetString());
            authIdentity.UserLength = static_cast<ULONG>(identity->user.GetLength());
            authIdentity.Domain = const_cast<WCHAR*>(identity->domain.GetString());
            authIdentity.DomainLength = static_cast<ULONG>(identity->domain.GetLength());
            authIdentity.Password = const_cast<WCHAR*>(identity->password.GetString());
            authIdentity.PasswordLength = static_cast<ULONG>(identity->password.GetLength());
            authIdentity.Flags = SEC_WINNT_AUTH_IDENTITY_UNICODE;
        }
        // The name is copied into a writable array because the interface takes a non-const string.
        WCHAR package[] = u"NTLM";
        TimeStamp expiry{};
        const SECURITY_STATUS status = m_pfnAcquireCredentialsHandle(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr,
                                                                     identity ? &authIdentity : nullptr, nullptr,
                                                                     nullptr, &m_hCredentials, &expiry);
        if (status < 0) return status;
    }

    // cbBuffer goes in as the buffer's size and comes back from the package as the token's length.
    SecBuffer outBuffer{outputLength, SECBUFFER_TOKEN, output};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &outBuffer};
    SecBuffer inBuffer{inputLength, SECBUFFER_TOKEN, input};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 1, &inBuffer};
    if (!m_pfnInitializeSecurityContext) return SEC_E_UNSUPPORTED_FUNCTION;
    ULONG attributes = 0;
    TimeStamp expiry{};
    // The first round passes no context and no input; later rounds continue m_hContext with the
    // server's challenge.
    SECURITY_STATUS status = m_pfnInitializeSecurityContext(&m_hCredentials, first ? nullptr : &m_hContext, nullptr, 0,
                                                            0, SECURITY_NATIVE_DREP, first ? nullptr : &inDesc, 0,
                                                            &m_hContext, &outDesc, &attributes, &expiry);
    if (status < 0) return status;
    // With these two statuses the token has to go through CompleteAuthToken before it can be sent.
    if (status == SEC_I_COMPLETE_NEEDED || status == SEC_I_COMPLETE_AND_CONTINUE) {
        if (!m_pfnCompleteAuthToken) return SEC_E_UNSUPPORTED_FUNCTION;
        const SECURITY_STATUS completed = m_pfnCompleteAuthToken(&m_hContext, &outDesc);
        if (completed < 0) return completed;
    }
    // A token said to be longer than its buffer would be read past its end.
    if (outBuffer.cbBuffer > outputLength) return SEC_E_INTERNAL_ERROR;
    outputLength = outBuffer.cbBuffer;
    // SEC_E_OK or SEC_I_COMPLETE_NEEDED ends the exchange; the two continue statuses ask for
    // another challenge.
    complete = status != SEC_I_CONTINUE_NEEDED && status != SEC_I_COMPLETE_AND_CONTINUE;
    return status;
}
