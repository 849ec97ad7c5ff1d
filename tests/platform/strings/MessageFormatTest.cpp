/*
 * Checks the string-table and message-formatting layer against the Windows behaviour its callers
 * rely on. A static registrar adds a table of ids and UTF-16 texts for this program's module.
 * LoadStringW, CString::LoadString and Format, the AfxFormatString helpers and FormatMessageW/A
 * then read from that table or from the system's message texts. The tests cover truncation, the
 * read-only pointer form, missing ids with their last-error codes, and insert expansion that never
 * expands inserted text again. They also cover per-module lookup, reached through a shared library
 * that exports C functions with a table of its own.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/base/Base.h"
#include "platform/strings/Strings.h"

namespace {
// Ids are not contiguous. Entry 60 holds a lone percent sign, an insert number with no argument
// and a doubled percent, to show how each kind is copied. Entry 62 mixes printf-style specifiers
// inside !...! with %n.
const plat::StringTableEntry kStrings[] = {
    {10, u"Failed to start the service, Error:%1"},
    {15, u"%1, %2"},
    {58, u"%1\nThis folder already exists.\nReplace existing folder?"},
    {60, u"100% of %1 and %3 (%%2)"},
    {61, u"Count: %d of %s"},
    {62, u"%2 before %1!d! and %1!04x!%n"},
};
// Registers the table for the module holding kStrings during static initialization, before any
// test runs; calls that pass nullptr or ModuleOf(&kStrings) as the module both reach it.
plat::StringTableRegistrar kRegistrar(kStrings);

// Converts to a narrow std::string through CStringA so expectations can be plain literals; every
// text compared this way is ASCII.
std::string U8(const CString& s) { return CStringA(s).GetString(); }
std::string U8(const WCHAR* s) { return CStringA(s).GetString(); }
}  // namespace

TEST(StringTable, LoadStringFollowsWindowsConventions) {
    WCHAR buf[64];
    // With a real buffer the result is the count of characters copied without the terminator: "%1,
    // %2" gives 6.
    EXPECT_EQ(LoadStringW(nullptr, 15, buf, 64), 6);
    EXPECT_EQ(U8(buf), "%1, %2");
    // A buffer of 4 holds 3 characters plus the terminator, so the text is cut to "%1," and 3 is
    // returned.
    EXPECT_EQ(LoadStringW(plat::ModuleOf(&kStrings), 15, buf, 4), 3);  // cut, with NUL
    EXPECT_EQ(U8(buf), "%1,");
    const WCHAR* direct = nullptr;
    // A buffer size of 0 selects the read-only form: the buffer argument receives a pointer into
    // the table itself, and the test reads it using the returned length, 6.
    EXPECT_EQ(LoadStringW(nullptr, 15, reinterpret_cast<LPWSTR>(&direct), 0), 6);
    EXPECT_EQ(std::u16string(direct, 6), u"%1, %2");
    // The buffer is dirtied and the last error cleared first, so the checks below show that a
    // missing id empties the buffer and that this call set the not-found code.
    buf[0] = u'x';
    SetLastError(0);
    EXPECT_EQ(LoadStringW(nullptr, 9999, buf, 64), 0);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    // Another module's handle (the C library's) does not see this table.
    EXPECT_EQ(LoadStringW(plat::ModuleOf(reinterpret_cast<const void*>(&std::strlen)), 15, buf, 64), 0);

    // CString::LoadString returns false on a missing id and keeps the old contents, so "keep"
    // survives; id 58 then replaces it.
    CString s(u"keep");
    EXPECT_FALSE(s.LoadString(9999));
    EXPECT_EQ(s, u"keep");
    EXPECT_TRUE(s.LoadString(58));
    EXPECT_EQ(s.Left(2), u"%1");
    // The narrow CStringA loads the same UTF-16 entry, converted to char.
    CStringA a;
    EXPECT_TRUE(a.LoadString(10));
    EXPECT_STREQ(a.Left(6).GetString(), "Failed");
    // With an unsigned id, Format uses the table entry as a printf-style format: %d takes 3 and %s
    // takes the UTF-16 text.
    s.Format(61u, 3, u"ten");
    EXPECT_EQ(U8(s), "Count: 3 of ten");
}

TEST(StringTable, AfxFormatStringInsertsWithoutReexpanding) {
    // Starts non-empty so each call is seen to replace the whole contents.
    CString s(u"stale");
    AfxFormatString1(s, 58, u"C:\\Mail");
    EXPECT_EQ(U8(s), "C:\\Mail\nThis folder already exists.\nReplace existing folder?");
    // A server reply holding insert markers is inserted as it came.
    AfxFormatString1(s, 10, u"-ERR %1 %2 %s");
    EXPECT_EQ(U8(s), "Failed to start the service, Error:-ERR %1 %2 %s");
    // %1 becomes "5" and %2 the system text, with its trailing CR LF kept as given.
    AfxFormatString2(s, 15, u"5", u"Access is denied.\r\n");
    EXPECT_EQ(U8(s), "5, Access is denied.\r\n");
    // Other percent signs are copied (so "%%2" is a percent sign and insert
    // 2); an insert number beyond those given is "?".
    AfxFormatString2(s, 60, u"a", u"b");
    // Entry 60 is "100% of %1 and %3 (%%2)". "100% " is copied, %1 gives a, and %3 gives ? because
    // only two inserts exist. "%%2" then gives % followed by b.
    EXPECT_EQ(U8(s), "100% of a and ? (%b)");
    // A null insert gives an empty text for %1, while %2, beyond the single insert, becomes "?".
    AfxFormatString1(s, 15, nullptr);
    EXPECT_EQ(U8(s), ", ?");
    // A missing id leaves the string empty rather than keeping its old text, unlike
    // CString::LoadString above.
    AfxFormatString1(s, 9999, u"x");
    EXPECT_TRUE(s.IsEmpty());
}

TEST(FormatMessage, SystemTextsEndWithLineBreak) {
    WCHAR* text = nullptr;
    // ALLOCATE_BUFFER makes the call store a newly allocated buffer into text, so the argument is
    // the address of the pointer cast to LPWSTR; the caller frees it with LocalFree.
    const DWORD n =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                       nullptr, ERROR_ACCESS_DENIED, MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT),
                       reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    ASSERT_NE(text, nullptr);
    // 19 characters: the 17 of "Access is denied." plus CR and LF; the count excludes the
    // terminator.
    EXPECT_EQ(n, 19u);
    EXPECT_EQ(U8(text), "Access is denied.\r\n");
    // LocalFree returns null on success.
    EXPECT_EQ(LocalFree(text), nullptr);

    // An HRESULT of facility 7 finds its Win32 text; a fixed buffer works too.
    WCHAR buf[64];
    // The returned 44 is the 42 characters of the sentence plus CR LF, the same text as for the
    // plain Win32 code.
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)), 0, buf, 64, nullptr),
              44u);
    EXPECT_EQ(U8(buf), "The system cannot find the file specified.\r\n");
    // Without IGNORE_INSERTS the call still succeeds because this text has no inserts; 17
    // characters plus CR LF gives 19.
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, static_cast<DWORD>(E_FAIL), 0, buf, 64, nullptr),
              19u);
    EXPECT_EQ(U8(buf), "Unspecified error\r\n");
    SetLastError(0);
    // A buffer of 5 cannot hold the 19-character text, so the call fails with 0 and
    // ERROR_INSUFFICIENT_BUFFER rather than cutting the text.
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_ACCESS_DENIED,
                             0, buf, 5, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    text = reinterpret_cast<WCHAR*>(1);
    EXPECT_EQ(
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                       nullptr, 0x0000BEEF, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr),
        0u);
    // A code with no system text fails with ERROR_MR_MID_NOT_FOUND, also in the allocating form.
    EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);

    char narrow[64];
    // The narrow form returns the same count, 19, for this ASCII text.
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_ACCESS_DENIED,
                             0, narrow, 64, nullptr),
              19u);
    EXPECT_STREQ(narrow, "Access is denied.\r\n");
}

TEST(FormatMessage, KnowsEveryComCodeTheBaseDefines) {
    // COM objects, class factories and variant conversions return these;
    // whoever reports one needs its text.
    for (HRESULT hr : {E_NOTIMPL,
                       E_NOINTERFACE,
                       E_POINTER,
                       E_ABORT,
                       E_FAIL,
                       E_UNEXPECTED,
                       E_ACCESSDENIED,
                       E_HANDLE,
                       E_OUTOFMEMORY,
                       E_INVALIDARG,
                       CLASS_E_NOAGGREGATION,
                       CLASS_E_CLASSNOTAVAILABLE,
                       REGDB_E_CLASSNOTREG,
                       DISP_E_TYPEMISMATCH,
                       DISP_E_OVERFLOW,
                       DISP_E_BADVARTYPE,
                       DISP_E_MEMBERNOTFOUND,
                       DISP_E_BADINDEX,
                       DISP_E_ARRAYISLOCKED,
                       TYPE_E_INVDATAREAD,
                       TYPE_E_REGISTRYACCESS,
                       TYPE_E_LIBNOTREGISTERED,
                       TYPE_E_ELEMENTNOTFOUND,
                       TYPE_E_CANTLOADLIBRARY}) {
        WCHAR buf[128];
        // Any non-zero length passes; the streamed hex value names the failing code in the
        // message.
        EXPECT_GT(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                 static_cast<DWORD>(hr), 0, buf, 128, nullptr),
                  0u)
            << std::hex << static_cast<DWORD>(hr);
    }
    WCHAR buf[64];
    // One of them is checked word for word, with the system's CR LF ending.
    ASSERT_GT(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, static_cast<DWORD>(REGDB_E_CLASSNOTREG), 0, buf, 64,
                             nullptr),
              0u);
    EXPECT_EQ(U8(buf), "Class not registered\r\n");
}

TEST(FormatMessage, InsertsFromStringsModulesAndArrays) {
    WCHAR buf[128];
    // Inserts left alone.
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_IGNORE_INSERTS, u"a %1 b%n", 0, 0, buf, 128,
                             nullptr),
              8u);
    // The 8 counted characters are the 6 of "a %1 b" plus the CR LF that %n became; %n is expanded
    // even though inserts are ignored.
    EXPECT_EQ(U8(buf), "a %1 b\r\n");
    // An argument array; the inserted "%1" is not expanded again.
    const DWORD_PTR args[] = {reinterpret_cast<DWORD_PTR>(u"%1 %2"), 42};
    // Tracing the pattern: [%1] becomes [%1 %2] with no second expansion, %2!d! gives 42, and
    // %2!#x! gives 0x2a. %% gives a percent sign, and %0 ends the output, so " gone" is dropped
    // and no line break is added.
    ASSERT_GT(FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, u"[%1] %2!d! %2!#x! %%%0 gone",
                             0, 0, buf, 128, reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(args))),
              0u);
    EXPECT_EQ(U8(buf), "[%1 %2] 42 0x2a %");
    // Inserts without arguments are refused.
    SetLastError(0);
    // With neither an argument source nor IGNORE_INSERTS, %1 cannot be filled and the call fails
    // with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_STRING, u"x %1", 0, 0, buf, 128, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The program's string table as the message source.
    EXPECT_EQ(
        FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 15, 0, buf, 128, nullptr),
        6u);
    // FROM_HMODULE with a null source reads the program's own table; id 15 gives 6 characters.
    EXPECT_EQ(U8(buf), "%1, %2");
}

TEST(FormatMessage, CStringFormatMessageIsTypeSafe) {
    CString s;
    // Arguments are matched by their C++ types. %1!d! takes the int 26, and %1!04x! prints it as
    // 001a. %2 without a specifier inserts the UTF-16 string as it stands, its own markers
    // included.
    s.FormatMessage(u"%2 before %1!d! and %1!04x!%n", 26, u"%1!s!");
    EXPECT_EQ(U8(s), "%1!s! before 26 and 001a\r\n");
    // The unsigned id loads entry 62 as the pattern. -1 printed in hex gives ffffffff, and a
    // CString argument is accepted like a string pointer.
    s.FormatMessage(62u, -1, CString(u"two"));
    EXPECT_EQ(U8(s), "two before -1 and ffffffff\r\n");
    // An insert beyond the arguments is copied as it stands.
    s.FormatMessage(u"%1 %3 %12!d!", u"one");
    EXPECT_EQ(U8(s), "one %3 %12!d!");
    CStringA a;
    // A CStringA accepts narrow and UTF-16 arguments alike and converts each to narrow text.
    a.FormatMessage("%1: %2", "x", u"y");
    EXPECT_STREQ(a.GetString(), "x: y");
}

// Exported from the library built from ModuleStrings.cpp; these three functions run inside that
// library, against its own table.
extern "C" void ModuleLoadString(UINT id, CString* out);
extern "C" void ModuleFormatString(UINT id, const char16_t* insert, CString* out);
extern "C" HINSTANCE ModuleHandle();

TEST(StringTable, EachModuleSeesItsOwnTable) {
    // The library's handle must differ from the program's, or the two tables could not be told
    // apart.
    ASSERT_NE(ModuleHandle(), plat::MainModule());
    CString s;
    // Id 15 exists in both tables, and the library's own text wins.
    ModuleLoadString(15, &s);
    EXPECT_EQ(U8(s), "module fifteen");
    // Code of the library falls back to the program's table for ids it lacks.
    ModuleLoadString(58, &s);
    EXPECT_EQ(U8(s.Left(2)), "%1");
    // Id 700 is only in the library; the insert "%1" is placed as given, not expanded again.
    ModuleFormatString(700, u"%1", &s);
    EXPECT_EQ(U8(s), "only in the module: %1");
    // The program's code sees its own text, and not the library's ids.
    EXPECT_TRUE(s.LoadString(15));
    EXPECT_EQ(U8(s), "%1, %2");
    // 700 is absent from the program's table, so LoadString fails and s keeps its previous text.
    EXPECT_FALSE(s.LoadString(700));
    WCHAR buf[32];
    // An explicit module handle picks that library's table: "module fifteen" is 14 characters.
    EXPECT_EQ(LoadStringW(ModuleHandle(), 15, buf, 32), 14);
    EXPECT_EQ(U8(buf), "module fifteen");
    // A null handle means the program's module, which has no id 700.
    EXPECT_EQ(LoadStringW(nullptr, 700, buf, 32), 0);
}
