/*
 * Checks printf-style Format and AppendFormat on CString and CStringA. The W and N helpers format
 * into a wide or narrow string and return 8-bit text, so every case is a pair of std::string
 * values checked in a loop. The cases fix the Windows meanings of %s and %S, which swap between
 * wide and narrow formats, and of size prefixes such as %I64 and %hd. A conversion with no fitting
 * argument is copied literally.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "platform/strings/Strings.h"

namespace {
// Works like U8 in the CString tests: characters outside the 8-bit code page come back as '?'.
std::string Narrow(const CString& s) { return CStringA(s.GetString()).GetString(); }

template <class... A>
std::string W(const char16_t* format, const A&... args) {
    CString s;
    s.Format(format, args...);
    return Narrow(s);
}

template <class... A>
std::string N(const char* format, const A&... args) {
    CStringA s;
    s.Format(format, args...);
    return s.GetString();
}
}  // namespace

TEST(Format, WideFormatConversions) {
    const CStringA narrow("bytes");
    const CString wide(u"wide");
    // %d and %u read 32 bits, so the 64-bit 0x1'0000'0005 keeps its low half 5 and 0xFFFFFFFF
    // prints as -1. %hd and %hu keep 16 bits: 70000 - 65536 = 4464. %p prints 16 upper-case hex
    // digits.
    struct Case {
        std::string got, want;
    } cases[] = {
        // %s takes a wide string, %S a narrow one; explicit prefixes.
        {W(u"[%s]", u"abc"), "[abc]"},
        {W(u"[%s]", wide), "[wide]"},
        {W(u"[%S]", "narrow"), "[narrow]"},
        {W(u"[%S]", narrow), "[bytes]"},
        {W(u"[%hs|%ls|%ws]", "a", u"b", u"c"), "[a|b|c]"},
        // A string of the other width is converted, not misread.
        {W(u"[%s]", "latin\xe9"), "[latin\xe9]"},
        // Widths and precision on strings.
        {W(u"[%5s|%-5s|%.2s|%-6.3s]", u"ab", u"ab", u"abcdef", u"abcdef"), "[   ab|ab   |ab|abc   ]"},
        {W(u"[%*s|%-*s|%.*s]", 4, u"x", 3, u"y", 2, u"wxyz"), "[   x|y  |wx]"},
        {W(u"[%s]", static_cast<const char16_t*>(nullptr)), "[(null)]"},
        {W(u"[%S]", nullptr), "[(null)]"},
        // Characters.
        {W(u"%c%C%c%c", u'W', 'n', 0xE9, '\xe9'), "Wn\xe9\xe9"},
        {W(u"[%3c]", u'x'), "[  x]"},
        // Integers with Windows widths.
        {W(u"%d %i %u", -5, 42, 7u), "-5 42 7"},
        {W(u"%u", -1), "4294967295"},
        {W(u"%d", std::int64_t{0x1'0000'0005}), "5"},
        {W(u"%d", std::int64_t{0xFFFFFFFF}), "-1"},
        {W(u"%u", std::uint64_t{0x1'FFFF'FFFF}), "4294967295"},
        {W(u"%I64u", std::uint64_t{18446744073709551615u}), "18446744073709551615"},
        {W(u"%I64d", std::int64_t{INT64_MIN}), "-9223372036854775808"},
        {W(u"%I64x|%I64X", std::uint64_t{0xDEADBEEFCAFE}, std::uint64_t{0xABCDEF0123}), "deadbeefcafe|ABCDEF0123"},
        {W(u"%lld %llu", std::int64_t{-3}, std::uint64_t{1} << 40), "-3 1099511627776"},
        {W(u"%I64u", 4294967295u), "4294967295"},
        {W(u"%ld %lu %hd %hu", -7, 8u, 70000, 70000), "-7 8 4464 4464"},
        {W(u"%x %X %o %#x %#o %#x", 255, 255, 8, 255, 8, 0), "ff FF 10 0xff 010 0"},
        // Flags, width and precision.
        {W(u"[%5d|%-5d|%05d|%+d|% d|%+d]", 42, 42, -42, 42, 42, -1), "[   42|42   |-0042|+42| 42|-1]"},
        {W(u"[%.3d|%8.3d|%08.3d|%.0d]", 7, -7, 7, 0), "[007|    -007|     007|]"},
        {W(u"[%08x|%#010x]", 0xBEEFu, 0xBEEFu), "[0000beef|0x0000beef]"},
        {W(u"[%*d|%-*d]", -4, 1, 3, 2), "[1   |2  ]"},
        // Floating point.
        {W(u"%f|%.2f|%8.3f|%-8.1f|%e|%g", 1.5, 2.345, 3.14159, 2.5, 12345.678, 0.0001),
         "1.500000|2.35|   3.142|2.5     |1.234568e+04|0.0001"},
        {W(u"%+.1f|%05.1f|%.0f", 1.0, -2.5, 2.5), "+1.0|-02.5|2"},
        // Pointers and percent signs.
        {W(u"%p", reinterpret_cast<void*>(0x12AB)), "00000000000012AB"},
        {W(u"100%% %s", u"done"), "100% done"},
        // Enums and bools are integers.
        {W(u"%d %d", true, static_cast<unsigned char>(200)), "1 200"},
    };
    // Every case is compared, so one mismatch does not hide the rest.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, NarrowFormatSwapsStringWidths) {
    const CString wide(u"w\u00e9\u4e2d");
    // In a narrow format %s reads a narrow string and %S a wide one, the reverse of the wide
    // format.
    EXPECT_EQ(N("[%s|%S|%ls|%hs]", "n", u"w", u"l", "h"), "[n|w|l|h]");
    // A wide character beyond ISO-8859-1 becomes '?' in 8-bit text.
    EXPECT_EQ(N("%S", wide), "w\xe9?");
    // A wide character outside Latin-1 passed to %C becomes '?', just like a string.
    EXPECT_EQ(N("%c%C", 'a', u'\u4e2d'), "a?");
    EXPECT_EQ(N("'%S', %I64u, %u", CString(u"box"), std::uint64_t{5000000000}, 7u), "'box', 5000000000, 7");
}

TEST(Format, MisfitConversionsAreCopiedLiterally) {
    // A conversion with no argument consumes nothing, so later conversions still get theirs. A
    // conversion whose kind does not fit its argument consumes that argument. Unknown conversions,
    // %n and an unfinished one at the end are printed as written.
    struct Case {
        std::string got, want;
    } cases[] = {
        // Missing arguments consume nothing.
        {W(u"a %d b %s c"), "a %d b %s c"},
        {W(u"%d %d", 1), "1 %d"},
        {W(u"%*d", 5), "%*d"},
        // Incompatible kinds are copied and consume their argument.
        {W(u"%d|%s", u"text", u"next"), "%d|next"},
        {W(u"%s|%d", 5, 6), "%s|6"},
        {W(u"%f|%d", 5, 6), "%f|6"},
        // Unknown conversions and a trailing percent sign.
        {W(u"%y %n %d", 3), "%y %n 3"},
        {W(u"end %", 1), "end %"},
        {W(u"%-5", 1), "%-5"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, ServerTextIsNeverAFormat) {
    // A reply carrying format and insert markers stays as it came.
    const CString reply(u"-ERR %1 %s %d %n %%");
    CString s;
    // The reply is passed only as an argument, so its markers are copied and never read as
    // conversions.
    s.Format(u"server said: %s (%d)", reply.GetString(), 3);
    EXPECT_EQ(Narrow(s), "server said: -ERR %1 %s %d %n %% (3)");
    // A CString object works here as well as its pointer.
    s.AppendFormat(u"%s", reply);
    EXPECT_EQ(Narrow(s), "server said: -ERR %1 %s %d %n %% (3)-ERR %1 %s %d %n %%");
    CStringA a;
    a.Format("%s", "%s%s%s");
    EXPECT_EQ(std::string(a.GetString()), "%s%s%s");
}

TEST(Format, FormatReplacesAndAppendFormatAppends) {
    CString s(u"old");
    // Format discards the previous "old" content.
    s.Format(u"%d", 1);
    s.AppendFormat(u"-%d", 2);
    EXPECT_EQ(Narrow(s), "1-2");
    // An empty format leaves the string empty.
    s.Format(u"");
    EXPECT_TRUE(s.IsEmpty());
}
