// The ADSI entry points and the system information object.
#include "platform/adsi/AdsObject.h"
#include "platform/base/Utf.h"

using namespace plat::adsi;

// Binds with a default Target, so no explicit credentials are used; BindObject takes the server
// from the path.
HRESULT ADsGetObject(LPCWSTR lpszPathName, REFIID riid, void** ppObject) {
    return BindObject(lpszPathName, Target{}, riid, ppObject);
}

HRESULT ADsOpenObject(LPCWSTR lpszPathName, LPCWSTR lpszUserName, LPCWSTR lpszPassword, DWORD, REFIID riid,
                      void** ppObject) {
    Target t;
    // A null or empty user name binds just as ADsGetObject does, whatever password is given. A
    // user name with a null password binds with an empty password. The flags argument is ignored.
    if (lpszUserName && *lpszUserName) {
        t.explicitCredentials = true;
        t.user = plat::Utf16ToUtf8(lpszUserName);
        t.password = lpszPassword ? plat::Utf16ToUtf8(lpszPassword) : std::string();
    }
    return BindObject(lpszPathName, t, riid, ppObject);
}

HRESULT ADsBuildEnumerator(IADsContainer* pADsContainer, IEnumVARIANT** ppEnumVariant) {
    if (!ppEnumVariant) return E_POINTER;
    *ppEnumVariant = nullptr;
    if (!pADsContainer) return E_ADS_BAD_PARAMETER;
    CComPtr<IUnknown> unk;
    HRESULT hr = pADsContainer->get__NewEnum(&unk);
    if (FAILED(hr)) return hr;
    // The container's enumerator is queried for IEnumVARIANT. unk releases its own reference when
    // it goes out of scope, so the caller holds only the queried reference.
    return unk->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(ppEnumVariant));
}

HRESULT ADsEnumerateNext(IEnumVARIANT* pEnumVariant, ULONG cElements, VARIANT* pvar, ULONG* pcElementsFetched) {
    if (!pEnumVariant) return E_ADS_BAD_PARAMETER;
    return pEnumVariant->Next(cElements, pvar, pcElementsFetched);
}

// Drops the one reference that ADsBuildEnumerator handed out; the enumerator is not touched after
// that.
HRESULT ADsFreeEnumerator(IEnumVARIANT* pEnumVariant) {
    if (!pEnumVariant) return E_ADS_BAD_PARAMETER;
    pEnumVariant->Release();
    return S_OK;
}

// Builds a zero-based, one-dimensional array of BSTR variants, with null names becoming empty
// strings; two names give VT_ARRAY|VT_VARIANT with elements 0 and 1. pVar is initialised first, so
// after the null check it is VT_EMPTY on every failure. A failed string allocation destroys the
// partly filled array.
HRESULT ADsBuildVarArrayStr(const LPCWSTR* lppPathNames, DWORD dwPathNames, VARIANT* pVar) {
    if (!pVar) return E_ADS_BAD_PARAMETER;
    VariantInit(pVar);
    if (!lppPathNames && dwPathNames) return E_ADS_BAD_PARAMETER;
    SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, dwPathNames);
    if (!sa) return E_OUTOFMEMORY;
    auto* items = static_cast<VARIANT*>(sa->pvData);
    for (DWORD i = 0; i < dwPathNames; ++i) {
        items[i].vt = VT_BSTR;
        items[i].bstrVal = SysAllocString(lppPathNames[i] ? lppPathNames[i] : u"");
        if (!items[i].bstrVal) {
            SafeArrayDestroy(sa);
            return E_OUTOFMEMORY;
        }
    }
    pVar->vt = VT_ARRAY | VT_VARIANT;
    pVar->parray = sa;
    return S_OK;
}

namespace plat::adsi {
namespace {
class AdsSystemInfo final : public plat::com::ComObject<IADsADSystemInfo> {
public:
    STDMETHOD(get_DomainDNSName)(BSTR* retval) override {
        if (!retval) return E_POINTER;
        *retval = nullptr;
        // This computer's domain is known without asking the directory each
        // time: the thread's connection reads it once.
        int rc = LDAP_SUCCESS;
        auto conn = ThreadConnection(Target{}, rc);
        if (!conn) return HresultFromLdap(rc);
        std::string nc;
        rc = conn->DefaultNamingContext(nc);
        if (rc == LDAP_NO_SUCH_ATTRIBUTE) return E_ADS_PROPERTY_NOT_FOUND;
        if (rc != LDAP_SUCCESS) return HresultFromLdap(rc);
        std::string domain = DnToDomain(nc);
        // A naming context whose DN yields no domain name is reported as a missing property, not
        // as a connection error.
        if (domain.empty()) return E_ADS_PROPERTY_NOT_FOUND;
        *retval = BstrFromUtf8(domain);
        return *retval ? S_OK : E_OUTOFMEMORY;
    }
};
}  // namespace

HRESULT CreateADSystemInfo(REFIID riid, void** ppv) { return plat::com::CreateObject<AdsSystemInfo>(riid, ppv); }

namespace {
// CoCreateInstance(CLSID_ADSystemInfo) finds the object through the COM
// family's class table. This file holds ADsGetObject, which every user of
// the directory calls, so the registration is always linked in.
const bool kSystemInfoRegistered = [] {
    // Runs during static initialisation, before main; the flag's value itself is never read.
    plat::com::RegisterClassCreator(CLSID_ADSystemInfo, &CreateADSystemInfo);
    return true;
}();
}  // namespace
}  // namespace plat::adsi
