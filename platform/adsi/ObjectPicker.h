// The directory object picker: the dialog in which a user chooses a
// directory object. The picker class is provided by the process's console
// (tests/peers/console-host answers it from the test's script) and created
// through its registration; its selection comes back as a data object with
// the format "CFSTR_DSOP_DS_SELECTION_LIST".
#pragma once

#include "platform/com/Com.h"

inline constexpr CLSID CLSID_DsObjectPicker = {
    0x17D6CCD8, 0x3B7B, 0x11D2, {0xB9, 0xE0, 0x00, 0xC0, 0x4F, 0xD8, 0xDB, 0xF7}};
inline constexpr char16_t CFSTR_DSOP_DS_SELECTION_LIST[] = u"CFSTR_DSOP_DS_SELECTION_LIST";

constexpr ULONG DSOP_SCOPE_TYPE_TARGET_COMPUTER = 0x1;
constexpr ULONG DSOP_SCOPE_TYPE_UPLEVEL_JOINED_DOMAIN = 0x2;
constexpr ULONG DSOP_SCOPE_TYPE_DOWNLEVEL_JOINED_DOMAIN = 0x4;
constexpr ULONG DSOP_SCOPE_TYPE_GLOBAL_CATALOG = 0x10;
constexpr ULONG DSOP_SCOPE_TYPE_USER_ENTERED_UPLEVEL_SCOPE = 0x100;
constexpr ULONG DSOP_SCOPE_TYPE_USER_ENTERED_DOWNLEVEL_SCOPE = 0x200;
constexpr ULONG DSOP_SCOPE_FLAG_WANT_PROVIDER_LDAP = 0x4;
constexpr ULONG DSOP_SCOPE_FLAG_DEFAULT_FILTER_USERS = 0x40;
constexpr ULONG DSOP_SCOPE_FLAG_DEFAULT_FILTER_GROUPS = 0x80;
constexpr ULONG DSOP_SCOPE_FLAG_DEFAULT_FILTER_CONTACTS = 0x200;
constexpr ULONG DSOP_FILTER_USERS = 0x2;
constexpr ULONG DSOP_FILTER_UNIVERSAL_GROUPS_DL = 0x10;
constexpr ULONG DSOP_FILTER_GLOBAL_GROUPS_DL = 0x40;
constexpr ULONG DSOP_FILTER_DOMAIN_LOCAL_GROUPS_DL = 0x100;
constexpr ULONG DSOP_FILTER_CONTACTS = 0x400;
constexpr ULONG DSOP_DOWNLEVEL_FILTER_USERS = 0x80000001;
constexpr ULONG DSOP_DOWNLEVEL_FILTER_LOCAL_GROUPS = 0x80000002;
constexpr ULONG DSOP_DOWNLEVEL_FILTER_GLOBAL_GROUPS = 0x80000004;

struct DSOP_UPLEVEL_FILTER_FLAGS {
    ULONG flBothModes;
    ULONG flMixedModeOnly;
    ULONG flNativeModeOnly;
};
struct DSOP_FILTER_FLAGS {
    DSOP_UPLEVEL_FILTER_FLAGS Uplevel;
    ULONG flDownlevel;
};
struct DSOP_SCOPE_INIT_INFO {
    ULONG cbSize;
    ULONG flType;
    ULONG flScope;
    DSOP_FILTER_FLAGS FilterFlags;
    LPCWSTR pwzDcName;
    LPCWSTR pwzADsPath;
    HRESULT hr;
};
struct DSOP_INIT_INFO {
    ULONG cbSize;
    LPCWSTR pwzTargetComputer;
    ULONG cDsScopeInfos;
    DSOP_SCOPE_INIT_INFO* aDsScopeInfos;
    ULONG flOptions;
    ULONG cAttributesToFetch;
    LPCWSTR* apwzAttributeNames;
};

struct DS_SELECTION {
    LPWSTR pwzName;
    LPWSTR pwzADsPath;
    LPWSTR pwzClass;
    LPWSTR pwzUPN;
    VARIANT* pvarFetchedAttributes;
    ULONG flScopeType;
};
struct DS_SELECTION_LIST {
    ULONG cItems;
    ULONG cFetchedAttributes;
    DS_SELECTION aDsSelection[1];
};

struct IDsObjectPicker : IUnknown {
    static constexpr IID kIid = {0x0C87E64E, 0x3B7A, 0x11D2, {0xB9, 0xE0, 0x00, 0xC0, 0x4F, 0xD8, 0xDB, 0xF7}};
    STDMETHOD(Initialize)(DSOP_INIT_INFO* info) PURE;
    // S_OK with the selection, S_FALSE when the user cancels.
    STDMETHOD(InvokeDialog)(HWND parent, IDataObject** selections) PURE;
};
inline constexpr IID IID_IDsObjectPicker = IDsObjectPicker::kIid;
