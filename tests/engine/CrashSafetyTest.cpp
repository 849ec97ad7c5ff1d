// A download killed (SIGKILL) at every step loses no message: after the
// connector's start has settled the spool folder, each message is on the
// server or in a complete, marked spool file; a message left on the server
// and recorded as downloaded always has its marked file; and a later
// session completes the work.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "Service/engine/SpoolFile.h"
#include "tests/engine/DownloadHarness.h"
#include "tests/peers/dovecot/DovecotServer.h"

using kbo::test::DovecotServer;
using kbo::test::DownloadHarness;

namespace {

int g_killAt = 0;  // the hook call at which the child kills itself
int g_calls = 0;

void KillAtStep(DownloadStep) {
    if (++g_calls == g_killAt) kill(getpid(), SIGKILL);
}

std::string Message(int n) {
    return "Subject: crash " + std::to_string(n) + "\r\nFrom: a@example.com\r\n\r\nbody " + std::to_string(n) + "\r\n";
}
// As the spool file holds it: no final line end.
std::string Spooled(int n) {
    std::string m = Message(n);
    return m.substr(0, m.size() - 2);
}

// Runs one download in a child process that kills itself at hook call
// killAt (0: never); true when the child was killed.
bool DownloadInChild(DownloadHarness& h, int box, int killAt) {
    pid_t pid = fork();
    if (pid == 0) {
        g_killAt = killAt;
        g_calls = 0;
        SetDownloadStepHook(&KillAtStep);
        h.PrepareTables(box);
        RemoteTosser(new CTosserParam{&h.Connector(), box, 7});
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// What the connector's start does to the spool folder.
void Settle(DownloadHarness& h) {
    CMessageDB db;
    ASSERT_TRUE(db.Open(h.Connector().m_sDatabasePath));
    SettleSpoolFiles((h.Spool().u16string() + u"/").c_str(), 1, db);
}

// Each message's marked spool files; fails on any unmarked or damaged one.
std::map<int, int> Delivered(DownloadHarness& h, int messages) {
    std::map<int, int> count;
    for (const auto& name : h.SpoolNames()) {
        EXPECT_EQ(h.Attributes(name), FILE_ATTRIBUTE_ARCHIVE) << name;
        std::string bytes = h.SpoolBytes(name);
        bool known = false;
        for (int n = 1; n <= messages; ++n)
            if (bytes == Spooled(n)) {
                ++count[n];
                known = true;
            }
        EXPECT_TRUE(known) << name << " holds " << bytes.size() << " unexpected bytes";
    }
    return count;
}

void MakeUser(DovecotServer& server, const std::string& user, int messages) {
    server.AddUser(user, "pw");
    for (int n = 1; n <= messages; ++n) server.DropMessage(user, Message(n));
}

TEST(DownloadCrash, KillAtEveryStepLosesNoMessage) {
    constexpr int kMessages = 2;
    constexpr int kMaxSteps = 24;
    DovecotServer server;
    for (int mode = 0; mode < 2; ++mode)
        for (int k = 1; k <= kMaxSteps; ++k)
            MakeUser(server, "u" + std::to_string(mode) + "k" + std::to_string(k), kMessages);
    server.Start();
    for (int mode = 0; mode < 2; ++mode) {
        const bool leave = mode == 1;
        bool completed = false;
        for (int k = 1; k <= kMaxSteps && !completed; ++k) {
            const std::string user = "u" + std::to_string(mode) + "k" + std::to_string(k);
            SCOPED_TRACE(user);
            DownloadHarness h;
            int box = h.AddMailbox(user, server.PlainPort(), leave ? MBO_LEAVE_ON_SERVER : 0);
            completed = !DownloadInChild(h, box, k);
            // The server acts on DELE only at QUIT: until then a killed
            // session left every message there.
            Settle(h);
            auto delivered = Delivered(h, kMessages);
            for (int n = 1; n <= kMessages; ++n) {
                bool onServer = server.MessageCount(user) == static_cast<size_t>(kMessages);
                EXPECT_TRUE(delivered[n] >= 1 || onServer) << "message " << n << " lost";
            }
            if (leave) {
                // Every record has its marked file.
                for (const auto& hash : h.Sql("SELECT printf('%08x', msg_sum) FROM uidl")) {
                    bool found = false;
                    for (const auto& name : h.SpoolNames()) found = found || name.substr(3, 8) == hash;
                    EXPECT_TRUE(found) << "a record without its spool file";
                }
            }
            // A later session finishes: every message delivered, nothing
            // left on the server unless messages are left there.
            ASSERT_TRUE(h.Download(box));
            delivered = Delivered(h, kMessages);
            for (int n = 1; n <= kMessages; ++n) EXPECT_GE(delivered[n], 1) << "message " << n;
            EXPECT_EQ(server.MessageCount(user), leave ? static_cast<size_t>(kMessages) : 0u);
            if (leave) {
                // Left on the server and recorded: never taken twice.
                for (int n = 1; n <= kMessages; ++n) EXPECT_EQ(delivered[n], 1) << "message " << n;
            }
        }
        EXPECT_TRUE(completed) << "a download of two messages takes more than " << kMaxSteps << " steps";
    }
}

}  // namespace
