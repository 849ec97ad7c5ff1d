// Search pages and user binding as Active Directory has them: an unpaged
// search ends at the server's page size without an error, a search with a
// page size preference returns every entry, and only a user account binds
// as a user.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/adsi/Adsi.h"
#include "platform/base/Utf.h"
#include "tests/peers/slapd/SlapdServer.h"

using kbo::test::SlapdServer;

namespace {

// Builds a path with no server part, so the binding goes to the default server set in SetUp.
std::u16string Path(const std::string& dn) { return u"LDAP://" + plat::Utf8ToUtf16(dn); }

class AdsiPages : public ::testing::Test {
protected:
    // Each test gets its own slapd and points the ADSI layer's default server at that server's
    // ldapi URI.
    void SetUp() override {
        server_ = std::make_unique<SlapdServer>("ADSIHOST");
        plat::adsi::SetDefaultServer(server_->LdapiUri());
    }
    // Drops the connections this thread holds, since the next test starts another server.
    void TearDown() override { plat::adsi::CloseThreadConnections(); }

    // Rows of a subtree search of the domain and how the rows ended.
    std::pair<int, HRESULT> Count(IDirectorySearch* search, const char16_t* filter) {
        // The ExecuteSearch result is only checked, not returned. The second member is whatever
        // GetNextRow returned when it stopped yielding S_OK.
        ADS_SEARCH_HANDLE handle = nullptr;
        const LPCWSTR attributes[] = {u"cn"};
        EXPECT_EQ(search->ExecuteSearch(filter, attributes, 1, &handle), S_OK);
        int rows = 0;
        HRESULT hr;
        while ((hr = search->GetNextRow(handle)) == S_OK) ++rows;
        search->CloseSearchHandle(handle);
        return {rows, hr};
    }

    std::unique_ptr<SlapdServer> server_;
};

TEST_F(AdsiPages, AnUnpagedSearchEndsAtTheServersPageSizeAndAPagedOneReturnsEveryEntry) {
    std::string ldif;
    // Adds 1203 entries. That is more than the 1000 rows an unpaged search stops at, and five
    // pages of 250: four full pages and one of 203.
    for (int i = 0; i < 1203; ++i)
        ldif += "dn: CN=Contact " + std::to_string(i) +
                ",CN=Users,DC=example,DC=test\nobjectClass: contact\ncn: Contact " + std::to_string(i) +
                "\nmailNickname: many\n\n";
    server_->Apply(ldif);
    CComPtr<IDirectorySearch> search;
    ASSERT_EQ(
        ADsGetObject(Path(SlapdServer::kDomainDn).c_str(), IID_IDirectorySearch, reinterpret_cast<void**>(&search)),
        S_OK);
    EXPECT_EQ(Count(search, u"(mailNickname=many)"), std::make_pair(1000, S_ADS_NOMORE_ROWS));

    ADS_SEARCHPREF_INFO prefs[2] = {};
    prefs[0].dwSearchPref = ADS_SEARCHPREF_PAGESIZE;
    prefs[0].vValue.dwType = ADSTYPE_INTEGER;
    prefs[0].vValue.Integer = 250;
    // The size-limit preference keeps a zeroed value type, so it is rejected with its own status
    // while the page size still takes effect. The call as a whole reports S_ADS_ERRORSOCCURRED.
    prefs[1].dwSearchPref = ADS_SEARCHPREF_SIZE_LIMIT;
    EXPECT_EQ(search->SetSearchPreference(prefs, 2), S_ADS_ERRORSOCCURRED);
    EXPECT_EQ(prefs[0].dwStatus, ADS_STATUS_S_OK);
    EXPECT_EQ(prefs[1].dwStatus, ADS_STATUS_INVALID_SEARCHPREF);
    EXPECT_EQ(Count(search, u"(mailNickname=many)"), std::make_pair(1203, S_ADS_NOMORE_ROWS));
    // A filter that matches nothing ends at once with S_ADS_NOMORE_ROWS and zero rows.
    EXPECT_EQ(Count(search, u"(mailNickname=nobody)"), std::make_pair(0, S_ADS_NOMORE_ROWS));
}

TEST_F(AdsiPages, OnlyAUserAccountBindsAsAUser) {
    CComPtr<IADsUser> user;
    EXPECT_EQ(ADsGetObject(Path(SlapdServer::kAdministratorDn).c_str(), IID_IADsUser, reinterpret_cast<void**>(&user)),
              S_OK);
    // Neither DN is a user account. Asking for IADsUser must fail with E_NOINTERFACE and leave the
    // pointer null, while a plain IADs binding of the same DN succeeds.
    for (const char* dn : {"CN=Sales,CN=Users,DC=example,DC=test", "CN=Carol Contact,CN=Users,DC=example,DC=test"}) {
        CComPtr<IADsUser> other;
        EXPECT_EQ(ADsGetObject(Path(dn).c_str(), IID_IADsUser, reinterpret_cast<void**>(&other)), E_NOINTERFACE) << dn;
        EXPECT_FALSE(other);
        CComPtr<IADs> object;
        EXPECT_EQ(ADsGetObject(Path(dn).c_str(), IID_IADs, reinterpret_cast<void**>(&object)), S_OK) << dn;
    }
}

}  // namespace
