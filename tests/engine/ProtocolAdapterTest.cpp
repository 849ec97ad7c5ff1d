// The protocol adapters: the lines of a session at each log level, the
// password kept out of the log, failures turned into false results with
// their error texts, and no exception ever leaving an adapter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Service/engine/CPop3Protocol.h"
#include "Service/engine/CSmtpProtocol.h"
#include "tests/engine/ProtocolTestSupport.h"
#include "tests/peers/dovecot/DovecotServer.h"
#include "tests/peers/scripted/ScriptedPeer.h"

using kbo::test::DovecotServer;
using kbo::test::ScriptedPeer;
using kbo::test::TempFolder;
using kbo::test::TestLog;
using Lines = std::vector<std::string>;

namespace {

// The password given to every Connect below; the level loop later checks that no log line at any
// level contains it.
const char16_t kSecret[] = u"s3cret-Pw";

// Each call opens a new protocol log in its own temporary folder, so the returned lines hold this
// one session alone, without their date and time columns.
Lines Session(DovecotServer& server, DWORD level) {
    TempFolder folder;
    TestLog log(folder);
    CPop3Protocol pop(u"Box", log.Get(), level, 1);
    pop.SetTimeout(10000);
    EXPECT_TRUE(pop.Connect(u"127.0.0.1", u"ann", kSecret, server.PlainPort(), false, false));
    EXPECT_TRUE(pop.List());
    EXPECT_TRUE(pop.UIDL());
    CHUXPOP3Buffer buffer;
    EXPECT_TRUE(pop.Retrieve(1, buffer));
    // The server holds two messages, so message 9 does not exist: this retrieval fails and writes
    // the RETR 9 failure line.
    EXPECT_FALSE(pop.Retrieve(9, buffer));
    EXPECT_TRUE(pop.Disconnect(false));
    return log.Lines();
}

TEST(Pop3Adapter, SessionLinesByLevelAndNoPassword) {
    DovecotServer server;
    server.AddUser("ann", "s3cret-Pw");
    server.DropMessage("ann", "Subject: a\r\n\r\none\r\n");
    server.DropMessage("ann", "Subject: b\r\n\r\ntwo\r\n");
    server.Start();
    const std::string port = std::to_string(server.PlainPort());
    // Only this fixed prefix of the failure line is compared; the server's error text that follows
    // it varies.
    const std::string retr9 = "POP3\tBox\t!!!\tRETR 9 failed. ";
    const Lines level2 = {
        "POP3\tBox\t***\tConnecting ann:*****@127.0.0.1:" + port,
        "POP3\tBox\t***\tConnected ann:*****@127.0.0.1:" + port,
        "POP3\tBox\t>>>\tLIST",
        "POP3\tBox\t<<<\tLIST OK",
        "POP3\tBox\t>>>\tUIDL",
        "POP3\tBox\t<<<\tUIDL OK",
        "POP3\tBox\t>>>\tRETR 1",
        "POP3\tBox\t<<<\tRETR 1 OK",
        "POP3\tBox\t>>>\tRETR 9",
        retr9,
        "POP3\tBox\t***\tDisconnecting...",
        "POP3\tBox\t***\tDisconnected",
    };
    for (DWORD level = 0; level <= 3; ++level) {
        Lines lines = Session(server, level);
        // At every level the password is absent, including the connect lines, which show it
        // masked.
        for (const auto& l : lines) EXPECT_EQ(l.find("s3cret"), std::string::npos) << l;
        // The RETR failure carries the error text after the fixed part.
        for (auto& l : lines)
            if (l.rfind(retr9, 0) == 0) {
                EXPECT_GT(l.size(), retr9.size()) << l;
                // Cut back to the prefix, so the comparisons below ignore the server's text.
                l = retr9;
            }
        // Level 0 writes nothing, level 1 only the failure, and level 2 each command with its
        // outcome.
        switch (level) {
            case 0: EXPECT_EQ(lines, Lines{}); break;
            case 1: EXPECT_EQ(lines, Lines{retr9}); break;
            case 2: EXPECT_EQ(lines, level2); break;
            // Level 3 adds the server's listing lines after each summary: two LIST lines and two
            // UIDL lines, four in all.
            case 3: {
                ASSERT_EQ(lines.size(), level2.size() + 4);
                // 19 is the first message's size: "Subject: a" (10) + CRLF (2) + CRLF (2) + "one"
                // (3) + CRLF (2).
                EXPECT_EQ(lines[4], "POP3\tBox\t<<<\tLIST 1 19");
                EXPECT_EQ(lines[5], "POP3\tBox\t<<<\tLIST 2 19");
                EXPECT_EQ(lines[8].substr(0, 16), "POP3\tBox\t<<<\tUID");
                // The unique id after "UIDL 1 " is the server's own, so only the prefix is fixed.
                EXPECT_EQ(lines[8].substr(0, 20), "POP3\tBox\t<<<\tUIDL 1 ");
                EXPECT_EQ(lines[9].substr(0, 20), "POP3\tBox\t<<<\tUIDL 2 ");
                break;
            }
        }
    }
}

TEST(Pop3Adapter, FailuresAreFalseWithTheirTexts) {
    // The scripted order shows that Connect sends USER, PASS and then STAT before it returns.
    ScriptedPeer peer;
    // A greeting, then replies that carry CR inside the server's text.
    peer.Send("+OK ready\r\n")
        .ExpectLine("USER u")
        .Send("+OK\r\n")
        .ExpectLine("PASS p")
        .Send("+OK\r\n")
        .ExpectLine("STAT")
        .Send("+OK 1 10\r\n")
        .ExpectLine("LIST")
        .Send("-ERR no\rlisting today\r\n")
        .StallUntilClosed();
    peer.Start();
    TempFolder folder;
    TestLog log(folder);
    CPop3Protocol pop(u"Box", log.Get(), 1, 1);
    pop.SetTimeout(10000);
    ASSERT_TRUE(pop.Connect(u"127.0.0.1", u"u", u"p", peer.Port(), false, false));
    EXPECT_FALSE(pop.List());
    EXPECT_TRUE(pop.Disconnect(false));
    Lines lines = log.Lines();
    // At level 1 the successful connect and disconnect add no line; only the LIST failure does.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("POP3\tBox\t!!!\tLIST failed. ", 0), 0u) << lines[0];
    // The bare CR inside the server's reply is kept out of the log line.
    EXPECT_EQ(lines[0].find('\r'), std::string::npos);

    // Nobody listens: the connect failure names host and port.
    CPop3Protocol none(u"Box", log.Get(), 1, 1);
    // Nothing listens on port 1; the same log is used, so the new line follows the first.
    EXPECT_FALSE(none.Connect(u"127.0.0.1", u"u", u"p", 1, false, false));
    lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("POP3\tBox\t!!!\tConnection to 127.0.0.1:1 failed. ", 0), 0u) << lines[1];
}

TEST(ProtocolErrorText, TrimmedTextElseSystemTextElseUnexpected) {
    // With code 0 the given text is used after trimming; empty or blank text gives the fixed
    // fallback, and a system code with no text gives the system's message instead.
    EXPECT_EQ(CProtocol::GetErrorText(0, u"  server said no \r\n"), CString(u"server said no"));
    EXPECT_EQ(CProtocol::GetErrorText(0, u""), CString(u"Unexpected Error"));
    EXPECT_EQ(CProtocol::GetErrorText(0, u"   "), CString(u"Unexpected Error"));
    CString system = CProtocol::GetErrorText(ERROR_SHARING_VIOLATION, u"");
    EXPECT_FALSE(system.IsEmpty());
    EXPECT_NE(system, CString(u"Unexpected Error"));
}

// An adapter whose client throws what no transport failure throws.
class ThrowingPop3 : public CPop3Protocol {
public:
    using CPop3Protocol::CPop3Protocol;
    // Selects what ConnectDirect throws: 0 a standard exception, 1 a heap CException pointer,
    // anything else an int.
    int kind = 0;

protected:
    void ConnectDirect(LPCTSTR, int) override {
        if (kind == 0) throw std::runtime_error("boom");
        if (kind == 1) throw new CException;
        throw 42;
    }
};

TEST(Pop3Adapter, AnyExceptionIsUnexpectedError) {
    TempFolder folder;
    TestLog log(folder);
    for (int kind = 0; kind < 3; ++kind) {
        ThrowingPop3 pop(u"Box", log.Get(), 1, 1);
        pop.kind = kind;
        // The test expects each of the three throws to come out of Connect as false.
        EXPECT_FALSE(pop.Connect(u"h", u"u", u"p", 110, false, false));
    }
    Lines lines = log.Lines();
    ASSERT_EQ(lines.size(), 3u);
    // Whatever was thrown, even "boom", the logged text is the same generic one.
    for (const auto& l : lines) EXPECT_EQ(l, "POP3\tBox\t!!!\tConnection to h:110 failed. Unexpected Error");
}

TEST(SmtpAdapter, ConnectAndSendFailuresAtEveryLevel) {
    TempFolder folder;
    TestLog log(folder);
    CSmtpProtocol smtp(log.Get(), 1);
    // At level 0 the SMTP failures are still logged, unlike the POP3 adapter at level 0.
    smtp.SetLogLevel(0);
    EXPECT_FALSE(smtp.Connect(u"127.0.0.1", 1, 0, nullptr, nullptr));
    CArray<CHUXSMTPAddress> to;
    to.Add(CHUXSMTPAddress(CString(u"b@example.org")));
    // The file does not exist, so the send fails before any server exchange.
    EXPECT_FALSE(smtp.SendMessageW(u"/nonexistent/file.eml", to, CHUXSMTPAddress(CString(u"a@example.com"))));
    // The failure is kept for the caller to judge: the client's code, no
    // reply, the text of the line.
    EXPECT_EQ(smtp.GetSendError().code, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    // No reply arrived, so there is no reply code.
    EXPECT_EQ(smtp.GetSendError().replyCode, 0);
    EXPECT_FALSE(smtp.GetSendError().text.IsEmpty());
    smtp.LogDuplicate(u"/spool/f.eml", u"<id@x>");  // below level 2: no line
    smtp.SetLogLevel(2);
    smtp.LogDuplicate(u"/spool/f.eml", u"<id@x>");
    // With an empty message id, the id is left out of the line.
    smtp.LogDuplicate(u"/spool/g.eml", u"");
    Lines lines = log.Lines();
    // Two failures written at level 0, then the two duplicates written at level 2.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].rfind("SMTP\t-\t!!!\tConnection to 127.0.0.1:1 failed. ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("SMTP\t-\t!!!\tSending /nonexistent/file.eml failed. ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "SMTP\t-\t***\tMessage <id@x> in /spool/f.eml is a duplicate");
    EXPECT_EQ(lines[3], "SMTP\t-\t***\tMessage in /spool/g.eml is a duplicate");
}

}  // namespace
