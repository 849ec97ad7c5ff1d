// Public header of the directory family: Active Directory Service
// Interfaces over libldap. Paths "LDAP://RootDSE", "LDAP://DN",
// "LDAP://dns-domain" and "LDAP://server/DN"; where to connect and how to
// bind come from the OpenLDAP client configuration (ldap.conf, LDAPURI, ...)
// or from plat::adsi::SetDefaultServer. Failures are the HRESULTs ADSI gives:
// LDAP result codes as 0x8007xxxx (no such object 0x80072030, ...), cache
// and path errors as E_ADS_* (0x80005xxx).
#pragma once

#include <string>

#include "platform/com/Com.h"

// ---- status codes ----------------------------------------------------------------
constexpr HRESULT E_ADS_BAD_PATHNAME = static_cast<HRESULT>(0x80005000u);
constexpr HRESULT E_ADS_INVALID_DOMAIN_OBJECT = static_cast<HRESULT>(0x80005001u);
constexpr HRESULT E_ADS_INVALID_USER_OBJECT = static_cast<HRESULT>(0x80005002u);
constexpr HRESULT E_ADS_INVALID_COMPUTER_OBJECT = static_cast<HRESULT>(0x80005003u);
constexpr HRESULT E_ADS_UNKNOWN_OBJECT = static_cast<HRESULT>(0x80005004u);
constexpr HRESULT E_ADS_PROPERTY_NOT_SET = static_cast<HRESULT>(0x80005005u);
constexpr HRESULT E_ADS_PROPERTY_NOT_SUPPORTED = static_cast<HRESULT>(0x80005006u);
constexpr HRESULT E_ADS_PROPERTY_INVALID = static_cast<HRESULT>(0x80005007u);
constexpr HRESULT E_ADS_BAD_PARAMETER = static_cast<HRESULT>(0x80005008u);
constexpr HRESULT E_ADS_OBJECT_UNBOUND = static_cast<HRESULT>(0x80005009u);
constexpr HRESULT E_ADS_PROPERTY_NOT_MODIFIED = static_cast<HRESULT>(0x8000500Au);
constexpr HRESULT E_ADS_PROPERTY_MODIFIED = static_cast<HRESULT>(0x8000500Bu);
constexpr HRESULT E_ADS_CANT_CONVERT_DATATYPE = static_cast<HRESULT>(0x8000500Cu);
constexpr HRESULT E_ADS_PROPERTY_NOT_FOUND = static_cast<HRESULT>(0x8000500Du);
constexpr HRESULT E_ADS_OBJECT_EXISTS = static_cast<HRESULT>(0x8000500Eu);
constexpr HRESULT E_ADS_SCHEMA_VIOLATION = static_cast<HRESULT>(0x8000500Fu);
constexpr HRESULT E_ADS_COLUMN_NOT_SET = static_cast<HRESULT>(0x80005010u);
constexpr HRESULT S_ADS_ERRORSOCCURRED = static_cast<HRESULT>(0x00005011u);
constexpr HRESULT S_ADS_NOMORE_ROWS = static_cast<HRESULT>(0x00005012u);
constexpr HRESULT S_ADS_NOMORE_COLUMNS = static_cast<HRESULT>(0x00005013u);
constexpr HRESULT E_ADS_INVALID_FILTER = static_cast<HRESULT>(0x80005014u);

// ---- constants ---------------------------------------------------------------------
constexpr LONG ADS_PROPERTY_CLEAR = 1;
constexpr LONG ADS_PROPERTY_UPDATE = 2;
constexpr LONG ADS_PROPERTY_APPEND = 3;
constexpr LONG ADS_PROPERTY_DELETE = 4;

// ADsOpenObject flags (accepted; the bind is decided by the credentials).
constexpr DWORD ADS_SECURE_AUTHENTICATION = 0x1;
constexpr DWORD ADS_USE_ENCRYPTION = 0x2;
constexpr DWORD ADS_USE_SSL = 0x2;
constexpr DWORD ADS_READONLY_SERVER = 0x4;
constexpr DWORD ADS_NO_AUTHENTICATION = 0x10;
constexpr DWORD ADS_FAST_BIND = 0x20;
constexpr DWORD ADS_USE_SIGNING = 0x40;
constexpr DWORD ADS_USE_SEALING = 0x80;
constexpr DWORD ADS_SERVER_BIND = 0x200;

// ---- search values ---------------------------------------------------------------------
enum ADSTYPE {
    ADSTYPE_INVALID = 0,
    ADSTYPE_DN_STRING = 1,
    ADSTYPE_CASE_EXACT_STRING = 2,
    ADSTYPE_CASE_IGNORE_STRING = 3,
    ADSTYPE_PRINTABLE_STRING = 4,
    ADSTYPE_NUMERIC_STRING = 5,
    ADSTYPE_BOOLEAN = 6,
    ADSTYPE_INTEGER = 7,
    ADSTYPE_OCTET_STRING = 8,
    ADSTYPE_UTC_TIME = 9,
    ADSTYPE_LARGE_INTEGER = 10,
    ADSTYPE_PROV_SPECIFIC = 11,
    ADSTYPE_OBJECT_CLASS = 12,
};
using ADSTYPEENUM = ADSTYPE;

struct ADS_OCTET_STRING {
    DWORD dwLength;
    LPBYTE lpValue;
};

struct ADSVALUE {
    ADSTYPE dwType;
    union {
        LPWSTR DNString;
        LPWSTR CaseExactString;
        LPWSTR CaseIgnoreString;
        LPWSTR PrintableString;
        LPWSTR NumericString;
        LPWSTR ClassName;
        DWORD Boolean;
        DWORD Integer;
        ADS_OCTET_STRING OctetString;
        SYSTEMTIME UTCTime;
        LARGE_INTEGER LargeInteger;
    };
};
using PADSVALUE = ADSVALUE*;

using ADS_SEARCH_HANDLE = HANDLE;
using PADS_SEARCH_HANDLE = ADS_SEARCH_HANDLE*;

struct ADS_SEARCH_COLUMN {
    LPWSTR pszAttrName;
    ADSTYPE dwADsType;
    PADSVALUE pADsValues;
    DWORD dwNumValues;
    HANDLE hReserved;
};
using PADS_SEARCH_COLUMN = ADS_SEARCH_COLUMN*;

// ---- interfaces ----------------------------------------------------------------------
// String parameters that the callee only reads are const: a BSTR, a CComBSTR
// and a literal all pass.
struct IADs : IDispatch {
    static constexpr IID kIid = {0xFD8256D0, 0xFD15, 0x11CE, {0xAB, 0xC4, 0x02, 0x60, 0x8C, 0x9E, 0x75, 0x53}};
    using Base = IDispatch;
    STDMETHOD(get_Name)(BSTR* retval) PURE;   // the relative name, e.g. "CN=1"
    STDMETHOD(get_Class)(BSTR* retval) PURE;  // the most specific class
    STDMETHOD(get_GUID)(BSTR* retval) PURE;   // 32 hexadecimal digits
    STDMETHOD(get_ADsPath)(BSTR* retval) PURE;
    STDMETHOD(get_Parent)(BSTR* retval) PURE;  // the parent's ADs path
    STDMETHOD(get_Schema)(BSTR* retval) PURE;
    STDMETHOD(GetInfo)() PURE;
    STDMETHOD(SetInfo)() PURE;
    STDMETHOD(Get)(LPCOLESTR bstrName, VARIANT* pvProp) PURE;
    STDMETHOD(Put)(LPCOLESTR bstrName, VARIANT vProp) PURE;
    STDMETHOD(GetEx)(LPCOLESTR bstrName, VARIANT* pvProp) PURE;
    STDMETHOD(PutEx)(LONG lnControlCode, LPCOLESTR bstrName, VARIANT vProp) PURE;
    STDMETHOD(GetInfoEx)(VARIANT vProperties, LONG lnReserved) PURE;
};

struct IADsContainer : IDispatch {
    static constexpr IID kIid = {0x001677D0, 0xFD16, 0x11CE, {0xAB, 0xC4, 0x02, 0x60, 0x8C, 0x9E, 0x75, 0x53}};
    using Base = IDispatch;
    STDMETHOD(get__NewEnum)(IUnknown** retval) PURE;
    // The class name is not checked: a child of that name is found whatever
    // its class.
    STDMETHOD(GetObject)(LPCOLESTR ClassName, LPCOLESTR RelativeName, IDispatch** ppObject) PURE;
    // The new object exists in the directory after its SetInfo.
    STDMETHOD(Create)(LPCOLESTR ClassName, LPCOLESTR RelativeName, IDispatch** ppObject) PURE;
    STDMETHOD(Delete)(LPCOLESTR bstrClassName, LPCOLESTR bstrRelativeName) PURE;
};

struct IADsUser : IADs {
    static constexpr IID kIid = {0x3E37E320, 0x17E2, 0x11CF, {0xAB, 0xC4, 0x02, 0x60, 0x8C, 0x9E, 0x75, 0x53}};
    using Base = IADs;
    STDMETHOD(get_EmailAddress)(BSTR* retval) PURE;  // "mail"
    STDMETHOD(get_FullName)(BSTR* retval) PURE;      // "displayName"
};

struct IADsDeleteOps : IDispatch {
    static constexpr IID kIid = {0xB2BD0902, 0x8878, 0x11D1, {0x8C, 0x21, 0x00, 0xC0, 0x4F, 0xD8, 0xD5, 0x03}};
    using Base = IDispatch;
    // Deletes the object and its whole subtree, children first.
    STDMETHOD(DeleteObject)(LONG lnFlags) PURE;
};

// Search preferences: only the page size is known; the others are refused
// with ADS_STATUS_INVALID_SEARCHPREF and S_ADS_ERRORSOCCURRED.
enum ADS_SEARCHPREF_ENUM {
    ADS_SEARCHPREF_ASYNCHRONOUS = 0,
    ADS_SEARCHPREF_SIZE_LIMIT = 2,
    ADS_SEARCHPREF_PAGESIZE = 9,
};
enum ADS_STATUSENUM {
    ADS_STATUS_S_OK = 0,
    ADS_STATUS_INVALID_SEARCHPREF = 1,
    ADS_STATUS_INVALID_SEARCHPREFVALUE = 2,
};
struct ADS_SEARCHPREF_INFO {
    ADS_SEARCHPREF_ENUM dwSearchPref;
    ADSVALUE vValue;  // the page size: ADSTYPE_INTEGER
    ADS_STATUSENUM dwStatus;
};
using PADS_SEARCHPREF_INFO = ADS_SEARCHPREF_INFO*;

struct IDirectorySearch : IUnknown {
    static constexpr IID kIid = {0x109BA8EC, 0x92F0, 0x11D0, {0xA7, 0x90, 0x00, 0xC0, 0x4F, 0xD8, 0xD5, 0xA8}};
    // For the searches executed afterwards. With a page size the server
    // returns the result page by page and every entry arrives; without one
    // the server gives at most its own maximum page size (1000 entries, as
    // Active Directory's default), and the rows end there without an error.
    STDMETHOD(SetSearchPreference)(PADS_SEARCHPREF_INFO pSearchPrefs, DWORD dwNumPrefs) PURE;
    // A subtree search from the object. dwNumberAttributes (DWORD)-1 or no
    // names: all attributes.
    STDMETHOD(ExecuteSearch)
    (LPCWSTR pszSearchFilter, const LPCWSTR* pAttributeNames, DWORD dwNumberAttributes,
     PADS_SEARCH_HANDLE phSearchResult) PURE;
    STDMETHOD(AbandonSearch)(ADS_SEARCH_HANDLE hSearchResult) PURE;
    // S_OK with a row, S_ADS_NOMORE_ROWS after the last one, a failure when
    // the search failed (also after rows were returned).
    STDMETHOD(GetNextRow)(ADS_SEARCH_HANDLE hSearchResult) PURE;
    // E_ADS_COLUMN_NOT_SET when the row has no such attribute.
    STDMETHOD(GetColumn)(ADS_SEARCH_HANDLE hSearchResult, LPCWSTR szColumnName, PADS_SEARCH_COLUMN pSearchColumn) PURE;
    STDMETHOD(FreeColumn)(PADS_SEARCH_COLUMN pSearchColumn) PURE;
    STDMETHOD(CloseSearchHandle)(ADS_SEARCH_HANDLE hSearchResult) PURE;
};

struct IADsADSystemInfo : IDispatch {
    static constexpr IID kIid = {0x5BB11929, 0xAFD1, 0x11D2, {0x9C, 0xB9, 0x00, 0x00, 0xF8, 0x7A, 0x36, 0x9E}};
    using Base = IDispatch;
    // The DNS name of the default naming context ("DC=a,DC=b" -> "a.b").
    STDMETHOD(get_DomainDNSName)(BSTR* retval) PURE;
};

inline constexpr IID IID_IADs = IADs::kIid;
inline constexpr IID IID_IADsContainer = IADsContainer::kIid;
inline constexpr IID IID_IADsUser = IADsUser::kIid;
inline constexpr IID IID_IADsDeleteOps = IADsDeleteOps::kIid;
inline constexpr IID IID_IDirectorySearch = IDirectorySearch::kIid;
inline constexpr IID IID_IADsADSystemInfo = IADsADSystemInfo::kIid;
inline constexpr CLSID CLSID_ADSystemInfo = {
    0x50B6327F, 0xAFD1, 0x11D2, {0x9C, 0xB9, 0x00, 0x00, 0xF8, 0x7A, 0x36, 0x9E}};

// ---- functions ---------------------------------------------------------------------------
HRESULT ADsGetObject(LPCWSTR lpszPathName, REFIID riid, void** ppObject);
// With a user name, binds with a simple bind as that DN (or user principal
// name) and password on a connection of its own; without, as ADsGetObject.
HRESULT ADsOpenObject(LPCWSTR lpszPathName, LPCWSTR lpszUserName, LPCWSTR lpszPassword, DWORD dwReserved, REFIID riid,
                      void** ppObject);
HRESULT ADsBuildEnumerator(IADsContainer* pADsContainer, IEnumVARIANT** ppEnumVariant);
HRESULT ADsEnumerateNext(IEnumVARIANT* pEnumVariant, ULONG cElements, VARIANT* pvar, ULONG* pcElementsFetched);
HRESULT ADsFreeEnumerator(IEnumVARIANT* pEnumVariant);
// A VT_ARRAY|VT_VARIANT of BSTRs.
HRESULT ADsBuildVarArrayStr(const LPCWSTR* lppPathNames, DWORD dwPathNames, VARIANT* pVar);

namespace plat::adsi {
// Where connections without a server in their path go, and how they bind:
// uri empty means the OpenLDAP client configuration (ldap.conf, LDAPURI).
// A bind DN gives a simple bind with the password; without one an ldapi://
// connection binds with SASL EXTERNAL, another with the configured
// SASL_MECH, or anonymously. Without this call the environment's LDAPURI,
// LDAPBINDDN and LDAPBINDPW are used. Affects connections opened later.
void SetDefaultServer(const std::string& uri, const std::string& bindDn = {}, const std::string& password = {});
// Closes the calling thread's cached connections (objects that still hold
// one keep it until they are released).
void CloseThreadConnections();
// The ADSI system information object (what CLSID_ADSystemInfo creates).
HRESULT CreateADSystemInfo(REFIID riid, void** ppv);
// LDAP result code -> the HRESULT ADSI reports for it.
HRESULT HresultFromLdap(int ldapResult);
}  // namespace plat::adsi
