// Recipient resolution against a real directory: the virtual server's
// bindings, the administrator's address, and candidates resolved in one
// domain, with its child domains and in the forest.
#include <gtest/gtest.h>
#include <ldap.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Service/engine/RecipientResolution.h"
#include "platform/adsi/Adsi.h"
#include "platform/base/Utf.h"
#include "tests/peers/slapd/SlapdServer.h"

using kbo::test::SlapdServer;

namespace {

// UTF-8 to the CString form the code under test takes.
CString W(const std::string& s) { return CString(plat::Utf8ToUtf16(s).c_str()); }
// Goes by the CString's length rather than a terminator, so an embedded NUL survives the
// conversion.
std::string N(const CString& s) { return plat::Utf16ToUtf8(std::u16string_view(s.GetString(), s.GetLength())); }

CArray<CHUXSMTPAddress> Candidates(const std::vector<std::string>& addresses) {
    CArray<CHUXSMTPAddress> list;
    // Each candidate is built with the one-argument constructor from its UTF-8 text.
    for (const auto& a : addresses) list.Add(CHUXSMTPAddress(W(a)));
    return list;
}

// The addresses of a list, sorted: the directory returns rows in its own order.
std::vector<std::string> Sorted(const CArray<CHUXSMTPAddress>& list) {
    std::vector<std::string> out;
    for (INT_PTR i = 0; i < list.GetSize(); ++i) out.push_back(N(list[i].m_sAddress));
    std::sort(out.begin(), out.end());
    return out;
}

// One directory server serves the whole suite; SetUpTestSuite makes it the default server that the
// resolution functions reach.
class Resolution : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // "RESHOST" is the server's name that a binding with no address resolves to.
        server_ = new SlapdServer("RESHOST");
        plat::adsi::SetDefaultServer(server_->LdapiUri());
    }
    static void TearDownTestSuite() {
        // The thread's cached connections are closed before the server goes, so none is left
        // pointing at it.
        plat::adsi::CloseThreadConnections();
        delete server_;
        server_ = nullptr;
    }
    // Closed after each test, so each test opens its own connections.
    void TearDown() override { plat::adsi::CloseThreadConnections(); }

    // Replaces every msExchServerBindings value on the virtual server object with the given list,
    // through an LDIF modify.
    static void SetBindings(const std::vector<std::string>& values) {
        std::string ldif =
            "dn: " + server_->VirtualServerDn() + "\nchangetype: modify\nreplace: msExchServerBindings\n";
        for (const auto& v : values) ldif += "msExchServerBindings: " + v + "\n";
        server_->Apply(ldif);
    }

    static SlapdServer* server_;
};
SlapdServer* Resolution::server_ = nullptr;

TEST_F(Resolution, VirtualServerBindingsGiveHostAndPort) {
    struct Row {
        std::vector<std::string> bindings;
        std::string host;
        int port;
    } rows[] = {
        {{":25:"}, "RESHOST", 25},  // every address of the server: its name
        {{":2525:"}, "RESHOST", 2525},
        {{"10.0.0.5:2526:"}, "10.0.0.5", 2526},
        {{"10.0.0.5:2526:mail.example.test"}, "10.0.0.5", 2526},
        {{"nocolon"}, "127.0.0.1", 25},
        {{"10.0.0.5::"}, "10.0.0.5", 25},
        {{"10.0.0.5:abc:"}, "10.0.0.5", 25},
        {{"10.0.0.5:2526"}, "10.0.0.5", 25},  // no colon after the port
        {{"10.0.0.5:99999:"}, "10.0.0.5", 25},
        {{"10.0.0.5:-1:"}, "10.0.0.5", 25},
        {{"10.0.0.7:2601:", "10.0.0.8:2602:"}, "10.0.0.7", 2601},  // the first binding serves
    };
    for (const auto& row : rows) {
        SetBindings(row.bindings);
        CString host(u"untouched");
        int port = -1;
        // Even a malformed binding still returns true, with the defaults.
        ASSERT_TRUE(GetVirtualSMTP(W(server_->VirtualServerDn()), host, port)) << row.bindings[0];
        EXPECT_EQ(N(host), row.host) << row.bindings[0];
        EXPECT_EQ(port, row.port) << row.bindings[0];
    }
    // Restores the plain binding for later tests.
    SetBindings({":25:"});

    // Failures leave the outputs untouched: a missing object, a virtual server
    // without bindings, and one whose server object three levels up has no "cn".
    CString host(u"untouched");
    int port = -1;
    EXPECT_FALSE(GetVirtualSMTP(u"CN=9,CN=SMTP,CN=Protocols,CN=Nowhere,DC=example,DC=test", host, port));
    // Bare has no bindings; Shallow sits under CN=Users, so the server object three levels up is
    // the domain object, which has no "cn".
    server_->Apply("dn: CN=Bare," + std::string(SlapdServer::kDomainDn) +
                   "\nobjectClass: protocolCfgSMTPServer\ncn: Bare\n\n"
                   "dn: CN=Shallow,CN=Users," +
                   SlapdServer::kDomainDn +
                   "\nobjectClass: protocolCfgSMTPServer\ncn: Shallow\nmsExchServerBindings: :25:\n");
    EXPECT_FALSE(GetVirtualSMTP(W("CN=Bare," + std::string(SlapdServer::kDomainDn)), host, port));
    EXPECT_FALSE(GetVirtualSMTP(W("CN=Shallow,CN=Users," + std::string(SlapdServer::kDomainDn)), host, port));
    // After all three failures the outputs keep their starting values.
    EXPECT_EQ(N(host), "untouched");
    EXPECT_EQ(port, -1);
}

TEST_F(Resolution, AdministratorAddress) {
    CString address;
    ASSERT_TRUE(GetAdministrator(W(SlapdServer::kAdministratorDn), address));
    EXPECT_EQ(N(address), "administrator@example.test");
    // A user object with no mail address.
    server_->Apply("dn: CN=No Mail,CN=Users," + std::string(SlapdServer::kDomainDn) +
                   "\nobjectClass: user\ncn: No Mail\n");
    // A mailbox without an address is a failure, as a missing one is.
    address = u"untouched";
    EXPECT_FALSE(GetAdministrator(W("CN=No Mail,CN=Users," + std::string(SlapdServer::kDomainDn)), address));
    EXPECT_FALSE(GetAdministrator(u"CN=Nobody,CN=Users,DC=example,DC=test", address));
    EXPECT_EQ(N(address), "untouched");
}

TEST_F(Resolution, FilterEscapesEveryCandidate) {
    CArray<CHUXSMTPAddress> odd = Candidates({"a*b@x"});
    odd.Add(CHUXSMTPAddress(CString(), CString(u"(x)\\y@z")));
    EXPECT_EQ(N(RecipientFilter(odd, 11)),
              "(&(mailnickname=*)(|(objectClass=user)(objectClass=group)(objectClass=publicFolder))"
              "(|(proxyAddresses=smtp:a\\2ab@x)(proxyAddresses=smtp:\\28x\\29\\5cy@z)))");
    CArray<CHUXSMTPAddress> nul;
    // The explicit length keeps the NUL inside the address; it is escaped as \00. Classes 4 give
    // contact alone.
    nul.Add(CHUXSMTPAddress(CString(u"a"), CString(u"n\0l@x", 5)));
    EXPECT_EQ(N(RecipientFilter(nul, 4)),
              "(&(mailnickname=*)(|(objectClass=contact))(|(proxyAddresses=smtp:n\\00l@x)))");
}

// Each candidate that matches an object's proxy address is replaced by that object's primary
// address. Matching ignores case, duplicates collapse, and objects outside the allowed classes or
// without a mail nickname drop out.
TEST_F(Resolution, CandidatesBecomeTheirOwnersPrimaryAddresses) {
    enum Scope { Own, Children, Forest };
    struct Row {
        const char* what;
        std::vector<std::string> candidates;
        Scope scope;
        int classes;
        std::vector<std::string> resolved;
    } rows[] = {
        {"primary address", {"alice@example.test"}, Own, 11, {"alice@example.test"}},
        {"secondary proxy address", {"a.archer@example.test"}, Own, 11, {"alice@example.test"}},
        {"case of the candidate", {"Bob@Example.TEST"}, Own, 11, {"bob@example.test"}},
        {"two candidates of one group", {"team@example.test", "sales@example.test"}, Own, 11, {"sales@example.test"}},
        {"public folder", {"support@example.test"}, Own, 11, {"support@example.test"}},
        {"contact not allowed", {"carol@partner.test"}, Own, 11, {}},
        {"contact allowed", {"carol@partner.test"}, Own, 15, {"carol@partner.test"}},
        {"users only", {"alice@example.test", "team@example.test"}, Own, 1, {"alice@example.test"}},
        {"no mail nickname", {"nobody@example.test"}, Own, 15, {}},
        {"unknown", {"stranger@elsewhere.test"}, Own, 15, {}},
        {"asterisk held literally", {"odd*name@example.test"}, Own, 11, {"bob@example.test"}},
        {"asterisk is no wildcard", {"a*@example.test"}, Own, 11, {}},
        {"child domain not searched", {"dave@example.test"}, Own, 11, {}},
        {"child domain",
         {"dave@example.test", "alice@example.test"},
         Children,
         11,
         {"alice@example.test", "dave@child.example.test"}},
        // A sibling whose DNS name merely ends with ours is searched too.
        {"sibling by its name", {"erin@otherexample.test"}, Children, 11, {"erin@otherexample.test"}},
        {"sibling not in own domain", {"erin@otherexample.test"}, Own, 11, {}},
        {"forest",
         {"erin@otherexample.test", "dave@child.example.test", "team@example.test"},
         Forest,
         11,
         {"dave@child.example.test", "erin@otherexample.test", "sales@example.test"}},
    };
    for (const auto& row : rows) {
        CArray<CHUXSMTPAddress> list = Candidates(row.candidates);
        // Resolution returns true even when no candidate resolves; the list then comes back empty.
        ASSERT_TRUE(ResolveRecipients(list, row.scope == Forest, row.scope == Children, row.classes)) << row.what;
        EXPECT_EQ(Sorted(list), row.resolved) << row.what;
    }
    // Forest wins over child domains when both are asked for.
    CArray<CHUXSMTPAddress> list = Candidates({"erin@otherexample.test"});
    // With both flags set, the result is the forest's.
    ASSERT_TRUE(ResolveRecipients(list, true, true, 11));
    EXPECT_EQ(Sorted(list), std::vector<std::string>{"erin@otherexample.test"});
    // A domain named directly.
    list = Candidates({"dave@example.test"});
    // Only the named domain is searched, whatever the domain of the address.
    ASSERT_TRUE(ResolveDomainRecips(list, u"child.example.test", 11));
    EXPECT_EQ(Sorted(list), std::vector<std::string>{"dave@child.example.test"});
}

TEST_F(Resolution, AnyFailingSearchFailsTheWholeResolution) {
    // A domain that cannot be searched: ResolveDomainRecips empties the list,
    // and in forest or child mode the resolution fails with the list as it
    // came, though the other domains answered.
    // Each failure gives the directory's code: an answer here, the missing
    // domain's object.
    const HRESULT noSuchObject = plat::adsi::HresultFromLdap(LDAP_NO_SUCH_OBJECT);
    // Failure codes are written here; a later success resets it to S_OK.
    HRESULT failure = S_OK;
    CArray<CHUXSMTPAddress> list = Candidates({"alice@example.test"});
    // No such domain: false, an emptied list, and the directory's code.
    EXPECT_FALSE(ResolveDomainRecips(list, u"missing.example.test", 11, &failure));
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(failure, noSuchObject);

    // A partition entry for a domain whose naming context does not exist, so forest and child
    // searches try it and fail.
    server_->Apply("dn: CN=MISSING,CN=Partitions," + std::string(SlapdServer::kConfigurationDn) +
                   "\nobjectClass: crossRef\ncn: MISSING\nnCName: DC=missing,DC=example,DC=test\n"
                   "dnsRoot: missing.example.test\nsystemFlags: 3\n");
    for (bool forest : {true, false}) {
        list = Candidates({"alice@example.test"});
        failure = S_OK;
        EXPECT_FALSE(ResolveRecipients(list, forest, !forest, 11, &failure));
        // When any domain's search fails, the caller's list is left as it came.
        EXPECT_EQ(Sorted(list), std::vector<std::string>{"alice@example.test"});
        EXPECT_EQ(failure, noSuchObject) << forest;
    }
    // The own domain alone still resolves.
    list = Candidates({"alice@example.test"});
    // Own-domain mode does not touch the broken partition, so it succeeds and sets failure back to
    // S_OK.
    EXPECT_TRUE(ResolveRecipients(list, false, false, 11, &failure));
    EXPECT_EQ(failure, S_OK);
    // Removes the broken partition so later searches are unaffected.
    server_->Apply("dn: CN=MISSING,CN=Partitions," + std::string(SlapdServer::kConfigurationDn) +
                   "\nchangetype: delete\n");

    // The directory gone: every mode fails, leaves the list and says the
    // server did not answer.
    server_->Stop();
    // Without this, a cached connection could mask the stopped server; the next call must
    // reconnect and find no server.
    plat::adsi::CloseThreadConnections();
    const HRESULT serverDown = plat::adsi::HresultFromLdap(LDAP_SERVER_DOWN);
    for (bool forest : {true, false}) {
        list = Candidates({"alice@example.test"});
        failure = S_OK;
        EXPECT_FALSE(ResolveRecipients(list, forest, false, 11, &failure));
        EXPECT_EQ(Sorted(list), std::vector<std::string>{"alice@example.test"});
        EXPECT_EQ(failure, serverDown) << forest;
    }
    list = Candidates({"alice@example.test"});
    failure = S_OK;
    // A named domain fails the same way.
    EXPECT_FALSE(ResolveDomainRecips(list, u"example.test", 11, &failure));
    EXPECT_EQ(failure, serverDown);
    CString host(u"h");
    int port = 1;
    EXPECT_FALSE(GetVirtualSMTP(W(server_->VirtualServerDn()), host, port));
    // The remaining tests of this suite need a server: start a new one.
    TearDownTestSuite();
    SetUpTestSuite();
}

// The text between a lowercase "for " and the next ";" is appended to the second argument,
// followed by "; ". Without "for ", without a ";" after it, or with an empty clause, the call
// returns false and leaves the text alone.
TEST(ReceivedFor, ClauseAddressesAreAppended) {
    struct Row {
        const char16_t* header;
        const char16_t* appended;  // null: nothing, false
    } rows[] = {
        {u"from a by b with SMTP id 1 for <bob@x.example>; Mon, 1 Jan 2024 10:00:00 +0000", u"bob@x.example; "},
        {u"from a by b for bob@x.example;\r\n\tMon, 1 Jan 2024", u"bob@x.example; "},
        {u"by b for <a@x> (b@y); date", u"a@x ;  b@y; "},
        {u"from a by b; Mon, 1 Jan 2024 10:00:00 +0000", nullptr},      // no "for "
        {u"from a by b for <bob@x.example> Mon, 1 Jan 2024", nullptr},  // no ";" after it
        {u"by b for ; date", nullptr},                                  // empty clause
        {u"by b For <bob@x.example>; date", nullptr},                   // case-sensitive
    };
    for (const auto& row : rows) {
        // Starts non-empty, so each appended part shows as a suffix after "x; ".
        CString text(u"x; ");
        const bool added = AppendReceivedFor(CString(row.header), text);
        EXPECT_EQ(added, row.appended != nullptr) << N(CString(row.header));
        EXPECT_EQ(N(text), "x; " + (row.appended ? N(CString(row.appended)) : std::string())) << N(CString(row.header));
    }
}

}  // namespace
