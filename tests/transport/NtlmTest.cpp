// The NTLM client over a scripted security interface registered as
// "SECUR32.DLL" (none exists here): the tokens it makes are plain text, so
// the test can see what went where. Every handle it gives out is counted
// until it is released.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Service/transport/CNTLMClientAuth.h"
#include "platform/perf/Modules.h"

namespace {

// ---- the scripted security interface -----------------------------------

struct ScriptedSspi {
    SECURITY_STATUS acquireStatus = SEC_E_OK;
    SECURITY_STATUS firstStatus = SEC_I_CONTINUE_NEEDED;  // of the negotiate token
    SECURITY_STATUS secondStatus = SEC_E_OK;              // of the authenticate token
    std::string negotiate = "NEGOTIATE";                  // the first token
    std::vector<std::string> calls;
    bool identity = false;
    std::u16string user, domain, password;
    std::vector<ULONG> offered;  // the output buffer's size at each call
    std::string challenge;       // what the second call was given
    int liveCredentials = 0, liveContexts = 0;
};
ScriptedSspi g_sspi;

SECURITY_STATUS Acquire(WCHAR*, WCHAR* package, ULONG use, void*, void* authData, SEC_GET_KEY_FN, void*,
                        PCredHandle credential, PTimeStamp) {
    g_sspi.calls.push_back("acquire");
    if (std::u16string(package) != u"NTLM" || use != SECPKG_CRED_OUTBOUND) return SEC_E_INTERNAL_ERROR;
    if (g_sspi.acquireStatus < 0) return g_sspi.acquireStatus;
    if (auto* id = static_cast<SEC_WINNT_AUTH_IDENTITY_W*>(authData)) {
        g_sspi.identity = id->Flags == SEC_WINNT_AUTH_IDENTITY_UNICODE;
        g_sspi.user.assign(id->User, id->UserLength);
        g_sspi.domain.assign(id->Domain, id->DomainLength);
        g_sspi.password.assign(id->Password, id->PasswordLength);
    }
    *credential = {1, 2};
    ++g_sspi.liveCredentials;
    return g_sspi.acquireStatus;
}

SECURITY_STATUS Initialize(PCredHandle credential, PCtxtHandle context, WCHAR*, ULONG, ULONG, ULONG,
                           PSecBufferDesc input, ULONG, PCtxtHandle newContext, PSecBufferDesc output, ULONG*,
                           PTimeStamp) {
    g_sspi.calls.push_back("init");
    if (credential->dwLower != 1 || (input == nullptr) != (context == nullptr)) return SEC_E_INVALID_HANDLE;
    SecBuffer& out = output->pBuffers[0];
    g_sspi.offered.push_back(out.cbBuffer);
    std::string token = g_sspi.negotiate;
    SECURITY_STATUS status = g_sspi.firstStatus;
    if (input) {
        const SecBuffer& in = input->pBuffers[0];
        g_sspi.challenge.assign(static_cast<const char*>(in.pvBuffer), in.cbBuffer);
        token = "AUTHENTICATE " + g_sspi.challenge;
        status = g_sspi.secondStatus;
    } else if (status >= 0) {
        *newContext = {3, 4};
        ++g_sspi.liveContexts;
    }
    if (status < 0) return status;
    if (token.size() > out.cbBuffer) return SEC_E_INTERNAL_ERROR;  // a real provider's "buffer too small"
    token.copy(static_cast<char*>(out.pvBuffer), token.size());
    out.cbBuffer = static_cast<ULONG>(token.size());
    return status;
}

SECURITY_STATUS Complete(PCtxtHandle, PSecBufferDesc) {
    g_sspi.calls.push_back("complete");
    return SEC_E_OK;
}

SECURITY_STATUS Delete(PCtxtHandle context) {
    g_sspi.calls.push_back("delete");
    if (context->dwLower == 3) --g_sspi.liveContexts;
    return SEC_E_OK;
}

SECURITY_STATUS Free(PCredHandle credential) {
    g_sspi.calls.push_back("free");
    if (credential->dwLower == 1) --g_sspi.liveCredentials;
    return SEC_E_OK;
}

// Registers the interface, leaving out the export named by omit.
void RegisterSspi(const std::string& omit = "") {
    const plat::ModuleExport all[] = {
        {"CompleteAuthToken", reinterpret_cast<FARPROC>(&Complete)},
        {"FreeCredentialsHandle", reinterpret_cast<FARPROC>(&Free)},
        {"DeleteSecurityContext", reinterpret_cast<FARPROC>(&Delete)},
        {"InitializeSecurityContextW", reinterpret_cast<FARPROC>(&Initialize)},
        {"AcquireCredentialsHandleW", reinterpret_cast<FARPROC>(&Acquire)},
    };
    std::vector<plat::ModuleExport> exports;
    for (const auto& e : all)
        if (omit != e.name) exports.push_back(e);
    plat::RegisterModule(u"secur32.dll", exports.data(), exports.size());
}

class Ntlm : public ::testing::Test {
protected:
    void SetUp() override {
        g_sspi = ScriptedSspi();
        RegisterSspi();
    }
    void TearDown() override {
        plat::UnregisterModule(u"SECUR32.DLL");
        EXPECT_EQ(g_sspi.liveCredentials, 0) << "credentials not freed";
        EXPECT_EQ(g_sspi.liveContexts, 0) << "context not deleted";
    }
};

// ---- the client with an in-memory carrier -------------------------------

class MemoryCarrier : public CNTLMClientAuth {
public:
    std::vector<std::string> sent;
    std::string challenge = "CHALLENGE";
    DWORD claimedLength = 0;  // not 0: the length reported for the challenge
    SECURITY_STATUS sendStatus = SEC_E_OK;
    bool throwOnReceive = false;

protected:
    SECURITY_STATUS SendInitialToken(const BYTE* bytes, DWORD count) override {
        sent.emplace_back(reinterpret_cast<const char*>(bytes), count);
        return sendStatus;
    }
    SECURITY_STATUS ReceiveChallenge(BYTE* buffer, DWORD size, DWORD& count) override {
        if (throwOnReceive) throw 42;
        const size_t n = std::min<size_t>(challenge.size(), size);
        challenge.copy(reinterpret_cast<char*>(buffer), n);
        count = claimedLength ? claimedLength : static_cast<DWORD>(n);
        return SEC_E_OK;
    }
    SECURITY_STATUS SendResponseToken(const BYTE* bytes, DWORD count) override {
        sent.emplace_back(reinterpret_cast<const char*>(bytes), count);
        return SEC_E_OK;
    }
};

// The user text is split at its first backslash; an empty one logs in as
// the account that runs the program (no identity). Each round offers the
// whole output buffer, whatever the previous token left of it.
TEST_F(Ntlm, ExchangeSplitsTheUserAndCarriesTheTokens) {
    struct Case {
        const char16_t* user;
        bool identity;
        std::u16string domain, name;
    };
    for (const Case& c : {Case{u"EXAMPLE\\alice", true, u"EXAMPLE", u"alice"}, Case{u"alice", true, u"", u"alice"},
                          Case{u"A\\B\\c", true, u"A", u"B\\c"}, Case{u"", false, u"", u""}}) {
        g_sspi = ScriptedSspi();
        MemoryCarrier carrier;
        EXPECT_EQ(carrier.Authenticate(c.user, u"secret"), SEC_E_OK);
        EXPECT_EQ(g_sspi.identity, c.identity);
        EXPECT_EQ(g_sspi.domain, c.domain);
        EXPECT_EQ(g_sspi.user, c.name);
        EXPECT_EQ(g_sspi.password, c.identity ? u"secret" : u"");
        EXPECT_EQ(carrier.sent, (std::vector<std::string>{"NEGOTIATE", "AUTHENTICATE CHALLENGE"}));
        EXPECT_EQ(g_sspi.offered, (std::vector<ULONG>{CNTLMClientAuth::kMaxTokenSize, CNTLMClientAuth::kMaxTokenSize}));
        EXPECT_EQ(g_sspi.calls, (std::vector<std::string>{"acquire", "init", "init", "delete", "free"}));
    }
}

// Every failure comes back as its status, and every handle is released
// (checked at tear-down). A challenge longer than a token buffer is refused
// before the interface sees it.
TEST_F(Ntlm, FailuresReturnTheirStatusAndReleaseTheHandles) {
    struct Case {
        const char* name;
        void (*arrange)(MemoryCarrier&);
        SECURITY_STATUS status;
        size_t initCalls;
    };
    const Case cases[] = {
        {"acquire_refused", [](MemoryCarrier&) { g_sspi.acquireStatus = SEC_E_LOGON_DENIED; }, SEC_E_LOGON_DENIED, 0},
        {"negotiate_failed", [](MemoryCarrier&) { g_sspi.firstStatus = SEC_E_INTERNAL_ERROR; }, SEC_E_INTERNAL_ERROR,
         1},
        {"send_failed", [](MemoryCarrier& c) { c.sendStatus = SEC_E_INTERNAL_ERROR; }, SEC_E_INTERNAL_ERROR, 1},
        {"challenge_too_long", [](MemoryCarrier& c) { c.claimedLength = CNTLMClientAuth::kMaxTokenSize + 1; },
         SEC_E_INVALID_TOKEN, 1},
        {"challenge_refused", [](MemoryCarrier&) { g_sspi.secondStatus = SEC_E_INVALID_TOKEN; }, SEC_E_INVALID_TOKEN,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_sspi = ScriptedSspi();
        MemoryCarrier carrier;
        c.arrange(carrier);
        EXPECT_EQ(carrier.Authenticate(u"alice", u"secret"), c.status);
        EXPECT_EQ(static_cast<size_t>(std::count(g_sspi.calls.begin(), g_sspi.calls.end(), "init")), c.initCalls);
        EXPECT_EQ(g_sspi.liveCredentials, 0);
        EXPECT_EQ(g_sspi.liveContexts, 0);
    }
    // A carrier that throws leaves no handle behind either.
    g_sspi = ScriptedSspi();
    MemoryCarrier carrier;
    carrier.throwOnReceive = true;
    EXPECT_THROW(carrier.Authenticate(u"alice", u"secret"), int);
}

// The statuses that ask for the token to be completed have it completed.
TEST_F(Ntlm, CompletesTheTokenWhenAsked) {
    g_sspi.firstStatus = SEC_I_COMPLETE_AND_CONTINUE;
    g_sspi.secondStatus = SEC_I_COMPLETE_NEEDED;
    MemoryCarrier carrier;
    EXPECT_EQ(carrier.Authenticate(u"alice", u"secret"), SEC_E_OK);
    EXPECT_EQ(g_sspi.calls,
              (std::vector<std::string>{"acquire", "init", "complete", "init", "complete", "delete", "free"}));
}

// Without the library, or without one of the functions a login needs, the
// login is unsupported and nothing is sent.
TEST_F(Ntlm, MissingInterfaceIsUnsupported) {
    for (const std::string omit : {"SECUR32", "AcquireCredentialsHandleW", "InitializeSecurityContextW",
                                   "DeleteSecurityContext", "FreeCredentialsHandle", "CompleteAuthToken"}) {
        SCOPED_TRACE(omit);
        g_sspi = ScriptedSspi();
        g_sspi.firstStatus = SEC_I_COMPLETE_AND_CONTINUE;
        plat::UnregisterModule(u"SECUR32.DLL");
        if (omit != "SECUR32") RegisterSspi(omit);
        MemoryCarrier carrier;
        EXPECT_EQ(carrier.Authenticate(u"alice", u"secret"), SEC_E_UNSUPPORTED_FUNCTION);
        // Only a missing CompleteAuthToken gets as far as the first token.
        EXPECT_EQ(g_sspi.calls.size(), omit == "CompleteAuthToken" ? 4u : 0u);
        EXPECT_TRUE(carrier.sent.empty());
    }
}

}  // namespace
