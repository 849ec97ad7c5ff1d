// Text from outside never forges a line or a column: hostile replies through
// the POP3 and SMTP adapters, an address, a Message-ID, a name read from the
// directory in an event and a text in a trace line all come out with every
// control character written as \xNN, the same on every path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "Service/engine/CDebugTrace.h"
#include "Service/engine/CKboService.h"
#include "Service/engine/CPop3Protocol.h"
#include "Service/engine/CSmtpProtocol.h"
#include "Service/transport/Base64Text.h"
#include "Service/transport/SafeLogText.h"
#include "tests/engine/EngineFixture.h"
#include "tests/engine/ProtocolTestSupport.h"
#include "tests/peers/scripted/ScriptedPeer.h"

using kbo::test::ScriptedPeer;
using kbo::test::TempFolder;
using kbo::test::TestLog;
using Lines = std::vector<std::string>;

namespace {

// A server's text with forged columns, a bare CR and a terminal escape, and
// how every line shows it.
const std::string kHostile = " \tFORGED\t!!!\tdele\rinjected\x1b[2J";
const std::string kShown = " \\x09FORGED\\x09!!!\\x09dele\\x0Dinjected\\x1B[2J";

std::string WithPort(std::string line, uint16_t port) {
    const std::string mark = "{port}";
    const size_t at = line.find(mark);
    if (at != std::string::npos) line.replace(at, mark.size(), std::to_string(port));
    return line;
}

// One case's scripted peer (its script, then waiting for the client to
// close), already playing, and a fresh protocol log.
struct Stage {
    explicit Stage(const std::function<void(ScriptedPeer&)>& script) {
        script(peer);
        peer.StallUntilClosed();
        peer.Start();
    }
    ScriptedPeer peer;
    TempFolder folder;
    TestLog log{folder};
};

TEST(SafeLogText, EscapesControlCharactersOnlyAndOnce) {
    EXPECT_EQ(SafeLogText(CString(u"a\tb\r\nc\x1b[2J\x7f d\u00e9\u65e5")),
              CString(u"a\\x09b\\x0D\\x0Ac\\x1B[2J\\x7F d\u00e9\u65e5"));
    // A NUL inside the text is shown, not taken for its end.
    CString withNul(u"a");
    withNul.AppendChar(u'\0');
    withNul += u"b";
    EXPECT_EQ(SafeLogText(withNul), CString(u"a\\x00b"));
    const CString once = SafeLogText(CString(u"x\ty"));
    EXPECT_EQ(SafeLogText(once), once);
    EXPECT_EQ(SafeLogText(static_cast<LPCWSTR>(nullptr)), CString());
    EXPECT_EQ(SafeLogColumns(CString(u"a\tb\rc")), CString(u"a\tb\\x0Dc"));
    EXPECT_EQ(SafeLogText(std::string_view("t\tx\x1b\x7f\xe9")), "t\\x09x\\x1B\\x7F\xe9");
}

// POP3: the greeting and the login, and the listing where a case needs them.
ScriptedPeer& Login(ScriptedPeer& p) {
    return p.Send("+OK ready\r\n").ExpectLine("USER u").Send("+OK\r\n").ExpectLine("PASS p").Send("+OK\r\n");
}

ScriptedPeer& Listed(ScriptedPeer& p) {
    return Login(p).ExpectLine("STAT").Send("+OK 1 10\r\n").ExpectLine("LIST").Send("+OK\r\n1 10\r\n.\r\n");
}

TEST(LogSafety, HostilePop3RepliesAreEscapedInTheLog) {
    const std::string refusal = "-ERR" + kHostile + "\r\n";
    const std::string refusalShown = "-ERR" + kShown;
    struct Case {
        const char* what;
        std::function<void(ScriptedPeer&)> script;
        // Runs the failing operation on a connected adapter; null: the
        // connect itself fails.
        std::function<bool(CPop3Protocol&)> operation;
        std::string line;
    } cases[] = {
        {"greeting", [&](ScriptedPeer& p) { p.Send(refusal); }, nullptr,
         "POP3\tBox\t!!!\tConnection to 127.0.0.1:{port} failed. Unexpected LOGIN response, Last Response: " +
             refusalShown},
        {"USER", [&](ScriptedPeer& p) { p.Send("+OK ready\r\n").ExpectLine("USER u").Send(refusal); }, nullptr,
         "POP3\tBox\t!!!\tConnection to 127.0.0.1:{port} failed. Unexpected LOGIN response, Last Response: " +
             refusalShown},
        {"LIST refused",
         [&](ScriptedPeer& p) { Login(p).ExpectLine("STAT").Send("+OK 1 10\r\n").ExpectLine("LIST").Send(refusal); },
         [](CPop3Protocol& pop) { return pop.List(); },
         "POP3\tBox\t!!!\tLIST failed. Unexpected LIST response, Last Response: " + refusalShown},
        // A listing line the client refuses is shown by the client itself.
        {"LIST line",
         [&](ScriptedPeer& p) {
             Login(p)
                 .ExpectLine("STAT")
                 .Send("+OK 1 10\r\n")
                 .ExpectLine("LIST")
                 .Send("+OK\r\n1 5x" + kHostile + "\r\n.\r\n");
         },
         [](CPop3Protocol& pop) { return pop.List(); },
         "POP3\tBox\t!!!\tLIST failed. Unexpected LIST response, Last Response: 1 5x" + kShown},
        // An id with a tab or a control character is refused, never altered.
        {"UIDL line",
         [&](ScriptedPeer& p) {
             Login(p)
                 .ExpectLine("STAT")
                 .Send("+OK 1 10\r\n")
                 .ExpectLine("UIDL")
                 .Send("+OK\r\n1 id" + kHostile.substr(1) + "\r\n.\r\n");
         },
         [](CPop3Protocol& pop) { return pop.UIDL(); },
         "POP3\tBox\t!!!\tUIDL failed. Unexpected UIDL response, Last Response: 1 id" + kShown.substr(1)},
        // A refused RETR keeps its status line up to the first CR.
        {"RETR", [&](ScriptedPeer& p) { Listed(p).ExpectLine("RETR 1").Send(refusal); },
         [](CPop3Protocol& pop) {
             CHUXPOP3Buffer buffer;
             return pop.Retrieve(1, buffer);
         },
         "POP3\tBox\t!!!\tRETR 1 failed. Unexpected RETR response, Last Response: -ERR \\x09FORGED\\x09!!!\\x09dele"},
        {"DELE", [&](ScriptedPeer& p) { Listed(p).ExpectLine("DELE 1").Send(refusal); },
         [](CPop3Protocol& pop) { return pop.Delete(1); },
         "POP3\tBox\t!!!\tDELE 1 failed. Unexpected DELE response, Last Response: " + refusalShown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stage stage(c.script);
        CPop3Protocol pop(u"Box", stage.log.Get(), 1, 1);
        pop.SetTimeout(10000);
        const bool connected = pop.Connect(u"127.0.0.1", u"u", u"p", stage.peer.Port(), false, false);
        if (c.operation) {
            ASSERT_TRUE(connected);
            EXPECT_FALSE(c.operation(pop));
            pop.Disconnect(false);
        } else {
            EXPECT_FALSE(connected);
        }
        EXPECT_EQ(stage.log.Lines(), Lines{WithPort(c.line, stage.peer.Port())});
    }
}

// SMTP: the greeting and HELO where a case needs them.
ScriptedPeer& Greet(ScriptedPeer& p) {
    return p.Send("220 ready\r\n").ExpectLine("HELO client.test").Send("250 hello\r\n");
}

TEST(LogSafety, HostileSmtpRepliesAndAddressesAreEscapedInTheLog) {
    const std::string refusal = "550" + kHostile + "\r\n";
    const std::string refusalShown = "550" + kShown;
    TempFolder files;
    const std::string message = files.Write("m.eml", "Subject: s\r\n\r\nbody\r\n");
    const std::string sending = "SMTP\t-\t!!!\tSending " + message + " failed. ";
    struct Case {
        const char* what;
        std::function<void(ScriptedPeer&)> script;
        bool connects;
        std::string recipient;
        std::string line;
    } cases[] = {
        {"greeting", [&](ScriptedPeer& p) { p.Send("554" + kHostile + "\r\n"); }, false, "a@x",
         "SMTP\t-\t!!!\tConnection to 127.0.0.1:{port} failed. Unexpected SMTP Login response, Last Response: 554" +
             kShown},
        {"HELO", [&](ScriptedPeer& p) { p.Send("220 ready\r\n").ExpectLine("HELO client.test").Send(refusal); }, false,
         "a@x",
         "SMTP\t-\t!!!\tConnection to 127.0.0.1:{port} failed. Unexpected HELO response, Last Response: " +
             refusalShown},
        {"MAIL FROM", [&](ScriptedPeer& p) { Greet(p).ExpectLine("MAIL FROM:<f@x>").Send(refusal); }, true, "a@x",
         sending + "Unexpected MAIL FROM response, Last Response: " + refusalShown},
        // Every line of a multi-line reply, and the line ends between them.
        {"RCPT TO",
         [&](ScriptedPeer& p) {
             Greet(p)
                 .ExpectLine("MAIL FROM:<f@x>")
                 .Send("250 ok\r\n")
                 .ExpectLine("RCPT TO:<a@x>")
                 .Send("550-first\t\x1b[2J\r\n" + refusal);
         },
         true, "a@x",
         sending + "Unexpected RCPT TO response, Last Response: 550-first\\x09\\x1B[2J\\x0D\\x0A" + refusalShown},
        // An address taken from a message never reaches the wire; the
        // refusal shows it.
        {"address", [&](ScriptedPeer& p) { Greet(p); }, true, "a\x1b[2J\r\n@x",
         sending + "Address not usable in the SMTP envelope: a\\x1B[2J\\x0D\\x0A@x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stage stage(c.script);
        CSmtpProtocol smtp(stage.log.Get(), 1);
        smtp.SetHeloName(u"client.test");
        smtp.SetTimeout(10000);
        const bool connected = smtp.Connect(u"127.0.0.1", stage.peer.Port(), 0, nullptr, nullptr);
        EXPECT_EQ(connected, c.connects);
        if (connected) {
            CArray<CHUXSMTPAddress> to;
            to.Add(CHUXSMTPAddress(CString(), CString(plat::Utf8ToUtf16(c.recipient).c_str())));
            EXPECT_FALSE(smtp.SendMessageW(CString(plat::Utf8ToUtf16(message).c_str()), to,
                                           CHUXSMTPAddress(CString(), CString(u"f@x"))));
        }
        EXPECT_EQ(stage.log.Lines(), Lines{WithPort(c.line, stage.peer.Port())});
    }
}

TEST(LogSafety, AMessageIdAndAMailboxNameCannotAddColumns) {
    TempFolder folder;
    TestLog log(folder);
    CSmtpProtocol smtp(log.Get(), 1);
    smtp.SetLogLevel(2);
    smtp.LogDuplicate(u"/spool/f\t.eml", u"<id\t!!!\r\n@x>");
    CPop3Protocol pop(u"Box\tforged", log.Get(), 1, 1);
    EXPECT_FALSE(pop.Connect(u"127.0.0.1", u"u", u"p", 1, false, false));
    const Lines lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "SMTP\t-\t***\tMessage <id\\x09!!!\\x0D\\x0A@x> in /spool/f\\x09.eml is a duplicate");
    EXPECT_EQ(lines[1].rfind("POP3\tBox\\x09forged\t!!!\tConnection to 127.0.0.1:1 failed. ", 0), 0u) << lines[1];
}

// The trace: a text after the name is escaped.
TEST(LogSafety, TraceTextIsEscaped) {
    TempFolder dir("kbo-trace");
    plat::test::SetModuleFileName((dir.Path() / "KboRelay").u16string());
    CDebugTrace& trace = CDebugTrace::Instance();
    trace.Enable();
    ASSERT_TRUE(trace.IsEnabled());
    trace.EnterWithText("RemoteTosser", ("-ERR" + kHostile + "\r\n").c_str());
    trace.Close();
    plat::test::SetModuleFileName(u"");
    std::ifstream in(dir.Path() / ("KboRelay." + std::to_string(getpid()) + "-0.log"), std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    const std::string tail = "; RemoteTosser; -ERR" + kShown + "\\x0D\\x0A\r\n";
    ASSERT_GE(text.size(), tail.size()) << text;
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
}

// An event: a connector's name read from the directory is escaped in the
// insert, as any outside text is.
std::string Base64(const std::string& bytes) {
    CStringA text;
    kbo::transport::EncodeBase64(bytes.data(), bytes.size(), text);
    return std::string(text.GetString(), static_cast<size_t>(text.GetLength()));
}

class LogSafetyEvents : public engine_test::EngineTest {};

TEST_F(LogSafetyEvents, AConnectorNameIsEscapedInItsEvent) {
    CKboService service(u"log safety");
    const std::string dn = engine_test::ConnectorDn("C");
    server_->Apply("dn: " + dn + "\nobjectClass: vantrelltdKbo2\ncn: C\nadminDisplayName:: " +
                   Base64("Evil" + kHostile + "\r\n") + "\nEnabled: TRUE\noptions: 1\n\n");
    CConnector connector(engine_test::ConnectorPath("C").c_str());
    ASSERT_TRUE(connector.LoadMailboxes());
    // Without a connector number it does not start, and says so.
    EXPECT_FALSE(connector.Start());
    const std::vector<Event> events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, CKboService::kEventConnectorProblem);
    ASSERT_GE(events[0].inserts.size(), 2u);
    EXPECT_EQ(plat::Utf16ToUtf8(events[0].inserts[0]), "Evil" + kShown + "\\x0D\\x0A");
}

}  // namespace
