// EHLO with authentication: against a real receiver offering each
// mechanism, and scripted servers for the automatic choice, the RFC 2195
// CRAM-MD5 example, prompts and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Service/transport/CHUXSMTPConnection.h"
#include "tests/peers/scripted/ScriptedPeer.h"
#include "tests/peers/smtp/SmtpReceiver.h"
#include "tests/transport/SmtpTestSupport.h"

using kbo::test::ScriptedPeer;
using kbo::test::SmtpReceiver;
using namespace smtptest;

namespace {

const auto* const g_winsock = ::testing::AddGlobalTestEnvironment(new WinsockEnvironment);

// RFC 2195's example user, password, challenge and answer.
const char16_t kUser[] = u"tim";
const char16_t kPassword[] = u"tanstaaftanstaaf";
const char kCramChallenge[] = "334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+\r\n";
const char kCramAnswer[] = "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw";

ExceptionPtr<CHUXSMTPException> ConnectWith(CHUXSMTPConnection& smtp, uint16_t port, int method,
                                            const char16_t* user = kUser, const char16_t* password = kPassword) {
    smtp.SetHeloName(u"client.test");
    smtp.SetTimeout(10000);
    return Caught<CHUXSMTPException>([&] { smtp.Connect(u"127.0.0.1", method, user, password, port); });
}

struct Mechanism {
    const char* name;
    const char* offered;
    int method;
    DWORD wrongPasswordId;
};

class SmtpAuthReceiver : public ::testing::TestWithParam<Mechanism> {};

// The receiver takes mail only from an authenticated client: a delivered
// message proves the login; a wrong password is refused (535) and fails
// with the method's id.
TEST_P(SmtpAuthReceiver, LogsInAndDelivers) {
    SmtpReceiver receiver;
    receiver.RequireAuth(GetParam().offered, "tim", "tanstaaftanstaaf");
    receiver.Start();
    {
        CHUXSMTPConnection smtp;
        auto failure = ConnectWith(smtp, receiver.Port(), GetParam().method);
        ASSERT_FALSE(failure) << Id(failure) << " " << Narrow(failure->m_sLastResponse) << receiver.Log();
        const std::string spool = "Subject: authenticated\r\n\r\nbody\r\n";
        CString envelopeId;
        smtp.SendMessage(reinterpret_cast<const BYTE*>(spool.data()), static_cast<DWORD>(spool.size()),
                         Recipients({"bob@example.org"}), CHUXSMTPAddress(CString(), u"tim@example.org"), envelopeId,
                         4096, -1, false);
        smtp.Disconnect(true);
        ASSERT_TRUE(receiver.WaitForMessages(1, 5000)) << receiver.Log();
    }
    CHUXSMTPConnection smtp;
    auto failure = ConnectWith(smtp, receiver.Port(), GetParam().method, kUser, u"wrong");
    ASSERT_TRUE(failure);
    EXPECT_EQ(Facility(failure), FACILITY_ITF);
    EXPECT_EQ(Id(failure), GetParam().wrongPasswordId);
    // The receiver's refusal, not a reply that never came.
    EXPECT_EQ(Narrow(failure->m_sLastResponse).substr(0, 4), "535 ") << Narrow(failure->m_sLastResponse);
    EXPECT_FALSE(smtp.IsConnected());
}

INSTANTIATE_TEST_SUITE_P(Mechanisms, SmtpAuthReceiver,
                         ::testing::Values(Mechanism{"cram_md5", "CRAM-MD5", 1, 536},
                                           Mechanism{"login", "LOGIN", 2, 529}, Mechanism{"plain", "PLAIN", 3, 530},
                                           Mechanism{"automatic_all", "LOGIN PLAIN CRAM-MD5", 5, 536},
                                           Mechanism{"automatic_login_plain", "PLAIN LOGIN", 5, 529},
                                           Mechanism{"automatic_plain", "PLAIN", 5, 530}),
                         [](const auto& info) { return std::string(info.param.name); });

// The RFC 2195 example, exactly; the mechanisms named on the reply's last
// line ("250 AUTH") are found too.
TEST(SmtpAuthScripted, CramMd5AnswersTheRfcExample) {
    ScriptedPeer peer;
    peer.Send("220 ready\r\n")
        .ExpectLine("EHLO client.test")
        .Send("250-mail.test\r\n250-SIZE 1000\r\n250 AUTH CRAM-MD5\r\n")
        .ExpectLine("AUTH CRAM-MD5")
        .Send(kCramChallenge)
        .ExpectLine(kCramAnswer)
        .Send("235 2.7.0 ok\r\n")
        .ExpectLine("QUIT")
        .Send("221 bye\r\n");
    peer.Start();
    CHUXSMTPConnection smtp;
    EXPECT_FALSE(ConnectWith(smtp, peer.Port(), kSmtpAuthAutomatic));
    smtp.Disconnect(true);
    EXPECT_TRUE(peer.WaitDone(5000));
    EXPECT_EQ(peer.Error(), "");
}

struct Choice {
    const char* name;
    std::string ehloReply;
    std::string command;  // the AUTH command expected; empty: none is sent
    DWORD id;             // the failure: the scripted server refuses the AUTH
};

class SmtpAuthChoice : public ::testing::TestWithParam<Choice> {};

// Automatic choice: CRAM-MD5, then LOGIN, then PLAIN, whole names only; a
// server that offers nothing usable fails the connect, and QUIT is sent.
TEST_P(SmtpAuthChoice, PicksTheBestOfferedMechanism) {
    const Choice& c = GetParam();
    ScriptedPeer peer;
    peer.Send("220 ready\r\n").ExpectLine("EHLO client.test").Send(c.ehloReply);
    if (!c.command.empty()) peer.ExpectLine(c.command).Send("504 not today\r\n");
    peer.ExpectLine("QUIT").Send("221 bye\r\n");
    peer.Start();
    CHUXSMTPConnection smtp;
    auto failure = ConnectWith(smtp, peer.Port(), kSmtpAuthAutomatic);
    ASSERT_TRUE(failure);
    EXPECT_EQ(Id(failure), c.id);
    EXPECT_TRUE(peer.WaitDone(5000));
    EXPECT_EQ(peer.Error(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Offers, SmtpAuthChoice,
    ::testing::Values(
        Choice{"cram_over_login", "250-mail.test\r\n250-AUTH LOGIN CRAM-MD5\r\n250 HELP\r\n", "AUTH CRAM-MD5", 535},
        Choice{"login_over_plain", "250-mail.test\r\n250 AUTH PLAIN LOGIN\r\n", "AUTH LOGIN", 525},
        Choice{"cram_over_ntlm", "250-mail.test\r\n250-auth ntlm cram-md5\r\n250 OK\r\n", "AUTH CRAM-MD5", 535},
        Choice{"whole_names_only", "250-mail.test\r\n250-AUTH XLOGIN PLAIN\r\n250 OK\r\n", "AUTH PLAIN", 530},
        Choice{"only_ntlm", "250-mail.test\r\n250 AUTH NTLM\r\n", "", 537},
        Choice{"no_auth", "250-mail.test\r\n250 SIZE 1000\r\n", "", 516},
        Choice{"no_known_mechanism", "250-mail.test\r\n250-AUTH XPLAIN GSSAPI\r\n250 OK\r\n", "", 516}),
    [](const auto& info) { return std::string(info.param.name); });

// NTLM has no SMTP exchange: asking for it fails instead of going on
// unauthenticated. An EHLO refusal is 516, with no fallback to HELO.
TEST(SmtpAuthScripted, NtlmAndEhloRefusalFail) {
    for (const bool refuseEhlo : {false, true}) {
        ScriptedPeer peer;
        peer.Send("220 ready\r\n")
            .ExpectLine("EHLO client.test")
            .Send(refuseEhlo ? "502 no EHLO\r\n" : "250-mail.test\r\n250 AUTH NTLM\r\n")
            .ExpectLine("QUIT")
            .Send("221 bye\r\n");
        peer.Start();
        CHUXSMTPConnection smtp;
        auto failure = ConnectWith(smtp, peer.Port(), refuseEhlo ? kSmtpAuthLogin : kSmtpAuthNtlm);
        ASSERT_TRUE(failure);
        EXPECT_EQ(Id(failure), refuseEhlo ? 516u : 537u);
        EXPECT_FALSE(smtp.IsConnected());
        EXPECT_TRUE(peer.WaitDone(5000));
        EXPECT_EQ(peer.Error(), "");
    }
}

// LOGIN prompts are compared ignoring case; any other prompt fails (526
// for the user name, 528 for the password).
TEST(SmtpAuthScripted, LoginPrompts) {
    struct Case {
        std::string userPrompt, passwordPrompt;
        DWORD id;
    };
    for (const Case& c : {Case{"VXNlck5hbWU6", "cGFTU3dPUkQ6", 0},  // "UserName:", "paSSwORD:"
                          Case{"TG9naW46", "", 526},                // "Login:"
                          Case{"VXNlcm5hbWU6", "VXNlcm5hbWU6", 528}}) {
        ScriptedPeer peer;
        peer.Send("220 ready\r\n")
            .ExpectLine("EHLO client.test")
            .Send("250-mail.test\r\n250 AUTH LOGIN\r\n")
            .ExpectLine("AUTH LOGIN")
            .Send("334 " + c.userPrompt + "\r\n");
        if (c.id != 526) peer.ExpectLine("dGlt").Send("334 " + c.passwordPrompt + "\r\n");
        if (c.id == 0) peer.ExpectLine("dGFuc3RhYWZ0YW5zdGFhZg==").Send("235 ok\r\n");
        peer.ExpectLine("QUIT").Send("221 bye\r\n");
        peer.Start();
        CHUXSMTPConnection smtp;
        auto failure = ConnectWith(smtp, peer.Port(), kSmtpAuthLogin);
        EXPECT_EQ(Id(failure), c.id) << c.userPrompt;
        if (!failure) smtp.Disconnect(true);
        EXPECT_TRUE(peer.WaitDone(5000));
        EXPECT_EQ(peer.Error(), "");
    }
}

// Null credentials are sent as empty ones.
TEST(SmtpAuthScripted, NullCredentialsAreEmpty) {
    ScriptedPeer peer;
    peer.Send("220 ready\r\n")
        .ExpectLine("EHLO client.test")
        .Send("250 AUTH PLAIN\r\n")
        .ExpectLine("AUTH PLAIN")
        .Send("334 \r\n")
        .ExpectLine("AAA=")
        .Send("235 ok\r\n")
        .ExpectLine("QUIT")
        .Send("221 bye\r\n");
    peer.Start();
    CHUXSMTPConnection smtp;
    EXPECT_FALSE(ConnectWith(smtp, peer.Port(), kSmtpAuthPlain, nullptr, nullptr));
    smtp.Disconnect(true);
    EXPECT_TRUE(peer.WaitDone(5000));
    EXPECT_EQ(peer.Error(), "");
}

}  // namespace
