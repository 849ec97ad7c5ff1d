// Type libraries, as far as in-process servers carry and register them: a
// library file's TYPELIB resource 1 (platform/resources/Resources.h) is a
// text of one item a line,
//     library {LIBID} 1.0 0x409 SnapInLib
//     helpstring KBO Administration Snap-in 1.0 Type Library
//     coclass {CLSID} ComponentData creatable
//     helpstring ComponentData Class
// where a help string belongs to the item above it. ITypeLib gives the
// library's attributes and the names, help strings and kinds of its type
// descriptions (only those of its methods); RegisterTypeLib and
// UnRegisterTypeLib write and remove HKCR\TypeLib\{LIBID} as Windows does.
// A damaged text is TYPE_E_INVDATAREAD, a file without the resource
// TYPE_E_CANTLOADLIBRARY, a library that is not registered
// TYPE_E_LIBNOTREGISTERED.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/com/ComBase.h"
#include "platform/com/Variant.h"

enum SYSKIND { SYS_WIN16 = 0, SYS_WIN32 = 1, SYS_MAC = 2, SYS_WIN64 = 3 };
enum TYPEKIND {
    TKIND_ENUM = 0,
    TKIND_RECORD = 1,
    TKIND_MODULE = 2,
    TKIND_INTERFACE = 3,
    TKIND_DISPATCH = 4,
    TKIND_COCLASS = 5,
    TKIND_ALIAS = 6,
    TKIND_UNION = 7
};
constexpr WORD TYPEFLAG_FCANCREATE = 0x2;
constexpr INT MEMBERID_NIL = -1;

struct TLIBATTR {
    GUID guid;
    LCID lcid;
    SYSKIND syskind;  // this platform's: SYS_WIN64 in a 64-bit build
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    WORD wLibFlags;
};

// GetDocumentation's index MEMBERID_NIL is the library itself; an index
// past the last type is TYPE_E_ELEMENTNOTFOUND. The help context is 0 and
// the help file none.
struct ITypeLib : IUnknown {
    static constexpr IID kIid = {0x00020402, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    STDMETHOD_(UINT, GetTypeInfoCount)() PURE;
    STDMETHOD(GetTypeInfoType)(UINT index, TYPEKIND* kind) PURE;
    STDMETHOD(GetLibAttr)(TLIBATTR** attributes) PURE;
    STDMETHOD(GetDocumentation)(INT index, BSTR* name, BSTR* docString, DWORD* helpContext, BSTR* helpFile) PURE;
    STDMETHOD_(void, ReleaseTLibAttr)(TLIBATTR* attributes) PURE;
};
inline constexpr IID IID_ITypeLib = ITypeLib::kIid;

// The type library of a library file (its TYPELIB resource 1).
HRESULT LoadTypeLib(LPCOLESTR file, ITypeLib** library);
// The file registered for the library's version and locale (or, failing
// that, for the neutral locale 0), as a BSTR the caller frees.
HRESULT QueryPathOfRegTypeLib(REFGUID libid, USHORT major, USHORT minor, LCID lcid, BSTR* path);
HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** library);
// HKCR\TypeLib\{LIBID}\{major}.{minor} (hexadecimal) holds the library's
// help string (its name when it has none), "{lcid}\win64" (or win32) the
// file, FLAGS the flags in decimal and HELPDIR the help folder (the file's
// folder when none is given).
HRESULT RegisterTypeLib(ITypeLib* library, LPCOLESTR fullPath, LPCOLESTR helpDir);
// Removes the file's entry, then the version key when no other locale or
// platform is registered under it, then the library's key when it is
// empty. A library that is not registered is already unregistered (S_OK).
HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND syskind);

namespace plat::com {

struct TypeDescription {
    TYPEKIND kind;
    GUID guid;
    WORD flags;
    std::u16string name;
    std::u16string helpString;
};
struct TypeLibraryText {
    TLIBATTR attributes;
    std::u16string name;
    std::u16string helpString;
    std::vector<TypeDescription> types;
};
// Limits of a library's text.
constexpr std::size_t kMaxTypes = 256;
constexpr std::size_t kMaxTypeName = 255;
constexpr std::size_t kMaxHelpString = 1024;

// Reads a library's text; false on its first fault (nothing is kept then).
bool ParseTypeLibrary(std::string_view text, TypeLibraryText& out);
// A library object of a text; TYPE_E_INVDATAREAD when it does not read.
HRESULT LoadTypeLibFromText(std::string_view text, ITypeLib** library);

}  // namespace plat::com
