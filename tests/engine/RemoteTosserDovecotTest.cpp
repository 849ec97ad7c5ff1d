// The download thread against a real Dovecot: the selection rules, messages
// left on the server, the spool files' names, bytes and marks, and the
// database records.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "tests/engine/DownloadHarness.h"
#include "tests/peers/dovecot/DovecotServer.h"

using kbo::test::DovecotServer;
using kbo::test::DownloadHarness;
using Texts = std::vector<std::string>;

namespace {

// A message of exactly size bytes (CRLF lines), told apart by its subject.
std::string Message(const std::string& subject, size_t size) {
    // The header, then lines of at most 70 'x' plus CRLF while m.size() + 2 < size, then a trim or
    // pad to size - 2 and a final CRLF. For size 100 and subject "order2": the header is 19 bytes,
    // then 70 x plus CRLF gives 91, then 7 x plus CRLF gives 100. resize(98) drops that last CRLF
    // and the final CRLF brings it back to 100.
    std::string m = "Subject: " + subject + "\r\n\r\n";
    while (m.size() + 2 < size) m += std::string(std::min<size_t>(size - m.size() - 2, 70), 'x') + "\r\n";
    m.resize(size - 2, 'x');
    return m + "\r\n";
}

// A mailbox that exists but holds nothing (the fixture makes one with the
// first message dropped).
void MakeEmptyMaildir(const DovecotServer& server, const std::string& user) {
    // DropMessage is never called for a user with no messages, so the Maildir's three folders are
    // made here.
    const std::filesystem::path home = std::filesystem::path(server.Dir()) / "mail" / user;
    for (const char* sub : {"new", "cur", "tmp"}) std::filesystem::create_directories(home / "Maildir" / sub);
    // When the system has a dovecot account, the tree is handed to it. The recursive iterator
    // skips home itself, hence the separate chown.
    if (passwd* pw = getpwnam("dovecot")) {
        for (const auto& p : std::filesystem::recursive_directory_iterator(home))
            chown(p.path().c_str(), pw->pw_uid, pw->pw_gid);
        chown(home.c_str(), pw->pw_uid, pw->pw_gid);
    }
}

// Max(2) lets a session take at most two messages: in "max2", five are listed, only RETR 1 and 2
// are issued, and three stay. Max(0) takes none.
LONG Max(DWORD count) { return static_cast<LONG>(MBO_SESSION_MAXIMUM | (count << MBO_SESSION_COUNT_SHIFT)); }

TEST(RemoteTosserDovecot, SelectionRules) {
    const struct {
        const char* user;
        LONG options;
        std::vector<size_t> sizes;
        Texts retrieved;
        Texts deleted;
        size_t left;
    } cases[] = {
        {"smallest",
         MBO_SMALLEST_FIRST,
         {500, 100, 500, 50},
         {"RETR 4", "RETR 2", "RETR 1", "RETR 3"},
         {"DELE 3", "DELE 1", "DELE 2", "DELE 4"},
         0},
        {"order", 0, {500, 100, 500}, {"RETR 1", "RETR 2", "RETR 3"}, {"DELE 3", "DELE 2", "DELE 1"}, 0},
        {"max2", Max(2), {200, 200, 200, 200, 200}, {"RETR 1", "RETR 2"}, {"DELE 2", "DELE 1"}, 3},
        {"max0", Max(0), {200, 200}, {}, {}, 2},
        {"limit", MBO_SIZE_LIMIT, {102400, 102401}, {"RETR 1"}, {"DELE 1"}, 1},
        {"limitdel", MBO_SIZE_LIMIT | MBO_DELETE_OVERSIZED, {102401, 102400}, {"RETR 2"}, {"DELE 2", "DELE 1"}, 0},
        {"empty", 0, {}, {}, {}, 0},
    };
    DovecotServer server;
    // Every user and message exists before Start. The subjects (user plus index) keep the messages
    // distinct.
    for (const auto& c : cases) {
        server.AddUser(c.user, "pw");
        int n = 0;
        for (size_t size : c.sizes)
            server.DropMessage(c.user, Message(std::string(c.user) + std::to_string(++n), size));
    }
    MakeEmptyMaildir(server, "empty");
    server.Start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        // A fresh harness per case keeps its log lines and spool files to that case alone.
        DownloadHarness h;
        int box = h.AddMailbox(c.user, server.PlainPort(), c.options);
        h.Mailbox(box).SetValue(u"messageSizeLimit", CComVariant(100));
        ASSERT_TRUE(h.Download(box));
        EXPECT_EQ(h.Lines(">>>", "RETR"), c.retrieved);
        EXPECT_EQ(h.Lines(">>>", "DELE"), c.deleted);
        EXPECT_EQ(h.Lines("!!!"), Texts{});
        // Every session ended with QUIT (a graceful disconnect).
        EXPECT_EQ(h.Lines("***", "Disconnected"), Texts{"Disconnected"});
        EXPECT_EQ(server.MessageCount(c.user), c.left);
        // Each RETR yields exactly one spool file.
        EXPECT_EQ(h.SpoolNames().size(), c.retrieved.size());
    }
}

TEST(RemoteTosserDovecot, SpoolFileNameBytesAndMarks) {
    DovecotServer server;
    server.AddUser("ann", "pw");
    const std::string body = "Subject: dots\r\nFrom: a@example.com\r\n\r\n.leading dot\r\nlast line\r\n";
    server.DropMessage("ann", body);
    server.DropMessage("ann", body);
    server.Start();
    DownloadHarness h;
    int box = h.AddMailbox("ann", server.TlsPort(), 0);
    // This mailbox connects on the TLS port.
    h.Mailbox(box).SetValue(u"authenticationOptions", CComVariant(1));  // TLS from the first byte
    ASSERT_TRUE(h.Download(box));
    Texts names = h.SpoolNames();
    ASSERT_EQ(names.size(), 2u);
    // Two identical messages: one hash, uniquifiers 0001 and 0002.
    const std::string hash = names[0].substr(3, 8);
    EXPECT_EQ(names[0], "01-" + hash + "-0001-0123456789abcdef0123456789abcdef.eml");
    EXPECT_EQ(names[1], "01-" + hash + "-0002-0123456789abcdef0123456789abcdef.eml");
    for (const auto& name : names) {
        // Dots kept doubled, no final line end.
        EXPECT_EQ(h.SpoolBytes(name), "Subject: dots\r\nFrom: a@example.com\r\n\r\n..leading dot\r\nlast line");
        EXPECT_EQ(h.Attributes(name), FILE_ATTRIBUTE_ARCHIVE);
    }
    // Both uidl rows hold the same sum, printed as 8 hex digits, which matches the names' hash
    // field.
    EXPECT_EQ(h.Sql("SELECT printf('%08x', msg_sum) FROM uidl"), (Texts{hash, hash}));
    EXPECT_EQ(h.Sql("SELECT msg_sum FROM recips").size(), 1u);
    // Both messages are deleted once they are spooled.
    EXPECT_EQ(server.MessageCount("ann"), 0u);
}

TEST(RemoteTosserDovecot, LeaveOnServerSkipsByIdAndDeletesAfterTheAgeLimit) {
    DovecotServer server;
    server.AddUser("keep", "pw");
    server.DropMessage("keep", Message("first", 300));
    server.DropMessage("keep", Message("second", 300));
    server.Start();
    DownloadHarness h;
    int box = h.AddMailbox("keep", server.PlainPort(), MBO_LEAVE_ON_SERVER);
    ASSERT_TRUE(h.Download(box));
    EXPECT_EQ(h.Lines(">>>", "RETR"), (Texts{"RETR 1", "RETR 2"}));
    EXPECT_EQ(h.SpoolNames().size(), 2u);
    Texts ids = h.Sql("SELECT msg_id FROM uidl ORDER BY msg_id");
    ASSERT_EQ(ids.size(), 2u);

    // Later sessions skip both by their ids and delete nothing.
    ASSERT_TRUE(h.Download(box));
    // The log accumulates across sessions, so a RETR count still at two means the second session
    // retrieved nothing.
    EXPECT_EQ(h.Lines(">>>", "RETR").size(), 2u);
    EXPECT_EQ(h.Lines(">>>", "DELE"), Texts{});
    EXPECT_EQ(server.MessageCount("keep"), 2u);

    // With the age limit (absent: 7 days): 8 days old goes, exactly 7 stays.
    const long long now = static_cast<long long>(std::time(nullptr));
    Texts uidOfFirst = h.Sql("SELECT msg_id FROM uidl ORDER BY rowid LIMIT 1");
    // Row 1 is set to 8 days old and row 2 to exactly 7, measured from now.
    h.Sql("UPDATE uidl SET msg_time = " + std::to_string(now - 8 * 86400) + " WHERE rowid = 1");
    h.Sql("UPDATE uidl SET msg_time = " + std::to_string(now - 7 * 86400) + " WHERE rowid = 2");
    h.Mailbox(box).SetValue(u"options", CComVariant(static_cast<int>(MBO_LEAVE_ON_SERVER | MBO_DELETE_AFTER_AGE_LIMIT |
                                                                     (2 << MBO_LOG_LEVEL_SHIFT))));
    ASSERT_TRUE(h.Download(box));
    EXPECT_EQ(h.Lines(">>>", "RETR").size(), 2u);
    EXPECT_EQ(h.Lines(">>>", "DELE"), Texts{"DELE 1"});
    EXPECT_EQ(server.MessageCount("keep"), 1u);
    // The deleted message's record is gone; the other stays.
    EXPECT_EQ(h.Sql("SELECT count(*) FROM uidl WHERE msg_id = '" + uidOfFirst[0] + "'"), Texts{"0"});
    EXPECT_EQ(h.Sql("SELECT count(*) FROM uidl"), Texts{"1"});
}

}  // namespace
