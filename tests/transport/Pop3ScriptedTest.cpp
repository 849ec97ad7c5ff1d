// The POP3 client against a scripted peer: the failure modes a real server
// will not show (split and garbled replies, silence, closes, lies).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include <openssl/crypto.h>
#include <unistd.h>

#include "Service/transport/CHUXPOP3Connection.h"
#include "Service/transport/TransportStrings.h"
#include "platform/threads/Threads.h"
#include "tests/peers/scripted/ScriptedPeer.h"
#include "tests/transport/FullListener.h"
#include "tests/transport/Caught.h"
#include "tests/support/Winsock.h"

using kbo::test::ScriptedPeer;
using namespace kbo::transport;
using Clock = std::chrono::steady_clock;

namespace {

// Registered at static initialization so Winsock is set up before any test runs. Google Test takes
// ownership of the environment, and the pointer is kept only so that the call runs.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new kbo::test::WinsockEnvironment);

// Whole milliseconds on the steady clock, truncated. The tests compare this against each case's
// bound to show that a failure came from the reply itself rather than from waiting.
long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Copies exactly GetSize() bytes, so embedded zero bytes survive. The "zero bytes stay in the
// message" case depends on this, because a C-string copy would stop at "a".
std::string Bytes(const CHUXPOP3Buffer& b) {
    return std::string(reinterpret_cast<const char*>(b.GetData()), static_cast<size_t>(b.GetSize()));
}

// Each UTF-16 unit is cast to char, which is enough for the ASCII replies here. The loop runs to
// GetLength(), so a NUL inside the string is kept rather than ending it.
std::string Narrow(const CString& s) {
    std::string out;
    for (int i = 0; i < s.GetLength(); ++i) out += static_cast<char>(s[i]);
    return out;
}

// Scripts the greeting, USER and PASS, then returns the same peer so callers can chain further
// steps. The user name and password must match what Connect below passes.
ScriptedPeer& Login(ScriptedPeer& p) {
    return p.Send("+OK ready\r\n").ExpectLine("USER joe").Send("+OK\r\n").ExpectLine("PASS pw").Send("+OK in\r\n");
}

// The time-out is set before Connect, so the greeting and login replies that Connect reads already
// run under it.
void Connect(CHUXPOP3Connection& c, const ScriptedPeer& p, DWORD timeoutMs = 10000) {
    c.SetTimeout(timeoutMs);
    c.Connect(u"127.0.0.1", u"joe", u"pw", p.Port());
}

// Gives the low 16 bits of m_hr, or 0 when nothing was caught, so it can be compared directly with
// a case's error field. For example, 0x80040000 | IDS_POP3_UNEXPECTED_LOGIN gives
// IDS_POP3_UNEXPECTED_LOGIN.
DWORD Id(const ExceptionPtr<CHUXPOP3Exception>& e) { return e ? HRESULT_CODE(e->m_hr) : 0; }

}  // namespace

// RETR replies as a table: each case is what the peer answers to "RETR 1"
// after STAT and LIST of one message; the result is the message or the id.
TEST(Pop3Scripted, RetrieveReplies) {
    // maxMs and text are only read in the error branch below, so success cases can leave maxMs at
    // 0 without failing the timing check.
    struct Case {
        const char* name;
        const char* listing;  // LIST reply
        std::function<void(ScriptedPeer&)> reply;
        std::string message;         // expected message when no error
        DWORD error;                 // expected id (facility 4) or 0
        long long maxMs;             // the failure must come this quickly
        const char* text = nullptr;  // the failure's text, where it is checked
    } cases[] = {
        {"split into three-byte pieces", "+OK\r\n1 20\r\n.\r\n",
         [](ScriptedPeer& p) { p.SendSplit("+OK 20 octets\r\nline one\r\n..dot\r\n.\r\n", 3, 2); }, "line one\r\n..dot",
         0, 0},
        {"terminator split over two receives", "+OK\r\n1 5\r\n.\r\n",
         [](ScriptedPeer& p) { p.Send("+OK\r\nabc\r").Stall(50).Send("\n.").Stall(50).Send("\r\n"); }, "abc", 0, 0},
        {"garbage after the terminator is dropped", "+OK\r\n1 7\r\n.\r\n",
         [](ScriptedPeer& p) { p.Send("+OK\r\nhello\r\n.\r\nMAIL FROM:<evil@example.org>\r\n"); }, "hello", 0, 0},
        {"empty message", "+OK\r\n1 0\r\n.\r\n", [](ScriptedPeer& p) { p.Send("+OK\r\n.\r\n"); }, "", 0, 0},
        {"zero bytes stay in the message", "+OK\r\n1 6\r\n.\r\n",
         [](ScriptedPeer& p) { p.Send(std::string("+OK\r\na\0b\r\n.\r\n", 13)); }, std::string("a\0b", 3), 0, 0},
        {"announced size of 4,000,000,000 bytes", "+OK\r\n1 4000000000\r\n.\r\n",
         [](ScriptedPeer& p) { p.Send("+OK\r\nsmall\r\n.\r\n"); }, "small", 0, 0},
        {"one-line -ERR ends the read at once", "+OK\r\n1 5\r\n.\r\n",
         [](ScriptedPeer& p) { p.Send("-ERR no such message\r\n").StallUntilClosed(); }, "", IDS_POP3_UNEXPECTED_RETR,
         2000},
        {"silent server times out", "+OK\r\n1 5\r\n.\r\n", [](ScriptedPeer& p) { p.StallUntilClosed(); }, "",
         IDS_POP3_FAILED_RETR, 2500},
        {"status line that never ends is capped", "+OK\r\n1 5\r\n.\r\n",
         [](ScriptedPeer& p) {
             // Sends "+OK " followed by kLineReplyCap + 2048 x's with no line end, then stays
             // silent. The client must give up with IDS_POP3_FAILED_RETR in under 2000 ms.
             p.Send("+OK " + std::string(CHUXPOP3Connection::kLineReplyCap + 2048, 'x')).StallUntilClosed();
         },
         "", IDS_POP3_FAILED_RETR, 2000},
        // A closed connection shows what this reply brought, never the
        // LIST's reply before it.
        {"close in the middle of the reply", "+OK\r\n1 50\r\n.\r\n",
         [](ScriptedPeer& p) { p.Send("+OK\r\nhalf a mess").Close(); }, "", IDS_POP3_GRACEFUL_DISCONNECT, 2000,
         "A graceful disconnect had occurred, Last Response: +OK"},
        {"close in the middle of the status line", "+OK\r\n1 50\r\n.\r\n",
         [](ScriptedPeer& p) { p.Send("+OK 50 oct").Close(); }, "", IDS_POP3_GRACEFUL_DISCONNECT, 2000,
         "A graceful disconnect had occurred, Last Response: +OK 50 oct"},
        {"close before any reply", "+OK\r\n1 50\r\n.\r\n", [](ScriptedPeer& p) { p.Close(); }, "",
         IDS_POP3_GRACEFUL_DISCONNECT, 2000, "A graceful disconnect had occurred, Last Response: (no reply)"},
    };
    // Each case builds its own peer and connection, so a failed case leaves no socket or script
    // behind for the next one. SCOPED_TRACE puts the case name on every failure message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        // The common prefix is the login, a STAT announcing one 5-byte message, the case's own
        // LIST reply, and then a wait for "RETR 1". The case's reply lambda adds the rest of the
        // script.
        Login(peer).ExpectLine("STAT").Send("+OK 1 5\r\n").ExpectLine("LIST").Send(c.listing).ExpectLine("RETR 1");
        c.reply(peer);
        // QUIT is scripted only for success cases, because only they end with Disconnect(TRUE).
        // Failing cases use Disconnect(FALSE), which sends nothing.
        if (!c.error) peer.ExpectLine("QUIT").Send("+OK bye\r\n");
        // The peer starts only after its whole script is built.
        peer.Start();

        CHUXPOP3Connection pop;
        // Only cases that expect IDS_POP3_FAILED_RETR get a 400 ms time-out, so the silent server
        // fails well inside its 2500 ms bound. Every other case gets 10000 ms, so a failure that
        // arrives under 2000 ms must come from the reply and not from the time-out.
        Connect(pop, peer, c.error == IDS_POP3_FAILED_RETR ? 400 : 10000);
        CHUXPOP3Buffer message;
        // With this byte already in the buffer, the "empty message" case expecting "" shows that
        // Retrieve replaces the buffer's contents instead of appending to them.
        message.Add('o');  // replaced by the retrieved message
        const auto start = Clock::now();
        auto e = Caught<CHUXPOP3Exception>([&] { pop.Retrieve(1, message); });
        if (!c.error) {
            // The streamed message is evaluated only when the assertion fails, that is, only when
            // e is set, so the dereference never sees a null pointer.
            ASSERT_FALSE(e) << Narrow(e->GetErrorMessage());
            EXPECT_EQ(Bytes(message), c.message);
            // Sends the QUIT scripted above. WaitDone then shows the peer reached the end of its
            // script, and an empty Error() means every expected line matched.
            pop.Disconnect(TRUE);
            EXPECT_TRUE(peer.WaitDone(5000));
            EXPECT_EQ(peer.Error(), "");
        } else {
            ASSERT_TRUE(e);
            // Protocol failures carry facility 4 with the string id as their code. Socket
            // failures, in the later tests, carry facility 7 instead.
            EXPECT_EQ(HRESULT_FACILITY(e->m_hr), FACILITY_ITF);
            EXPECT_EQ(Id(e), c.error);
            EXPECT_LT(MsSince(start), c.maxMs);
            // Only the -ERR case checks m_sLastResponse. It must hold the server's refusal line,
            // which shows the read ended on that line.
            if (c.error == IDS_POP3_UNEXPECTED_RETR) {
                EXPECT_EQ(e->m_sLastResponse, CString(u"-ERR no such message"));
            }
            // text is set only for the three close cases. The message must name what this RETR
            // reply delivered so far, or "(no reply)", and never the earlier LIST reply.
            if (c.text) {
                EXPECT_EQ(Narrow(e->GetErrorMessage()), c.text);
            }
            // No QUIT goes out, matching scripts that end at the reply; the later disconnect test
            // checks this.
            pop.Disconnect(FALSE);
        }
    }
    // Runs outside the table and calls the lambda at once. An announced size of 4,000,000,000 fits
    // in a DWORD, whose maximum is 4,294,967,295, so GetMessageSize returns it unchanged.
    EXPECT_EQ(
        [] {
            ScriptedPeer peer;
            Login(peer).ExpectLine("STAT").Send("+OK 1 5\r\n").ExpectLine("LIST").Send("+OK\r\n1 4000000000\r\n.\r\n");
            peer.StallUntilClosed();
            peer.Start();
            CHUXPOP3Connection pop;
            Connect(pop, peer);
            const DWORD size = pop.GetMessageSize(1);
            pop.Disconnect(FALSE);
            return size;
        }(),
        4000000000u);
}

// Each case scripts a STAT reply, then a LIST or UIDL reply. Successes compare the parsed values
// one by one and failures compare the error id.
TEST(Pop3Scripted, StatListAndUidlReplies) {
    struct Case {
        const char* name;
        const char* stat;
        const char* command;  // LIST or UIDL
        const char* reply;
        DWORD error;
        std::vector<std::string> values;  // sizes as announced, or ids
        bool closes = false;              // the connection closes after the reply
    } cases[] = {
        {"LIST with extra spaces and tokens",
         "+OK 2 127\r\n",
         "LIST",
         "+OK 2 messages\r\n1  120\r\n 2\t7 extra\r\n.\r\n",
         0,
         {"120", "7"}},
        {"empty mailbox", "+OK 0 0\r\n", "LIST", "+OK\r\n.\r\n", 0, {}},
        // Held at 0xFFFFFFFF, kept in full; beyond 64 bits, held there.
        {"LIST sizes beyond 32 bits",
         "+OK 4 127\r\n",
         "LIST",
         "+OK\r\n1 4294967295\r\n2 4294967296\r\n3 005000000000\r\n4 99999999999999999999999\r\n.\r\n",
         0,
         {"4294967295", "4294967296", "5000000000", "18446744073709551615"}},
        {"LIST size negative", "+OK 1 127\r\n", "LIST", "+OK\r\n1 -5\r\n.\r\n", IDS_POP3_UNEXPECTED_LIST, {}},
        {"LIST size not a number", "+OK 1 127\r\n", "LIST", "+OK\r\n1 5x\r\n.\r\n", IDS_POP3_UNEXPECTED_LIST, {}},
        // The failure shows this reply so far, not the STAT reply before it.
        {"LIST cut by a close", "+OK 2 127\r\n", "LIST", "+OK\r\n1 120\r\n", IDS_POP3_GRACEFUL_DISCONNECT, {}, true},
        {"LIST -ERR", "+OK 2 127\r\n", "LIST", "-ERR busy\r\n", IDS_POP3_UNEXPECTED_LIST, {}},
        {"LIST count differs from STAT",
         "+OK 3 127\r\n",
         "LIST",
         "+OK\r\n1 120\r\n2 7\r\n.\r\n",
         IDS_POP3_UNEXPECTED_LIST,
         {}},
        {"LIST line without a size",
         "+OK 2 127\r\n",
         "LIST",
         "+OK\r\n1 120\r\n2\r\n.\r\n",
         IDS_POP3_UNEXPECTED_LIST,
         {}},
        {"UIDL ids", "+OK 2 127\r\n", "UIDL", "+OK\r\n1 abc\r\n2  def ghi\r\n.\r\n", 0, {"abc", "def"}},
        {"UIDL: a tab is part of the id, not a separator",
         "+OK 2 127\r\n",
         "UIDL",
         "+OK\r\n1 a\tb\r\n2\tc\r\n.\r\n",
         IDS_POP3_UNEXPECTED_UIDL,
         {}},
        {"UIDL: an id with a tab inside is refused, not altered",
         "+OK 1 127\r\n",
         "UIDL",
         "+OK\r\n1 a\tb c\r\n.\r\n",
         IDS_POP3_UNEXPECTED_UIDL,
         {}},
        {"UIDL -ERR", "+OK 2 127\r\n", "UIDL", "-ERR no\r\n", IDS_POP3_UNEXPECTED_UIDL, {}},
        {"UIDL fewer lines than STAT", "+OK 2 127\r\n", "UIDL", "+OK\r\n1 abc\r\n.\r\n", IDS_POP3_UNEXPECTED_UIDL, {}},
        {"STAT without a size", "+OK 2\r\n", "LIST", "", IDS_POP3_UNEXPECTED_STAT, {}},
        {"STAT -ERR", "-ERR locked\r\n", "LIST", "", IDS_POP3_UNEXPECTED_STAT, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        Login(peer).ExpectLine("STAT").Send(c.stat);
        // STAT failure cases have an empty reply and script no command, because the client fails
        // at STAT and never sends LIST or UIDL.
        if (*c.reply) peer.ExpectLine(c.command).Send(c.reply);
        // The close cuts the "LIST cut by a close" reply short. Otherwise the peer stays silent
        // until the client closes, so nothing arrives after the reply.
        if (c.closes)
            peer.Close();
        else
            peer.StallUntilClosed();
        peer.Start();
        CHUXPOP3Connection pop;
        Connect(pop, peer);
        // Connect sends only USER and PASS (the disconnect test counts two lines), so the STAT in
        // the script is sent by List() or UIDL() themselves.
        const bool uidl = std::string(c.command) == "UIDL";
        const auto start = Clock::now();
        auto e = Caught<CHUXPOP3Exception>([&] { uidl ? pop.UIDL() : pop.List(); });
        // Applies to every case. Because the peer then stays silent, a client that read past the
        // terminator or waited for more lines would hit the 10000 ms time-out instead.
        EXPECT_LT(MsSince(start), 2000);
        if (c.error) {
            ASSERT_TRUE(e);
            EXPECT_EQ(Id(e), c.error);
            if (c.closes) {
                // Must equal the whole partial reply "+OK\r\n1 120\r\n", not the "+OK 2 127" STAT
                // reply that came before it.
                EXPECT_EQ(Narrow(e->m_sLastResponse), c.reply);
            }
        } else {
            ASSERT_FALSE(e) << Narrow(e->GetErrorMessage());
            std::vector<std::string> got;
            // Message numbers run from 1 to n, so an empty mailbox makes no lookups here.
            const int n = static_cast<int>(c.values.size());
            for (int i = 1; i <= n; ++i) {
                if (uidl) {
                    got.push_back(Narrow(pop.GetMessageUID(i)));
                    continue;
                }
                // Worked values: 4294967296 is kept in full, 005000000000 loses its leading zeros
                // to become 5000000000, and the 23-digit number is held at 18446744073709551615,
                // which is 2^64 − 1.
                got.push_back(std::to_string(pop.GetAnnouncedSize(i)));
                // GetMessageSize is the announced size clamped to 32 bits. For example, 4294967296
                // gives 4294967295, while 120 stays 120.
                EXPECT_EQ(pop.GetMessageSize(i), std::min<ULONGLONG>(pop.GetAnnouncedSize(i), 0xFFFFFFFFu));
            }
            EXPECT_EQ(got, c.values);
            if (!uidl) {
                // Only checked for LIST: after a successful List() the count equals the number of
                // listed lines.
                EXPECT_EQ(pop.GetMessageCount(), n);
            }
            // An index outside the list is the POP3 client's own error.
            auto out = Caught<CHUXPOP3Exception>(
                [&] { uidl ? (void)pop.GetMessageUID(n + 1) : (void)pop.GetMessageSize(n + 1); });
            ASSERT_TRUE(out);
            // E_INVALIDARG, with facility 7 rather than 4. Index n + 1 is rejected locally, and
            // for the empty mailbox that index is 1.
            EXPECT_EQ(static_cast<DWORD>(out->m_hr), 0x80070057u);
        }
        pop.Disconnect(FALSE);
    }
}

TEST(Pop3Scripted, StatGivesCountAndSize) {
    ScriptedPeer peer;
    Login(peer).ExpectLine("STAT").Send("+OK 3 1200\r\n").StallUntilClosed();
    peer.Start();
    CHUXPOP3Connection pop;
    Connect(pop, peer);
    int count = 0, size = 0;
    // Both outputs come from the single STAT line "+OK 3 1200".
    pop.Statistics(count, size);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(size, 1200);
    pop.Disconnect(FALSE);
}

// After the PASS refusal the client must still send QUIT before throwing. The code is built as
// 0x80040000 | id, and the message keeps the server line with its CR LF.
TEST(Pop3Scripted, RefusedLoginSendsQuitFirstAndReportsTheServerText) {
    ScriptedPeer peer;
    peer.Send("+OK ready\r\n").ExpectLine("USER joe").Send("+OK\r\n").ExpectLine("PASS pw").Send("-ERR [AUTH] no\r\n");
    peer.ExpectLine("QUIT").Send("+OK bye\r\n").StallUntilClosed();
    peer.Start();
    CHUXPOP3Connection pop;
    auto e = Caught<CHUXPOP3Exception>([&] { Connect(pop, peer); });
    ASSERT_TRUE(e);
    // 0x80040000 is the failure bit plus facility 4, the same form checked through FACILITY_ITF
    // above.
    EXPECT_EQ(static_cast<DWORD>(e->m_hr), 0x80040000u | IDS_POP3_UNEXPECTED_LOGIN);
    EXPECT_EQ(e->GetErrorMessage(), CString(u"Unexpected LOGIN response, Last Response: -ERR [AUTH] no\r\n"));
    ASSERT_TRUE(peer.WaitDone(5000));
    EXPECT_EQ(peer.Error(), "");
}

TEST(Pop3Scripted, ApopSendsTheDigestOfTimeStampAndPassword) {
    ScriptedPeer peer;
    peer.Send("+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>\r\n")
        .ExpectLine("APOP mrose c4c9334bac560ecc979e58001b3e22fb")
        .Send("+OK\r\n")
        .ExpectLine("QUIT")
        .Send("+OK\r\n");
    peer.Start();
    CHUXPOP3Connection pop;
    // TRUE as the fifth argument selects APOP: the script has no USER or PASS, only one APOP line
    // that must carry the user and a digest computed from the greeting's bracketed stamp and the
    // password.
    pop.Connect(u"127.0.0.1", u"mrose", u"tanstaaf", peer.Port(), TRUE);
    pop.Disconnect(TRUE);
    ASSERT_TRUE(peer.WaitDone(5000));
    EXPECT_EQ(peer.Error(), "");
}

TEST(Pop3Scripted, DisconnectWithoutGraceSendsNothingAndARefusedQuitIsReported) {
    {
        ScriptedPeer peer;
        Login(peer).StallUntilClosed();
        peer.Start();
        CHUXPOP3Connection pop;
        Connect(pop, peer);
        pop.Disconnect(FALSE);
        ASSERT_TRUE(peer.WaitDone(5000));
        // Received() lists every line the peer got. Two lines, USER and PASS, mean
        // Disconnect(FALSE) sent no QUIT.
        EXPECT_EQ(peer.Received().size(), 2u);  // USER and PASS only
    }
    {
        ScriptedPeer peer;
        Login(peer).ExpectLine("QUIT").Send("-ERR busy\r\n").StallUntilClosed();
        peer.Start();
        CHUXPOP3Connection pop;
        Connect(pop, peer);
        // The refused QUIT throws IDS_POP3_UNEXPECTED_QUIT, and its last response keeps the CR LF.
        auto e = Caught<CHUXPOP3Exception>([&] { pop.Disconnect(TRUE); });
        ASSERT_TRUE(e);
        EXPECT_EQ(Id(e), IDS_POP3_UNEXPECTED_QUIT);
        EXPECT_EQ(e->m_sLastResponse, CString(u"-ERR busy\r\n"));
        // The connection is closed all the same.
        EXPECT_TRUE(peer.WaitDone(5000));
    }
}

// A terminate during a blocked RETR: the download thread returns at once
// with a failure, and the server is not told QUIT.
namespace {
// Shared by the test thread and the download thread. port, tls and early are written before the
// thread resumes, while retrieving and result are atomic because both threads touch them while it
// runs.
struct Download {
    uint16_t port = 0;
    bool tls = false;    // over TLS the thread blocks in the handshake
    bool early = false;  // blocks before RETR (in the connect or the handshake)
    std::atomic<bool> retrieving{false};
    std::atomic<HRESULT> result{S_OK};
};

// Thread procedure for AfxBeginThread. param must point to a Download that outlives the thread,
// which the tests ensure by waiting for the thread before their Download goes out of scope.
UINT DownloadThread(LPVOID param) {
    auto* d = static_cast<Download*>(param);
    CHUXPOP3Connection pop;
    auto e = Caught<CHUXPOP3Exception>([&] {
        // A ten-minute time-out, so only the terminate can end the blocked call within the test's
        // 1000 ms bound.
        pop.SetTimeout(600000);
        // With early set, the flag goes up before Connect, because the thread blocks inside the
        // connect or handshake and would never reach the later assignment.
        d->retrieving = d->early;
        pop.Connect(u"127.0.0.1", u"joe", u"pw", d->port, FALSE, d->tls);
        CHUXPOP3Buffer message;
        d->retrieving = true;
        pop.Retrieve(1, message);
    });
    // The failure's m_hr is recorded before cleanup. The test reads it only after the thread has
    // ended.
    d->result = e ? e->m_hr : S_OK;
    // FALSE sends no QUIT, which the plain RETR case checks on the peer's side.
    pop.Disconnect(FALSE);
    // The thread's OpenSSL state is freed now, not by a thread-exit hook
    // that may still run when the test process ends.
    OPENSSL_thread_stop();
    return e ? 1 : 0;
}
}  // namespace

// The checks require that the terminated thread still records a failure in d.result, ends within
// 1000 ms, and leaves no QUIT among the peer's received lines.
TEST(Pop3Scripted, TerminateDuringABlockedReadReturnsAtOnce) {
    // Plain: the thread blocks in RETR after receiving only "+OK\r\nhal". TLS: the peer is not put
    // in TLS mode and scripts nothing, so the client's handshake waits for a server answer that
    // never comes.
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS handshake" : "plain RETR");
        ScriptedPeer peer;
        if (!tls) {
            Login(peer).ExpectLine("STAT").Send("+OK 1 5\r\n").ExpectLine("LIST").Send("+OK\r\n1 5\r\n.\r\n");
            peer.ExpectLine("RETR 1").Send("+OK\r\nhal");
        }
        peer.StallUntilClosed();
        peer.Start();
        Download d;
        d.port = peer.Port();
        d.tls = tls;
        d.early = tls;
        // Created suspended so that m_bAutoDelete can be cleared first. Otherwise the CWinThread
        // could delete itself on exit, leaving m_hThread and the later delete pointing at freed
        // memory.
        CWinThread* thread = AfxBeginThread(DownloadThread, &d, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
        ASSERT_NE(thread, nullptr);
        thread->m_bAutoDelete = FALSE;
        thread->ResumeThread();
        while (!d.retrieving) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // blocked by now

        const auto start = Clock::now();
        ASSERT_TRUE(TerminateThread(thread->m_hThread, 0xFFFFFFFFu));
        EXPECT_EQ(WaitForSingleObject(thread->m_hThread, 5000), WAIT_OBJECT_0);
        // Far below the 600000 ms time-out, so the end came from the terminate.
        EXPECT_LT(MsSince(start), 1000);
        delete thread;
        EXPECT_TRUE(FAILED(d.result.load()));
        ASSERT_TRUE(peer.WaitDone(5000));
        for (const auto& line : peer.Received()) EXPECT_NE(line, "QUIT\r\n");
    }
}

// A terminate while the TCP connect itself waits (the server's accept queue
// is full, so its SYN goes unanswered) ends the connect at once.
TEST(Pop3Scripted, TerminateDuringABlockedConnectReturnsAtOnce) {
    // The listener's accept queue is full, so the client's connect stays pending instead of being
    // refused.
    const kbo::test::FullListener full;
    ASSERT_TRUE(full.Ok());

    Download d;
    d.port = full.Port();
    d.early = true;
    CWinThread* thread = AfxBeginThread(DownloadThread, &d, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(thread, nullptr);
    thread->m_bAutoDelete = FALSE;
    thread->ResumeThread();
    while (!d.retrieving) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // A zero-millisecond wait that times out means the thread is still alive after 300 ms, still
    // blocked in the connect.
    EXPECT_EQ(WaitForSingleObject(thread->m_hThread, 0), WAIT_TIMEOUT);  // still connecting

    const auto start = Clock::now();
    ASSERT_TRUE(TerminateThread(thread->m_hThread, 0xFFFFFFFFu));
    EXPECT_EQ(WaitForSingleObject(thread->m_hThread, 5000), WAIT_OBJECT_0);
    EXPECT_LT(MsSince(start), 1000);
    delete thread;
    // Facility 7 with code 0x2714, which is 10004.
    EXPECT_EQ(static_cast<DWORD>(d.result.load()), 0x80072714u);  // WSAEINTR, facility 7
}

// TLS over a server that accepts the connection and says nothing: the
// handshake ends with the POP3 time-out instead of hanging.
TEST(Pop3Scripted, SilentServerCannotHoldTheTlsHandshake) {
    // The peer neither speaks TLS nor sends anything. With a 300 ms time-out, the handshake must
    // fail as IDS_SSL_CONNECT_FAILED in under 3000 ms.
    ScriptedPeer peer;
    peer.StallUntilClosed();
    peer.Start();
    CHUXPOP3Connection pop;
    pop.SetTimeout(300);
    const auto start = Clock::now();
    auto e = Caught<CHUXPOP3Exception>([&] { pop.Connect(u"127.0.0.1", u"joe", u"pw", peer.Port(), FALSE, TRUE); });
    ASSERT_TRUE(e);
    EXPECT_EQ(Id(e), IDS_SSL_CONNECT_FAILED);
    EXPECT_LT(MsSince(start), 3000);
}

// The port is taken from a peer that is destroyed at the end of the block, so the test expects
// nothing to accept on it when Connect runs.
TEST(Pop3Scripted, RefusedConnectCarriesTheSocketCode) {
    uint16_t port;
    {
        ScriptedPeer gone;
        port = gone.Port();
    }
    CHUXPOP3Connection pop;
    auto e = Caught<CHUXPOP3Exception>([&] { pop.Connect(u"127.0.0.1", u"joe", u"pw", port); });
    ASSERT_TRUE(e);
    // Facility 7 with code 0x274D, which is 10061. m_sLastResponse stays empty because no bytes
    // were received.
    EXPECT_EQ(static_cast<DWORD>(e->m_hr), 0x8007274Du);  // WSAECONNREFUSED, facility 7
    EXPECT_EQ(e->m_sLastResponse, CString());
}

// A reply that never ends its line stops at its cap and fails as the
// command, without waiting for the time-out or growing without bound.
TEST(Pop3Scripted, ReplyWithoutItsTerminatorIsCapped) {
    ScriptedPeer peer;
    // The greeting is kLineReplyCap + 4096 bytes with no line end. Under a 10000 ms time-out,
    // failing in under 3000 ms shows that the cap ends the read.
    peer.Send("+OK " + std::string(CHUXPOP3Connection::kLineReplyCap + 4096, 'x'));
    peer.ExpectLine("QUIT").Send("+OK\r\n").StallUntilClosed();
    peer.Start();
    CHUXPOP3Connection pop;
    const auto start = Clock::now();
    auto e = Caught<CHUXPOP3Exception>([&] { Connect(pop, peer, 10000); });
    ASSERT_TRUE(e);
    EXPECT_EQ(Id(e), IDS_POP3_UNEXPECTED_LOGIN);
    EXPECT_LT(MsSince(start), 3000);
}

// TLS from the first byte against the scripted peer: decrypted bytes that
// wait inside the library are read at once, a clean TLS close in the middle
// of a reply is the TLS receive failure, and silence is the time-out.
TEST(Pop3Scripted, TlsReplies) {
    // 10000 x's plus CR LF make 10002 bytes, matching the size in the LIST reply. The expected
    // message drops that final CR LF.
    const std::string big = std::string(10000, 'x') + "\r\n";
    struct Case {
        const char* name;
        std::function<void(ScriptedPeer&)> reply;
        DWORD error;
        long long maxMs;
    } cases[] = {
        {"one record holds more than one receive",
         [&](ScriptedPeer& p) { p.Send("+OK\r\n" + big + ".\r\n").StallUntilClosed(); }, 0, 2000},
        {"clean TLS close during the reply", [](ScriptedPeer& p) { p.Send("+OK\r\nhalf").Close(); },
         IDS_SSL_RECEIVE_FAILED, 2000},
        {"silence after the handshake", [](ScriptedPeer& p) { p.StallUntilClosed(); }, IDS_POP3_FAILED_RETR, 2500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        // The peer speaks TLS from its first byte, matching the TRUE passed as Connect's sixth
        // argument.
        peer.UseTls();
        Login(peer).ExpectLine("STAT").Send("+OK 1 5\r\n").ExpectLine("LIST").Send("+OK\r\n1 10002\r\n.\r\n");
        peer.ExpectLine("RETR 1");
        c.reply(peer);
        peer.Start();
        CHUXPOP3Connection pop;
        // As in the plain table, only the silence case gets 400 ms, so its failure lands inside
        // 2500 ms.
        pop.SetTimeout(c.error == IDS_POP3_FAILED_RETR ? 400 : 10000);
        auto connectFailure =
            Caught<CHUXPOP3Exception>([&] { pop.Connect(u"127.0.0.1", u"joe", u"pw", peer.Port(), FALSE, TRUE); });
        // Connect must succeed in every case, since the scripts differ only after RETR 1.
        ASSERT_FALSE(connectFailure) << Narrow(connectFailure->GetErrorMessage());
        CHUXPOP3Buffer message;
        const auto start = Clock::now();
        auto e = Caught<CHUXPOP3Exception>([&] { pop.Retrieve(1, message); });
        EXPECT_LT(MsSince(start), c.maxMs);
        if (c.error) {
            ASSERT_TRUE(e);
            EXPECT_EQ(Id(e), c.error);
        } else {
            ASSERT_FALSE(e) << Narrow(e->GetErrorMessage());
            EXPECT_EQ(Bytes(message), big.substr(0, big.size() - 2));
        }
        pop.Disconnect(FALSE);
        // Checked for failures too, since each script ends at its reply and every line up to RETR
        // 1 must have matched.
        EXPECT_EQ(peer.Error(), "");
    }
}
