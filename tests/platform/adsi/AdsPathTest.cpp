#include <gtest/gtest.h>

#include "platform/adsi/AdsSupport.h"
#include "platform/base/Utf.h"

using namespace plat::adsi;

// The rows show that a first segment containing '=' is read as the start of the DN rather than a
// server, so an unescaped slash inside a DN survives. A bare DNS name becomes a DC= DN:
// example.test becomes DC=example,DC=test.
TEST(AdsPath, ParsesThePathForms) {
    struct Case {
        const char16_t* path;
        HRESULT hr;
        const char* server;
        const char* dn;
        bool rootDse;
    } cases[] = {
        {u"LDAP://RootDSE", S_OK, "", "", true},
        {u"LDAP://dc1.example.test:3268/RootDSE", S_OK, "dc1.example.test:3268", "", true},
        {u"LDAP://CN=a,DC=example,DC=test", S_OK, "", "CN=a,DC=example,DC=test", false},
        {u"LDAP://server/CN=a,DC=x", S_OK, "server", "CN=a,DC=x", false},
        {u"LDAP://example.test", S_OK, "", "DC=example,DC=test", false},
        {u"LDAP://CN=a\\/b,DC=x", S_OK, "", "CN=a/b,DC=x", false},
        {u"LDAP://CN=x/y,DC=z", S_OK, "", "CN=x/y,DC=z", false},
        {u"WinNT://host", E_ADS_BAD_PATHNAME, "", "", false},
        {u"LDAP://", E_ADS_BAD_PATHNAME, "", "", false},
        {u"LDAP://bad..domain", E_ADS_BAD_PATHNAME, "", "", false},
    };
    for (const auto& c : cases) {
        AdsPath p;
        EXPECT_EQ(ParsePath(c.path, p), c.hr) << plat::Utf16ToUtf8(c.path);
        // The parsed fields are compared only for rows expected to succeed.
        if (FAILED(c.hr)) continue;
        EXPECT_EQ(p.server, c.server);
        EXPECT_EQ(p.dn, c.dn);
        EXPECT_EQ(p.rootDse, c.rootDse);
    }
    // MakePath escapes a slash in the DN as \/, the inverse of the parse row that unescapes it. A
    // root-DSE path puts the server before /RootDSE.
    EXPECT_EQ(MakePath("", "CN=a/b,DC=x", false), u"LDAP://CN=a\\/b,DC=x");
    EXPECT_EQ(MakePath("srv", "", true), u"LDAP://srv/RootDSE");
}

TEST(AdsPath, SplitsDistinguishedNamesAtUnescapedCommas) {
    // A backslash-escaped comma, or a comma inside double quotes, stays inside one RDN, so the DN
    // starting CN=a\,b has depth 3, not 4.
    EXPECT_EQ(FirstRdn("CN=a\\,b,CN=c,DC=d"), "CN=a\\,b");
    EXPECT_EQ(ParentDn("CN=a\\,b,CN=c,DC=d"), "CN=c,DC=d");
    EXPECT_EQ(ParentDn("CN=\"x,y\",DC=d"), "DC=d");
    EXPECT_EQ(DnDepth("CN=a\\,b,CN=c,DC=d"), 3u);
    // The parent of a single-RDN DN is empty.
    EXPECT_EQ(ParentDn("DC=d"), "");
    EXPECT_EQ(DnToDomain("CN=Users,DC=child,DC=example,DC=test"), "child.example.test");
}

// Fractions of seconds are dropped and missing seconds read as 00. A +0100 offset is taken off to
// give UTC, so 13:52:35+0100 formats as 12:52:35.0Z. Text without a zone, or with month 13, is
// rejected.
TEST(AdsValues, LdapTimesBecomeUtcDates) {
    struct Case {
        const char* text;
        bool ok;
        const char* back;
    } cases[] = {
        {"20261212135235Z", true, "20261212135235.0Z"},
        {"20261212135235.123Z", true, "20261212135235.0Z"},
        {"202612121352Z", true, "20261212135200.0Z"},
        {"20261212135235+0100", true, "20261212125235.0Z"},
        {"20261212135235", false, ""},
        {"20261312000000Z", false, ""},
        {"garbage", false, ""},
    };
    for (const auto& c : cases) {
        DATE d = 0;
        EXPECT_EQ(ParseLdapTime(c.text, d), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(FormatLdapTime(d), c.back) << c.text;
        }
    }
}

TEST(AdsValues, VariantsBecomeLdapTextBySyntax) {
    std::vector<std::string> out;
    CComVariant b(true);
    ASSERT_EQ(VariantToValues(ValueKind::Boolean, b, out), S_OK);
    EXPECT_EQ(out, std::vector<std::string>{"TRUE"});
    CComVariant n(-5);
    ASSERT_EQ(VariantToValues(ValueKind::Integer, n, out), S_OK);
    EXPECT_EQ(out, std::vector<std::string>{"-5"});
    CComVariant empty;
    // An empty VARIANT cannot be converted to string values.
    EXPECT_EQ(VariantToValues(ValueKind::String, empty, out), E_ADS_CANT_CONVERT_DATATYPE);

    VARIANT v;
    // 4294967295 fits in 32 bits and comes back as VT_I4 holding -1, while 8589934592 (2^33) needs
    // VT_I8. Two values give a SAFEARRAY of VARIANTs, which VariantToValues turns back into the
    // same list.
    ASSERT_EQ(ValuesToVariant(ValueKind::Integer, {"4294967295"}, false, &v), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, -1);
    ASSERT_EQ(ValuesToVariant(ValueKind::Integer, {"8589934592"}, false, &v), S_OK);
    EXPECT_EQ(v.vt, VT_I8);
    ASSERT_EQ(ValuesToVariant(ValueKind::String, {"a", "b"}, false, &v), S_OK);
    EXPECT_EQ(v.vt, VT_ARRAY | VT_VARIANT);
    ASSERT_EQ(VariantToValues(ValueKind::String, v, out), S_OK);
    EXPECT_EQ(out, (std::vector<std::string>{"a", "b"}));
    VariantClear(&v);
}
