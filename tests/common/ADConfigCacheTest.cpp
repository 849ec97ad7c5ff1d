/*
 * Tests the in-memory attribute map shared by ADMailbox and ADConnector, with no directory
 * involved. Typed getters must return false and leave the caller's value alone when an attribute
 * is absent or stored as another variant type. Setters replace a value by its case-sensitive name,
 * and copies of an object are independent. Byte attributes must round-trip through both their byte
 * form and their one-character-per-byte string form.
 */
#include <gtest/gtest.h>

#include "common/ADConnector.h"
#include "common/ADMailbox.h"

namespace {

// Builds a zero-based SAFEARRAY of VARIANT strings, the multi-valued shape GetArray is expected to
// return; two items give cElements 2 and lLbound 0.
CComVariant Strings(std::initializer_list<const char16_t*> items) {
    CComVariant v;
    v.parray = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(items.size()));
    v.vt = VT_ARRAY | VT_VARIANT;
    LONG i = 0;
    for (auto* s : items) {
        CComVariant e(s);
        SafeArrayPutElement(v.parray, &i, &e);
        ++i;
    }
    return v;
}

// Each getter is given an attribute that is either missing or holds the wrong type, such as a
// string for portNumber or an integer for Enabled, and each must fail without writing its output.
TEST(ADConfigCache, AbsentOrMistypedValuesLeaveTheDefault) {
    ADMailbox mb(u"LDAP://CN=1,DC=x");
    mb.SetValue(u"portNumber", CComVariant(u"995"));  // a string, not an integer
    mb.SetValue(u"Enabled", CComVariant(1));          // an integer, not a Boolean
    LONG port = 110;
    EXPECT_FALSE(mb.GetLong(u"portNumber", port));
    EXPECT_EQ(port, 110);
    LONG age = 7;
    EXPECT_FALSE(mb.GetLong(u"msExchOverallAgeLimit", age));
    EXPECT_EQ(age, 7);
    bool enabled = false;
    EXPECT_FALSE(mb.GetBool(u"Enabled", enabled));
    EXPECT_FALSE(enabled);
    CString text(u"keep");
    EXPECT_FALSE(mb.GetString(u"Enabled", text));
    EXPECT_EQ(text, u"keep");
    BYTE buf[4] = {9, 9, 9, 9};
    EXPECT_FALSE(mb.GetBinary(u"portNumber", buf, 4));
    EXPECT_FALSE(mb.GetBinaryString(u"portNumber", text));
    // buf still holds its 9s because GetBinary refused the string-typed portNumber before copying
    // anything.
    EXPECT_EQ(buf[0], 9);
    CComVariant arr(u"untouched");
    mb.SetBinary(u"schedule", buf, 4);
    EXPECT_FALSE(mb.GetArray(u"schedule", &arr));  // bytes are not an array of values
    EXPECT_EQ(arr.vt, VT_BSTR);
}

TEST(ADConfigCache, SetReplacesInPlaceNamesAreCaseSensitiveClearRemoves) {
    ADConnector c(u"");
    c.SetValue(u"options", CComVariant(1));
    c.SetValue(u"Enabled", CComVariant(true));
    c.SetValue(u"options", CComVariant(2));
    // Because names are case-sensitive, OPTIONS becomes a second entry and "options" stays at 2.
    c.SetValue(u"OPTIONS", CComVariant(3));
    LONG v = 0;
    ASSERT_TRUE(c.GetLong(u"options", v));
    EXPECT_EQ(v, 2);
    ASSERT_TRUE(c.GetLong(u"OPTIONS", v));
    EXPECT_EQ(v, 3);
    EXPECT_TRUE(c.ClearValue(u"OPTIONS"));
    // The second ClearValue finds nothing left to remove, so it returns false.
    EXPECT_FALSE(c.ClearValue(u"OPTIONS"));
    EXPECT_FALSE(c.GetLong(u"OPTIONS", v));
    // The failed GetLong leaves v at 3 from the last successful read.
    EXPECT_EQ(v, 3);

    // Copies are independent.
    ADConnector copy(c);
    // Changing the copy must not reach c, whose options is still 2.
    copy.SetValue(u"options", CComVariant(9));
    ASSERT_TRUE(c.GetLong(u"options", v));
    EXPECT_EQ(v, 2);
}

TEST(ADConfigCache, ArraysAndBytes) {
    ADMailbox mb(u"");
    mb.SetValue(u"referralList", CComVariant(u"To"));
    mb.SetValue(u"proxyAddresses", Strings({u"smtp:a@x", u"smtp:b@x"}));
    CComVariant one;
    // A single string value still comes back as a one-element, zero-based array, so callers can
    // handle single- and multi-valued attributes the same way.
    ASSERT_TRUE(mb.GetArray(u"referralList", &one));
    ASSERT_EQ(one.vt, VT_ARRAY | VT_VARIANT);
    EXPECT_EQ(one.parray->rgsabound[0].cElements, 1u);
    EXPECT_EQ(one.parray->rgsabound[0].lLbound, 0);
    CComVariant two(u"previous content");
    // GetArray replaces the string already held in two.
    ASSERT_TRUE(mb.GetArray(u"proxyAddresses", &two));
    ASSERT_EQ(two.parray->rgsabound[0].cElements, 2u);
    EXPECT_EQ(std::u16string(static_cast<VARIANT*>(two.parray->pvData)[1].bstrVal), u"smtp:b@x");

    const BYTE bytes[] = {1, 2, 3};
    mb.SetBinary(u"schedule", bytes, 3);
    BYTE out[3] = {};
    BYTE wrong[2] = {7, 7};
    // A buffer length different from the stored length (2 against 3) fails and writes nothing.
    EXPECT_FALSE(mb.GetBinary(u"schedule", wrong, 2));
    EXPECT_EQ(wrong[0], 7);
    ASSERT_TRUE(mb.GetBinary(u"schedule", out, 3));
    EXPECT_EQ(out[2], 3);
}

TEST(ADConfigCache, PasswordBytesRoundTripEveryByteValue) {
    ADMailbox mb(u"");
    mb.SetBinaryString(u"authorizedPassword", u"abc");
    BYTE abc[3];
    ASSERT_TRUE(mb.GetBinary(u"authorizedPassword", abc, 3));
    EXPECT_EQ(abc[0], 0x61);
    EXPECT_EQ(abc[2], 0x63);

    std::u16string all;
    // Characters 1 to 255 each map to the byte of the same value, so the string read back equals
    // the one stored. Character 0 is left out because c_str() would end the string there.
    for (int c = 1; c < 256; ++c) all.push_back(static_cast<char16_t>(c));
    mb.SetBinaryString(u"authorizedPassword", all.c_str());
    CString back;
    ASSERT_TRUE(mb.GetBinaryString(u"authorizedPassword", back));
    EXPECT_EQ(back, CString(all.c_str()));

    // Byte 0 comes back as U+0000; characters above U+00FF are stored as '?'.
    const BYTE withZero[] = {0xE9, 0x00, 0x41};
    mb.SetBinary(u"authorizedPassword", withZero, 3);
    ASSERT_TRUE(mb.GetBinaryString(u"authorizedPassword", back));
    EXPECT_EQ(back.GetLength(), 3);
    EXPECT_EQ(back.GetAt(0), u'\u00E9');
    EXPECT_EQ(back.GetAt(1), u'\0');
    mb.SetBinaryString(u"authorizedPassword", u"\u20AC");
    BYTE euro = 0;
    ASSERT_TRUE(mb.GetBinary(u"authorizedPassword", &euro, 1));
    EXPECT_EQ(euro, '?');
    mb.SetBinaryString(u"authorizedPassword", u"");
    BYTE none = 5;
    // An empty string stores zero bytes, so a zero-length read still succeeds.
    EXPECT_TRUE(mb.GetBinary(u"authorizedPassword", &none, 0));
}

}  // namespace
