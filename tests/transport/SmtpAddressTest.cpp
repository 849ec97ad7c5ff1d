// Address parsing and recipient-list splitting as tables of texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Service/transport/CHUXSMTPAddress.h"
#include "tests/transport/SmtpTestSupport.h"

using smtptest::Narrow;
using smtptest::Wide;

TEST(SmtpAddress, ParsesEveryForm) {
    struct Case {
        const char* text;
        const char* name;
        const char* address;
    } cases[] = {
        {"John Smith <john@example.com>", "John Smith", "john@example.com"},
        {"john@example.com (John Smith)", "John Smith", "john@example.com"},
        {"  john@example.com  ", "", "john@example.com"},
        {"\"Smith, John\" <john@example.com>", "Smith, John", "john@example.com"},
        {"<john@example.com>", "", "john@example.com"},
        {"John < john@example.com > trailing", "John", "john@example.com"},
        {"\"quoted@example.com\" (Name)", "Name", "quoted@example.com"},
        // Empty angle brackets are not the angle form; no unquoting then.
        {"John <>", "", "John <>"},
        {"\"x\" <>", "", "\"x\" <>"},
        // A ">" before the first "<" defeats the angle form.
        {"a>b <c@d>", "", "a>b <c@d>"},
        {"a>b <c@d> (Name)", "Name", "a>b <c@d>"},
        // Brackets inside a quoted display name belong to the name.
        {"\"Sales <EU>\" <sales@example.com>", "Sales <EU>", "sales@example.com"},
        {"\"a > b\" <ab@example.com>", "a > b", "ab@example.com"},
        // A quote without partner is an ordinary character.
        {"\"Unclosed <u@example.com>", "\"Unclosed", "u@example.com"},
        // Only one enclosing pair is removed; inner quotes stay.
        {"\"\"Twice\"\" <t@example.com>", "\"Twice\"", "t@example.com"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        const CHUXSMTPAddress a(Wide(c.text));
        EXPECT_EQ(Narrow(a.m_sName), c.name) << c.text;
        EXPECT_EQ(Narrow(a.m_sAddress), c.address) << c.text;
    }
}

TEST(SmtpAddress, UnquoteAndHeaderForm) {
    EXPECT_EQ(Narrow(UnquoteText(u"\"abc\"")), "abc");
    EXPECT_EQ(Narrow(UnquoteText(u"\"\"")), "\"\"");
    EXPECT_EQ(Narrow(UnquoteText(u"\"a\"")), "a");
    EXPECT_EQ(Narrow(UnquoteText(u"\"abc")), "\"abc");

    EXPECT_EQ(Narrow(CHUXSMTPAddress(u"", u"a@b").FormatForHeader()), "a@b");
    EXPECT_EQ(Narrow(CHUXSMTPAddress(u"Ann", u"a@b").FormatForHeader()), "\"Ann\" <a@b>");
    // Server-like text with format characters is copied, never interpreted.
    EXPECT_EQ(Narrow(CHUXSMTPAddress(u"%s %d", u"a@b").FormatForHeader()), "\"%s %d\" <a@b>");
    // A NUL in the name does not cut the header short.
    EXPECT_EQ(Narrow(CHUXSMTPAddress(CString(u"A\0B", 3), u"a@b").FormatForHeader()),
              std::string("\"A\0B\" <a@b>", 11));
    // Quotes and backslashes of a name are escaped, its line ends left out.
    EXPECT_EQ(Narrow(CHUXSMTPAddress(u"Ev\"il\\ \r\nBcc: x@y", u"a@b").FormatForHeader()),
              "\"Ev\\\"il\\\\ Bcc: x@y\" <a@b>");
}

TEST(SmtpAddress, SplitsRecipientLists) {
    struct Case {
        std::string text;
        std::vector<std::string> addresses;  // "name|address"
    } cases[] = {
        {"", {}},
        {"a@x", {"|a@x"}},
        {"a@x, b@x; c@x", {"|a@x", "|b@x", "|c@x"}},
        {",,a@x;;  ;b@x,", {"|a@x", "|b@x"}},
        {"\"Smith, John\" <j@x>, \"Doe; Jane\" <d@x>", {"Smith, John|j@x", "Doe; Jane|d@x"}},
        // Angle brackets and parentheses do not protect separators.
        {"Ann <a@x, b@x>", {"|Ann <a@x", "|b@x>"}},
        {"a@x (Smith, John)", {"|a@x (Smith", "|John)"}},
        // An unmatched quote is an ordinary character; the rest still splits.
        {"a@x, \"Broken <b@x>, c@x", {"|a@x", "\"Broken|b@x", "|c@x"}},
        {"a@x; b\"@x", {"|a@x", "|b\"@x"}},
        // Entries that parse to an empty address add nothing.
        {"(Nobody), b@x", {"|b@x"}},
        // A NUL separates like the end of the text; inside quotes it does not.
        {std::string("a@x\0b@x", 7), {"|a@x", "|b@x"}},
        {std::string("\"A\0B\" <a@x>", 11), {std::string("A\0B|a@x", 7)}},
        // A quoted NUL that reaches the address drops its entry, and only it.
        {std::string("\"\0\"", 3), {}},
        {std::string("a@x, <\"a\0b\">; \"\0\", b@x", 22), {"|a@x", "|b@x"}},
    };
    for (const Case& c : cases) {
        CArray<CHUXSMTPAddress> out;
        out.Add(CHUXSMTPAddress(u"stale", u"stale@x"));
        const int n = ParseRecipientList(Wide(c.text), out);
        std::vector<std::string> got;
        for (INT_PTR i = 0; i < out.GetSize(); ++i)
            got.push_back(Narrow(out[i].m_sName) + "|" + Narrow(out[i].m_sAddress));
        EXPECT_EQ(n, static_cast<int>(out.GetSize())) << c.text;
        EXPECT_EQ(got, c.addresses) << c.text;
    }
}
