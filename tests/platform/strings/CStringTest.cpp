/*
 * Checks the CString and CStringA classes from Strings.h. It covers how extraction clamps
 * out-of-range indexes, search results and -1 on a miss, Tokenize's position protocol, trimming
 * and in-place edits with their returned lengths, and case mapping. It also covers operators and
 * conversions between widths, raw buffer access, and wiping text in place. Most checks compare
 * through U8, so each comparison is between std::string values.
 */
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "platform/strings/Strings.h"

namespace {
// Converts through CStringA, which turns characters outside the 8-bit code page into '?' (see the
// CodePage tests), so it only suits expectations in ASCII or Latin-1.
std::string U8(const CString& s) { return CStringA(s.GetString()).GetString(); }
}  // namespace

TEST(CString, ExtractionClampsOutOfRangeIndexes) {
    const CString s(u"abcdef");
    // Each case is evaluated when the array is built. A negative start clamps to 0 (Mid(-3, 2) is
    // "ab"), a count past the end stops at the end, and a negative count or a start at or past the
    // end gives an empty string.
    struct Case {
        CString got;
        const char* want;
    } cases[] = {
        {s.Mid(2), "cdef"},
        {s.Mid(2, 2), "cd"},
        {s.Mid(-3, 2), "ab"},
        {s.Mid(4, 100), "ef"},
        {s.Mid(6), ""},
        {s.Mid(99, 1), ""},
        {s.Mid(1, -1), ""},
        {s.Left(2), "ab"},
        {s.Left(-1), ""},
        {s.Left(99), "abcdef"},
        {s.Right(2), "ef"},
        {s.Right(99), "abcdef"},
        {s.Right(-2), ""},
        {s.SpanIncluding(u"ba"), "ab"},
        {s.SpanExcluding(u"dx"), "abc"},
        {s.SpanExcluding(u""), "abcdef"},
    };
    for (const auto& c : cases) EXPECT_EQ(U8(c.got), c.want);
    // An index outside the characters gives 0 instead of failing; this includes the index equal to
    // the length.
    EXPECT_EQ(s.GetAt(-1), 0);
    EXPECT_EQ(s[6], 0);
    EXPECT_EQ(s[0], u'a');
}

TEST(CString, SearchFindsOrReturnsMinusOne) {
    const CString s(u"a.b.c");
    EXPECT_EQ(s.Find(u'.'), 1);
    EXPECT_EQ(s.Find(u'.', 2), 3);
    EXPECT_EQ(s.Find(u'.', 4), -1);
    // A start past the end gives -1, and a negative start is treated as 0.
    EXPECT_EQ(s.Find(u'.', 99), -1);
    EXPECT_EQ(s.Find(u'.', -5), 1);
    EXPECT_EQ(s.Find(u"b.c"), 2);
    EXPECT_EQ(s.Find(u"b.c", 3), -1);
    // An empty needle matches at any start up to the length (5 here) and fails only past it.
    EXPECT_EQ(s.Find(u"", 5), 5);
    EXPECT_EQ(s.Find(u"", 6), -1);
    EXPECT_EQ(s.ReverseFind(u'.'), 3);
    EXPECT_EQ(s.ReverseFind(u'x'), -1);
    // The result is the first position holding any listed character: 'b' at 2 comes before 'c' at
    // 4.
    EXPECT_EQ(s.FindOneOf(u"cb"), 2);
    EXPECT_EQ(s.FindOneOf(u""), -1);
}

TEST(CString, TokenizeWalksTokensAndEnds) {
    const CString s(u",,one, two,,three,");
    int pos = 0;
    std::string got;
    // Leading delimiters are skipped and pos ends just after each token. The call that sets pos to
    // -1 returns an empty token, so the loop tests pos rather than the token, and that token is
    // left out.
    for (CString t = s.Tokenize(u", ", pos); pos != -1; t = s.Tokenize(u", ", pos)) got += U8(t) + "|";
    EXPECT_EQ(got, "one|two|three|");
    pos = 0;
    EXPECT_EQ(U8(CString(u",,,").Tokenize(u",", pos)), "");
    EXPECT_EQ(pos, -1);
    // A start beyond the length ends the walk at once.
    pos = 99;
    EXPECT_EQ(U8(s.Tokenize(u",", pos)), "");
    EXPECT_EQ(pos, -1);
    // Without delimiters the rest is one token and the walk ends.
    pos = 2;
    EXPECT_EQ(U8(s.Tokenize(u"", pos)), "one, two,,three,");
    EXPECT_EQ(U8(s.Tokenize(u"", pos)), "");
    EXPECT_EQ(pos, -1);
}

TEST(CString, TrimAndEdits) {
    CString s(u" \t\r\nab c \n");
    // TrimLeft and TrimRight modify the object they are called on, so each one works on a copy and
    // s stays whole for the next checks.
    EXPECT_EQ(U8(CString(s).TrimLeft()), "ab c \n");
    EXPECT_EQ(U8(CString(s).TrimRight()), " \t\r\nab c");
    EXPECT_EQ(U8(s.Trim()), "ab c");
    EXPECT_EQ(U8(CString(u"xxaxx").Trim(u'x')), "a");
    EXPECT_EQ(U8(CString(u"<>a<").Trim(u"<>")), "a");
    EXPECT_EQ(U8(CString(u"   ").Trim()), "");

    CString e(u"hello");
    // Insert returns the new length. An index past the end appends and a negative one inserts at
    // 0: "hello" becomes "hello!" (6), then "> hello!" (8).
    EXPECT_EQ(e.Insert(99, u'!'), 6);
    EXPECT_EQ(e.Insert(-1, u"> "), 8);
    EXPECT_EQ(U8(e), "> hello!");
    EXPECT_EQ(e.Delete(0, 2), 6);
    // The count is clamped: at index 5 of "hello!" only '!' is removed, leaving 5, and a start of
    // 99 removes nothing.
    EXPECT_EQ(e.Delete(5, 99), 5);
    EXPECT_EQ(e.Delete(99), 5);
    // Replace returns how many matches it replaced: the two 'l's each become "LL". An empty search
    // string replaces nothing and returns 0.
    EXPECT_EQ(e.Replace(u"l", u"LL"), 2);
    EXPECT_EQ(U8(e), "heLLLLo");
    EXPECT_EQ(e.Replace(u"", u"x"), 0);
    EXPECT_EQ(e.Replace(u'L', u'l'), 4);
    // Remove returns how many characters it dropped: the four 'l's left by the previous Replace.
    EXPECT_EQ(e.Remove(u'l'), 4);
    EXPECT_EQ(U8(e.MakeReverse()), "oeh");
    // An index past the end is ignored, so the string is unchanged.
    e.SetAt(99, u'x');
    EXPECT_EQ(U8(e), "oeh");
}

TEST(CString, CaseMappingCoversLatin1AndBeyond) {
    CString s(u"abc\u00e9\u00ff\u0101\u03b1\u0434");
    // Mapping reaches beyond Latin-1: U+00FF uppercases to U+0178, and Latin Extended, Greek and
    // Cyrillic letters map as well.
    EXPECT_EQ(s.MakeUpper(), CString(u"ABC\u00c9\u0178\u0100\u0391\u0414"));
    EXPECT_EQ(s.MakeLower(), CString(u"abc\u00e9\u00ff\u0101\u03b1\u0434"));
    EXPECT_EQ(CString(u"Stra\u00dfe\u00c4").CompareNoCase(u"STRA\u00dfE\u00e4"), 0);
    EXPECT_LT(CString(u"apple").CompareNoCase(u"BANANA"), 0);
    EXPECT_GT(CString(u"b").CompareNoCase(u"A"), 0);
    // When one side is a prefix of the other, the shorter sorts first.
    EXPECT_LT(CString(u"ab").CompareNoCase(u"AB c"), 0);
    // 8-bit strings map ISO-8859-1 and keep what has no upper case there.
    CStringA a("\xe9\xff\xb5z");
    EXPECT_STREQ(a.MakeUpper().GetString(), "\xc9\xff\xb5Z");
    EXPECT_EQ(lstrcmpiW(u"ABC\u00c9", u"abc\u00e9"), 0);
    // lstrcmpW is case-sensitive and puts the upper-case letters first.
    EXPECT_LT(lstrcmpW(u"ABC", u"abc"), 0);
}

TEST(CString, OperatorsAndConversions) {
    CString a(u"ab");
    const CString b = a + u"cd" + u'e' + CString(u"f");
    EXPECT_EQ(b, u"abcdef");
    EXPECT_TRUE(u"abcdef" == b);
    EXPECT_NE(a, b);
    EXPECT_LT(a, b);
    EXPECT_TRUE(CString(u"B") > CString(u"A"));
    a += "xy";  // narrow text converts through the ANSI code page
    EXPECT_EQ(a, u"abxy");
    EXPECT_EQ(CString(u'-', 3), u"---");
    EXPECT_EQ(CString('z', 2), u"zz");
    // A null pointer builds an empty string.
    EXPECT_EQ(CString(static_cast<const char16_t*>(nullptr)).GetLength(), 0);
    EXPECT_EQ(CString(u"abc", 2), u"ab");
    const CStringA narrow("n\xe9");
    const CString fromNarrow = narrow;
    EXPECT_EQ(fromNarrow, u"n\u00e9");
    EXPECT_STREQ(CStringA(fromNarrow).GetString(), "n\xe9");
    const char16_t* p = b;  // implicit LPCWSTR, as MFC code relies on
    EXPECT_EQ(lstrlenW(p), 6);
    // CString can be hashed, so the duplicate "x" collapses and the set holds 2.
    std::unordered_set<CString> set{CString(u"x"), CString(u"x"), CString(u"y")};
    EXPECT_EQ(set.size(), 2u);
    WCHAR buf[4];
    // The count includes the terminator, so only three characters are copied.
    lstrcpynW(buf, u"abcdef", 4);
    EXPECT_EQ(CString(buf), u"abc");
}

TEST(CString, BufferAccess) {
    CString s(u"ab");
    // GetBuffer(10) leaves room for the writes at 2 and 3. ReleaseBuffer() with no argument takes
    // the length up to the first NUL.
    WCHAR* p = s.GetBuffer(10);
    p[2] = u'c';
    p[3] = 0;
    s.ReleaseBuffer();
    EXPECT_EQ(s, u"abc");
    p = s.GetBufferSetLength(5);
    for (int i = 0; i < 5; ++i) p[i] = u'x';
    // An explicit length of 4 drops the fifth 'x'.
    s.ReleaseBuffer(4);
    EXPECT_EQ(s, u"xxxx");
    // Without a NUL, -1 keeps the whole buffer and never reads past it.
    p = s.GetBufferSetLength(3);
    p[0] = p[1] = p[2] = u'y';
    s.ReleaseBuffer(-1);
    EXPECT_EQ(s, u"yyy");
    // A length larger than the buffer leaves "yyy" unchanged.
    s.ReleaseBuffer(99);
    EXPECT_EQ(s, u"yyy");
}

TEST(SecureString, WipesOverwriteTheCharactersInPlace) {
    CStringA narrow("a password long enough to live on the heap");
    // The pointer and length are captured first, so the check below reads the same storage that
    // the wipe must zero in place.
    const char* narrowData = narrow.GetString();
    const int narrowLength = narrow.GetLength();
    WipeStringA(narrow);
    EXPECT_TRUE(narrow.IsEmpty());
    EXPECT_EQ(std::string(narrowData, narrowLength), std::string(narrowLength, '\0'));

    CStringW wide(u"another password long enough for the heap");
    const WCHAR* wideData = wide.GetString();
    const int wideLength = wide.GetLength();
    WipeStringW(wide);
    EXPECT_TRUE(wide.IsEmpty());
    EXPECT_EQ(std::u16string(wideData, wideLength), std::u16string(wideLength, u'\0'));

    // Wiping an empty string is allowed and leaves it empty.
    CStringA empty;
    WipeStringA(empty);
    EXPECT_TRUE(empty.IsEmpty());
}
