/*
 * Runs ADConnector, ADMailbox and ADMailboxSet against a slapd directory that SetUp seeds with one
 * connector, two mailbox children and a plain container. The tests load, save, clear and create
 * objects. They check the results both through the classes and through a separate search made by
 * the server helper, so a save is seen as the server stores it. Some reloads happen on a new
 * thread, so they use a connection other than the one that saved. Each such thread, and TearDown,
 * closes its own thread's connections.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/ADMailboxSet.h"
#include "common/ObjectNaming.h"
#include "platform/adsi/LdapConnection.h"
#include "platform/base/Utf.h"
#include "tests/peers/slapd/SlapdServer.h"

using kbo::test::SlapdServer;

namespace {

const std::string kConn = std::string("CN=Main,") + SlapdServer::kConnectionsDn;
std::u16string W(const std::string& s) { return plat::Utf8ToUtf16(s); }
std::u16string Path(const std::string& dn) { return u"LDAP://" + W(dn); }

class Directory : public ::testing::Test {
protected:
    // Seeds connector Main (options 82, which is 0x52), mailbox 1 (options 68674, which is
    // 0x10C42, a base64 authorizedPassword and two proxyAddresses), a container child that must
    // not count as a mailbox, and mailbox 2 with only a display name.
    void SetUp() override {
        server_ = std::make_unique<SlapdServer>("CFGHOST");
        server_->UseForDirectory();
        server_->Apply("dn: " + kConn +
                       "\nobjectClass: vantrelltdKbo2\ncn: Main\nadminDisplayName: Main\nEnabled: TRUE\noptions: 82\n"
                       "containerInfo: 3\nmsExchMaxThreads: 4\nmsExchDataPath: C:\\Data\\\n"
                       "msExchAdminMailbox: " +
                       SlapdServer::kAdministratorDn +
                       "\n\n"
                       "dn: CN=1," +
                       kConn +
                       "\nobjectClass: vantrelltdKbo2Mailbox\ncn: 1\nadminDisplayName: first\nEnabled: TRUE\n"
                       "options: 68674\nserverName: pop.example.test\nauthorizedUser: u1\n"
                       "authorizedPassword:: 6UE=\nproxyAddresses: smtp:a@x.test\nproxyAddresses: smtp:b@x.test\n"
                       "referralList: To\n\n"
                       "dn: CN=Not a mailbox," +
                       kConn +
                       "\nobjectClass: container\ncn: Not a mailbox\n\n"
                       "dn: CN=2," +
                       kConn + "\nobjectClass: vantrelltdKbo2Mailbox\ncn: 2\nadminDisplayName: second\n");
    }
    // Closes this thread's directory connections, matching the call each worker thread makes
    // before it ends.
    void TearDown() override { plat::adsi::CloseThreadConnections(); }

    // The attribute's lines as ldapsearch prints them, read by another client.
    std::string Read(const std::string& dn, const std::string& attr) {
        // The search reads a base entry, so the output holds the entry's dn line followed by the
        // requested attribute's lines.
        std::string all = server_->Search(dn, "base", "(objectClass=*)", attr);
        std::string out;
        size_t at = 0;
        // Matching needs a preceding newline and the exact spelling the server prints, so two
        // values give "attr: a;attr: b;" and an absent attribute gives "". Restarting at end lets
        // the next match use that same newline.
        while ((at = all.find("\n" + attr + ":", at)) != std::string::npos) {
            size_t end = all.find('\n', at + 1);
            // Takes the text between the two newlines; on the last line end is npos, so the length
            // wraps to a huge value and substr takes the rest of the output.
            out += all.substr(at + 1, end - at - 1) + ";";
            at = end;
        }
        return out;
    }

    std::unique_ptr<SlapdServer> server_;
};

TEST_F(Directory, AConnectorAndItsMailboxesLoadWithTheirAttributes) {
    ADMailboxSet set(Path(kConn).c_str());
    ASSERT_TRUE(set.LoadMailboxes());
    const ADConnector& c = set.GetConnector();
    EXPECT_EQ(c.m_sName, u"Main");
    // The GUID is expected as a 32-character string.
    EXPECT_EQ(c.m_sGUID.GetLength(), 32);
    EXPECT_EQ(c.m_dtCreated.GetStatus(), COleDateTime::valid);
    EXPECT_GE(c.m_dtCreated.GetYear(), 2020);
    LONG number = 0, options = 0, threads = 1;
    bool enabled = false;
    EXPECT_TRUE(c.GetLong(u"containerInfo", number));
    EXPECT_EQ(number, 3);
    EXPECT_TRUE(c.GetLong(u"options", options));
    // 82 from the LDIF, written here in hex.
    EXPECT_EQ(options, 0x52);
    EXPECT_TRUE(c.GetBool(u"Enabled", enabled));
    EXPECT_TRUE(enabled);
    EXPECT_TRUE(c.GetLong(u"msExchMaxThreads", threads));
    EXPECT_EQ(threads, 4);
    CString path, admin;
    EXPECT_TRUE(c.GetString(u"msExchDataPath", path));
    EXPECT_EQ(path, u"C:\\Data\\");
    EXPECT_TRUE(c.GetString(u"msExchAdminMailbox", admin));
    // The directory spells attribute types its own way ("cn=" for "CN=").
    EXPECT_EQ(plat::adsi::Lower(plat::Utf16ToUtf8(static_cast<LPCWSTR>(admin))),
              plat::adsi::Lower(SlapdServer::kAdministratorDn));
    CString none(u"default");
    EXPECT_FALSE(c.GetString(u"logFilename", none));
    EXPECT_EQ(none, u"default");

    // The container child is not a mailbox; the rest come in directory order.
    ASSERT_EQ(set.GetMailboxCount(), 2);
    const ADMailbox& first = set.GetMailbox(0);
    CString name, password;
    EXPECT_TRUE(first.GetString(u"adminDisplayName", name));
    EXPECT_EQ(name, u"first");
    // m_sName is the relative name's value "1", which differs from the display name "first".
    EXPECT_EQ(first.m_sName, u"1");
    EXPECT_TRUE(first.GetBinaryString(u"authorizedPassword", password));
    // The base64 value from the LDIF is expected back as U+00E9 followed by 'A', one character per
    // byte.
    EXPECT_EQ(password, u"\u00E9A");
    CComVariant proxies;
    ASSERT_TRUE(first.GetArray(u"proxyAddresses", &proxies));
    EXPECT_EQ(proxies.parray->rgsabound[0].cElements, 2u);
    LONG port = 110;
    // portNumber is not in the LDIF, so the default 110 must survive.
    EXPECT_FALSE(first.GetLong(u"portNumber", port));
    EXPECT_EQ(port, 110);
    CString second;
    EXPECT_TRUE(set.GetMailbox(1).GetString(u"adminDisplayName", second));
    EXPECT_EQ(second, u"second");
    EXPECT_NE(set.GetMailbox(0).m_sGUID, set.GetMailbox(1).m_sGUID);

    // Loading again leaves each mailbox once; a copy is independent.
    ASSERT_TRUE(set.LoadMailboxes());
    EXPECT_EQ(set.GetMailboxCount(), 2);
    ADMailboxSet copy(set);
    copy.GetMailbox(0).SetValue(u"adminDisplayName", CComVariant(u"changed"));
    EXPECT_TRUE(set.GetMailbox(0).GetString(u"adminDisplayName", name));
    EXPECT_EQ(name, u"first");

    // Index 2 is past the two mailboxes, and GetMailbox is expected to end the process rather than
    // return an object.
    EXPECT_DEATH(set.GetMailbox(2), "");
}

// Every listed attribute, written through a save and read back by a fresh
// load: the names, the schema's syntaxes and the value types agree.
TEST_F(Directory, EveryListedAttributeRoundTripsThroughTheDirectory) {
    // 36 bytes with non-zero values at the start and at 31, so the memcmp after the reload catches
    // truncation or shifted bytes.
    BYTE schedule[36] = {8, 0, 0, 0};
    schedule[31] = 1;
    CComVariant proxies;
    ADsBuildVarArrayStr(std::array<LPCWSTR, 2>{u"smtp:a@x.test", u"smtp:b@x.test"}.data(), 2, &proxies);
    const std::u16string admin = W(SlapdServer::kAdministratorDn);
    const std::u16string routing = W(server_->VirtualServerDn());
    // name and value are what is set; a VT_EMPTY value is set later through SetBinaryString or
    // SetBinary. loaded is the variant type expected after a fresh load.
    struct Value {
        const char16_t* name;
        CComVariant value;
        VARTYPE loaded;
    };
    std::vector<Value> connector = {
        {u"adminDisplayName", CComVariant(u"Main"), VT_BSTR},
        {u"adminDescription", CComVariant(u"note"), VT_BSTR},
        {u"Enabled", CComVariant(true), VT_BOOL},
        {u"options", CComVariant(0x52), VT_I4},
        {u"containerInfo", CComVariant(3), VT_I4},
        {u"msExchRoutingMasterDN", CComVariant(routing.c_str()), VT_BSTR},
        {u"msExchAdminMailbox", CComVariant(admin.c_str()), VT_BSTR},
        {u"msExchMaxThreads", CComVariant(4), VT_I4},
        {u"msExchDataPath", CComVariant(u"C:\\Data\\"), VT_BSTR},
        {u"logFilename", CComVariant(u"C:\\Logs\\"), VT_BSTR},
    };
    std::vector<Value> mailbox = {
        {u"adminDisplayName", CComVariant(u"first"), VT_BSTR},
        {u"adminDescription", CComVariant(u"note"), VT_BSTR},
        {u"Enabled", CComVariant(false), VT_BOOL},
        {u"options", CComVariant(0x10C42), VT_I4},
        {u"serverName", CComVariant(u"pop.example.test"), VT_BSTR},
        {u"portNumber", CComVariant(995), VT_I4},
        {u"msExchIncomingConnectionTimeout", CComVariant(30), VT_I4},
        {u"authorizedUser", CComVariant(u"u1"), VT_BSTR},
        {u"authorizedPassword", CComVariant(), VT_ARRAY | VT_UI1},
        {u"authenticationOptions", CComVariant(3), VT_I4},
        {u"targetAddress", CComVariant(u"SMTP:alice@example.test"), VT_BSTR},
        {u"proxyAddresses", proxies, VT_ARRAY | VT_VARIANT},
        {u"referralList", CComVariant(u"To"), VT_BSTR},
        {u"messageSizeLimit", CComVariant(1024), VT_I4},
        {u"msExchOverallAgeLimit", CComVariant(10), VT_I4},
        {u"msExchPollInterval", CComVariant(61), VT_I4},
        {u"schedule", CComVariant(), VT_ARRAY | VT_UI1},
    };
    // Requires GetAttributeNames, a list ending in a null pointer, to match values one for one in
    // order, then stores every value that is not empty.
    auto check = [](ADConfig& object, std::vector<Value>& values) {
        int n = 0;
        for (const LPCWSTR* name = object.GetAttributeNames(); *name; ++name, ++n) {
            // Stops before values is indexed past its end when the object lists more names than
            // the table has.
            ASSERT_LT(n, static_cast<int>(values.size()));
            EXPECT_EQ(std::u16string(*name), values[n].name);  // the list and its order
        }
        EXPECT_EQ(n, static_cast<int>(values.size()));
        for (auto& v : values) {
            if (v.value.vt != VT_EMPTY) object.SetValue(v.name, v.value);
        }
    };
    ADConnector c(Path(kConn).c_str());
    check(c, connector);
    // Save(false) writes the whole map, unlike Save(true), which the Enabled test shows writes
    // only Enabled.
    ASSERT_EQ(c.Save(false), S_OK);
    ADMailbox mb(Path("CN=1," + kConn).c_str());
    check(mb, mailbox);
    mb.SetBinaryString(u"authorizedPassword", u"p\u00E4ss");
    mb.SetBinary(u"schedule", schedule, 36);
    ASSERT_EQ(mb.Save(false), S_OK);

    // The reload runs on a new thread so that it uses its own connection, showing that the values
    // reached the server. An ASSERT here only leaves the lambda.
    std::thread([&] {
        ADConnector c2(Path(kConn).c_str());
        ADMailbox mb2(Path("CN=1," + kConn).c_str());
        ASSERT_EQ(c2.Load(true), S_OK);
        ASSERT_EQ(mb2.Load(true), S_OK);
        for (auto* set : {&connector, &mailbox}) {
            // The static_cast gives both branches of the conditional the type ADConfig&.
            ADConfig& object = set == &connector ? static_cast<ADConfig&>(c2) : mb2;
            for (auto& v : *set) {
                CComVariant got;
                ASSERT_TRUE(object.GetValue(v.name, &got)) << plat::Utf16ToUtf8(v.name);
                // Only the type is compared here; the password, schedule and options contents are
                // checked below.
                EXPECT_EQ(got.vt, v.loaded) << plat::Utf16ToUtf8(v.name);
            }
        }
        CString password;
        EXPECT_TRUE(mb2.GetBinaryString(u"authorizedPassword", password));
        EXPECT_EQ(password, u"p\u00E4ss");
        BYTE back[36] = {};
        EXPECT_TRUE(mb2.GetBinary(u"schedule", back, 36));
        EXPECT_EQ(0, std::memcmp(back, schedule, 36));
        LONG options = 0;
        EXPECT_TRUE(mb2.GetLong(u"options", options));
        EXPECT_EQ(options, 0x10C42);
        plat::adsi::CloseThreadConnections();
    }).join();
}

TEST_F(Directory, ConnectorsThatCannotLoadAndEmptyConnectors) {
    ADMailboxSet missing(Path("CN=Gone," + std::string(SlapdServer::kConnectionsDn)).c_str());
    // Both a connector that does not exist and an empty path make LoadMailboxes fail.
    EXPECT_FALSE(missing.LoadMailboxes());
    ADMailboxSet noPath(u"");
    EXPECT_FALSE(noPath.LoadMailboxes());

    server_->Apply("dn: CN=Empty," + std::string(SlapdServer::kConnectionsDn) +
                   "\nobjectClass: vantrelltdKbo2\ncn: Empty\n");
    ADMailboxSet empty(Path("CN=Empty," + std::string(SlapdServer::kConnectionsDn)).c_str());
    // A connector with no children loads successfully with zero mailboxes.
    EXPECT_TRUE(empty.LoadMailboxes());
    EXPECT_EQ(empty.GetMailboxCount(), 0);
}

TEST_F(Directory, ASaveWritesChangesAndClearsWhatWasRemoved) {
    ADMailbox mb(Path("CN=1," + kConn).c_str());
    ASSERT_EQ(mb.Load(true), S_OK);
    mb.SetValue(u"portNumber", CComVariant(995));
    mb.SetBinaryString(u"authorizedPassword", u"secret");
    // Returns true because referralList was loaded from the directory.
    EXPECT_TRUE(mb.ClearValue(u"referralList"));
    ASSERT_EQ(mb.Save(false), S_OK);

    EXPECT_EQ(Read("CN=1," + kConn, "portNumber"), "portNumber: 995;");
    EXPECT_EQ(Read("CN=1," + kConn, "referralList"), "");
    // The search prints the stored password bytes as plain text.
    EXPECT_EQ(Read("CN=1," + kConn, "authorizedPassword"), "authorizedPassword: secret;");

    // A second connection on another thread reads the same.
    std::thread([&] {
        ADMailbox other(Path("CN=1," + kConn).c_str());
        EXPECT_EQ(other.Load(true), S_OK);
        LONG port = 0;
        EXPECT_TRUE(other.GetLong(u"portNumber", port));
        EXPECT_EQ(port, 995);
        CString none;
        EXPECT_FALSE(other.GetString(u"referralList", none));
        plat::adsi::CloseThreadConnections();
    }).join();

    // Loading without attributes leaves the map; with them, rebuilds it.
    mb.SetValue(u"serverName", CComVariant(u"local only"));
    // Load(false) leaves the map alone, so the unsaved serverName survives; the Load(true) below
    // replaces it with the stored value.
    ASSERT_EQ(mb.Load(false), S_OK);
    CString server;
    EXPECT_TRUE(mb.GetString(u"serverName", server));
    EXPECT_EQ(server, u"local only");
    ASSERT_EQ(mb.Load(true), S_OK);
    EXPECT_TRUE(mb.GetString(u"serverName", server));
    EXPECT_EQ(server, u"pop.example.test");
}

TEST_F(Directory, EnabledOnlySavesAndKeepAbsentSaves) {
    ADConnector c(Path(kConn).c_str());
    ASSERT_EQ(c.Load(true), S_OK);
    c.SetValue(u"Enabled", CComVariant(false));
    c.SetValue(u"options", CComVariant(0));
    ASSERT_EQ(c.Save(true), S_OK);
    EXPECT_EQ(Read(kConn, "Enabled"), "Enabled: FALSE;");
    EXPECT_EQ(Read(kConn, "options"), "options: 82;");  // only "Enabled" is written

    c.ClearValue(u"Enabled");
    ASSERT_EQ(c.Save(true), S_OK);
    // Save(true) also removes Enabled from the directory once it has been cleared from the map.
    EXPECT_EQ(Read(kConn, "Enabled"), "");
    ASSERT_EQ(c.Save(true), S_OK);  // clearing an absent attribute still commits

    // Keep absent: attributes missing from the map stay as they are.
    CComPtr<IADs> ads;
    ASSERT_EQ(ADsGetObject(Path(kConn).c_str(), IID_IADs, reinterpret_cast<void**>(&ads)), S_OK);
    ADConnector partial(Path(kConn).c_str());
    partial.SetValue(u"adminDescription", CComVariant(u"note"));
    // Keeping absent attributes means only adminDescription is written, so msExchMaxThreads keeps
    // its seeded 4.
    ASSERT_EQ(partial.SaveAttributes(ads, true), S_OK);
    EXPECT_EQ(Read(kConn, "adminDescription"), "adminDescription: note;");
    EXPECT_EQ(Read(kConn, "msExchMaxThreads"), "msExchMaxThreads: 4;");

    // Nothing present: E_FAIL, and not even the clears are written.
    ADConnector nothing(Path(kConn).c_str());
    EXPECT_EQ(nothing.SaveAttributes(ads, false), E_FAIL);
    EXPECT_EQ(nothing.Save(false), E_FAIL);
    // adminDescription is still "note", although a save that did not keep absent attributes would
    // otherwise have cleared it.
    EXPECT_EQ(Read(kConn, "adminDescription"), "adminDescription: note;");

    // A put the directory refuses commits nothing.
    ADConnector bad(Path(kConn).c_str());
    ASSERT_EQ(bad.Load(true), S_OK);
    bad.SetValue(u"adminDisplayName", CComVariant(u"Renamed"));
    // msExchAdminMailbox must hold a DN, so the directory refuses the save, and the rename in the
    // same save must not appear either.
    bad.SetValue(u"msExchAdminMailbox", CComVariant(u"not a dn"));
    EXPECT_TRUE(FAILED(bad.Save(false)));
    EXPECT_EQ(Read(kConn, "adminDisplayName"), "adminDisplayName: Main;");
}

TEST_F(Directory, ANewMailboxIsCreatedUnderItsConnector) {
    // The console's way: find a free name, create, save keeping absent ones.
    CComPtr<IADsContainer> container;
    ASSERT_EQ(ADsGetObject(Path(kConn).c_str(), IID_IADsContainer, reinterpret_cast<void**>(&container)), S_OK);
    // Probes names from kFirstMailboxNumber until GetObject fails; with mailboxes 1 and 2 seeded,
    // the first free number is expected to be 3.
    int n = kFirstMailboxNumber;
    for (;; ++n) {
        CComPtr<IDispatch> existing;
        if (FAILED(container->GetObject(kMailboxClass, MailboxRelativeName(n), &existing))) break;
    }
    EXPECT_EQ(n, 3);
    CComPtr<IDispatch> created;
    ASSERT_EQ(container->Create(kMailboxClass, MailboxRelativeName(n), &created), S_OK);
    CComQIPtr<IADs> ads(static_cast<IUnknown*>(created.p));
    CComBSTR path;
    ASSERT_EQ(ads->get_ADsPath(&path), S_OK);

    ADMailbox mb(u"");
    mb.SetValue(u"adminDisplayName", CComVariant(u"third"));
    mb.SetValue(u"msExchPollInterval", CComVariant(61));
    // mb was built with an empty path, so it takes the created object's path, which the Load below
    // then reads.
    mb.m_sADsPath = CString(path.m_str, static_cast<int>(path.Length()));
    // Keeping absent attributes writes only the two values set and clears nothing on the new
    // object.
    ASSERT_EQ(mb.SaveAttributes(ads, true), S_OK);
    ASSERT_EQ(mb.Load(true), S_OK);
    // After the load, m_sName is taken from the new relative name.
    EXPECT_EQ(mb.m_sName, u"3");
    EXPECT_EQ(mb.m_sGUID.GetLength(), 32);

    // A connector whose display name holds a comma still gets a valid name.
    CComPtr<IADsContainer> connections;
    ASSERT_EQ(ADsGetObject(Path(SlapdServer::kConnectionsDn).c_str(), IID_IADsContainer,
                           reinterpret_cast<void**>(&connections)),
              S_OK);
    CComPtr<IDispatch> conn;
    // ConnectorRelativeName must escape the comma. The read below uses "cn=Sales\, North", with
    // one backslash once the C++ escape is removed.
    ASSERT_EQ(connections->Create(kConnectorClass, ConnectorRelativeName(u"Sales, North"), &conn), S_OK);
    ADConnector connector(u"");
    connector.SetValue(u"adminDisplayName", CComVariant(u"Sales, North"));
    connector.SetValue(u"containerInfo", CComVariant(1));
    EXPECT_EQ(connector.SaveAttributes(CComQIPtr<IADs>(static_cast<IUnknown*>(conn.p)), true), S_OK);
    EXPECT_EQ(Read("cn=Sales\\, North," + std::string(SlapdServer::kConnectionsDn), "containerInfo"),
              "containerInfo: 1;");
}

}  // namespace
