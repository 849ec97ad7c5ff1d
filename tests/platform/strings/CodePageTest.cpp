/*
 * Checks the Windows-style MultiByteToWideChar and WideCharToMultiByte and the thread-locale calls
 * reached through Base.h and Strings.h. Every byte maps one-to-one through the ANSI and OEM code
 * pages, and characters above Latin-1 become a default character. Other checks cover output sizes,
 * the last-error code on each failure, and UTF-8 conversion with surrogate pairs and invalid
 * input. Each check calls SetLastError(0) before a failure whose code it reads back.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/base/Base.h"
#include "platform/strings/Strings.h"

TEST(CodePage, EveryByteRoundTripsThroughTheAnsiCodePages) {
    char bytes[256];
    // All 256 values are included, zero among them.
    for (int i = 0; i < 256; ++i) bytes[i] = static_cast<char>(i);
    for (UINT cp : {CP_ACP, CP_THREAD_ACP, CP_OEMCP}) {
        WCHAR wide[256];
        // With an explicit length of 256 the zero byte is converted like any other instead of
        // ending the input.
        ASSERT_EQ(MultiByteToWideChar(cp, 0, bytes, 256, wide, 256), 256);
        // Each byte becomes the code point with the same value.
        for (int i = 0; i < 256; ++i) ASSERT_EQ(wide[i], static_cast<WCHAR>(i)) << "code page " << cp;
        char back[256];
        // used starts as TRUE, so the check below shows that the call clears it.
        BOOL used = TRUE;
        ASSERT_EQ(WideCharToMultiByte(cp, 0, wide, 256, back, 256, nullptr, &used), 256);
        EXPECT_FALSE(used);
        EXPECT_EQ(std::string(back, 256), std::string(bytes, 256));
    }
    // The same through the string classes.
    const CStringA a(bytes + 1, 255);
    const CString w(a.GetString(), 255);
    ASSERT_EQ(w.GetLength(), 255);
    EXPECT_EQ(w[254], WCHAR{0xFF});
    EXPECT_EQ(std::string(CStringA(w.GetString()).GetString(), 255), std::string(bytes + 1, 255));
}

TEST(CodePage, CharactersAboveLatin1BecomeTheDefaultChar) {
    const WCHAR text[] = u"a\u0100b\u20ac";
    char out[8] = {};
    BOOL used = FALSE;
    // With -1 the NUL is counted: four characters plus the NUL make 5. With no default character
    // given, '?' is used.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text, -1, out, sizeof out, nullptr, &used), 5);
    EXPECT_STREQ(out, "a?b?");
    EXPECT_TRUE(used);
    // With an explicit length no NUL is written, so only 4 bytes are compared, and the given "#"
    // replaces the unmappable characters.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text, 4, out, sizeof out, "#", &used), 4);
    EXPECT_EQ(std::string(out, 4), "a#b#");
    EXPECT_STREQ(CStringA(CString(text).GetString()).GetString(), "a?b?");
}

TEST(CodePage, SizesAndErrors) {
    const char* text = "hello";
    // -1 counts the NUL; a zero output size asks for the size.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0), 6);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, 5, nullptr, 0), 5);
    // Three slots cannot hold the six characters that include the NUL.
    WCHAR small[3];
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, small, 3), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // The accented letter takes two UTF-8 bytes, plus one for the NUL, which gives 3.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00e9", -1, nullptr, 0, nullptr, nullptr), 3);
    char out[4];
    // Two such letters and the NUL need 5 bytes, one more than out holds.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00e9\u00e9", -1, out, 4, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // Each entry is a bad call paired with the error it must leave: a null source with a length, a
    // zero length, a refused code page number, a flag UTF-8 rejects, a default character with
    // UTF-8, and a negative output size.
    struct Bad {
        int (*call)();
        DWORD error;
    } bad[] = {
        {[] { return MultiByteToWideChar(CP_ACP, 0, nullptr, 3, nullptr, 0); }, ERROR_INVALID_PARAMETER},
        {[] { return MultiByteToWideChar(CP_ACP, 0, "x", 0, nullptr, 0); }, ERROR_INVALID_PARAMETER},
        {[] { return MultiByteToWideChar(1250, 0, "x", -1, nullptr, 0); }, ERROR_INVALID_PARAMETER},
        {[] { return MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "x", -1, nullptr, 0); }, ERROR_INVALID_FLAGS},
        {[] { return WideCharToMultiByte(CP_UTF8, 0, u"x", -1, nullptr, 0, "?", nullptr); }, ERROR_INVALID_PARAMETER},
        {[] { return WideCharToMultiByte(CP_ACP, 0, u"x", -1, nullptr, -2, nullptr, nullptr); },
         ERROR_INVALID_PARAMETER},
    };
    for (const auto& b : bad) {
        SetLastError(0);
        EXPECT_EQ(b.call(), 0);
        EXPECT_EQ(GetLastError(), b.error);
    }
}

TEST(CodePage, Utf8BothWays) {
    const char utf8[] = "a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80";  // a, e-acute, CJK, emoji
    WCHAR wide[16] = {};
    // The 6 units are one each for the first three characters, two for the emoji's surrogate pair,
    // and one for the NUL.
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide, 16);
    ASSERT_EQ(n, 6);
    EXPECT_EQ(std::u16string(wide), u"a\u00e9\u4e2d\U0001F600");
    char back[16] = {};
    // The 11 bytes are 1 + 2 + 3 + 4 for the characters plus 1 for the NUL.
    ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, -1, back, 16, nullptr, nullptr), 11);
    EXPECT_STREQ(back, utf8);

    // Invalid input: refused with the flag, replaced by U+FFFD without it.
    const char broken[] =
        "a\xff"
        "b";
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, broken, -1, wide, 16), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    // The 4 units are 'a', U+FFFD, 'b' and the NUL.
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, broken, -1, wide, 16), 4);
    EXPECT_EQ(std::u16string(wide), u"a\uFFFDb");
    // A lone high surrogate cannot be encoded, so WC_ERR_INVALID_CHARS makes the call fail.
    const WCHAR lone[] = {u'x', 0xD800, 0};
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, -1, back, 16, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
}

// One locale per thread, the same one whichever library asks for it: a
// thread's setting is read back by itself and seen by no other thread.
TEST(Locale, EveryThreadStartsInEnglishUnitedStatesAndKeepsItsOwnSetting) {
    EXPECT_EQ(GetThreadLocale(), 0x0409u);
    ASSERT_TRUE(SetThreadLocale(0x0407));
    EXPECT_EQ(GetThreadLocale(), 0x0407u);
    LCID other = 0;
    // A new thread starts with the default locale and does not see this thread's change.
    std::thread([&other] { other = GetThreadLocale(); }).join();
    EXPECT_EQ(other, 0x0409u);
    // Restores the default so later tests on this thread start from it.
    SetThreadLocale(0x0409);
}
