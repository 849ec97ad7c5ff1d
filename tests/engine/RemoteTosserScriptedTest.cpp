// The download thread against a scripted peer, for what a real server will
// not do: a RETR that fails midway, odd listings, huge announced sizes, a
// message too large to retrieve and a stall ended by the scheduler.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Service/engine/MessageHash.h"
#include "Service/engine/SpoolFile.h"
#include "Service/transport/CHUXPOP3Connection.h"
#include "platform/threads/Threads.h"
#include "tests/engine/DownloadHarness.h"
#include "tests/peers/scripted/ScriptedPeer.h"

using kbo::test::DownloadHarness;
using kbo::test::ScriptedPeer;
using Texts = std::vector<std::string>;

namespace {

ScriptedPeer& Login(ScriptedPeer& p, const std::string& stat) {
    return p.Send("+OK ready\r\n")
        .ExpectLine("USER joe")
        .Send("+OK\r\n")
        .ExpectLine("PASS pw")
        .Send("+OK in\r\n")
        .ExpectLine("STAT")
        .Send(stat);
}

std::string Reply(int n) { return "+OK\r\nSubject: m" + std::to_string(n) + "\r\n\r\nbody\r\n.\r\n"; }

// What the client sent: its command lines without line ends.
Texts Sent(const ScriptedPeer& p) {
    Texts out;
    for (auto line : p.Received()) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        out.push_back(line);
    }
    return out;
}

bool Has(const Texts& lines, const std::string& prefix) {
    for (const auto& l : lines)
        if (l.rfind(prefix, 0) == 0) return true;
    return false;
}

// Starts the peer and runs one download of a new mailbox against it; the
// peer's script must have run to its end as written.
void DownloadFrom(ScriptedPeer& peer, DownloadHarness& h) {
    peer.Start();
    int box = h.AddMailbox("joe", peer.Port(), 0);
    ASSERT_TRUE(h.Download(box));
    ASSERT_TRUE(peer.WaitDone(10000));
    EXPECT_EQ(peer.Error(), "");
}

// A RETR that fails ends the session without DELE or QUIT; what was spooled
// before it stays. Its line shows that RETR's own reply, or that none came
// when the connection dropped first: never the LIST's or an earlier RETR's.
TEST(RemoteTosserScripted, RetrFailureEndsTheSession) {
    const struct {
        const char* name;
        int failing;        // of five messages
        std::string reply;  // to the failing RETR, then the connection stalls or closes
        bool closes;
        std::string line;
    } cases[] = {
        {"refused, the third of five", 3, "-ERR cannot read message 3\r\n", false,
         "RETR 3 failed. Unexpected RETR response, Last Response: -ERR cannot read message 3"},
        {"closed before any reply", 1, "", true,
         "RETR 1 failed. A graceful disconnect had occurred, Last Response: (no reply)"},
        {"closed after part of its status line", 1, "+OK 20 oct", true,
         "RETR 1 failed. A graceful disconnect had occurred, Last Response: +OK 20 oct"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        Login(peer, "+OK 5 100\r\n").ExpectLine("LIST").Send("+OK\r\n1 20\r\n2 20\r\n3 20\r\n4 20\r\n5 20\r\n.\r\n");
        for (int n = 1; n < c.failing; ++n) peer.ExpectLine("RETR " + std::to_string(n)).Send(Reply(n));
        peer.ExpectLine("RETR " + std::to_string(c.failing));
        if (!c.reply.empty()) peer.Send(c.reply);
        if (c.closes)
            peer.Close();
        else
            peer.StallUntilClosed();
        DownloadHarness h;
        DownloadFrom(peer, h);
        Texts sent = Sent(peer);
        EXPECT_FALSE(Has(sent, "DELE"));
        EXPECT_FALSE(Has(sent, "QUIT"));
        EXPECT_EQ(h.SpoolNames().size(), static_cast<size_t>(c.failing - 1));
        EXPECT_EQ(h.Lines("!!!"), Texts{c.line});
    }
}

TEST(RemoteTosserScripted, OddListingsAndAnnouncedSizes) {
    const struct {
        const char* name;
        std::string stat, listing;
        bool taken;  // the message is spooled and deleted with QUIT
    } cases[] = {
        {"doubled space", "+OK 1 20\r\n", "+OK\r\n1  20\r\n.\r\n", true},
        // Nothing near that size is reserved before the bytes come.
        {"the largest message announced", "+OK 1 536870904\r\n", "+OK\r\n1 536870904\r\n.\r\n", true},
        // The listing and the count disagree: a LIST failure, no QUIT.
        {"fewer lines than STAT", "+OK 2 40\r\n", "+OK\r\n1 20\r\n.\r\n", false},
        {"more lines than STAT", "+OK 1 20\r\n", "+OK\r\n1 20\r\n2 20\r\n.\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        Login(peer, c.stat).ExpectLine("LIST").Send(c.listing);
        if (c.taken)
            peer.ExpectLine("RETR 1").Send(Reply(1)).ExpectLine("DELE 1").Send("+OK\r\n").ExpectLine("QUIT").Send(
                "+OK bye\r\n");
        peer.StallUntilClosed();
        DownloadHarness h;
        DownloadFrom(peer, h);
        EXPECT_EQ(h.SpoolNames().size(), c.taken ? 1u : 0u);
        EXPECT_EQ(Has(Sent(peer), "QUIT"), c.taken);
        if (!c.taken) {
            ASSERT_EQ(h.Lines("!!!").size(), 1u);
            EXPECT_EQ(h.Lines("!!!")[0].rfind("LIST failed. ", 0), 0u);
        }
    }
}

// A message announced larger than the client can ever retrieve would fail
// its RETR and end every session there: it is passed over before RETR, as
// one over the size limit is, with a line that gives the size as announced
// (also one beyond 32 bits); the others are taken and deleted. It is
// deleted itself only where the mailbox deletes oversized messages (a size
// limit with its delete choice).
TEST(RemoteTosserScripted, AMessageTooLargeToRetrieveIsPassedOver) {
    static_assert(CHUXPOP3Connection::kLargestMessage == 536870904);
    constexpr LONG kDetail = 3 << MBO_LOG_LEVEL_SHIFT;
    const struct {
        const char* name;
        LONG options;
        Texts sizes;  // of messages 2, 3, ...; the first and the last are small
        bool deleted;
    } cases[] = {
        {"no size limit", 0, {"4000000000"}, false},
        {"one past the largest", 0, {"536870905"}, false},
        {"delete choice without a size limit", MBO_DELETE_OVERSIZED, {"4000000000"}, false},
        {"a size limit above it, deleting", MBO_SIZE_LIMIT | MBO_DELETE_OVERSIZED, {"600000000"}, true},
        // At log level 3, where the listing's lines are logged too.
        {"beyond 32 bits", kDetail, {"4294967296", "5000000000"}, false},
        {"beyond 32 bits, a size limit above them, deleting",
         kDetail | MBO_SIZE_LIMIT | MBO_DELETE_OVERSIZED,
         {"4294967296", "5000000000"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int last = static_cast<int>(c.sizes.size()) + 2;
        std::string listing = "+OK\r\n1 20\r\n";
        for (int n = 2; n < last; ++n) listing += std::to_string(n) + " " + c.sizes[n - 2] + "\r\n";
        listing += std::to_string(last) + " 20\r\n.\r\n";
        ScriptedPeer peer;
        Login(peer, "+OK " + std::to_string(last) + " 100\r\n")
            .ExpectLine("LIST")
            .Send(listing)
            .ExpectLine("RETR 1")
            .Send(Reply(1))
            .ExpectLine("RETR " + std::to_string(last))
            .Send(Reply(last))
            .ExpectLine("DELE " + std::to_string(last))
            .Send("+OK\r\n");
        for (int n = last - 1; c.deleted && n > 1; --n) peer.ExpectLine("DELE " + std::to_string(n)).Send("+OK\r\n");
        peer.ExpectLine("DELE 1").Send("+OK\r\n").ExpectLine("QUIT").Send("+OK bye\r\n").StallUntilClosed();
        peer.Start();
        DownloadHarness h;
        int box = h.AddMailbox("joe", peer.Port(), c.options);
        // 10,000,000 KB: above every message, so only the client's limit holds.
        h.Mailbox(box).SetValue(u"messageSizeLimit", CComVariant(10000000));
        ASSERT_TRUE(h.Download(box));
        ASSERT_TRUE(peer.WaitDone(10000));
        EXPECT_EQ(peer.Error(), "");
        Texts lines;
        for (int n = 2; n < last; ++n) {
            EXPECT_FALSE(Has(Sent(peer), "RETR " + std::to_string(n)));
            const std::string listed = "LIST " + std::to_string(n) + " ";
            if (c.options & kDetail) EXPECT_EQ(h.Lines("<<<", listed), Texts{listed + c.sizes[n - 2]});
            lines.push_back("Message " + std::to_string(n) + " is " + c.sizes[n - 2] +
                            " bytes, larger than the 536870904 bytes a message can have; it is passed over and " +
                            (c.deleted ? "deleted on the server." : "stays on the server."));
        }
        EXPECT_EQ(h.SpoolNames().size(), 2u);
        EXPECT_EQ(h.Lines("!!!"), lines);
    }
}

TEST(RemoteTosserScripted, StallEndedByTheScheduler) {
    ScriptedPeer peer;
    Login(peer, "+OK 2 40\r\n")
        .ExpectLine("LIST")
        .Send("+OK\r\n1 20\r\n2 20\r\n.\r\n")
        .ExpectLine("RETR 1")
        .Send(Reply(1))
        .ExpectLine("RETR 2")
        .Send("+OK\r\nSubject: half")  // and then nothing
        .StallUntilClosed();
    peer.Start();
    DownloadHarness h;
    int box = h.AddMailbox("joe", peer.Port(), 0);
    // A time-out far beyond the test: only the scheduler ends the stall.
    h.Mailbox(box).SetValue(u"msExchIncomingConnectionTimeout", CComVariant(600));
    h.PrepareTables(box);
    CWinThread thread(&RemoteTosser, new CTosserParam{&h.Connector(), box, 7});
    thread.m_bAutoDelete = FALSE;
    ASSERT_TRUE(thread.CreateThread());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Has(Sent(peer), "RETR 2") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(Has(Sent(peer), "RETR 2"));
    // What the scheduler does at its time-out: take the running flag (and
    // the unit) back, then terminate the thread.
    h.Connector().m_pTables->running[box].store(0);
    ASSERT_TRUE(TerminateThread(thread, 1));
    ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    ASSERT_TRUE(peer.WaitDone(10000));
    EXPECT_FALSE(Has(Sent(peer), "QUIT"));
    EXPECT_FALSE(Has(Sent(peer), "DELE"));
    // The first message was spooled; the cut one left nothing behind; the
    // thread's end returned no unit (the scheduler had it).
    EXPECT_EQ(h.SpoolNames().size(), 1u);
    EXPECT_FALSE(h.Released());
}

// The service stopping during a download: the loop ends before the next
// message, and what was spooled is still deleted, with QUIT; the rest stays
// on the server for the next start.
HANDLE g_stopOnMark = nullptr;
void StopWhenMarked(DownloadStep step) {
    if (step == DownloadStep::Marked) SetEvent(g_stopOnMark);
}

TEST(RemoteTosserScripted, AStopEndsTheLoopAndDeletesWhatWasSpooled) {
    ScriptedPeer peer;
    Login(peer, "+OK 3 60\r\n")
        .ExpectLine("LIST")
        .Send("+OK\r\n1 20\r\n2 20\r\n3 20\r\n.\r\n")
        .ExpectLine("RETR 1")
        .Send(Reply(1))
        .ExpectLine("DELE 1")
        .Send("+OK\r\n")
        .ExpectLine("QUIT")
        .Send("+OK bye\r\n")
        .StallUntilClosed();
    peer.Start();
    DownloadHarness h;
    int box = h.AddMailbox("joe", peer.Port(), 0);
    g_stopOnMark = h.Connector().m_hStopEvent;
    SetDownloadStepHook(&StopWhenMarked);
    const bool ended = h.Download(box);
    SetDownloadStepHook(nullptr);
    ResetEvent(h.Connector().m_hStopEvent);
    ASSERT_TRUE(ended);
    ASSERT_TRUE(peer.WaitDone(10000));
    EXPECT_EQ(peer.Error(), "");
    EXPECT_FALSE(Has(Sent(peer), "RETR 2"));
    EXPECT_EQ(h.SpoolNames().size(), 1u);
    EXPECT_EQ(h.Lines("!!!"), Texts{});
}

// A spool folder that cannot be written: one error, not a hunt through
// every name; the message stays on the server and the session still ends
// with QUIT.
TEST(RemoteTosserScripted, SpoolFolderErrorFailsTheMessageAtOnce) {
    ScriptedPeer peer;
    Login(peer, "+OK 1 20\r\n")
        .ExpectLine("LIST")
        .Send("+OK\r\n1 20\r\n.\r\n")
        .ExpectLine("RETR 1")
        .Send(Reply(1))
        .ExpectLine("QUIT")
        .Send("+OK bye\r\n")
        .StallUntilClosed();
    peer.Start();
    DownloadHarness h;
    h.Connector().GetConnector().SetValue(u"msExchDataPath", CComVariant(u"/nonexistent-kbo-folder/"));
    int box = h.AddMailbox("joe", peer.Port(), 0);
    ASSERT_TRUE(h.Download(box));
    ASSERT_TRUE(peer.WaitDone(10000));
    EXPECT_EQ(peer.Error(), "");
    EXPECT_FALSE(Has(Sent(peer), "DELE"));
    Texts errors = h.Lines("!!!");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("cannot be created"), std::string::npos) << errors[0];
}

// Messages left on the server when the database fails: a record that cannot
// be written takes its spool file with it (the message comes again next
// time instead of at every poll); a look-up that cannot be made skips the
// message for this session.
TEST(RemoteTosserScripted, LeaveOnServerWithAFailingDatabase) {
    const struct {
        const char* name;
        const char* damage;
        bool retrieved;
        const char* error;
    } cases[] = {
        {"records refused", "CREATE TRIGGER refuse BEFORE INSERT ON uidl BEGIN SELECT RAISE(ABORT, 'no'); END", true,
         "cannot be recorded"},
        {"look-ups fail", "DROP TABLE uidl; CREATE TABLE uidl (mailbox TEXT, msg_id TEXT)", false, "cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        Login(peer, "+OK 1 20\r\n")
            .ExpectLine("LIST")
            .Send("+OK\r\n1 20\r\n.\r\n")
            .ExpectLine("UIDL")
            .Send("+OK\r\n1 id-1\r\n.\r\n");
        if (c.retrieved) peer.ExpectLine("RETR 1").Send(Reply(1));
        peer.ExpectLine("QUIT").Send("+OK bye\r\n").StallUntilClosed();
        peer.Start();
        DownloadHarness h;
        h.Sql(c.damage);
        int box = h.AddMailbox("joe", peer.Port(), MBO_LEAVE_ON_SERVER);
        ASSERT_TRUE(h.Download(box));
        ASSERT_TRUE(peer.WaitDone(10000));
        EXPECT_EQ(peer.Error(), "");
        EXPECT_EQ(h.SpoolNames(), Texts{});
        Texts errors = h.Lines("!!!");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
    }
}

// A record is forgotten only after the server confirmed QUIT: otherwise the
// message stays on the server and must still count as taken.
TEST(RemoteTosserScripted, ForgetOnlyAfterASuccessfulQuit) {
    for (bool quitOk : {true, false}) {
        SCOPED_TRACE(quitOk ? "QUIT accepted" : "QUIT refused");
        ScriptedPeer peer;
        Login(peer, "+OK 1 20\r\n")
            .ExpectLine("LIST")
            .Send("+OK\r\n1 20\r\n.\r\n")
            .ExpectLine("UIDL")
            .Send("+OK\r\n1 old-1\r\n.\r\n")
            .ExpectLine("DELE 1")
            .Send("+OK\r\n")
            .ExpectLine("QUIT")
            .Send(quitOk ? "+OK bye\r\n" : "-ERR cannot update the mailbox\r\n")
            .StallUntilClosed();
        peer.Start();
        DownloadHarness h;
        {
            CMessageDB db;
            ASSERT_TRUE(db.Open(h.Connector().m_sDatabasePath));
            ASSERT_TRUE(
                db.Add(kbo::test::kBoxGuid, u"old-1", CTime(CTime::GetCurrentTime().GetTime() - 10 * 86400), 5));
        }
        int box = h.AddMailbox("joe", peer.Port(), MBO_LEAVE_ON_SERVER | MBO_DELETE_AFTER_AGE_LIMIT);
        ASSERT_TRUE(h.Download(box));
        ASSERT_TRUE(peer.WaitDone(10000));
        EXPECT_EQ(peer.Error(), "");
        EXPECT_EQ(h.Sql("SELECT count(*) FROM uidl WHERE msg_id = 'old-1'"), Texts{quitOk ? "0" : "1"});
    }
}

// The last free name is found, and a message with no free name at all stays
// on the server. One spool serves both downloads: the first takes ffff, the
// last free name, and the second then finds every name taken. The taken
// names are empty files, so that the 65534 of them cost the file system as
// little as they can.
TEST(RemoteTosserScripted, UniquifierRunsToFfff) {
    const std::string message = "Subject: m1\r\n\r\nbody";  // as spooled: no final line end
    CComPtr<IMimeMessage> parsed;
    {
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, message.size());
        std::memcpy(GlobalLock(block), message.data(), message.size());
        CComPtr<IStream> stream;
        ASSERT_EQ(CreateStreamOnHGlobal(block, TRUE, &stream), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_IMimeMessage, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&parsed)), S_OK);
        ASSERT_EQ(parsed->Load(stream), S_OK);
    }
    const DWORD hash = HashMessage(parsed, false);
    DownloadHarness h;
    for (DWORD u = 1; u < 0xffff; ++u) {
        const CString name = FormatSpoolFileName(1, hash, u, kbo::test::kBoxGuid);
        ASSERT_TRUE(std::ofstream(h.Spool() / plat::NativePath(name.GetString())).is_open());
    }
    const std::string lastName =
        std::string(CStringA(FormatSpoolFileName(1, hash, 0xffff, kbo::test::kBoxGuid)).GetString());
    for (bool allTaken : {false, true}) {
        SCOPED_TRACE(allTaken ? "every name taken" : "ffff free");
        ScriptedPeer peer;
        Login(peer, "+OK 1 20\r\n").ExpectLine("LIST").Send("+OK\r\n1 20\r\n.\r\n").ExpectLine("RETR 1").Send(Reply(1));
        if (!allTaken) peer.ExpectLine("DELE 1").Send("+OK\r\n");
        peer.ExpectLine("QUIT").Send("+OK bye\r\n").StallUntilClosed();
        peer.Start();
        int box = h.AddMailbox("joe", peer.Port(), 0);
        ASSERT_TRUE(h.Download(box));
        ASSERT_TRUE(peer.WaitDone(10000));
        EXPECT_EQ(peer.Error(), "");
        if (allTaken) {
            // The message spooled first stays as it was.
            EXPECT_EQ(h.Lines("!!!"), Texts{"No spool file name is free; the message stays on the server."});
        } else {
            EXPECT_EQ(h.Lines("!!!"), Texts{});
            EXPECT_EQ(h.Attributes(lastName), FILE_ATTRIBUTE_ARCHIVE);
        }
        EXPECT_EQ(h.SpoolBytes(lastName), message);
    }
}

}  // namespace
