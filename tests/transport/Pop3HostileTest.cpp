// The POP3 client against a hostile or broken server: sessions that must
// not leak into the next one, replies that trickle, connects that are never
// answered, listings that lie or are huge. Every case runs in plain TCP and
// in TLS from the first byte.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

#include "Service/transport/CHUXPOP3Connection.h"
#include "Service/transport/TransportStrings.h"
#include "tests/peers/scripted/ScriptedPeer.h"
#include "tests/transport/FullListener.h"
#include "tests/transport/Caught.h"
#include "tests/support/Winsock.h"

using kbo::test::ScriptedPeer;
using namespace kbo::transport;
using Clock = std::chrono::steady_clock;

namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new kbo::test::WinsockEnvironment);

long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

std::string Narrow(const CString& s) {
    std::string out;
    for (int i = 0; i < s.GetLength(); ++i) out += static_cast<char>(s[i]);
    return out;
}

DWORD Id(const ExceptionPtr<CHUXPOP3Exception>& e) { return e ? HRESULT_CODE(e->m_hr) : 0; }

ScriptedPeer& Login(ScriptedPeer& p) {
    return p.Send("+OK ready\r\n").ExpectLine("USER joe").Send("+OK\r\n").ExpectLine("PASS pw").Send("+OK in\r\n");
}

// The memory figures of this process in KiB, from its status file.
long long StatusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.compare(0, key.size(), key) == 0) return std::stoll(line.substr(key.size()));
    return -1;
}

// How much resident memory (and address space) the process took at its
// peak while f ran, beyond what it held before.
struct Peak {
    long long residentKb;
    long long addressSpaceKb;
};
Peak PeakWhile(const std::function<void()>& f) {
    std::ofstream("/proc/self/clear_refs") << "5";  // the resident peak starts again from now
    const long long rss = StatusKb("VmRSS");
    const long long vmPeak = StatusKb("VmPeak");
    f();
    return {StatusKb("VmHWM") - rss, StatusKb("VmPeak") - vmPeak};
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMeasuresMemory = false;  // the sanitizer keeps freed memory and reserves its own
#else
constexpr bool kMeasuresMemory = true;
#endif

// The client with its transport in view, asked after the server has closed
// its side: a socket (or TLS connection) still held polls readable (the
// close), a closed one does not.
struct Pop3Probe : CHUXPOP3Connection {
    bool TransportOpen() {
        bool readable = false;
        const auto closed = Caught<CWSocketException>([&] { readable = IsReadable(0); });
        return !closed && readable;
    }
};

class Pop3Hostile : public ::testing::TestWithParam<bool> {
protected:
    bool Tls() const { return GetParam(); }
    void Prepare(ScriptedPeer& peer) const {
        if (Tls()) peer.UseTls();
    }
    void Connect(CHUXPOP3Connection& pop, const ScriptedPeer& peer, DWORD timeoutMs = 10000) const {
        pop.SetTimeout(timeoutMs);
        pop.Connect(u"127.0.0.1", u"joe", u"pw", peer.Port(), FALSE, Tls());
    }
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(PlainAndTls, Pop3Hostile, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

// A QUIT whose reply never comes (the server closes) still ends the
// session at once: the transport is closed and no count or id of it can be
// read, and the next session on the same object sees its own ids, never the
// old ones, so a DELE cannot hit a message that was not downloaded.
TEST_P(Pop3Hostile, FailedQuitClosesAndClearsTheSession) {
    ScriptedPeer peer;
    Prepare(peer);
    Login(peer).ExpectLine("STAT").Send("+OK 1 5\r\n").ExpectLine("LIST").Send("+OK\r\n1 5\r\n.\r\n");
    peer.ExpectLine("UIDL").Send("+OK\r\n1 old\r\n.\r\n");
    peer.ExpectLine("QUIT").Close().Accept();
    Login(peer).ExpectLine("STAT").Send("+OK 1 5\r\n").ExpectLine("UIDL").Send("+OK\r\n1 new\r\n.\r\n");
    peer.ExpectLine("QUIT").Send("+OK bye\r\n");
    peer.Start();

    Pop3Probe pop;
    Connect(pop, peer);
    EXPECT_EQ(pop.GetMessageSize(1), 5u);
    EXPECT_EQ(Narrow(pop.GetMessageUID(1)), "old");
    auto quit = Caught<CHUXPOP3Exception>([&] { pop.Disconnect(TRUE); });
    ASSERT_TRUE(quit);
    EXPECT_EQ(Id(quit), Tls() ? IDS_SSL_RECEIVE_FAILED : IDS_POP3_GRACEFUL_DISCONNECT);
    // Right after the failed QUIT, before any new session: the transport is
    // closed, nothing is left to end, and the old counts and ids are gone
    // (asking for them finds no session to ask).
    EXPECT_FALSE(pop.TransportOpen());
    EXPECT_EQ(pop.GetMessageCount(), 0);
    EXPECT_TRUE(Caught<CHUXPOP3Exception>([&] { pop.GetMessageUID(1); }));
    EXPECT_TRUE(Caught<CHUXPOP3Exception>([&] { pop.GetMessageSize(1); }));
    EXPECT_FALSE(Caught<CHUXPOP3Exception>([&] { pop.Disconnect(TRUE); })) << "not connected any more";
    // The list is asked again in the new session.
    auto again = Caught<CHUXPOP3Exception>([&] { Connect(pop, peer); });
    ASSERT_FALSE(again) << Narrow(again->GetErrorMessage());
    EXPECT_EQ(Narrow(pop.GetMessageUID(1)), "new");
    pop.Disconnect(TRUE);
    ASSERT_TRUE(peer.WaitDone(5000));
    EXPECT_EQ(peer.Error(), "");
}

// A server that sends one byte just before each wait would run out cannot
// keep a reply alive: each reply ends within its deadline.
TEST_P(Pop3Hostile, TrickledRepliesEndAtTheirDeadline) {
    const std::string trickle(5000, 'x');
    // Up to the RETR of a message of 5000 bytes.
    const auto Retr = [](ScriptedPeer& p) -> ScriptedPeer& {
        Login(p).ExpectLine("STAT").Send("+OK 1 5\r\n").ExpectLine("LIST").Send("+OK\r\n1 5000\r\n.\r\n");
        return p.ExpectLine("RETR 1");
    };
    const auto retrieve = [](CHUXPOP3Connection& pop) {
        CHUXPOP3Buffer message;
        pop.Retrieve(1, message);
    };
    struct Case {
        const char* name;
        std::function<void(ScriptedPeer&)> script;
        std::function<void(CHUXPOP3Connection&)> command;
        DWORD error;
    } cases[] = {
        {"greeting", [&](ScriptedPeer& p) { p.SendSplit("+OK " + trickle, 1, 100); }, nullptr,
         IDS_POP3_UNEXPECTED_LOGIN},
        {"RETR", [&](ScriptedPeer& p) { Retr(p).SendSplit("+OK\r\n" + trickle, 1, 100); }, retrieve,
         IDS_POP3_FAILED_RETR},
        {"RETR as one record that trickles in",
         [&](ScriptedPeer& p) { Retr(p).SendSplitRecord("+OK\r\n" + trickle, 1, 100); }, retrieve,
         IDS_POP3_FAILED_RETR},
        {"UIDL",
         [&](ScriptedPeer& p) {
             Login(p)
                 .ExpectLine("STAT")
                 .Send("+OK 1 5\r\n")
                 .ExpectLine("UIDL")
                 .SendSplit("+OK\r\n1 " + trickle, 1, 100);
         },
         [](CHUXPOP3Connection& pop) { pop.UIDL(); }, IDS_POP3_FAILED_UIDL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        Prepare(peer);
        c.script(peer);
        peer.StallUntilClosed();
        peer.Start();
        CHUXPOP3Connection pop;
        const auto start = Clock::now();
        auto e = Caught<CHUXPOP3Exception>([&] {
            Connect(pop, peer, 600);
            if (c.command) c.command(pop);
        });
        ASSERT_TRUE(e);
        EXPECT_EQ(Id(e), c.error);
        // One time-out for the reply, one for the connect at most; and no
        // QUIT wait after a reply that did not end.
        EXPECT_LT(MsSince(start), 3000);
        pop.Disconnect(FALSE);
    }
}

// A TLS handshake that trickles in (a record announced, then one byte at a
// time) ends with the time-out.
TEST(Pop3HostileTls, TrickledHandshakeEndsAtItsDeadline) {
    ScriptedPeer peer;  // plain: it plays the server's half of a handshake by hand
    peer.Send(std::string("\x16\x03\x03\x40\x00", 5)).SendSplit(std::string(4000, '\x02'), 1, 100).StallUntilClosed();
    peer.Start();
    CHUXPOP3Connection pop;
    pop.SetTimeout(600);
    const auto start = Clock::now();
    auto e = Caught<CHUXPOP3Exception>([&] { pop.Connect(u"127.0.0.1", u"joe", u"pw", peer.Port(), FALSE, TRUE); });
    ASSERT_TRUE(e);
    EXPECT_EQ(Id(e), IDS_SSL_CONNECT_FAILED);
    EXPECT_LT(MsSince(start), 3000);
}

// A renegotiation asked in the middle of a reply is refused: the client
// does not start a handshake of its own inside a reply, and the reply fails.
TEST(Pop3HostileTls, RenegotiationIsRefused) {
    ScriptedPeer peer;
    peer.UseTls();
    Login(peer).ExpectLine("STAT").Send("+OK 1 5\r\n").ExpectLine("LIST").Send("+OK\r\n1 5\r\n.\r\n");
    peer.ExpectLine("RETR 1").Send("+OK\r\nhal").Renegotiate().Send("f\r\n.\r\n").StallUntilClosed();
    peer.Start();
    CHUXPOP3Connection pop;
    pop.SetTimeout(5000);
    pop.Connect(u"127.0.0.1", u"joe", u"pw", peer.Port(), FALSE, TRUE);
    CHUXPOP3Buffer message;
    const auto start = Clock::now();
    auto e = Caught<CHUXPOP3Exception>([&] { pop.Retrieve(1, message); });
    ASSERT_TRUE(e);
    EXPECT_LT(MsSince(start), 4000);
    pop.Disconnect(FALSE);
    ASSERT_TRUE(peer.WaitDone(5000));
    EXPECT_EQ(peer.Renegotiations(), 0);
}

// A server whose accept queue is full never answers the connect: it fails
// with the time-out (WSAETIMEDOUT) instead of the system's minutes.
TEST_P(Pop3Hostile, ConnectEndsWithTheTimeout) {
    const kbo::test::FullListener full;
    ASSERT_TRUE(full.Ok());

    CHUXPOP3Connection pop;
    pop.SetTimeout(400);
    const auto start = Clock::now();
    auto e =
        Caught<CHUXPOP3Exception>([&] { pop.Connect(u"127.0.0.1", u"joe", u"pw", full.Port(), FALSE, GetParam()); });
    EXPECT_LT(MsSince(start), 3000);
    ASSERT_TRUE(e);
    EXPECT_EQ(static_cast<DWORD>(e->m_hr), 0x8007274Cu);  // WSAETIMEDOUT, facility 7
}

// LIST and UIDL lines carry the message numbers they belong to; a listing
// whose numbers, sizes or ids cannot be taken as they are fails whole.
TEST_P(Pop3Hostile, ListingsThatCannotBeTakenAsSentFail) {
    struct Case {
        const char* name;
        const char* stat;
        const char* command;
        std::string reply;
        DWORD error;
    } cases[] = {
        {"LIST out of order", "+OK 2 127\r\n", "LIST", "+OK\r\n2 7\r\n1 120\r\n.\r\n", IDS_POP3_UNEXPECTED_LIST},
        {"LIST number repeated", "+OK 2 127\r\n", "LIST", "+OK\r\n1 7\r\n1 120\r\n.\r\n", IDS_POP3_UNEXPECTED_LIST},
        {"LIST more lines than STAT", "+OK 1 127\r\n", "LIST", "+OK\r\n1 7\r\n2 9\r\n.\r\n", IDS_POP3_UNEXPECTED_LIST},
        {"UIDL out of order", "+OK 2 127\r\n", "UIDL", "+OK\r\n2 b\r\n1 a\r\n.\r\n", IDS_POP3_UNEXPECTED_UIDL},
        {"UIDL id with a NUL", "+OK 1 127\r\n", "UIDL", std::string("+OK\r\n1 a\0b\r\n.\r\n", 15),
         IDS_POP3_UNEXPECTED_UIDL},
        {"UIDL id with an 8-bit byte", "+OK 1 127\r\n", "UIDL", "+OK\r\n1 a\xE9\r\n.\r\n", IDS_POP3_UNEXPECTED_UIDL},
        {"UIDL id with a control character", "+OK 1 127\r\n", "UIDL", "+OK\r\n1 a\x01z\r\n.\r\n",
         IDS_POP3_UNEXPECTED_UIDL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        Prepare(peer);
        Login(peer).ExpectLine("STAT").Send(c.stat).ExpectLine(c.command).Send(c.reply).StallUntilClosed();
        peer.Start();
        CHUXPOP3Connection pop;
        Connect(pop, peer);
        const bool uidl = std::string(c.command) == "UIDL";
        auto e = Caught<CHUXPOP3Exception>([&] { uidl ? pop.UIDL() : pop.List(); });
        ASSERT_TRUE(e);
        EXPECT_EQ(Id(e), c.error);
        // The text shows the line, every byte of it.
        if (std::string(c.name) == "UIDL id with a NUL") {
            EXPECT_EQ(Narrow(e->m_sLastResponse), "1 a\\x00b");
        }
        // Nothing of the refused listing is kept.
        auto out = Caught<CHUXPOP3Exception>([&] { pop.Disconnect(FALSE); });
        EXPECT_FALSE(out);
    }
}

// A status line that never ends is cut at its cap, and the error shows
// what arrived.
TEST_P(Pop3Hostile, OverlongLineShowsWhatArrived) {
    ScriptedPeer peer;
    Prepare(peer);
    peer.Send("+OK " + std::string(CHUXPOP3Connection::kLineReplyCap + 4096, 'x')).StallUntilClosed();
    peer.Start();
    CHUXPOP3Connection pop;
    auto e = Caught<CHUXPOP3Exception>([&] { Connect(pop, peer); });
    ASSERT_TRUE(e);
    EXPECT_EQ(Id(e), IDS_POP3_UNEXPECTED_LOGIN);
    EXPECT_EQ(Narrow(e->m_sLastResponse).substr(0, 8), "+OK xxxx");
}

// After a failure the session ends within about one time-out: a reply
// that never came costs no QUIT wait, and a refused login waits only
// briefly for the answer to its QUIT.
TEST_P(Pop3Hostile, FailurePathEndsWithinOneTimeout) {
    {
        SCOPED_TRACE("silent greeting");
        ScriptedPeer peer;
        Prepare(peer);
        peer.StallUntilClosed();
        peer.Start();
        CHUXPOP3Connection pop;
        const auto start = Clock::now();
        auto e = Caught<CHUXPOP3Exception>([&] { Connect(pop, peer, 1500); });
        const long long took = MsSince(start);
        ASSERT_TRUE(e);
        EXPECT_EQ(Id(e), IDS_POP3_UNEXPECTED_LOGIN);
        EXPECT_GE(took, 1400);
        EXPECT_LT(took, 2700);
        ASSERT_TRUE(peer.WaitDone(5000));
        EXPECT_TRUE(peer.Received().empty());  // no QUIT into a session out of step
    }
    {
        SCOPED_TRACE("refused login, unanswered QUIT");
        ScriptedPeer peer;
        Prepare(peer);
        peer.Send("+OK ready\r\n").ExpectLine("USER joe").Send("-ERR no\r\n").ExpectLine("QUIT").StallUntilClosed();
        peer.Start();
        CHUXPOP3Connection pop;
        const auto start = Clock::now();
        auto e = Caught<CHUXPOP3Exception>([&] { Connect(pop, peer, 8000); });
        ASSERT_TRUE(e);
        EXPECT_EQ(Id(e), IDS_POP3_UNEXPECTED_LOGIN);
        EXPECT_EQ(Narrow(e->m_sLastResponse), "-ERR no\r\n");
        EXPECT_LT(MsSince(start), 4000);
        ASSERT_TRUE(peer.WaitDone(5000));
        EXPECT_EQ(peer.Error(), "");
    }
}

// Numbers from the server decide no memory: a huge STAT count or announced
// message size reserves nothing it does not fill, and a listing near its
// byte cap costs about twice the cap at its peak, not many times it.
TEST_P(Pop3Hostile, ServerNumbersAndListingsAreCheapInMemory) {
    if (!kMeasuresMemory) GTEST_SKIP() << "memory is not measured under the address sanitizer";
    {
        SCOPED_TRACE("announced size of 4,000,000,000 bytes");
        ScriptedPeer peer;
        Prepare(peer);
        Login(peer).ExpectLine("STAT").Send("+OK 1 5\r\n").ExpectLine("LIST").Send("+OK\r\n1 4000000000\r\n.\r\n");
        peer.ExpectLine("RETR 1").Send("+OK\r\nsmall\r\n.\r\n").StallUntilClosed();
        peer.Start();
        CHUXPOP3Connection pop;
        Connect(pop, peer);
        CHUXPOP3Buffer message;
        const Peak peak = PeakWhile([&] { pop.Retrieve(1, message); });
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(message.GetData()), message.GetSize()), "small");
        EXPECT_LT(peak.residentKb, 8 * 1024);
        EXPECT_LT(peak.addressSpaceKb, 256 * 1024);  // at most the reservation cap, never the announced size
        pop.Disconnect(FALSE);
    }
    {
        SCOPED_TRACE("STAT count of 2^31 - 1");
        ScriptedPeer peer;
        Prepare(peer);
        Login(peer).ExpectLine("STAT").Send("+OK 2147483647 5\r\n").ExpectLine("LIST");
        peer.Send("+OK\r\n1 5\r\n.\r\n").StallUntilClosed();
        peer.Start();
        CHUXPOP3Connection pop;
        Connect(pop, peer);
        const Peak peak = PeakWhile([&] {
            auto e = Caught<CHUXPOP3Exception>([&] { pop.List(); });
            EXPECT_EQ(Id(e), IDS_POP3_UNEXPECTED_LIST);
        });
        EXPECT_LT(peak.residentKb, 8 * 1024);
        pop.Disconnect(FALSE);
    }
    {
        SCOPED_TRACE("UIDL of 60 MB");
        // Ids of 40 characters: 60 MB of lines, about 1.2 million ids.
        std::string reply = "+OK\r\n";
        int count = 0;
        char line[64];
        while (reply.size() < 60u * 1000 * 1000) {
            const int n = std::snprintf(line, sizeof line, "%d %040d\r\n", count + 1, count + 1);
            reply.append(line, static_cast<size_t>(n));
            ++count;
        }
        reply += ".\r\n";
        ScriptedPeer peer;
        Prepare(peer);
        Login(peer).ExpectLine("STAT").Send("+OK " + std::to_string(count) + " 5\r\n").ExpectLine("UIDL");
        peer.Send(reply).StallUntilClosed();
        peer.Start();
        CHUXPOP3Connection pop;
        Connect(pop, peer, 60000);
        const Peak peak = PeakWhile([&] {
            auto e = Caught<CHUXPOP3Exception>([&] { pop.UIDL(); });
            EXPECT_FALSE(e) << Narrow(e->GetErrorMessage());
        });
        EXPECT_EQ(Narrow(pop.GetMessageUID(count)),
                  std::string(40 - std::to_string(count).size(), '0') + std::to_string(count));
        EXPECT_LT(peak.residentKb, static_cast<long long>(2.5 * CHUXPOP3Connection::kListingReplyCap / 1024));
        pop.Disconnect(FALSE);
    }
}
