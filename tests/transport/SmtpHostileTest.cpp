// The SMTP client against a hostile or broken receiver: replies that
// trickle, connects that are never answered, replies in the middle of the
// data, addresses from headers that try to add to the envelope, receivers
// that stop reading.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "Service/transport/SmtpStrings.h"
#include "tests/peers/scripted/ScriptedPeer.h"
#include "tests/transport/FullListener.h"
#include "tests/transport/SmtpTestSupport.h"

using kbo::test::ScriptedPeer;
using namespace smtptest;
using namespace kbo::transport;
using Clock = std::chrono::steady_clock;

namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new WinsockEnvironment);

ScriptedPeer& Envelope(ScriptedPeer& p) {
    return p.Send("220 peer ready\r\n")
        .ExpectLine("HELO client.test")
        .Send("250 hello\r\n")
        .ExpectLine("MAIL FROM:<from@x>")
        .Send("250 ok\r\n")
        .ExpectLine("RCPT TO:<a@x>")
        .Send("250 ok\r\n")
        .ExpectLine("DATA");
}

ExceptionPtr<CHUXSMTPException> Send(CHUXSMTPConnection& smtp, const CString& file, int chunk = 65536) {
    CString envelopeId;
    return Caught<CHUXSMTPException>([&] {
        smtp.SendMessage(file, Recipients({"a@x"}), CHUXSMTPAddress(u"", u"from@x"), envelopeId, chunk, -1, false);
    });
}

// A client that dawdles after its first chunk, so the server's early reply
// is there before the data ends.
class SlowDataConnection : public CHUXSMTPConnection {
protected:
    bool OnDataChunkSent(ULONGLONG bytesSoFar, ULONGLONG) override {
        if (bytesSoFar <= 16) std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return true;
    }
};

}  // namespace

// A greeting that trickles in one byte at a time ends at its deadline.
TEST(SmtpHostile, TrickledReplyEndsAtItsDeadline) {
    ScriptedPeer peer;
    peer.SendSplit("220 " + std::string(5000, 'x'), 1, 100).StallUntilClosed();
    peer.Start();
    CHUXSMTPConnection smtp;
    const auto start = Clock::now();
    auto e = Caught<CHUXSMTPException>([&] { Connect(smtp, peer, 600); });
    ASSERT_TRUE(e);
    EXPECT_EQ(Id(e), IDS_SMTP_UNEXPECTED_LOGIN);
    EXPECT_LT(MsSince(start), 3000);
}

// A receiver whose accept queue is full: the connect fails with the
// time-out.
TEST(SmtpHostile, ConnectEndsWithTheTimeout) {
    const kbo::test::FullListener full;
    ASSERT_TRUE(full.Ok());

    CHUXSMTPConnection smtp;
    smtp.SetTimeout(400);
    const auto start = Clock::now();
    auto e = Caught<CHUXSMTPException>([&] { smtp.Connect(u"127.0.0.1", 0, nullptr, nullptr, full.Port()); });
    EXPECT_LT(MsSince(start), 3000);
    ASSERT_TRUE(e);
    EXPECT_EQ(static_cast<DWORD>(e->m_hr), 0x80070000u | WSAETIMEDOUT);
}

// A refusal sent right after 354, followed by a close, is the result (with
// its code, so the caller sees a permanent refusal), not a reset.
TEST(SmtpHostile, RefusalDuringDataIsReported) {
    ScriptedPeer peer;
    Envelope(peer).Send("354 go\r\n").Stall(100).Send("554 5.7.1 refused\r\n").Close();
    peer.Start();
    TempDir dir;
    const std::string big = dir.Write("big", "");
    ASSERT_EQ(truncate(big.c_str(), 64LL << 20), 0);
    CHUXSMTPConnection smtp;
    Connect(smtp, peer);
    auto e = Send(smtp, Wide(big));
    ASSERT_TRUE(e);
    EXPECT_EQ(Id(e), IDS_SMTP_REPLY_DURING_DATA);
    EXPECT_EQ(smtp.GetLastReplyCode(), 554);
    EXPECT_EQ(Narrow(e->m_sLastResponse), "554 5.7.1 refused\r\n");
    smtp.Disconnect(true);
}

// A reply before the final "." is a protocol error, never the result: an
// early 250 followed by a refusal does not count as delivered.
TEST(SmtpHostile, EarlyReplyIsNeverTheResult) {
    ScriptedPeer peer;
    Envelope(peer).Send("354 go\r\n").Stall(100).Send("250 early\r\n").ReadUntil("\r\n.\r\n");
    peer.Send("550 rejected\r\n").StallUntilClosed();
    peer.Start();
    TempDir dir;
    const CString file = Wide(dir.Write("m", std::string(64, 'x') + "\r\n"));
    SlowDataConnection smtp;
    Connect(smtp, peer);
    auto e = Send(smtp, file, 16);
    ASSERT_TRUE(e);
    EXPECT_EQ(Id(e), IDS_SMTP_REPLY_DURING_DATA);
    EXPECT_EQ(Narrow(e->m_sLastResponse), "250 early\r\n");
    smtp.Disconnect(true);
}

// An address from a header that would close the path and add parameters
// (or anything else a path cannot hold) is refused before any command.
TEST(SmtpHostile, EnvelopeAddressesAreChecked) {
    ScriptedPeer peer;
    peer.Send("220 peer ready\r\n").ExpectLine("HELO client.test").Send("250 hello\r\n").StallUntilClosed();
    peer.Start();
    TempDir dir;
    const CString file = Wide(dir.Write("m", "x"));
    CHUXSMTPConnection smtp;
    Connect(smtp, peer);
    struct Case {
        const char* name;
        CString sender;
        CString recipient;
    } cases[] = {
        {"parameters after the sender", u"evil@x> SIZE=1 BODY=8BITMIME", u"a@x"},
        {"parameters after a recipient", u"from@x", u"a@x> NOTIFY=SUCCESS ORCPT=rfc822;b@x"},
        {"a space", u"a b@x", u"a@x"},
        {"angle brackets", u"from@x", u"<a@x>"},
        {"a control character", u"from@x", u"a\x01@x"},
        {"a tab", u"from@x", u"a\t@x"},
        {"a non-ASCII character", u"from@x", u"\u00e9@x"},
        {"an empty recipient", u"from@x", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CString envelopeId;
        auto e = Caught<CHUXSMTPException>([&] {
            CArray<CHUXSMTPAddress> r;
            r.Add(CHUXSMTPAddress(u"", u"first@x"));
            r.Add(CHUXSMTPAddress(u"", c.recipient));
            smtp.SendMessage(file, r, CHUXSMTPAddress(u"", c.sender), envelopeId, 4096, 1, false);
        });
        ASSERT_TRUE(e);
        EXPECT_EQ(Id(e), IDS_SMTP_INVALID_ADDRESS);
    }
    smtp.Disconnect(false);
    ASSERT_TRUE(peer.WaitDone(5000));
    EXPECT_EQ(peer.Received().size(), 1u);  // HELO only
}

// After a failure the session ends within about one time-out: a receiver
// that stopped reading gets no QUIT, and an unanswered QUIT after a refusal
// is waited for only briefly.
TEST(SmtpHostile, FailurePathEndsWithinOneTimeout) {
    {
        SCOPED_TRACE("receiver stops reading");
        ScriptedPeer peer;
        Envelope(peer).Send("354 go\r\n").Stall(60000);
        peer.Start();
        TempDir dir;
        const std::string big = dir.Write("big", "");
        ASSERT_EQ(truncate(big.c_str(), 128LL << 20), 0);
        CHUXSMTPConnection smtp;
        Connect(smtp, peer, 1500);
        const auto start = Clock::now();
        auto e = Send(smtp, Wide(big));
        ASSERT_TRUE(e);
        EXPECT_EQ(static_cast<DWORD>(e->m_hr), 0x80070000u | WSAETIMEDOUT);
        smtp.Disconnect(true);
        EXPECT_LT(MsSince(start), 2900);
    }
    {
        SCOPED_TRACE("refused recipient, unanswered QUIT");
        ScriptedPeer peer;
        peer.Send("220 peer ready\r\n").ExpectLine("HELO client.test").Send("250 hello\r\n");
        peer.ExpectLine("MAIL FROM:<from@x>").Send("250 ok\r\n").ExpectLine("RCPT TO:<a@x>").Send("550 no\r\n");
        peer.ExpectLine("QUIT").StallUntilClosed();
        peer.Start();
        TempDir dir;
        CHUXSMTPConnection smtp;
        Connect(smtp, peer, 8000);
        auto e = Send(smtp, Wide(dir.Write("m", "x")));
        ASSERT_TRUE(e);
        EXPECT_EQ(Id(e), IDS_SMTP_UNEXPECTED_RCPT_TO);
        const auto start = Clock::now();
        auto quit = Caught<CHUXSMTPException>([&] { smtp.Disconnect(true); });
        EXPECT_TRUE(quit);
        EXPECT_LT(MsSince(start), 4000);
        EXPECT_FALSE(smtp.IsConnected());
    }
}

// A reply past its cap is reported as too long, with its start: not as a
// closed connection, and not in full.
TEST(SmtpHostile, OverlongReplyShowsItsStart) {
    std::string flood;
    while (flood.size() <= CHUXSMTPConnection::kMaxReplyBytes) flood += "250-" + std::string(60, 'x') + "\r\n";
    ScriptedPeer peer;
    peer.Send("220 peer ready\r\n").ExpectLine("HELO client.test").Send(flood).StallUntilClosed();
    peer.Start();
    CHUXSMTPConnection smtp;
    auto e = Caught<CHUXSMTPException>([&] { Connect(smtp, peer); });
    ASSERT_TRUE(e);
    EXPECT_EQ(Id(e), IDS_SMTP_REPLY_TOO_LONG);
    // The first 512 characters, line ends shown as control characters are
    // in every log line, and "...".
    std::string expected;
    for (const char c : flood.substr(0, 512)) expected += c == '\r' ? "\\x0D" : c == '\n' ? "\\x0A" : std::string(1, c);
    EXPECT_EQ(Narrow(e->m_sLastResponse), expected + "...");
}
