// The SMTP client against a scripted peer: refusals, split, bare and
// garbled replies, silence, closes, and arguments that must never reach
// the wire.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Service/transport/SmtpStrings.h"
#include "tests/peers/scripted/ScriptedPeer.h"
#include "tests/transport/SmtpTestSupport.h"

using kbo::test::ScriptedPeer;
using namespace smtptest;
using namespace kbo::transport;
using Clock = std::chrono::steady_clock;

namespace {

// Registered during static initialisation, like the other transport test files, so Winsock is
// ready before the first test.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new WinsockEnvironment);

// Sends the greeting and accepts HELO; callers append the rest of the script to the returned peer.
ScriptedPeer& Greet(ScriptedPeer& p) {
    return p.Send("220 peer ready\r\n").ExpectLine("HELO client.test").Send("250 hello\r\n");
}

// One message from `from` to a@x accepted, then QUIT.
ScriptedPeer& OneDelivery(ScriptedPeer& p, const std::string& from) {
    // Every step must match, so a stray or altered command shows up in the peer's Error().
    return p.ExpectLine("MAIL FROM:<" + from + ">")
        .Send("250 ok\r\n")
        .ExpectLine("RCPT TO:<a@x>")
        .Send("250 ok\r\n")
        .ExpectLine("DATA")
        .Send("354 go\r\n")
        .ReadUntil("\r\n.\r\n")
        .Send("250 queued\r\n")
        .ExpectLine("QUIT")
        .Send("221 bye\r\n");
}

// A port on which nothing listens.
uint16_t ClosedPort() {
    // Binding port 0 on loopback lets the system choose a free port. getsockname reads which one,
    // and closing the socket leaves nothing listening on it.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

// Records the progress calls and can stop the data at a given call.
class ProgressConnection : public CHUXSMTPConnection {
public:
    // One pair per progress call: the bytes sent so far and the file's total.
    std::vector<std::pair<ULONGLONG, ULONGLONG>> calls;
    size_t stopAt = 0;  // 1-based call that answers false; 0 never

protected:
    // Returning false asks the client to stop the data. The count is at least 1 after the push, so
    // stopAt 0 never matches.
    bool OnDataChunkSent(ULONGLONG soFar, ULONGLONG total) override {
        calls.emplace_back(soFar, total);
        return calls.size() != stopAt;
    }
};

// Lets every send take at most a few bytes, as a busy socket may.
class TrickleConnection : public CHUXSMTPConnection {
protected:
    // Passes the base class at most 3 bytes per call and returns what it sent, so the client must
    // loop to finish every command and data chunk.
    int Send(const void* bytes, int count) override { return CHUXSMTPConnection::Send(bytes, std::min(count, 3)); }
};

// The envelope of the sends below accepted: sender, a@x and b@x; DATA is next.
ScriptedPeer& AcceptBothRecipients(ScriptedPeer& p) {
    // The script ends once DATA is read; each caller chooses the reply to it.
    return p.ExpectLine("MAIL FROM:<from@x>")
        .Send("250 ok\r\n")
        .ExpectLine("RCPT TO:<a@x>")
        .Send("250 ok\r\n")
        .ExpectLine("RCPT TO:<b@x>")
        .Send("250 ok\r\n")
        .ExpectLine("DATA");
}

}  // namespace

// Sends that take only part of the bytes are completed: commands and data
// arrive whole.
TEST(SmtpScripted, PartialSendsAreCompleted) {
    // The file has no final line end, so its wire form is the file plus CR LF and then the end of
    // data.
    const std::string kFile = "Subject: t\r\n\r\nbody line\r\nlast";
    ScriptedPeer peer;
    OneDelivery(Greet(peer), "from@x");
    peer.Start();
    TempDir dir;
    // Every write leaves this client 3 bytes at a time.
    TrickleConnection smtp;
    Connect(smtp, peer);
    CString envelopeId;
    auto e = Caught<CHUXSMTPException>([&] {
        smtp.SendMessage(Wide(dir.Write("m", kFile)), Recipients({"a@x"}), CHUXSMTPAddress(u"", u"from@x"), envelopeId,
                         4096, -1, false);
    });
    ASSERT_FALSE(e) << Narrow(e->GetErrorMessage());
    EXPECT_NO_THROW(smtp.Disconnect(true));
    EXPECT_TRUE(peer.WaitDone(5000));
    EXPECT_EQ(peer.Error(), "");
    const auto received = peer.Received();
    ASSERT_GE(received.size(), 2u);
    // The second-to-last line received is the data; the last is QUIT.
    EXPECT_EQ(received[received.size() - 2], kFile + "\r\n.\r\n");
}

// "auto" (exactly) names the local host; any other name is kept as given.
TEST(SmtpScripted, HeloNameAuto) {
    char host[260] = {};
    // The zeroed buffer and the size less one keep the name terminated.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    CHUXSMTPConnection smtp;
    // With no name set, the client already uses the local host name.
    EXPECT_EQ(Narrow(smtp.GetHeloName()), host);
    smtp.SetHeloName(u"Auto");
    // The comparison is case-sensitive: "Auto" is kept as a literal name.
    EXPECT_EQ(smtp.GetHeloName(), CString(u"Auto"));
    smtp.SetHeloName(u"auto");
    EXPECT_EQ(Narrow(smtp.GetHeloName()), host);
}

// What the peer answers after HELO, as a table: each case ends in success
// or in the id of the command that failed, and fails within its time.
TEST(SmtpScripted, SendMessageReplies) {
    // The body has no final line end, so the success check expects it completed with CR LF before
    // the end of data.
    const std::string kFile = "Subject: t\r\n\r\nbody";
    struct Case {
        const char* name;
        std::function<void(ScriptedPeer&)> script;
        DWORD error;  // id (facility 4), 0 for success
        long long maxMs;
        // nullptr leaves the last response unchecked; an empty string requires it to be empty.
        const char* response = nullptr;  // the failure's last response, when checked
    } cases[] = {
        {"accepted",
         [](ScriptedPeer& p) {
             // A 251 for the second recipient counts as acceptance, just like a 250.
             p.ExpectLine("MAIL FROM:<from@x>")
                 .Send("250 ok\r\n")
                 .ExpectLine("RCPT TO:<a@x>")
                 .Send("250 ok\r\n")
                 .ExpectLine("RCPT TO:<b@x>")
                 .Send("251 forwarded\r\n")
                 .ExpectLine("DATA")
                 .Send("354 go\r\n")
                 .ReadUntil("\r\n.\r\n")
                 .Send("250 queued\r\n");
         },
         0, 5000},
        {"bare three-digit replies",
         [](ScriptedPeer& p) {
             // A code with nothing after it is a complete reply.
             p.ExpectLine("MAIL FROM:<from@x>")
                 .Send("250\r\n")
                 .ExpectLine("RCPT TO:<a@x>")
                 .Send("250\r\n")
                 .ExpectLine("RCPT TO:<b@x>")
                 .Send("250\r\n")
                 .ExpectLine("DATA")
                 .Send("354\r\n")
                 .ReadUntil("\r\n.\r\n")
                 .Send("250\r\n");
         },
         0, 5000},
        {"multi-line reply split across receives",
         [](ScriptedPeer& p) {
             // SendSplit delivers the replies in small pieces, so the client must join receives
             // until it sees a line with a space after the code.
             p.ExpectLine("MAIL FROM:<from@x>")
                 .SendSplit("250-first\r\n250-second\r\n250 last\r\n", 4, 20)
                 .ExpectLine("RCPT TO:<a@x>")
                 .SendSplit("250 o", 3, 30)
                 .Send("k\r\n")
                 .ExpectLine("RCPT TO:<b@x>")
                 .Send("250 ok\r\n")
                 .ExpectLine("DATA")
                 .Send("354 go\r\n")
                 .ReadUntil("\r\n.\r\n")
                 .Send("250 queued\r\n");
         },
         0, 5000},
        {"a line without a code inside a reply keeps it open",
         [](ScriptedPeer& p) {
             // A line without a code does not end a 250- reply; only "250 last" does. The NUL
             // inside the next reply's text does not stop that reply from being read as 250.
             p.ExpectLine("MAIL FROM:<from@x>")
                 .Send("250-first\r\nno code here\r\n")
                 .Stall(100)
                 .Send("250 last\r\n")
                 .ExpectLine("RCPT TO:<a@x>")
                 .Send(std::string("250 o\0k\r\n", 9))
                 .ExpectLine("RCPT TO:<b@x>")
                 .Send("250 ok\r\n")
                 .ExpectLine("DATA")
                 .Send("354 go\r\n")
                 .ReadUntil("\r\n.\r\n")
                 .Send("250 queued\r\n");
         },
         0, 5000},
        {"550 to one recipient",
         [](ScriptedPeer& p) {
             // Refusing the first recipient fails the send with the RCPT TO id.
             p.ExpectLine("MAIL FROM:<from@x>")
                 .Send("250 ok\r\n")
                 .ExpectLine("RCPT TO:<a@x>")
                 .Send("550 no such user\r\n")
                 .StallUntilClosed();
         },
         IDS_SMTP_UNEXPECTED_RCPT_TO, 2000},
        {"451 at the end of data",
         [](ScriptedPeer& p) {
             // The end of data is answered with 451, which fails the send with the end-of-message
             // id.
             AcceptBothRecipients(p)
                 .Send("354 go\r\n")
                 .ReadUntil("\r\n.\r\n")
                 .Send("451 try later\r\n")
                 .StallUntilClosed();
         },
         IDS_SMTP_UNEXPECTED_END_OF_MESSAGE, 2000},
        {"garbage instead of a code",
         [](ScriptedPeer& p) { p.ExpectLine("MAIL FROM:<from@x>").Send("hello there\r\n").StallUntilClosed(); },
         IDS_SMTP_UNEXPECTED_MAIL_FROM, 2000},
        {"a reply without a code never takes the previous one",
         [](ScriptedPeer& p) {
             // "OK: done" carries no code, and the earlier 250 must not be taken as its answer.
             p.ExpectLine("MAIL FROM:<from@x>")
                 .Send("250 ok\r\n")
                 .ExpectLine("RCPT TO:<a@x>")
                 .Send("OK: done\r\n")
                 .StallUntilClosed();
         },
         IDS_SMTP_UNEXPECTED_RCPT_TO, 2000},
        {"four digits are no code",
         [](ScriptedPeer& p) { p.ExpectLine("MAIL FROM:<from@x>").Send("2500 ok\r\n").StallUntilClosed(); },
         IDS_SMTP_UNEXPECTED_MAIL_FROM, 2000},
        {"354 refused",
         [](ScriptedPeer& p) { AcceptBothRecipients(p).Send("503 bad sequence\r\n").StallUntilClosed(); },
         IDS_SMTP_UNEXPECTED_DATA, 2000},
        {"silence", [](ScriptedPeer& p) { p.ExpectLine("MAIL FROM:<from@x>").StallUntilClosed(); },
         IDS_SMTP_UNEXPECTED_MAIL_FROM, 2000, ""},
        {"silence after part of a reply",
         [](ScriptedPeer& p) { p.ExpectLine("MAIL FROM:<from@x>").Send("250-first\r\n250 la").StallUntilClosed(); },
         IDS_SMTP_UNEXPECTED_MAIL_FROM, 2000, "250-first\r\n250 la"},
        {"close in the middle of DATA",
         [](ScriptedPeer& p) { AcceptBothRecipients(p).Send("354 go\r\n").ReadLine().Close(); },
         IDS_SMTP_GRACEFUL_DISCONNECT, 2000},
        {"close in the middle of a reply",
         [](ScriptedPeer& p) { p.ExpectLine("MAIL FROM:<from@x>").Send("250-partial\r\n25").Close(); },
         IDS_SMTP_GRACEFUL_DISCONNECT, 2000, "250-partial\r\n25"},
        {"endless reply hits the cap",
         [](ScriptedPeer& p) {
             // Continuation lines are added until the reply is larger than kMaxReplyBytes, so the
             // client has to stop at its cap instead of reading on.
             std::string flood;
             while (flood.size() <= CHUXSMTPConnection::kMaxReplyBytes) flood += "250-" + std::string(60, 'x') + "\r\n";
             p.ExpectLine("MAIL FROM:<from@x>").Send(flood).StallUntilClosed();
         },
         IDS_SMTP_REPLY_TOO_LONG, 2000},
    };
    // One file is written here and reused by every case.
    TempDir dir;
    const CString file = Wide(dir.Write("msg.eml", kFile));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh peer, so each script starts from the greeting.
        ScriptedPeer peer;
        Greet(peer);
        c.script(peer);
        // Only successful scripts expect QUIT. Failing ones end in StallUntilClosed, because the
        // failure branch closes without QUIT.
        if (!c.error) peer.ExpectLine("QUIT").Send("221 bye\r\n");
        peer.Start();

        CHUXSMTPConnection smtp;
        // The helper gets 400, so the silent-peer cases fail within their 2000 ms limits.
        Connect(smtp, peer, 400);
        CString envelopeId;
        const auto start = Clock::now();
        auto e = Caught<CHUXSMTPException>([&] {
            // Sends to a@x and b@x. The -1 gives the DSN-free MAIL FROM and RCPT TO lines the
            // scripts expect.
            smtp.SendMessage(file, Recipients({"a@x", "b@x"}), CHUXSMTPAddress(u"From", u"from@x"), envelopeId, 4096,
                             -1, false);
        });
        // Every case is timed, successful ones included.
        EXPECT_LT(MsSince(start), c.maxMs);
        if (!c.error) {
            ASSERT_FALSE(e) << Narrow(e->GetErrorMessage());
            EXPECT_NO_THROW(smtp.Disconnect(true));
            EXPECT_TRUE(peer.WaitDone(5000));
            EXPECT_EQ(peer.Error(), "");
            const auto received = peer.Received();
            ASSERT_FALSE(received.empty());
            EXPECT_EQ(received[received.size() - 2], kFile + "\r\n.\r\n");
        } else {
            ASSERT_TRUE(e);
            // Each scripted failure is a protocol failure with a string id, never a socket code.
            EXPECT_EQ(Facility(e), FACILITY_ITF);
            EXPECT_EQ(Id(e), c.error);
            if (c.response) {
                EXPECT_EQ(Narrow(e->m_sLastResponse), c.response);
            }
            // A failed send leaves the session open. Disconnect(false) then closes it without
            // QUIT, which the stalled peer never expects.
            EXPECT_TRUE(smtp.IsConnected());
            smtp.Disconnect(false);
            EXPECT_EQ(peer.Error(), "");
        }
    }
}

// A receiver that stops taking data in the middle of DATA: the send fails
// with the time-out instead of holding the delivery for ever.
TEST(SmtpScripted, ReceiverThatStopsReadingTimesOut) {
    ScriptedPeer peer;
    // After answering DATA with 354, the peer reads nothing for 60 s.
    Greet(peer)
        .ExpectLine("MAIL FROM:<from@x>")
        .Send("250 ok\r\n")
        .ExpectLine("RCPT TO:<a@x>")
        .Send("250 ok\r\n")
        .ExpectLine("DATA")
        .Send("354 go\r\n")
        .Stall(60000);
    peer.Start();
    TempDir dir;
    // Sparse, and far more than the socket buffers of both ends hold.
    const std::string big = dir.Write("big", "");
    // The file is 128 MiB without being written. Once both socket buffers fill, the client's send
    // blocks.
    ASSERT_EQ(truncate(big.c_str(), 128LL << 20), 0);
    CHUXSMTPConnection smtp;
    // With 400 as the time-out, the blocked send must fail with WSAETIMEDOUT under facility 7,
    // well inside the 20 s checked below.
    Connect(smtp, peer, 400);
    CString envelopeId;
    const auto start = Clock::now();
    auto e = Caught<CHUXSMTPException>([&] {
        smtp.SendMessage(Wide(big), Recipients({"a@x"}), CHUXSMTPAddress(u"", u"from@x"), envelopeId, 65536, -1, false);
    });
    ASSERT_TRUE(e);
    EXPECT_EQ(static_cast<DWORD>(e->m_hr), 0x80070000u | WSAETIMEDOUT);
    EXPECT_LT(MsSince(start), 20000);
    // Closes without QUIT, since the peer is no longer reading.
    smtp.Disconnect(false);
}

// A client whose socket is closed (never connected, or after a disconnect)
// fails a send at once instead of waiting out its time-out.
TEST(SmtpScripted, SendingWithoutASocketFailsAtOnce) {
    ScriptedPeer peer;
    // Only the second pass connects, and the peer scripts that one session.
    Greet(peer).ExpectLine("QUIT").Send("221 bye\r\n");
    peer.Start();
    TempDir dir;
    const CString file = Wide(dir.Write("m", "Subject: x\r\n\r\nbody\r\n"));
    // false is a client that never connected; true is one whose socket Disconnect already closed.
    for (bool wasConnected : {false, true}) {
        CHUXSMTPConnection smtp;
        if (wasConnected) {
            Connect(smtp, peer);
            smtp.Disconnect(true);
        }
        // A send that missed the closed socket would run out this time-out:
        // the case fails in seconds instead of hanging the test.
        constexpr DWORD kTimeoutMs = 2000;
        smtp.SetTimeout(kTimeoutMs);
        CString envelopeId;
        const auto start = Clock::now();
        auto e = Caught<CHUXSMTPException>([&] {
            smtp.SendMessage(file, Recipients({"a@x"}), CHUXSMTPAddress(u"", u"from@x"), envelopeId, 4096, -1, false);
        });
        EXPECT_LT(MsSince(start), kTimeoutMs)
            << "SendMessage waited out its time-out, connected before: " << wasConnected;
        ASSERT_TRUE(e) << wasConnected;
        // The missing socket surfaces as WSAENOTSOCK under facility 7.
        EXPECT_EQ(static_cast<DWORD>(e->m_hr), 0x80070000u | WSAENOTSOCK) << wasConnected;
    }
    EXPECT_TRUE(peer.WaitDone(5000));
    EXPECT_EQ(peer.Error(), "");
}

TEST(SmtpScripted, RefusedRecipientShowsTheReplyAndSendsNothingMore) {
    ScriptedPeer peer;
    // After the refused a@x the script expects QUIT. A RCPT TO for b@x or a DATA would be a
    // mismatch that peer.Error() reports.
    Greet(peer)
        .ExpectLine("MAIL FROM:<from@x>")
        .Send("250 ok\r\n")
        .ExpectLine("RCPT TO:<a@x>")
        .Send("550-mailbox\r\n550 unknown\r\n")
        .ExpectLine("QUIT")
        .Send("221 bye\r\n");
    peer.Start();
    TempDir dir;
    CHUXSMTPConnection smtp;
    Connect(smtp, peer);
    CString envelopeId;
    auto e = Caught<CHUXSMTPException>([&] {
        smtp.SendMessage(Wide(dir.Write("m", "x")), Recipients({"a@x", "b@x"}), CHUXSMTPAddress(u"", u"from@x"),
                         envelopeId, 4096, -1, false);
    });
    ASSERT_TRUE(e);
    // Both lines of the multi-line refusal appear in the message, CR LF included.
    EXPECT_EQ(Narrow(e->GetErrorMessage()),
              "Unexpected RCPT TO response, Last Response: 550-mailbox\r\n550 unknown\r\n");
    smtp.Disconnect(true);
    EXPECT_TRUE(peer.WaitDone(5000));
    EXPECT_EQ(peer.Error(), "");
}

TEST(SmtpScripted, ConnectAndDisconnectFailures) {
    {  // A refused greeting sends QUIT before the failure is thrown.
        ScriptedPeer peer;
        // The greeting itself is a refusal.
        peer.Send("554 not you\r\n").ExpectLine("QUIT").Send("221 bye\r\n");
        peer.Start();
        CHUXSMTPConnection smtp;
        auto e = Caught<CHUXSMTPException>([&] { Connect(smtp, peer); });
        ASSERT_TRUE(e);
        EXPECT_EQ(Id(e), IDS_SMTP_UNEXPECTED_LOGIN);
        EXPECT_EQ(e->m_sLastResponse, CString(u"554 not you\r\n"));
        // After its QUIT, the failed connect leaves the socket closed.
        EXPECT_FALSE(smtp.IsConnected());
        EXPECT_TRUE(peer.WaitDone(5000));
        EXPECT_EQ(peer.Error(), "");
    }
    {  // HELO refused.
        ScriptedPeer peer;
        peer.Send("220 hi\r\n")
            .ExpectLine("HELO client.test")
            .Send("501 bad name\r\n")
            .ExpectLine("QUIT")
            .Send("221 bye\r\n");
        peer.Start();
        CHUXSMTPConnection smtp;
        auto e = Caught<CHUXSMTPException>([&] { Connect(smtp, peer); });
        EXPECT_EQ(Id(e), IDS_SMTP_UNEXPECTED_HELO);
        EXPECT_TRUE(peer.WaitDone(5000));
    }
    {  // A HELO name that would end the command line is never sent.
        ScriptedPeer peer;
        // The script has no HELO step: the name is checked after the greeting, and QUIT follows at
        // once.
        peer.Send("220 hi\r\n").ExpectLine("QUIT").Send("221 bye\r\n");
        peer.Start();
        CHUXSMTPConnection smtp;
        smtp.SetHeloName(u"client\r\nMAIL FROM:<x@y>");
        auto e = Caught<CHUXSMTPException>([&] { smtp.Connect(u"127.0.0.1", 0, nullptr, nullptr, peer.Port()); });
        ASSERT_TRUE(e);
        // The CR LF in the name is refused as an invalid parameter under facility 7.
        EXPECT_EQ(static_cast<DWORD>(e->m_hr), 0x80070000u | ERROR_INVALID_PARAMETER);
        EXPECT_TRUE(peer.WaitDone(5000));
        EXPECT_EQ(peer.Error(), "");
    }
    {  // Nothing listens: the socket's code with facility 7.
        CHUXSMTPConnection smtp;
        smtp.SetHeloName(u"client.test");
        const uint16_t port = ClosedPort();
        auto e = Caught<CHUXSMTPException>([&] { smtp.Connect(u"127.0.0.1", 0, nullptr, nullptr, port); });
        ASSERT_TRUE(e);
        // A connect to a port with no listener reports the Winsock code under facility 7.
        EXPECT_EQ(static_cast<DWORD>(e->m_hr), 0x80070000u | WSAECONNREFUSED);
        EXPECT_FALSE(smtp.IsConnected());
    }
    {  // QUIT answered wrongly, then a graceless end sends nothing.
        ScriptedPeer peer;
        Greet(peer).ExpectLine("QUIT").Send("500 what\r\n").StallUntilClosed();
        peer.Start();
        CHUXSMTPConnection smtp;
        Connect(smtp, peer);
        auto e = Caught<CHUXSMTPException>([&] { smtp.Disconnect(true); });
        // QUIT answered with 500 throws the QUIT id, yet the socket is closed anyway.
        EXPECT_EQ(Id(e), IDS_SMTP_UNEXPECTED_QUIT);
        EXPECT_FALSE(smtp.IsConnected());
        EXPECT_NO_THROW(smtp.Disconnect(true));  // idle: only closes
        EXPECT_TRUE(peer.WaitDone(5000));
        EXPECT_EQ(peer.Error(), "");
    }
}

// Asked for DSN without an envelope id, the client makes one from a new
// UUID (random, version 4) as 32 upper-case hexadecimal digits, sends it as
// ENVID and hands it back to the caller.
TEST(SmtpScripted, EnvelopeIdIsANewUuid) {
    ScriptedPeer peer;
    // ReadLine takes MAIL FROM unchecked because its ENVID is known only afterwards; it is
    // compared below. The 2 passed to SendMessage yields NOTIFY=FAILURE.
    Greet(peer).ReadLine().Send("250 ok\r\n").ExpectLine("RCPT TO:<a@x> NOTIFY=FAILURE").Send("250 ok\r\n");
    peer.ExpectLine("DATA").Send("354 go\r\n").ReadUntil("\r\n.\r\n").Send("250 queued\r\n");
    peer.ExpectLine("QUIT").Send("221 bye\r\n");
    peer.Start();
    TempDir dir;
    CHUXSMTPConnection smtp;
    Connect(smtp, peer);
    CString envelopeId;
    auto e = Caught<CHUXSMTPException>([&] {
        // An empty envelope id plus true as the last argument gives RET=FULL and an ENVID the
        // client creates and writes back.
        smtp.SendMessage(Wide(dir.Write("m", "x")), Recipients({"a@x"}), CHUXSMTPAddress(u"", u"from@x"), envelopeId,
                         4096, 2, true);
    });
    ASSERT_FALSE(e) << Narrow(e->GetErrorMessage());
    smtp.Disconnect(true);
    EXPECT_TRUE(peer.WaitDone(5000));
    EXPECT_EQ(peer.Error(), "");
    const std::vector<std::string> lines = peer.Received();
    ASSERT_GE(lines.size(), 2u);
    // lines[0] is HELO; lines[1] is MAIL FROM with the id that was made.
    EXPECT_EQ(lines[1], "MAIL FROM:<from@x> RET=FULL ENVID=" + Narrow(envelopeId) + "\r\n");

    // A using-declaration in a derived struct makes the protected MakeEnvelopeId callable here.
    struct Ids : CHUXSMTPConnection {
        using CHUXSMTPConnection::MakeEnvelopeId;
    };
    std::vector<std::string> ids{Narrow(envelopeId)};
    // Sixteen more ids, so format and uniqueness are checked on seventeen in all.
    for (int i = 0; i < 16; ++i) ids.push_back(Narrow(Ids::MakeEnvelopeId()));
    for (const std::string& id : ids) {
        SCOPED_TRACE(id);
        ASSERT_EQ(id.size(), 32u);
        EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos);
        // In the 32-digit form of a UUID, the version digit sits at index 12 and the variant digit
        // at index 16.
        EXPECT_EQ(id[12], '4');                                          // the version
        EXPECT_NE(std::string("89AB").find(id[16]), std::string::npos);  // the variant
    }
    // After sorting, any duplicate would sit next to its twin.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
}

// Addresses and names that could end a command line are refused before
// anything is sent; the session stays usable.
TEST(SmtpScripted, LineBreaksInArgumentsNeverReachTheWire) {
    ScriptedPeer peer;
    // The peer accepts a single delivery from ok@x. Any command leaked by the refused cases would
    // derail its script and make the final send fail.
    OneDelivery(Greet(peer), "ok@x");
    peer.Start();
    TempDir dir;
    const CString file = Wide(dir.Write("m", "x"));
    CHUXSMTPConnection smtp;
    Connect(smtp, peer);
    struct Case {
        const char* name;
        CString sender;
        CString recipient;
        CString envelopeId;
    } cases[] = {
        {"CR LF in the sender", u"a@x>\r\nRCPT TO:<victim@x", u"a@x", u""},
        {"bare LF in the sender", u"a@x>\nDATA", u"a@x", u""},
        {"CR in a recipient", u"ok@x", u"a@x>\rDATA", u""},
        {"NUL in a recipient", u"ok@x", CString(u"a@x\0b", 5), u""},
        {"LF in the envelope id", u"ok@x", u"a@x", u"ID\nRSET"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, because SendMessage may write an id back into it.
        CString envelopeId = c.envelopeId;
        auto e = Caught<CHUXSMTPException>([&] {
            CArray<CHUXSMTPAddress> r;
            // A valid first recipient shows that every address is checked before MAIL FROM, not
            // only before its own RCPT TO.
            r.Add(CHUXSMTPAddress(u"", u"first@x"));
            r.Add(CHUXSMTPAddress(u"", c.recipient));
            smtp.SendMessage(file, r, CHUXSMTPAddress(u"", c.sender), envelopeId, 4096, 0, false);
        });
        ASSERT_TRUE(e);
        // An address is refused with its own text; the envelope id with
        // the invalid-parameter code.
        if (c.envelopeId.IsEmpty()) {
            EXPECT_EQ(Id(e), IDS_SMTP_INVALID_ADDRESS);
        } else {
            EXPECT_EQ(static_cast<DWORD>(e->m_hr), 0x80070000u | ERROR_INVALID_PARAMETER);
        }
    }
    CString envelopeId;
    // The session still works: a normal send follows and matches the peer's one delivery.
    EXPECT_NO_THROW(
        smtp.SendMessage(file, Recipients({"a@x"}), CHUXSMTPAddress(u"", u"ok@x"), envelopeId, 4096, -1, false));
    smtp.Disconnect(true);
    EXPECT_TRUE(peer.WaitDone(5000));
    EXPECT_EQ(peer.Error(), "");
    // No part of the injected recipient ever reached the peer.
    for (const auto& line : peer.Received()) EXPECT_EQ(line.find("victim"), std::string::npos);
}

// Files that cannot be sent fail before MAIL FROM; the session stays usable.
TEST(SmtpScripted, FilesThatCannotBeSent) {
    ScriptedPeer peer;
    Greet(peer).ExpectLine("QUIT").Send("221 bye\r\n");
    peer.Start();
    TempDir dir;
    const std::string big = dir.Write("big", "");
    // The 4 GiB size alone, with no written content, triggers the too-large refusal.
    ASSERT_EQ(truncate(big.c_str(), 4LL << 30), 0);  // sparse, 4 GiB
    struct Case {
        const char* name;
        std::string path;
        int chunk;
        HRESULT hr;
    } cases[] = {
        {"missing file", dir.File("none"), 4096, static_cast<HRESULT>(0x80070000u | ERROR_FILE_NOT_FOUND)},
        {"empty file", dir.Write("empty", ""), 4096, static_cast<HRESULT>(0x80040000u | IDS_SMTP_EMPTY_FILE)},
        {"4 GiB", big, 4096, static_cast<HRESULT>(0x80040000u | IDS_SMTP_FILE_TOO_LARGE)},
        {"chunk size 0", dir.Write("one", "x"), 0, static_cast<HRESULT>(0x80070000u | ERROR_INVALID_PARAMETER)},
    };
    // One session serves all four cases, so each refusal must leave it ready for the next.
    CHUXSMTPConnection smtp;
    Connect(smtp, peer);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CString envelopeId;
        auto e = Caught<CHUXSMTPException>([&] {
            smtp.SendMessage(Wide(c.path), Recipients({"a@x"}), CHUXSMTPAddress(u"", u"f@x"), envelopeId, c.chunk, -1,
                             false);
        });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->m_hr, c.hr);
        // The failure carries no reply text.
        EXPECT_EQ(e->m_sLastResponse, CString());
        // No reply came in this send: the HELO's 250 is no answer to it.
        EXPECT_EQ(smtp.GetLastReplyCode(), 0);
    }
    smtp.Disconnect(true);
    EXPECT_TRUE(peer.WaitDone(5000));
    EXPECT_EQ(peer.Error(), "");
}

// DSN parameters, the progress calls per chunk, and a stop that leaves the
// data phase unended.
TEST(SmtpScripted, DsnLinesChunksAndStop) {
    ScriptedPeer peer;
    // The first message uses DSN 5 with RET=HDRS and ENV1. The second uses DSN 0 with an id the
    // client makes; its MAIL FROM is read unchecked and compared at the end.
    Greet(peer)
        .ExpectLine("MAIL FROM:<f@x> RET=HDRS ENVID=ENV1")
        .Send("250 ok\r\n")
        .ExpectLine("RCPT TO:<a@x> NOTIFY=SUCCESS,DELAY")
        .Send("250 ok\r\n")
        .ExpectLine("DATA")
        .Send("354 go\r\n")
        .ReadUntil("\r\n.\r\n")
        .Send("250 ok\r\n")
        .ReadLine()
        .Send("250 ok\r\n")  // MAIL FROM with a made envelope id
        .ExpectLine("RCPT TO:<a@x> NOTIFY=NEVER")
        .Send("250 ok\r\n")
        .ExpectLine("DATA")
        .Send("354 go\r\n")
        .StallUntilClosed();
    peer.Start();
    TempDir dir;
    ProgressConnection smtp;
    Connect(smtp, peer);

    CString envelopeId = u"ENV1";
    // Eight bytes in 4-byte chunks give two cumulative progress calls: (4, 8), then (8, 8).
    smtp.SendMessage(Wide(dir.Write("eight", "12345678")), Recipients({"a@x"}), CHUXSMTPAddress(u"", u"f@x"),
                     envelopeId, 4, 5, false);
    EXPECT_EQ(smtp.calls, (std::vector<std::pair<ULONGLONG, ULONGLONG>>{{4, 8}, {8, 8}}));

    smtp.calls.clear();
    // The second progress call answers false.
    smtp.stopAt = 2;
    envelopeId.Empty();
    const auto start = Clock::now();
    // Not wrapped in Caught, so a stop must return normally. It sends neither the rest of the data
    // nor the end of data, and waits for no reply.
    smtp.SendMessage(Wide(dir.Write("nine", "123456789")), Recipients({"a@x"}), CHUXSMTPAddress(u"", u"f@x"),
                     envelopeId, 4, 0, true);
    EXPECT_LT(MsSince(start), 2000);  // no reply is awaited after a stop
    // Only 8 of the 9 bytes went out; a third call, (9, 9), never happens.
    EXPECT_EQ(smtp.calls, (std::vector<std::pair<ULONGLONG, ULONGLONG>>{{4, 9}, {8, 9}}));
    EXPECT_EQ(envelopeId.GetLength(), 32);
    EXPECT_EQ(envelopeId.SpanIncluding(u"0123456789ABCDEF"), envelopeId);
    // Ends without QUIT, since the data phase was left open.
    smtp.Disconnect(false);
    EXPECT_TRUE(peer.WaitDone(5000));
    EXPECT_EQ(peer.Error(), "");
    const auto received = peer.Received();
    ASSERT_GE(received.size(), 6u);
    // Indexes: 0 is HELO, 1 MAIL FROM, 2 RCPT TO, 3 DATA, 4 the first file with the end of data,
    // and 5 the second MAIL FROM.
    EXPECT_EQ(received[4], "12345678\r\n.\r\n");
    EXPECT_EQ(received[5], "MAIL FROM:<f@x> RET=FULL ENVID=" + Narrow(envelopeId) + "\r\n");
}

// Without the Windows Internet library the dial-up helpers report that they
// are not available; constructing and destroying the object still works.
TEST(SmtpScripted, DialUpWithoutTheLibrary) {
    CHUXSMTPConnection smtp;
    // Cleared first, so each check sees the code that the call itself set.
    SetLastError(0);
    EXPECT_EQ(smtp.OpenDialUp(), 0);
    EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
    SetLastError(0);
    EXPECT_FALSE(smtp.CloseDialUp());
    EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
}
