// Type libraries and the text resources that carry them: this program
// carries a library and a plain text resource of its own; the reader
// refuses every kind of damage; registration writes and removes
// HKCR\TypeLib as Windows does, keeping what other locales and versions
// registered.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/base/LastError.h"
#include "platform/base/Utf.h"
#include "platform/com/Com.h"
#include "platform/com/TypeLib.h"
#include "platform/files/Files.h"
#include "platform/registry/RegKey.h"
#include "platform/registry/Registry.h"
#include "platform/resources/Resources.h"
#include "tests/support/TempFolder.h"

// Text resource 7 of type TEXT: 10 characters, a newline and 12 more make the 23 bytes checked
// below.
KBO_RESOURCE(kboTestText, TEXT, 7, "plain text\nof two lines");
// The library line gives identifier, major.minor version, hexadecimal locale and name. A
// helpstring belongs to the item above it, and a coclass gives identifier, name and an optional
// creatable flag.
KBO_RESOURCE(kboTestTypeLibrary, TYPELIB, 1, R"(library {11111111-2222-3333-4444-555555555555} 2.10 0x407 TestLib
  helpstring Test Library 2.10
coclass {AAAAAAAA-0000-0000-0000-000000000001} First creatable
helpstring First Class
coclass {AAAAAAAA-0000-0000-0000-000000000002} Second
)");

namespace {

// The library identifier from the resource text, in struct form for comparing with TLIBATTR.
constexpr GUID kLibId = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
const std::u16string kLibKey = u"TypeLib\\{11111111-2222-3333-4444-555555555555}";

std::u16string Text(BSTR s) { return std::u16string(s ? s : u"", SysStringLen(s)); }

std::u16string ProgramPath() {
    std::u16string path(4096, u'\0');
    // GetModuleFileNameW returns the number of characters copied, which trims the 4096-unit buffer
    // to the path.
    path.resize(GetModuleFileNameW(nullptr, path.data(), 4096));
    return path;
}

// Returns "<absent>" when the key cannot be opened or its default value cannot be read, so a
// comparison reports absence instead of stopping the test.
std::u16string Default(const std::u16string& key) {
    plat::RegKey holder;
    DWORD type = 0;
    std::vector<BYTE> data;
    if (holder.Open(HKEY_CLASSES_ROOT, key, KEY_READ) != ERROR_SUCCESS ||
        plat::RegReadValue(holder, nullptr, 4096, &type, &data) != ERROR_SUCCESS)
        return u"<absent>";
    return plat::RegStringFromBytes(data.data(), data.size());
}

bool Exists(const std::u16string& key) {
    plat::RegKey holder;
    return holder.Open(HKEY_CLASSES_ROOT, key, KEY_READ) == ERROR_SUCCESS;
}

TEST(Resources, AModuleFindsItsTextResourcesByTypeAndId) {
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(7), u"TEXT");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(SizeofResource(nullptr, found), 23u);
    EXPECT_STREQ(static_cast<const char*>(LockResource(LoadResource(nullptr, found))), "plain text\nof two lines");
    // A second lookup returns the same handle.
    EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(7), u"TEXT"), found);

    EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(8), u"TEXT"), nullptr);
    // An unknown id gives ERROR_RESOURCE_TYPE_NOT_FOUND; a type name containing a space is refused
    // as ERROR_INVALID_PARAMETER instead.
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
    EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(2), RT_MANIFEST), nullptr);
    EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(7), u"TE XT"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    std::string text;
    // A missing file reports ERROR_FILE_NOT_FOUND, while a file that exists but is not a library
    // reports ERROR_RESOURCE_TYPE_NOT_FOUND.
    EXPECT_FALSE(plat::ReadResourceText(u"/nonexistent/library.so", "TEXT", 7, text));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    kbo::test::TempFolder folder;
    const std::u16string notElf = plat::Utf8ToUtf16(folder.Write("plain.txt", "not a library"));
    EXPECT_FALSE(plat::ReadResourceText(notElf.c_str(), "TEXT", 7, text));
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
}

TEST(TypeLib, TheProgramsLibraryReadsWithItsAttributesNamesHelpStringsAndClasses) {
    CComPtr<ITypeLib> library;
    // The program loads the library from its own file, which carries the TYPELIB resource above.
    ASSERT_EQ(LoadTypeLib(ProgramPath().c_str(), &library), S_OK);
    TLIBATTR* attributes = nullptr;
    ASSERT_EQ(library->GetLibAttr(&attributes), S_OK);
    EXPECT_EQ(attributes->guid, kLibId);
    EXPECT_EQ(attributes->lcid, 0x407u);
    EXPECT_EQ(attributes->wMajorVerNum, 2);
    EXPECT_EQ(attributes->wMinorVerNum, 10);
    // The system kind is expected as SYS_WIN64 although the text does not state it.
    EXPECT_EQ(attributes->syskind, SYS_WIN64);
    library->ReleaseTLibAttr(attributes);

    BSTR name = nullptr, doc = nullptr;
    ASSERT_EQ(library->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, nullptr), S_OK);
    EXPECT_EQ(Text(name), u"TestLib");
    // The indented helpstring line comes back without its leading spaces.
    EXPECT_EQ(Text(doc), u"Test Library 2.10");
    SysFreeString(name);
    SysFreeString(doc);
    ASSERT_EQ(library->GetTypeInfoCount(), 2u);
    ASSERT_EQ(library->GetDocumentation(1, &name, &doc, nullptr, nullptr), S_OK);
    EXPECT_EQ(Text(name), u"Second");
    // Second has no helpstring line, so its documentation is null rather than empty.
    EXPECT_EQ(doc, nullptr);  // none given
    SysFreeString(name);
    TYPEKIND kind = TKIND_ENUM;
    EXPECT_EQ(library->GetTypeInfoType(0, &kind), S_OK);
    EXPECT_EQ(kind, TKIND_COCLASS);
    // Index 2 is one past the two classes, and -2 is neither a class nor MEMBERID_NIL (-1, the
    // library itself).
    EXPECT_EQ(library->GetTypeInfoType(2, &kind), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(library->GetDocumentation(2, &name, nullptr, nullptr, nullptr), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(library->GetDocumentation(-2, &name, nullptr, nullptr, nullptr), TYPE_E_ELEMENTNOTFOUND);

    plat::com::TypeLibraryText text;
    ASSERT_TRUE(plat::com::ParseTypeLibrary(kboTestTypeLibrary, text));
    ASSERT_EQ(text.types.size(), 2u);
    // "creatable" sets TYPEFLAG_FCANCREATE, and a class without it has no flags; Data4[7] is the
    // last byte of the second class's identifier, 2.
    EXPECT_EQ(text.types[0].flags, TYPEFLAG_FCANCREATE);
    EXPECT_EQ(text.types[1].flags, 0);
    EXPECT_EQ(text.types[1].guid.Data4[7], 2);

    // A file without the resource has no library.
    kbo::test::TempFolder folder;
    const std::u16string plain = plat::Utf8ToUtf16(folder.Write("plain.txt", "no library"));
    CComPtr<ITypeLib> none;
    // A file without the resource and a missing file both give TYPE_E_CANTLOADLIBRARY and leave
    // the pointer null.
    EXPECT_EQ(LoadTypeLib(plain.c_str(), &none), TYPE_E_CANTLOADLIBRARY);
    EXPECT_EQ(LoadTypeLib(u"/nonexistent/library.so", &none), TYPE_E_CANTLOADLIBRARY);
    EXPECT_EQ(none, nullptr);
}

TEST(TypeLib, EveryKindOfDamageIsRefusedWhole) {
    const std::string lib = "library {11111111-2222-3333-4444-555555555555} 1.0 0x409 Lib\n";
    const std::string coclass = "coclass {AAAAAAAA-0000-0000-0000-000000000001} One creatable\n";
    std::string many = lib;
    // The loop runs kMaxTypes + 1 times, which is one class over the limit.
    for (std::size_t i = 0; i <= plat::com::kMaxTypes; ++i) many += coclass;
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"no library line", coclass},
        {"a class before the library", coclass + lib},
        {"two libraries", lib + lib},
        {"a help string with nothing above", "helpstring Lonely\n" + lib},
        {"two help strings for one item", lib + "helpstring A\nhelpstring B\n"},
        {"an empty help string", lib + "helpstring\n"},
        {"an unknown keyword", lib + "interface {AAAAAAAA-0000-0000-0000-000000000001} IOne\n"},
        {"a braceless identifier", "library 11111111-2222-3333-4444-555555555555 1.0 0x409 Lib\n"},
        {"a bad identifier", "library {11111111-2222-3333-4444-55555555555G} 1.0 0x409 Lib\n"},
        {"a version without minor", "library {11111111-2222-3333-4444-555555555555} 1 0x409 Lib\n"},
        {"a version out of range", "library {11111111-2222-3333-4444-555555555555} 70000.0 0x409 Lib\n"},
        {"a locale without 0x", "library {11111111-2222-3333-4444-555555555555} 1.0 409 Lib\n"},
        {"a locale not hexadecimal", "library {11111111-2222-3333-4444-555555555555} 1.0 0xZZ Lib\n"},
        {"a locale too wide", "library {11111111-2222-3333-4444-555555555555} 1.0 0x100000000 Lib\n"},
        {"a name with a hyphen", "library {11111111-2222-3333-4444-555555555555} 1.0 0x409 Snap-In\n"},
        {"a name starting with a digit", lib + "coclass {AAAAAAAA-0000-0000-0000-000000000001} 1One\n"},
        {"a name too long", lib + "coclass {AAAAAAAA-0000-0000-0000-000000000001} " + std::string(256, 'a') + "\n"},
        {"extra words", "library {11111111-2222-3333-4444-555555555555} 1.0 0x409 Lib extra\n"},
        {"a class without a name", lib + "coclass {AAAAAAAA-0000-0000-0000-000000000001}\n"},
        {"an unknown class flag", lib + "coclass {AAAAAAAA-0000-0000-0000-000000000001} One hidden\n"},
        {"a help string too long", lib + "helpstring " + std::string(plat::com::kMaxHelpString + 1, 'h') + "\n"},
        {"too many classes", many},
        {"text that is not UTF-8", lib + "helpstring caf\xe9\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plat::com::TypeLibraryText out;
        out.name = u"untouched";
        EXPECT_FALSE(plat::com::ParseTypeLibrary(c.text, out));
        // out.name is preset, so a failed parse is shown to write nothing into out.
        EXPECT_EQ(out.name, u"untouched");
        ITypeLib* library = reinterpret_cast<ITypeLib*>(1);
        // library is preset to non-null, so the test can see that the failure sets it to null.
        EXPECT_EQ(plat::com::LoadTypeLibFromText(c.text, &library), TYPE_E_INVDATAREAD);
        EXPECT_EQ(library, nullptr);
    }
    // Just within the limits.
    plat::com::TypeLibraryText out;
    // Exactly kMaxHelpString characters and a 255-character name pass, and é written as two UTF-8
    // bytes is accepted where the single byte above fails.
    EXPECT_TRUE(plat::com::ParseTypeLibrary(lib + "helpstring " + std::string(plat::com::kMaxHelpString, 'h') +
                                                "\ncoclass {AAAAAAAA-0000-0000-0000-" + "000000000001} " +
                                                std::string(255, 'a') + "\nhelpstring caf\xc3\xa9\n",
                                            out));
    EXPECT_EQ(out.types.at(0).helpString, u"caf\u00e9");
}

class TypeLibRegistration : public ::testing::Test {
protected:
    // Points KBO_REGISTRY at a database in this fixture's temporary folder, so the registration
    // test writes there and nowhere else.
    void SetUp() override { ::setenv("KBO_REGISTRY", (temp_.String() + "/registry.db").c_str(), 1); }
    kbo::test::TempFolder temp_{"kbo-typelib"};
};

TEST_F(TypeLibRegistration, RegistrationWritesTheVersionKeyAndUnregistrationKeepsWhatOthersRegistered) {
    const std::u16string program = ProgramPath();
    CComPtr<ITypeLib> library;
    ASSERT_EQ(LoadTypeLib(program.c_str(), &library), S_OK);
    // Not registered yet: nothing to find, nothing to remove.
    CComPtr<ITypeLib> found;
    // Before registration the load fails, and unregistering still succeeds because there is
    // nothing to remove.
    EXPECT_EQ(LoadRegTypeLib(kLibId, 2, 10, 0x407, &found), TYPE_E_LIBNOTREGISTERED);
    EXPECT_EQ(UnRegisterTypeLib(kLibId, 2, 10, 0x407, SYS_WIN64), S_OK);

    ASSERT_EQ(RegisterTypeLib(library, program.c_str(), nullptr), S_OK);
    // The version key writes the minor number in hexadecimal: 2.10 becomes "2.a".
    const std::u16string version = kLibKey + u"\\2.a";
    const std::u16string folder = program.substr(0, program.find_last_of(u'/'));
    EXPECT_EQ(Default(version), u"Test Library 2.10");
    // The locale subkey is hexadecimal without 0x (0x407 becomes "407"), with the platform key
    // below it holding the file path.
    EXPECT_EQ(Default(version + u"\\407\\win64"), program);
    EXPECT_EQ(Default(version + u"\\FLAGS"), u"0");
    // HELPDIR is expected to be the program path cut at its last '/'.
    EXPECT_EQ(Default(version + u"\\HELPDIR"), folder);
    ASSERT_EQ(LoadRegTypeLib(kLibId, 2, 10, 0x407, &found), S_OK);
    BSTR name = nullptr;
    ASSERT_EQ(found->GetDocumentation(0, &name, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(Text(name), u"First");
    SysFreeString(name);
    found.Release();
    // Another locale is not registered; the neutral one would stand in.
    EXPECT_EQ(LoadRegTypeLib(kLibId, 2, 10, 0x409, &found), TYPE_E_LIBNOTREGISTERED);

    // Others: the neutral locale of this version, and another version.
    for (const std::u16string& key : {version + u"\\0\\win64", kLibKey + u"\\1.0\\0\\win64"}) {
        // Registrations are written by hand for the neutral locale of version 2.a and for version
        // 1.0; afterwards a 0x409 load succeeds through the neutral locale.
        plat::RegKey holder;
        ASSERT_EQ(holder.Create(HKEY_CLASSES_ROOT, key, KEY_ALL_ACCESS), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(holder, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(program.c_str()),
                                 static_cast<DWORD>((program.size() + 1) * 2)),
                  ERROR_SUCCESS);
    }
    ASSERT_EQ(LoadRegTypeLib(kLibId, 2, 10, 0x409, &found), S_OK);
    found.Release();

    // Removing locale 407 keeps the neutral locale and the version's HELPDIR. Removing locale 0
    // then takes the whole version key, and removing 1.0 takes the library key while the TypeLib
    // root stays.
    EXPECT_EQ(UnRegisterTypeLib(kLibId, 2, 10, 0x407, SYS_WIN64), S_OK);
    EXPECT_FALSE(Exists(version + u"\\407"));
    EXPECT_TRUE(Exists(version + u"\\0\\win64"));
    EXPECT_TRUE(Exists(version + u"\\HELPDIR"));
    EXPECT_EQ(UnRegisterTypeLib(kLibId, 2, 10, 0, SYS_WIN64), S_OK);
    EXPECT_FALSE(Exists(version));
    EXPECT_TRUE(Exists(kLibKey + u"\\1.0\\0\\win64"));
    EXPECT_EQ(UnRegisterTypeLib(kLibId, 1, 0, 0, SYS_WIN64), S_OK);
    EXPECT_FALSE(Exists(kLibKey));
    EXPECT_TRUE(Exists(u"TypeLib"));
}

}  // namespace
