/*
 * Exercises the ADSI layer end to end against a slapd started for each test. It binds objects by
 * path and reads typed values. It writes through the property cache with Put and SetInfo, then
 * creates, enumerates and deletes container children. It runs searches and checks their columns
 * and failures. SetUp adds a connection container and one mailbox child. Bindings go to the
 * default ldapi server unless a path names a TCP host, and TearDown closes only the connections of
 * the main thread.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "platform/adsi/Adsi.h"
#include "platform/adsi/LdapConnection.h"
#include "platform/base/Utf.h"
#include "tests/peers/slapd/SlapdServer.h"

using kbo::test::SlapdServer;

namespace {

std::u16string W(const std::string& s) { return plat::Utf8ToUtf16(s); }
// Converts a BSTR to UTF-8, treating null as empty and taking the length from SysStringLen rather
// than a terminator.
std::string Text(BSTR s) { return plat::Utf16ToUtf8(std::u16string_view(s ? s : u"", SysStringLen(s))); }
std::u16string Path(const std::string& dn) { return u"LDAP://" + W(dn); }

// kConn is the container the fixture creates; kMailbox is its child CN=1.
const std::string kConn = std::string("CN=Conn,") + SlapdServer::kConnectionsDn;
const std::string kMailbox = "CN=1," + kConn;

class Adsi : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<SlapdServer>("ADSIHOST");
        plat::adsi::SetDefaultServer(server_->LdapiUri());
        // The mailbox entry holds one value of each syntax the typed-value test reads: a boolean,
        // an integer, a base64 binary value, a two-valued string and a single string.
        server_->Apply("dn: " + kConn +
                       "\nobjectClass: vantrelltdKbo2\ncn: Conn\nadminDisplayName: Conn\nEnabled: TRUE\noptions: 82\n\n"
                       "dn: " +
                       kMailbox +
                       "\nobjectClass: vantrelltdKbo2Mailbox\ncn: 1\nEnabled: FALSE\nportNumber: 110\n"
                       "authorizedPassword:: 6UE=\nproxyAddresses: smtp:a@x.test\nproxyAddresses: smtp:b@x.test\n"
                       "referralList: To\n");
    }
    void TearDown() override { plat::adsi::CloseThreadConnections(); }

    // Binds dn through ADsGetObject using the interface's kIid and records a test failure when the
    // HRESULT differs from want. It returns the pointer as ADsGetObject left it.
    template <class T>
    CComPtr<T> Bind(const std::string& dn, HRESULT want = S_OK) {
        CComPtr<T> p;
        HRESULT hr = ADsGetObject(Path(dn).c_str(), T::kIid, reinterpret_cast<void**>(&p));
        EXPECT_EQ(hr, want) << dn;
        return p;
    }

    std::unique_ptr<SlapdServer> server_;
};

TEST_F(Adsi, BindsObjectsWithTheirIdentity) {
    auto admin = Bind<IADs>(SlapdServer::kAdministratorDn);
    ASSERT_TRUE(admin);
    CComBSTR cls, name, guid, path, parent;
    EXPECT_EQ(admin->get_Class(&cls), S_OK);
    EXPECT_EQ(Text(cls), "user");
    EXPECT_EQ(admin->get_Name(&name), S_OK);
    EXPECT_EQ(Text(name), "CN=Administrator");
    ASSERT_EQ(admin->get_GUID(&guid), S_OK);
    // The GUID text must be 32 lowercase hex digits, with no braces or dashes.
    EXPECT_EQ(Text(guid).size(), 32u);
    EXPECT_EQ(Text(guid).find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(admin->get_ADsPath(&path), S_OK);
    EXPECT_EQ(Text(path), std::string("LDAP://") + SlapdServer::kAdministratorDn);
    EXPECT_EQ(admin->get_Parent(&parent), S_OK);
    EXPECT_EQ(Text(parent), "LDAP://CN=Users,DC=example,DC=test");

    Bind<IADs>("CN=Nobody,CN=Users,DC=example,DC=test", static_cast<HRESULT>(0x80072030));
    CComPtr<IADs> bad;
    EXPECT_EQ(ADsGetObject(u"LDAP://", IID_IADs, reinterpret_cast<void**>(&bad)), E_ADS_BAD_PATHNAME);

    // The root DSE and a domain given by its DNS name.
    CComPtr<IADs> root;
    ASSERT_EQ(ADsGetObject(u"LDAP://RootDSE", IID_IADs, reinterpret_cast<void**>(&root)), S_OK);
    CComVariant nc;
    // configurationNamingContext is read from the root DSE as a single BSTR.
    ASSERT_EQ(root->Get(u"configurationNamingContext", &nc), S_OK);
    ASSERT_EQ(nc.vt, VT_BSTR);
    EXPECT_EQ(Text(nc.bstrVal), SlapdServer::kConfigurationDn);
    CComPtr<IADs> domain;
    // A DNS name alone addresses the domain object, whose class is domainDNS.
    ASSERT_EQ(ADsGetObject(u"LDAP://example.test", IID_IADs, reinterpret_cast<void**>(&domain)), S_OK);
    CComBSTR domainClass;
    domain->get_Class(&domainClass);
    EXPECT_EQ(Text(domainClass), "domainDNS");

    // The system information object as callers create it.
    CComPtr<IADsADSystemInfo> info;
    ASSERT_EQ(CoCreateInstance(CLSID_ADSystemInfo, nullptr, CLSCTX_INPROC_SERVER, IID_IADsADSystemInfo,
                               reinterpret_cast<void**>(&info)),
              S_OK);
    CComBSTR dns;
    EXPECT_EQ(info->get_DomainDNSName(&dns), S_OK);
    EXPECT_EQ(Text(dns), "example.test");

    // The same administrator, bound as IADsUser, gives its e-mail address and full name through
    // the user properties.
    CComPtr<IADsUser> user = Bind<IADsUser>(SlapdServer::kAdministratorDn);
    CComBSTR mail, full;
    EXPECT_EQ(user->get_EmailAddress(&mail), S_OK);
    EXPECT_EQ(Text(mail), "administrator@example.test");
    EXPECT_EQ(user->get_FullName(&full), S_OK);
    EXPECT_EQ(Text(full), "Administrator");
}

TEST_F(Adsi, ValuesComeBackTypedBySyntax) {
    auto mb = Bind<IADs>(kMailbox);
    ASSERT_TRUE(mb);
    CComVariant v;
    // Each Get is preceded by v.Clear() through the comma operator, so the previous value is freed
    // before Get writes into the same VARIANT.
    ASSERT_EQ((v.Clear(), mb->Get(u"Enabled", &v)), S_OK);
    EXPECT_EQ(v.vt, VT_BOOL);
    EXPECT_EQ(v.boolVal, VARIANT_FALSE);
    ASSERT_EQ((v.Clear(), mb->Get(u"portNumber", &v)), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 110);
    // The binary value given in base64 in SetUp comes back as a SAFEARRAY of two bytes.
    ASSERT_EQ((v.Clear(), mb->Get(u"authorizedPassword", &v)), S_OK);
    ASSERT_EQ(v.vt, VT_ARRAY | VT_UI1);
    ASSERT_EQ(v.parray->rgsabound[0].cElements, 2u);
    EXPECT_EQ(static_cast<BYTE*>(v.parray->pvData)[0], 0xE9);
    // A multi-valued attribute gives an array of VARIANTs in stored order; element 1 is the second
    // proxy address.
    ASSERT_EQ((v.Clear(), mb->Get(u"proxyAddresses", &v)), S_OK);
    ASSERT_EQ(v.vt, VT_ARRAY | VT_VARIANT);
    ASSERT_EQ(v.parray->rgsabound[0].cElements, 2u);
    EXPECT_EQ(Text(static_cast<VARIANT*>(v.parray->pvData)[1].bstrVal), "smtp:b@x.test");
    // Get returns a single-valued attribute as a plain BSTR, while GetEx wraps it in an array.
    ASSERT_EQ((v.Clear(), mb->Get(u"referralList", &v)), S_OK);
    EXPECT_EQ(v.vt, VT_BSTR);
    ASSERT_EQ((v.Clear(), mb->GetEx(u"referralList", &v)), S_OK);
    EXPECT_EQ(v.vt, VT_ARRAY | VT_VARIANT);
    // An attribute the entry lacks reports E_ADS_PROPERTY_NOT_FOUND.
    EXPECT_EQ((v.Clear(), mb->Get(u"schedule", &v)), E_ADS_PROPERTY_NOT_FOUND);

    // Names asked for explicitly, operational ones included.
    const LPCWSTR names[] = {u"cn", u"createTimeStamp", u"modifyTimeStamp"};
    CComVariant list;
    ASSERT_EQ(ADsBuildVarArrayStr(names, 3, &list), S_OK);
    auto fresh = Bind<IADs>(kMailbox);
    // GetInfoEx on a fresh binding loads the listed attributes, operational ones such as
    // createTimeStamp included. A DATE-syntax attribute comes back as VT_DATE.
    ASSERT_EQ(fresh->GetInfoEx(list, 0), S_OK);
    ASSERT_EQ((v.Clear(), fresh->Get(u"createTimeStamp", &v)), S_OK);
    EXPECT_EQ(v.vt, VT_DATE);
    EXPECT_GT(v.date, 46000.0);  // a date in this century
    ASSERT_EQ((v.Clear(), fresh->Get(u"cn", &v)), S_OK);
    EXPECT_EQ(Text(v.bstrVal), "1");
}

TEST_F(Adsi, ChangesReachTheDirectoryOnlyWithSetInfo) {
    auto mb = Bind<IADs>(kMailbox);
    ASSERT_TRUE(mb);
    CComVariant port(995), enabled(true);
    // Put and PutEx change only the local property cache. Get already sees 995 and the cleared
    // referralList is gone, while the server search below still finds portNumber 110.
    ASSERT_EQ(mb->Put(u"portNumber", port), S_OK);
    ASSERT_EQ(mb->Put(u"Enabled", enabled), S_OK);
    ASSERT_EQ(mb->PutEx(ADS_PROPERTY_CLEAR, u"referralList", CComVariant()), S_OK);
    ASSERT_EQ(mb->PutEx(ADS_PROPERTY_CLEAR, u"schedule", CComVariant()), S_OK);  // absent: no error
    CComVariant v;
    ASSERT_EQ((v.Clear(), mb->Get(u"portNumber", &v)), S_OK);
    EXPECT_EQ(v.lVal, 995);
    EXPECT_EQ((v.Clear(), mb->Get(u"referralList", &v)), E_ADS_PROPERTY_NOT_FOUND);
    EXPECT_NE(server_->Search(kMailbox, "base", "(objectClass=*)", "portNumber").find("portNumber: 110"),
              std::string::npos);

    // SetInfo sends the cached changes, the two clears included, to the server.
    ASSERT_EQ(mb->SetInfo(), S_OK);

    // A second connection (simple bind over TCP, another thread) sees it.
    std::string ldif;
    // The worker thread opens a separate TCP connection with credentials, so the values must come
    // from the server rather than from the first object's cache. It closes its own connections
    // because TearDown runs only on the main thread.
    std::thread([&] {
        CComPtr<IADs> other;
        std::u16string path = u"LDAP://127.0.0.1:" + W(std::to_string(server_->Port())) + u"/" + W(kMailbox);
        ASSERT_EQ(ADsOpenObject(path.c_str(), u"CN=Manager,DC=test", u"secret", ADS_SECURE_AUTHENTICATION, IID_IADs,
                                reinterpret_cast<void**>(&other)),
                  S_OK);
        CComVariant p, e, r;
        EXPECT_EQ(other->Get(u"portNumber", &p), S_OK);
        EXPECT_EQ(p.lVal, 995);
        EXPECT_EQ(other->Get(u"Enabled", &e), S_OK);
        EXPECT_EQ(e.boolVal, VARIANT_TRUE);
        EXPECT_EQ(other->Get(u"referralList", &r), E_ADS_PROPERTY_NOT_FOUND);
        plat::adsi::CloseThreadConnections();
    }).join();

    // Values of the wrong syntax are refused by the server at SetInfo.
    ASSERT_EQ(mb->Put(u"portNumber", CComVariant(u"not a number")), S_OK);
    EXPECT_EQ(mb->SetInfo(), static_cast<HRESULT>(0x8007200B));

    CComPtr<IADs> wrong;
    // A wrong password fails at ADsOpenObject with a code of its own, different from the
    // missing-object code.
    EXPECT_EQ(ADsOpenObject(Path(kMailbox).c_str(), u"CN=Manager,DC=test", u"wrong", 0, IID_IADs,
                            reinterpret_cast<void**>(&wrong)),
              static_cast<HRESULT>(0x8007052E));
}

TEST_F(Adsi, ContainersCreateEnumerateAndDeleteChildren) {
    auto conn = Bind<IADsContainer>(kConn);
    ASSERT_TRUE(conn);
    CComPtr<IDispatch> disp;
    // Create returns an object that is not yet written: its path is already set, but GetObject
    // cannot find it until SetInfo writes it.
    ASSERT_EQ(conn->Create(u"vantrelltdKbo2Mailbox", u"CN=2", &disp), S_OK);
    CComQIPtr<IADs> created(disp.p);
    ASSERT_TRUE(created);
    CComBSTR path;
    created->get_ADsPath(&path);
    EXPECT_EQ(Text(path), "LDAP://CN=2," + kConn);
    CComPtr<IDispatch> missing;
    EXPECT_EQ(conn->GetObject(u"vantrelltdKbo2Mailbox", u"CN=2", &missing), static_cast<HRESULT>(0x80072030));
    ASSERT_EQ(created->Put(u"adminDisplayName", CComVariant(u"second")), S_OK);
    ASSERT_EQ(created->SetInfo(), S_OK);
    CComPtr<IDispatch> found;
    EXPECT_EQ(conn->GetObject(u"vantrelltdKbo2Mailbox", u"CN=2", &found), S_OK);

    CComPtr<IDispatch> again;
    // Creating the same RDN again succeeds locally; the clash with the existing entry shows only
    // at SetInfo.
    ASSERT_EQ(conn->Create(u"vantrelltdKbo2Mailbox", u"CN=2", &again), S_OK);
    EXPECT_EQ(CComQIPtr<IADs>(again.p)->SetInfo(), static_cast<HRESULT>(0x80071392));
    // A child of another class is added straight to the server, so the enumeration also covers
    // objects not made through ADSI.
    server_->Apply("dn: CN=Other," + kConn + "\nobjectClass: container\ncn: Other\n");

    // Enumeration in the directory's order, one element at a time.
    IEnumVARIANT* e = nullptr;
    ASSERT_EQ(ADsBuildEnumerator(conn, &e), S_OK);
    std::vector<std::string> seen;
    for (;;) {
        VARIANT item;
        ULONG fetched = 0;
        // Fetching one element at a time, the end is S_FALSE with nothing fetched. Any other
        // result also stops the loop, but then the expectations fail.
        HRESULT hr = ADsEnumerateNext(e, 1, &item, &fetched);
        if (hr != S_OK || fetched == 0) {
            EXPECT_EQ(hr, S_FALSE);
            EXPECT_EQ(fetched, 0u);
            break;
        }
        ASSERT_EQ(item.vt, VT_DISPATCH);
        CComQIPtr<IADs> child(item.pdispVal);
        CComBSTR name, cls;
        child->get_Name(&name);
        child->get_Class(&cls);
        // Names are lowercased so the comparison does not depend on the case the RDN comes back
        // in.
        seen.push_back(plat::adsi::Lower(Text(name)) + "/" + Text(cls));
        // Each fetched VARIANT holds an IDispatch reference, which VariantClear releases.
        VariantClear(&item);
    }
    ADsFreeEnumerator(e);
    EXPECT_EQ(seen, (std::vector<std::string>{"cn=1/vantrelltdKbo2Mailbox", "cn=2/vantrelltdKbo2Mailbox",
                                              "cn=other/container"}));

    // Delete removes one child by class and RDN. DeleteObject(0) then removes the container with
    // its remaining mailboxes, after which neither can be found.
    EXPECT_EQ(conn->Delete(u"container", u"CN=Other"), S_OK);
    CComQIPtr<IADsDeleteOps> del(conn.p);
    ASSERT_TRUE(del);
    EXPECT_EQ(del->DeleteObject(0), S_OK);
    EXPECT_EQ(server_->Search(SlapdServer::kConnectionsDn, "sub", "(objectClass=vantrelltdKbo2Mailbox)", "cn"), "");
    Bind<IADs>(kConn, static_cast<HRESULT>(0x80072030));
}

TEST_F(Adsi, LargeContainersAreEnumeratedAndDeletedPageByPage) {
    std::string ldif;
    const int kChildren = 1234;  // more than two pages
    // Children are numbered from 2 so that CN=1 from SetUp is not duplicated, giving 1235 children
    // in all.
    for (int i = 2; i <= kChildren + 1; ++i)
        ldif += "dn: CN=" + std::to_string(i) + "," + kConn +
                "\nobjectClass: vantrelltdKbo2Mailbox\ncn: " + std::to_string(i) + "\n\n";
    server_->Apply(ldif);
    auto conn = Bind<IADsContainer>(kConn);
    ASSERT_TRUE(conn);
    IEnumVARIANT* e = nullptr;
    ASSERT_EQ(ADsBuildEnumerator(conn, &e), S_OK);
    int count = 0;
    VARIANT items[100];
    ULONG fetched = 0;
    HRESULT hr;
    do {
        // Each call returns up to 100 elements. The last call returns S_FALSE with the remainder
        // in fetched, and those are still counted and cleared before the loop ends.
        hr = ADsEnumerateNext(e, 100, items, &fetched);
        count += static_cast<int>(fetched);
        for (ULONG i = 0; i < fetched; ++i) VariantClear(&items[i]);
    } while (hr == S_OK);
    EXPECT_EQ(hr, S_FALSE);
    ADsFreeEnumerator(e);
    EXPECT_EQ(count, kChildren + 1);  // and the mailbox of the fixture

    CComQIPtr<IADsDeleteOps> del(conn.p);
    // Deleting the whole tree must work through every page of children. A one-level search under
    // the connections DN that asks for no attributes (1.1) and returns nothing shows that kConn
    // itself is gone.
    EXPECT_EQ(del->DeleteObject(0), S_OK);
    EXPECT_EQ(server_->Search(SlapdServer::kConnectionsDn, "one", "(objectClass=*)", "1.1"), "");
}

// Rows keeps the HRESULT that ended the search, plus one value per row. That HRESULT is either
// ExecuteSearch's failure or the GetNextRow code that stopped the loop.
struct Rows {
    HRESULT end = S_OK;
    std::vector<std::string> values;
};

Rows RunSearch(IDirectorySearch* s, const char16_t* filter, const char16_t* column) {
    Rows rows;
    ADS_SEARCH_HANDLE h = nullptr;
    LPCWSTR attrs[] = {column};
    rows.end = s->ExecuteSearch(filter, attrs, 1, &h);
    if (FAILED(rows.end)) return rows;
    HRESULT hr;
    while ((hr = s->GetNextRow(h)) == S_OK) {
        ADS_SEARCH_COLUMN col;
        // Only the first value is read, as a case-ignore string. A row without the column records
        // "-" so that it still counts.
        if (s->GetColumn(h, column, &col) == S_OK) {
            rows.values.push_back(plat::Utf16ToUtf8(col.pADsValues[0].CaseIgnoreString));
            s->FreeColumn(&col);
        } else {
            rows.values.push_back("-");
        }
    }
    rows.end = hr;
    s->CloseSearchHandle(h);
    return rows;
}

TEST_F(Adsi, SearchesReturnRowsColumnsAndFailures) {
    auto partitions = Bind<IDirectorySearch>(std::string("CN=Partitions,") + SlapdServer::kConfigurationDn);
    ASSERT_TRUE(partitions);
    // Both bit tests (:=1 and :=2 under the OR rule) must hold, and DnsRoot must end with
    // example.test. The rows come back in this order.
    Rows r = RunSearch(partitions,
                       u"(&(objectClass=crossRef)(systemFlags:1.2.840.113556.1.4.804:=1)"
                       u"(systemFlags:1.2.840.113556.1.4.804:=2)(DnsRoot=*example.test))",
                       u"DnsRoot");
    EXPECT_EQ(r.end, S_ADS_NOMORE_ROWS);
    EXPECT_EQ(r.values, (std::vector<std::string>{"example.test", "child.example.test", "otherexample.test"}));

    // Bit-wise matches: AND (803) needs every bit, OR (804) any of them.
    struct Bitwise {
        const char16_t* filter;
        std::vector<std::string> cns;
    } bitwise[] = {
        {u"(&(objectClass=crossRef)(systemFlags:1.2.840.113556.1.4.803:=3))", {"EXAMPLE", "CHILD", "OTHEREXAMPLE"}},
        {u"(&(objectClass=crossRef)(systemFlags:1.2.840.113556.1.4.803:=1))",
         {"EXAMPLE", "CHILD", "OTHEREXAMPLE", "Enterprise Configuration"}},
        {u"(&(objectClass=crossRef)(systemFlags:1.2.840.113556.1.4.803:=4))", {}},
        {u"(&(objectClass=crossRef)(systemFlags:1.2.840.113556.1.4.804:=6))", {"EXAMPLE", "CHILD", "OTHEREXAMPLE"}},
        {u"(&(objectClass=crossRef)(!(systemFlags:1.2.840.113556.1.4.803:=2)))", {"Enterprise Configuration"}},
    };
    // EXAMPLE's systemFlags is 3, so AND with 3 needs bits 1 and 2. Enterprise Configuration has
    // bit 1 but not bit 2, so it matches :=1 and is the only match for the negated :=2. OR with 6
    // matches any entry holding bit 2 or bit 4.
    for (const auto& b : bitwise) {
        Rows rows = RunSearch(partitions, b.filter, u"cn");
        EXPECT_EQ(rows.end, S_ADS_NOMORE_ROWS) << plat::Utf16ToUtf8(b.filter);
        EXPECT_EQ(rows.values, b.cns) << plat::Utf16ToUtf8(b.filter);
    }

    auto domain = Bind<IDirectorySearch>(SlapdServer::kDomainDn);
    // \2a in a filter is an escaped asterisk, so this matches a proxy address that contains a
    // literal '*'. The unescaped prefix search below finds the same entry.
    r = RunSearch(domain, u"(&(mailnickname=*)(|(objectClass=user))(|(proxyAddresses=smtp:odd\\2aname@example.test)))",
                  u"mail");
    EXPECT_EQ(r.values, std::vector<std::string>{"bob@example.test"});
    r = RunSearch(domain, u"(proxyAddresses=smtp:odd*)", u"mail");
    EXPECT_EQ(r.values, std::vector<std::string>{"bob@example.test"});
    // A domain is searched without its child domain, as each is a naming
    // context of its own; the child is searched through its DNS name.
    r = RunSearch(domain, u"(proxyAddresses=smtp:dave@example.test)", u"mail");
    EXPECT_EQ(r.end, S_ADS_NOMORE_ROWS);
    EXPECT_TRUE(r.values.empty());
    CComPtr<IDirectorySearch> child;
    ASSERT_EQ(ADsGetObject(u"LDAP://child.example.test", IID_IDirectorySearch, reinterpret_cast<void**>(&child)), S_OK);
    r = RunSearch(child, u"(proxyAddresses=smtp:dave@example.test)", u"mail");
    EXPECT_EQ(r.values, std::vector<std::string>{"dave@child.example.test"});
    // Disabled User has no mailNickname, so its single row shows "-".
    r = RunSearch(domain, u"(cn=Disabled User)", u"mailNickname");
    EXPECT_EQ(r.values, std::vector<std::string>{"-"});

    // Column types follow the syntax.
    ADS_SEARCH_HANDLE h = nullptr;
    LPCWSTR attrs[] = {u"systemFlags", u"nCName"};
    // systemFlags comes back as ADSTYPE_INTEGER and nCName as ADSTYPE_DN_STRING. A column the row
    // does not have gives E_ADS_COLUMN_NOT_SET rather than an empty column.
    ASSERT_EQ(partitions->ExecuteSearch(u"(cn=EXAMPLE)", attrs, 2, &h), S_OK);
    ASSERT_EQ(partitions->GetNextRow(h), S_OK);
    ADS_SEARCH_COLUMN col;
    ASSERT_EQ(partitions->GetColumn(h, u"systemFlags", &col), S_OK);
    EXPECT_EQ(col.dwADsType, ADSTYPE_INTEGER);
    EXPECT_EQ(col.pADsValues[0].Integer, 3u);
    partitions->FreeColumn(&col);
    ASSERT_EQ(partitions->GetColumn(h, u"nCName", &col), S_OK);
    EXPECT_EQ(col.dwADsType, ADSTYPE_DN_STRING);
    EXPECT_EQ(plat::Utf16ToUtf8(col.pADsValues[0].DNString), SlapdServer::kDomainDn);
    partitions->FreeColumn(&col);
    EXPECT_EQ(partitions->GetColumn(h, u"mail", &col), E_ADS_COLUMN_NOT_SET);
    EXPECT_EQ(partitions->GetNextRow(h), S_ADS_NOMORE_ROWS);
    EXPECT_EQ(partitions->CloseSearchHandle(h), S_OK);

    // A malformed filter, and a search whose base has gone: failures, not
    // the end of the rows.
    EXPECT_EQ(RunSearch(domain, u"(cn=unbalanced", u"cn").end, E_ADS_INVALID_FILTER);
    // The search object is bound before its base is deleted. The leaf entry goes first because
    // LDAP refuses to delete an entry that still has children.
    auto users = Bind<IDirectorySearch>("CN=Users,DC=otherexample,DC=test");
    server_->Apply(
        "dn: CN=Erin Other,CN=Users,DC=otherexample,DC=test\nchangetype: delete\n\n"
        "dn: CN=Users,DC=otherexample,DC=test\nchangetype: delete\n");
    EXPECT_EQ(RunSearch(users, u"(objectClass=*)", u"cn").end, static_cast<HRESULT>(0x80072030));
}

TEST_F(Adsi, ALostServerIsReportedAndNotRetriedForever) {
    auto admin = Bind<IADs>(SlapdServer::kAdministratorDn);
    ASSERT_TRUE(admin);
    // After Stop, both a new binding and a Get on the object bound earlier report the same failure
    // code.
    server_->Stop();
    CComPtr<IADs> gone;
    EXPECT_EQ(ADsGetObject(Path(SlapdServer::kAdministratorDn).c_str(), IID_IADs, reinterpret_cast<void**>(&gone)),
              static_cast<HRESULT>(0x8007203A));
    CComVariant v;
    EXPECT_EQ((v.Clear(), admin->Get(u"mail", &v)), static_cast<HRESULT>(0x8007203A));
}

}  // namespace
