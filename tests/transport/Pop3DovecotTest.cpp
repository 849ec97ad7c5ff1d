// The POP3 client against a real Dovecot, plain and over TLS from the
// first byte (self-signed certificate).
#include <gtest/gtest.h>

#include <string>

#include "Service/transport/CHUXPOP3Connection.h"
#include "Service/transport/TransportStrings.h"
#include "tests/peers/dovecot/DovecotServer.h"
#include "tests/transport/Caught.h"
#include "tests/support/Winsock.h"

using kbo::test::DovecotServer;
using kbo::transport::IDS_POP3_UNEXPECTED_LOGIN;

namespace {

const std::string kFirst = "Subject: one\r\n\r\nfirst body\r\n";
// The second line starts with a dot, so the retrieved copy must show that dot doubled.
const std::string kSecond = "Subject: two\r\n\r\n.starts with a dot\r\nlast line\r\n";

// A message of many TLS records, with dot lines throughout; and the form the
// client hands on: dots doubled, without the last line end.
std::string LargeMessage() {
    std::string m = "Subject: three\r\n\r\n";
    for (int i = 0; m.size() < 200 * 1024; ++i) m += (i % 7 == 0 ? ".line " : "line ") + std::to_string(i) + "\r\n";
    return m;
}
// Builds the expected client output line by line: a leading dot is doubled and the final CRLF is
// cut, so "a\r\n.b\r\n" becomes "a\r\n..b".
std::string AsRetrieved(const std::string& m) {
    std::string out;
    size_t start = 0;
    while (start < m.size()) {
        // Points just past the line's CRLF, which relies on every line of m ending in CRLF, as
        // every line LargeMessage builds does.
        const size_t end = m.find("\r\n", start) + 2;
        if (m[start] == '.') out += '.';
        out += m.substr(start, end - start);
        start = end;
    }
    return out.substr(0, out.size() - 2);
}

// Copies exactly GetSize bytes, so NUL or high bytes inside a message survive the comparison.
std::string Bytes(const CByteArray& b) {
    return std::string(reinterpret_cast<const char*>(b.GetData()), static_cast<size_t>(b.GetSize()));
}

// Registered at namespace scope so Winsock is set up before any test runs; the pointer is kept
// only to force the registration.
const auto* const g_winsock = ::testing::AddGlobalTestEnvironment(new kbo::test::WinsockEnvironment);

class Pop3Dovecot : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // These mailbox contents are fixed per test, since each test gets a fresh fixture and a
        // fresh server.
        server_.AddUser("alice", "secret");
        // Password bytes above 0x7F go on the wire as they are stored.
        server_.AddUser("bob", "p\xe4ss\xff\x80w");
        server_.DropMessage("alice", kFirst);
        server_.DropMessage("alice", kSecond);
        server_.DropMessage("alice", LargeMessage());
        server_.DropMessage("bob", kFirst);
        server_.Start();
    }
    bool Tls() const { return GetParam(); }
    int Port() const { return Tls() ? server_.TlsPort() : server_.PlainPort(); }
    void Connect(CHUXPOP3Connection& pop, LPCTSTR user, LPCTSTR password) {
        pop.SetTimeout(10000);
        pop.Connect(u"127.0.0.1", user, password, Port(), FALSE, Tls());
    }

    DovecotServer server_;
};

}  // namespace

TEST_P(Pop3Dovecot, WholeSessionRetrievesDeletesAndQuits) {
    CHUXPOP3Connection pop;
    auto e = Caught<CHUXPOP3Exception>([&] {
        Connect(pop, u"alice", u"secret");
        pop.List();
        ASSERT_EQ(pop.GetMessageCount(), 3);
        int count = 0, size = 0;
        pop.Statistics(count, size);
        EXPECT_EQ(count, 3);
        // STAT reports the total of the stored sizes, so it must equal the sum of the three
        // messages dropped in SetUp.
        EXPECT_EQ(size, static_cast<int>(kFirst.size() + kSecond.size() + LargeMessage().size()));
        EXPECT_EQ(pop.GetMessageSize(1), kFirst.size());
        EXPECT_EQ(pop.GetMessageSize(2), kSecond.size());
        pop.UIDL();
        EXPECT_FALSE(pop.GetMessageUID(1).IsEmpty());
        EXPECT_NE(pop.GetMessageUID(1), pop.GetMessageUID(2));
        // The lookup returns the 1-based message number that UIDL assigned.
        EXPECT_EQ(pop.FindMessageByUID(pop.GetMessageUID(2)), 2);

        CHUXPOP3Buffer message;
        pop.Retrieve(2, message);
        // The transparency dot stays; the last line end goes with the end line.
        EXPECT_EQ(Bytes(message), "Subject: two\r\n\r\n..starts with a dot\r\nlast line");
        EXPECT_EQ(pop.GetLastReply().Left(3), CString(u"+OK"));
        pop.Retrieve(1, message);
        EXPECT_EQ(Bytes(message), "Subject: one\r\n\r\nfirst body");
        pop.Retrieve(3, message);
        // Compared with == rather than EXPECT_EQ, so a mismatch does not print both 200 KiB
        // strings.
        EXPECT_TRUE(Bytes(message) == AsRetrieved(LargeMessage()));
        pop.Delete(1);
        // Quitting with TRUE commits the DELE of message 1, which leaves two messages on the
        // server.
        pop.Disconnect(TRUE);
    });
    ASSERT_FALSE(e) << server_.Log();
    EXPECT_EQ(server_.MessageCount("alice"), 2u);
}

// A session that ends without QUIT (a failure, a terminate) deletes nothing.
TEST_P(Pop3Dovecot, SessionCutWithoutQuitKeepsEveryMessage) {
    CHUXPOP3Connection pop;
    auto e = Caught<CHUXPOP3Exception>([&] {
        Connect(pop, u"alice", u"secret");
        pop.Delete(1);
        pop.Delete(2);
        pop.Disconnect(FALSE);
    });
    ASSERT_FALSE(e);
    EXPECT_EQ(server_.MessageCount("alice"), 3u);
}

TEST_P(Pop3Dovecot, PasswordBytesAbove0x7FLogIn) {
    CHUXPOP3Connection pop;
    auto e = Caught<CHUXPOP3Exception>([&] {
        // Each of these code units is below 0x100 and has the same value as the matching byte
        // stored for bob.
        Connect(pop, u"bob", u"p\u00e4ss\u00ff\u0080w");
        pop.List();
        EXPECT_EQ(pop.GetMessageCount(), 1);
        pop.Disconnect(TRUE);
    });
    ASSERT_FALSE(e) << server_.Log();
}

TEST_P(Pop3Dovecot, WrongPasswordGivesTheLoginErrorWithDovecotsText) {
    CHUXPOP3Connection pop;
    auto e = Caught<CHUXPOP3Exception>([&] { Connect(pop, u"alice", u"wrong"); });
    ASSERT_TRUE(e);
    // The expected code has the severity bit and facility 4 set, with the string id as its low
    // word.
    EXPECT_EQ(static_cast<DWORD>(e->m_hr), 0x80040000u | IDS_POP3_UNEXPECTED_LOGIN);
    EXPECT_EQ(e->m_sLastResponse.Left(4), CString(u"-ERR"));
    const CString text = e->GetErrorMessage();
    // Find returns 0 only when the text starts with this prefix, and −1 when it is absent, so the
    // next check asks only for presence.
    EXPECT_EQ(text.Find(u"Unexpected LOGIN response, Last Response: -ERR"), 0);
    EXPECT_GE(text.Find(u"Authentication failed"), 0);
    EXPECT_EQ(server_.MessageCount("alice"), 3u);
}

// The name generator labels the two runs "Plain" and "Tls" instead of 0 and 1.
INSTANTIATE_TEST_SUITE_P(PlainAndTls, Pop3Dovecot, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });
