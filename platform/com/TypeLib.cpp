// Type libraries: the reader of a library's text, the library object, and
// the registration under HKCR\TypeLib.
#include "platform/com/TypeLib.h"

#include <initializer_list>
#include <new>
#include <utility>

#include "platform/base/LastError.h"
#include "platform/base/Utf.h"
#include "platform/com/Ole.h"
#include "platform/registry/RegKey.h"
#include "platform/registry/Registry.h"
#include "platform/resources/Resources.h"

namespace plat::com {
namespace {

// Fixed at compile time by pointer size. It is stored in parsed libraries and picks the win64 or
// win32 registry entry.
constexpr SYSKIND kSysKind = sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32;

bool ParseGuid(std::string_view text, GUID& guid) {
    // 38 characters is the braced form {8-4-4-4-12}. Other lengths are rejected before conversion.
    if (text.size() != 38) return false;
    const std::u16string wide = Utf8ToUtf16(text);
    return SUCCEEDED(CLSIDFromString(wide.c_str(), &guid));
}

// A number in base 10 or 16 up to maximum, digits only.
bool ParseNumber(std::string_view text, unsigned long maximum, unsigned long& value, int base = 10) {
    // The limit is checked after every digit, so for example 0x10000 fails as a version part at
    // its fifth digit.
    if (text.empty() || text.size() > 10) return false;
    value = 0;
    for (char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return false;
        value = value * static_cast<unsigned long>(base) + static_cast<unsigned long>(digit);
        if (value > maximum) return false;
    }
    return true;
}

// An identifier as type libraries name things: a letter or "_", then
// letters, digits and "_".
bool ParseName(std::string_view text, std::u16string& name) {
    // A name may not start with a digit; a leading "_" is accepted.
    if (text.empty() || text.size() > kMaxTypeName || (text[0] >= '0' && text[0] <= '9')) return false;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    name = Utf8ToUtf16(text);
    return true;
}

// The words of a line's rest, split at single blanks.
std::vector<std::string_view> Words(std::string_view rest) {
    std::vector<std::string_view> words;
    while (!rest.empty()) {
        const std::size_t blank = rest.find(' ');
        words.push_back(rest.substr(0, blank));
        // A double blank produces an empty word, which every word parser rejects. A single
        // trailing blank ends the loop without adding a word.
        rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    }
    return words;
}

// "library {LIBID} major.minor 0xLCID Name"
bool ParseLibrary(std::string_view rest, TypeLibraryText& out) {
    const std::vector<std::string_view> words = Words(rest);
    if (words.size() != 4 || !ParseGuid(words[0], out.attributes.guid) || !ParseName(words[3], out.name)) return false;
    // The version splits at the first dot: "1.0" gives major 1 and minor 0. "1.2.3" fails because
    // "2.3" contains a non-digit.
    const std::size_t dot = words[1].find('.');
    unsigned long major = 0, minor = 0, lcid = 0;
    if (dot == std::string_view::npos || !ParseNumber(words[1].substr(0, dot), 0xFFFF, major) ||
        !ParseNumber(words[1].substr(dot + 1), 0xFFFF, minor))
        return false;
    // The locale must be "0x" followed by hex digits: "0x409" gives 1033.
    if (words[2].size() < 3 || words[2].substr(0, 2) != "0x" || !ParseNumber(words[2].substr(2), 0xFFFFFFFF, lcid, 16))
        return false;
    out.attributes.wMajorVerNum = static_cast<WORD>(major);
    out.attributes.wMinorVerNum = static_cast<WORD>(minor);
    out.attributes.lcid = static_cast<LCID>(lcid);
    out.attributes.syskind = kSysKind;
    out.attributes.wLibFlags = 0;
    return true;
}

// "coclass {CLSID} Name [creatable]"
bool ParseCoclass(std::string_view rest, TypeDescription& type) {
    const std::vector<std::string_view> words = Words(rest);
    if (words.size() < 2 || words.size() > 3 || !ParseGuid(words[0], type.guid) || !ParseName(words[1], type.name))
        return false;
    type.kind = TKIND_COCLASS;
    type.flags = 0;
    if (words.size() == 3) {
        if (words[2] != "creatable") return false;
        type.flags = TYPEFLAG_FCANCREATE;
    }
    return true;
}

BSTR NewBstr(const std::u16string& text) { return SysAllocStringLen(text.data(), static_cast<UINT>(text.size())); }

class TypeLibrary final : public ComObject<ITypeLib> {
public:
    explicit TypeLibrary(TypeLibraryText text) : text_(std::move(text)) {}

    STDMETHOD_(UINT, GetTypeInfoCount)() override { return static_cast<UINT>(text_.types.size()); }
    STDMETHOD(GetTypeInfoType)(UINT index, TYPEKIND* kind) override {
        if (!kind) return E_INVALIDARG;
        if (index >= text_.types.size()) return TYPE_E_ELEMENTNOTFOUND;
        *kind = text_.types[index].kind;
        return S_OK;
    }
    STDMETHOD(GetLibAttr)(TLIBATTR** attributes) override {
        if (!attributes) return E_INVALIDARG;
        *attributes = new (std::nothrow) TLIBATTR(text_.attributes);
        return *attributes ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHOD(GetDocumentation)(INT index, BSTR* name, BSTR* docString, DWORD* helpContext, BSTR* helpFile) override {
        const std::u16string* itemName = &text_.name;
        const std::u16string* itemHelp = &text_.helpString;
        if (index != MEMBERID_NIL) {
            if (index < 0 || static_cast<std::size_t>(index) >= text_.types.size()) return TYPE_E_ELEMENTNOTFOUND;
            itemName = &text_.types[static_cast<std::size_t>(index)].name;
            itemHelp = &text_.types[static_cast<std::size_t>(index)].helpString;
        }
        BSTR n = nullptr, d = nullptr;
        // The name is allocated before the help string, so only the name can need freeing on
        // failure. An empty help string leaves docString null rather than an empty string.
        if ((name && !(n = NewBstr(*itemName))) || (docString && !itemHelp->empty() && !(d = NewBstr(*itemHelp)))) {
            SysFreeString(n);
            return E_OUTOFMEMORY;
        }
        if (name) *name = n;
        if (docString) *docString = d;
        if (helpContext) *helpContext = 0;
        if (helpFile) *helpFile = nullptr;
        return S_OK;
    }
    STDMETHOD_(void, ReleaseTLibAttr)(TLIBATTR* attributes) override { delete attributes; }

private:
    TypeLibraryText text_;
};

// Lower-case hexadecimal without leading zeros: 0 gives "0", 10 gives "a", 0x409 gives "409".
std::u16string Hex(DWORD value) {
    static const char16_t digits[] = u"0123456789abcdef";
    std::u16string s;
    do {
        s.insert(s.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value);
    return s;
}

std::u16string VersionKey(REFGUID libid, WORD major, WORD minor) {
    WCHAR id[40];
    // The braced GUID text takes 39 characters including its terminator, which fits the
    // 40-character buffer.
    StringFromGUID2(libid, id, 40);
    return std::u16string(u"TypeLib\\") + id + u"\\" + Hex(major) + u"." + Hex(minor);
}

const char16_t* PlatformName(SYSKIND syskind) { return syskind == SYS_WIN64 ? u"win64" : u"win32"; }

LONG SetDefault(const std::u16string& key, const std::u16string& value) {
    RegKey holder;
    LONG rc = holder.Create(HKEY_CLASSES_ROOT, key, KEY_ALL_ACCESS);
    if (rc != ERROR_SUCCESS) return rc;
    // The byte count includes the terminating null: a 5-character value writes 12 bytes.
    return RegSetValueExW(holder, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
}

// Whether the key has a sub-key other than these (letter case ignored); a
// key that cannot be read has none.
bool HasOtherSubKeys(const std::u16string& key, std::initializer_list<std::u16string_view> known) {
    RegKey holder;
    if (holder.Open(HKEY_CLASSES_ROOT, key, KEY_READ) != ERROR_SUCCESS) return false;
    // Case is ignored only by setting bit 0x20 on both characters, which compares ASCII letters
    // without regard to case.
    const auto same = [](std::u16string_view a, std::u16string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
        return true;
    };
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        DWORD length = 256;
        // Any enumeration result other than success, including the end of the sub-keys, ends the
        // search with no other key found.
        if (RegEnumKeyExW(holder, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) return false;
        const std::u16string_view sub(name, length);
        bool isKnown = false;
        for (std::u16string_view k : known) isKnown = isKnown || same(sub, k);
        if (!isKnown) return true;
    }
}

bool KeyExists(const std::u16string& key) {
    RegKey holder;
    return holder.Open(HKEY_CLASSES_ROOT, key, KEY_READ) == ERROR_SUCCESS;
}

}  // namespace

bool ParseTypeLibrary(std::string_view text, TypeLibraryText& out) {
    TypeLibraryText library{};
    // Text that is not valid UTF-8 is rejected before any line is read.
    if (!IsValidUtf8(text)) return false;
    bool haveLibrary = false;
    std::u16string* help = nullptr;  // the help string the next line may give
    std::size_t at = 0;
    ResourceLine line;
    while (NextResourceLine(text, at, line)) {
        if (line.word == "library") {
            if (haveLibrary || !ParseLibrary(line.rest, library)) return false;
            haveLibrary = true;
            help = &library.helpString;
        } else if (line.word == "coclass") {
            TypeDescription type{};
            if (!haveLibrary || library.types.size() >= kMaxTypes || !ParseCoclass(line.rest, type)) return false;
            library.types.push_back(std::move(type));
            // Taken after push_back, since growing the vector can move earlier elements. help only
            // ever points at the newest item.
            help = &library.types.back().helpString;
        } else if (line.word == "helpstring") {
            // Each UTF-16 unit comes from at most 3 UTF-8 bytes, so a text over 3 times the limit
            // in bytes is surely too long. The exact check follows the conversion. Setting help to
            // null below allows one help string per item.
            if (!help || line.rest.empty() || line.rest.size() > kMaxHelpString * 3) return false;
            *help = Utf8ToUtf16(line.rest);
            if (help->size() > kMaxHelpString) return false;
            help = nullptr;
        } else {
            return false;
        }
    }
    if (!haveLibrary) return false;
    // out changes only here, so any failure above leaves the caller's value untouched.
    out = std::move(library);
    return true;
}

HRESULT LoadTypeLibFromText(std::string_view text, ITypeLib** library) {
    if (!library) return E_INVALIDARG;
    *library = nullptr;
    TypeLibraryText parsed;
    if (!ParseTypeLibrary(text, parsed)) return TYPE_E_INVDATAREAD;
    *library = new (std::nothrow) TypeLibrary(std::move(parsed));
    return *library ? S_OK : E_OUTOFMEMORY;
}

}  // namespace plat::com

HRESULT LoadTypeLib(LPCOLESTR file, ITypeLib** library) {
    if (!library) return E_INVALIDARG;
    *library = nullptr;
    std::string text;
    // A read that fails with last error ERROR_INVALID_DATA counts as a damaged library. Every
    // other failure, including a null file, counts as one that cannot be loaded.
    if (!file || !plat::ReadResourceText(file, "TYPELIB", 1, text))
        return GetLastError() == ERROR_INVALID_DATA ? TYPE_E_INVDATAREAD : TYPE_E_CANTLOADLIBRARY;
    return plat::com::LoadTypeLibFromText(text, library);
}

HRESULT QueryPathOfRegTypeLib(REFGUID libid, USHORT major, USHORT minor, LCID lcid, BSTR* path) {
    if (!path) return E_INVALIDARG;
    *path = nullptr;
    const std::u16string version = plat::com::VersionKey(libid, major, minor);
    // The requested locale is tried first, then 0. When lcid is 0, the same key is simply tried
    // twice.
    for (LCID tried : {lcid, LCID{0}}) {
        plat::RegKey key;
        const std::u16string name =
            version + u"\\" + plat::com::Hex(tried) + u"\\" + plat::com::PlatformName(plat::com::kSysKind);
        if (key.Open(HKEY_CLASSES_ROOT, name, KEY_QUERY_VALUE) != ERROR_SUCCESS) continue;
        DWORD type = 0;
        std::vector<BYTE> data;
        // Values over 64 KiB, or not of type REG_SZ, are skipped as if the key were absent.
        if (plat::RegReadValue(key, nullptr, 64 * 1024, &type, &data) != ERROR_SUCCESS || type != REG_SZ) continue;
        *path = plat::com::NewBstr(plat::RegStringFromBytes(data.data(), data.size()));
        return *path ? S_OK : E_OUTOFMEMORY;
    }
    return TYPE_E_LIBNOTREGISTERED;
}

HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** library) {
    if (!library) return E_INVALIDARG;
    *library = nullptr;
    BSTR path = nullptr;
    HRESULT hr = QueryPathOfRegTypeLib(libid, major, minor, lcid, &path);
    if (SUCCEEDED(hr)) hr = LoadTypeLib(path, library);
    SysFreeString(path);
    return hr;
}

HRESULT RegisterTypeLib(ITypeLib* library, LPCOLESTR fullPath, LPCOLESTR helpDir) {
    if (!library || !fullPath) return E_INVALIDARG;
    TLIBATTR* attributes = nullptr;
    HRESULT hr = library->GetLibAttr(&attributes);
    if (FAILED(hr)) return hr;
    // Copied before ReleaseTLibAttr frees the library's copy.
    const TLIBATTR a = *attributes;
    library->ReleaseTLibAttr(attributes);
    BSTR name = nullptr, doc = nullptr;
    hr = library->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, nullptr);
    if (FAILED(hr)) return hr;
    // The help string wins over the name; GetDocumentation leaves doc null when the help string is
    // empty.
    const std::u16string title = doc ? doc : (name ? name : u"");
    SysFreeString(name);
    SysFreeString(doc);
    std::u16string folder = fullPath;
    const std::size_t slash = folder.find_last_of(u"/\\");
    // Without helpDir, the folder is the path up to its last slash or backslash. "C:\\x\\lib.dll"
    // gives "C:\\x", and a bare file name gives an empty folder.
    folder = helpDir                         ? std::u16string(helpDir)
             : slash == std::u16string::npos ? std::u16string()
                                             : folder.substr(0, slash);

    const std::u16string version = plat::com::VersionKey(a.guid, a.wMajorVerNum, a.wMinorVerNum);
    const std::pair<std::u16string, std::u16string> keys[] = {
        {version, title},
        {version + u"\\" + plat::com::Hex(a.lcid) + u"\\" + plat::com::PlatformName(a.syskind), fullPath},
        {version + u"\\FLAGS", plat::Utf8ToUtf16(std::to_string(a.wLibFlags))},
        {version + u"\\HELPDIR", folder},
    };
    // Keys are written in order. The first failure returns and leaves the keys already written in
    // place.
    for (const auto& [key, value] : keys)
        if (plat::com::SetDefault(key, value) != ERROR_SUCCESS) return TYPE_E_REGISTRYACCESS;
    return S_OK;
}

HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND syskind) {
    const std::u16string version = plat::com::VersionKey(libid, major, minor);
    const std::u16string locale = version + u"\\" + plat::com::Hex(lcid);
    const std::u16string entry = locale + u"\\" + plat::com::PlatformName(syskind);
    // Nothing is removed when this locale and platform entry is absent.
    if (!plat::com::KeyExists(entry)) return S_OK;
    auto remove = [](const std::u16string& key) { return RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str()); };
    if (remove(entry) != ERROR_SUCCESS) return TYPE_E_REGISTRYACCESS;
    if (!plat::com::HasOtherSubKeys(locale, {}) && remove(locale) != ERROR_SUCCESS) return TYPE_E_REGISTRYACCESS;
    // Another locale or platform keeps the version; FLAGS and HELPDIR do not.
    if (plat::com::HasOtherSubKeys(version, {u"FLAGS", u"HELPDIR"})) return S_OK;
    if (remove(version) != ERROR_SUCCESS) return TYPE_E_REGISTRYACCESS;
    // Dropping the last component of "TypeLib\\{LIBID}\\1.0" leaves the library's key
    // "TypeLib\\{LIBID}".
    const std::u16string library = version.substr(0, version.find_last_of(u'\\'));
    if (!plat::com::HasOtherSubKeys(library, {}) && remove(library) != ERROR_SUCCESS) return TYPE_E_REGISTRYACCESS;
    return S_OK;
}
