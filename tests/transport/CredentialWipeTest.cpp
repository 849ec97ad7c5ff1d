// SMTP authentication and proxy authorisation leave no copy of a credential
// behind: while a login runs, every block the test thread frees is searched
// for the password, the user name, their Base64 forms and the CRAM-MD5
// digest, which must have been wiped before the memory went back to the heap (a program of its own,
// as freed blocks are watched through the global allocation functions).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "Service/transport/CHUXMD5.h"
#include "Service/transport/CHUXSMTPConnection.h"
#include "tests/peers/scripted/ScriptedPeer.h"
#include "tests/support/FreedBlocks.h"
#include "tests/support/Winsock.h"
#include "tests/transport/Caught.h"
#include "tests/transport/SmtpTestSupport.h"

namespace {

using smtptest::Base64;

// Longer than any string kept inside its object, so every copy is on the heap.
const std::string kUser = "user-marker-0123456789-abcdefghij";
const std::string kPassword = "password-marker-0123456789-abcdefghij";

std::vector<std::string> g_secrets;
thread_local bool t_watch = false;
std::atomic<int> g_found{0};

void Inspect(const void* p, size_t n) {
    if (!t_watch) return;
    for (const auto& s : g_secrets)
        if (memmem(p, n, s.data(), s.size())) ++g_found;
}

const auto* const g_winsock = ::testing::AddGlobalTestEnvironment(new kbo::test::WinsockEnvironment);

// The CRAM-MD5 answer's digest for the challenge "<1234@test>", as the
// 8-bit text that is sent and as the wide text it is formatted in.
std::vector<std::string> CramDigestTexts() {
    const std::string challenge = "<1234@test>";
    CHUXMD5 md5;
    CHUXMD5Hash digest;
    EXPECT_TRUE(md5.HMAC(reinterpret_cast<const BYTE*>(challenge.data()), static_cast<DWORD>(challenge.size()),
                         reinterpret_cast<const BYTE*>(kPassword.data()), static_cast<DWORD>(kPassword.size()),
                         digest));
    const CString hex = digest.Format(false);
    std::string narrow, wide;
    for (int i = 0; i < hex.GetLength(); ++i) {
        narrow += static_cast<char>(hex[i]);
        wide += static_cast<char>(hex[i]);
        wide += '\0';
    }
    return {narrow, wide};
}

// Runs connect with the freed blocks watched for the secrets.
template <class F>
int FreedCopies(std::vector<std::string> secrets, F&& connect) {
    g_secrets = std::move(secrets);
    g_found = 0;
    kbo::test::InspectFreedBlocks(Inspect);
    t_watch = true;
    connect();
    t_watch = false;
    kbo::test::InspectFreedBlocks(nullptr);
    return g_found.load();
}

struct Login {
    const char* name;
    int method;
    std::string script;  // after EHLO: the server's side, lines it expects marked by ExpectLine
};

void RunSmtp(kbo::test::ScriptedPeer& peer, int method, const CString& user, const CString& password) {
    peer.Start();
    CHUXSMTPConnection smtp;
    smtp.SetHeloName(u"client.test");
    smtp.SetTimeout(10000);
    auto failure = Caught<CHUXSMTPException>([&] { smtp.Connect(u"127.0.0.1", method, user, password, peer.Port()); });
    EXPECT_FALSE(failure);
    smtp.Disconnect(true);
}

}  // namespace

TEST(CredentialWipe, SmtpLoginsFreeNoUnwipedCopy) {
    const CString user(kUser.c_str());
    const CString password(kPassword.c_str());
    for (const int method : {kSmtpAuthLogin, kSmtpAuthPlain, kSmtpAuthCramMd5}) {
        SCOPED_TRACE(method);
        kbo::test::ScriptedPeer peer;
        peer.Send("220 ready\r\n").ExpectLine("EHLO client.test").Send("250 AUTH LOGIN PLAIN CRAM-MD5\r\n");
        if (method == kSmtpAuthLogin) {
            peer.ExpectLine("AUTH LOGIN").Send("334 VXNlcm5hbWU6\r\n").ExpectLine(Base64(kUser));
            peer.Send("334 UGFzc3dvcmQ6\r\n").ExpectLine(Base64(kPassword)).Send("235 ok\r\n");
        } else if (method == kSmtpAuthPlain) {
            const std::string plain = std::string(1, '\0') + kUser + std::string(1, '\0') + kPassword;
            peer.ExpectLine("AUTH PLAIN").Send("334 \r\n").ExpectLine(Base64(plain)).Send("235 ok\r\n");
        } else {
            peer.ExpectLine("AUTH CRAM-MD5").Send("334 PDEyMzRAdGVzdD4=\r\n").ReadLine().Send("235 ok\r\n");
        }
        peer.ExpectLine("QUIT").Send("221 bye\r\n");
        std::vector<std::string> secrets{kUser, kPassword, Base64(kPassword)};
        if (method == kSmtpAuthPlain)
            secrets.push_back(Base64(std::string(1, '\0') + kUser + std::string(1, '\0') + kPassword));
        if (method == kSmtpAuthCramMd5)
            for (const std::string& text : CramDigestTexts()) secrets.push_back(text);
        EXPECT_EQ(FreedCopies(secrets, [&] { RunSmtp(peer, method, user, password); }), 0);
        EXPECT_TRUE(peer.WaitDone(5000));
        EXPECT_EQ(peer.Error(), "");
    }
}

TEST(CredentialWipe, ProxyAuthorisationFreesNoUnwipedCopy) {
    for (const int type : {kProxySocks5, kProxyHttpConnect}) {
        SCOPED_TRACE(type);
        kbo::test::ScriptedPeer peer;
        if (type == kProxySocks5) {
            peer.ReadUntil(std::string("\x05\x02\x00\x02", 4)).Send(std::string("\x05\x02", 2));
            peer.ReadUntil(kPassword).Send(std::string("\x01\x00", 2));
            peer.ReadUntil(std::string("\x00\x19", 2))
                .Send(std::string("\x05\x00\x00\x01\x01\x02\x03\x04\x00\x19", 10) + "220 ready\r\n");
        } else {
            peer.ReadUntil("\r\n\r\n").Send("HTTP/1.0 200 OK\r\n\r\n220 ready\r\n");
        }
        peer.ExpectLine("HELO client.test").Send("250 hi\r\n").ExpectLine("QUIT").Send("221 bye\r\n");
        ProxySettings proxy;
        proxy.type = type;
        proxy.server = u"127.0.0.1";
        proxy.userName = CString(kUser.c_str());
        proxy.password = CString(kPassword.c_str());
        const int found = FreedCopies({kUser, kPassword, Base64(kUser + ":" + kPassword)}, [&] {
            proxy.port = peer.Port();
            peer.Start();
            CHUXSMTPConnection smtp;
            smtp.SetProxy(proxy);
            smtp.SetHeloName(u"client.test");
            smtp.SetTimeout(10000);
            auto failure = Caught<CHUXSMTPException>([&] { smtp.Connect(u"mail.test", 0, nullptr, nullptr, 25); });
            EXPECT_FALSE(failure);
            smtp.Disconnect(true);
        });
        EXPECT_EQ(found, 0);
        EXPECT_TRUE(peer.WaitDone(5000));
        EXPECT_EQ(peer.Error(), "");
    }
}
