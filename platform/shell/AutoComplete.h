// Public header of the shell family: the shell's autocomplete object and
// its list of file-system names, for the edits of the window model. The
// list (CLSID_ACListISF) enumerates the entries of the folder it was
// expanded to, as full paths; the autocomplete object (CLSID_AutoComplete),
// bound to an edit, offers after each character a user types the list's
// strings that start with the edit's text (letter case ignored), as the
// edit's suggestions (plat::window::Suggestions). Only the autosuggest
// option and the list's two file-system options are carried out; nothing
// is drawn. Both classes are created in process through CoCreateInstance;
// naming either class identifier links them in. UI thread only.
#pragma once

#include "platform/com/Com.h"

// ---- string enumerators -------------------------------------------------------------------
// Next hands out strings in task memory (the caller frees each with
// CoTaskMemFree): S_OK when all count were given, S_FALSE when fewer.
struct IEnumString : IUnknown {
    static constexpr IID kIid = {0x00000101, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    STDMETHOD(Next)(ULONG count, LPOLESTR* strings, ULONG* fetched) PURE;
    STDMETHOD(Skip)(ULONG count) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumString** copy) PURE;
};

// ---- the autocomplete object ---------------------------------------------------------------
// Init binds the object to an edit with a list (any object that gives
// IEnumString); the edit holds the object until the edit ends. Binding a
// second time is E_UNEXPECTED; a list without IEnumString or a handle that
// is not a window is E_INVALIDARG. The registry path and the quick
// completion format are accepted and not used.
struct IAutoComplete : IUnknown {
    static constexpr IID kIid = {0x00BB2762, 0x6A77, 0x11D0, {0xA5, 0x35, 0x00, 0xC0, 0x4F, 0xD7, 0xD0, 0x62}};
    STDMETHOD(Init)(HWND edit, IUnknown* list, LPCOLESTR registryPath, LPCOLESTR quickComplete) PURE;
    STDMETHOD(Enable)(BOOL enable) PURE;
};

constexpr DWORD ACO_NONE = 0x0;
constexpr DWORD ACO_AUTOSUGGEST = 0x1;
constexpr DWORD ACO_AUTOAPPEND = 0x2;
constexpr DWORD ACO_SEARCH = 0x4;
constexpr DWORD ACO_FILTERPREFIXES = 0x8;
constexpr DWORD ACO_USETAB = 0x10;
constexpr DWORD ACO_UPDOWNKEYDROPSLIST = 0x20;

// The options; a new object appends (ACO_AUTOAPPEND), which offers no
// list. Options without ACO_AUTOSUGGEST take the offered list away.
struct IAutoComplete2 : IAutoComplete {
    static constexpr IID kIid = {0xEAC04BC0, 0x3791, 0x11D2, {0xBB, 0x95, 0x00, 0x60, 0x97, 0x7B, 0x46, 0x4C}};
    using Base = IAutoComplete;
    STDMETHOD(SetOptions)(DWORD flags) PURE;
    STDMETHOD(GetOptions)(DWORD* flags) PURE;
};

// ---- the list of file-system names -----------------------------------------------------------
// Expand names the folder whose entries the next Reset enumerates, each as
// the folder's text followed by the entry's name, in name order, at most
// kMaxListEntries of them.
struct IACList : IUnknown {
    static constexpr IID kIid = {0x77A130B0, 0x94FD, 0x11D0, {0xA5, 0x44, 0x00, 0xC0, 0x4F, 0xD7, 0xD0, 0x62}};
    STDMETHOD(Expand)(LPCOLESTR root) PURE;
};

constexpr DWORD ACLO_NONE = 0;
constexpr DWORD ACLO_CURRENTDIR = 1;
constexpr DWORD ACLO_MYCOMPUTER = 2;
constexpr DWORD ACLO_DESKTOP = 4;
constexpr DWORD ACLO_FAVORITES = 8;
constexpr DWORD ACLO_FILESYSONLY = 16;  // files and folders
constexpr DWORD ACLO_FILESYSDIRS = 32;  // folders only

// The options: ACLO_FILESYSDIRS lists folders only, ACLO_FILESYSONLY files
// and folders; without either nothing is listed.
struct IACList2 : IACList {
    static constexpr IID kIid = {0x470141A0, 0x5186, 0x11D2, {0xBB, 0xB6, 0x00, 0x60, 0x97, 0x7B, 0x46, 0x4C}};
    using Base = IACList;
    STDMETHOD(SetOptions)(DWORD flags) PURE;
    STDMETHOD(GetOptions)(DWORD* flags) PURE;
};

inline constexpr IID IID_IEnumString = IEnumString::kIid;
inline constexpr IID IID_IAutoComplete = IAutoComplete::kIid;
inline constexpr IID IID_IAutoComplete2 = IAutoComplete2::kIid;
inline constexpr IID IID_IACList = IACList::kIid;
inline constexpr IID IID_IACList2 = IACList2::kIid;

extern const CLSID CLSID_AutoComplete;
extern const CLSID CLSID_ACListISF;

namespace plat::shell {
// The most entries a list gives for one folder.
constexpr std::size_t kMaxListEntries = 4096;
}  // namespace plat::shell
