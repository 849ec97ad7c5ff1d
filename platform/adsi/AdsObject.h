// The directory object behind every ADSI interface the callers use: IADs
// with its property cache, IADsUser, IADsContainer, IADsDeleteOps and
// IDirectorySearch, on the LDAP connection it was bound on. Changes stay in
// the cache until SetInfo; a created object is added by its first SetInfo.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/adsi/AdsSupport.h"
#include "platform/adsi/Adsi.h"
#include "platform/adsi/LdapConnection.h"

namespace plat::adsi {

class AdsObject final : public plat::com::ComObject<IADsUser, IADsContainer, IADsDeleteOps, IDirectorySearch> {
public:
    // Binds: reads the entry's class and identity.
    static HRESULT Bind(const Target& target, const AdsPath& path, bool freshConnection, AdsObject** out);

    // IADs
    STDMETHOD(get_Name)(BSTR* retval) override;
    STDMETHOD(get_Class)(BSTR* retval) override;
    STDMETHOD(get_GUID)(BSTR* retval) override;
    STDMETHOD(get_ADsPath)(BSTR* retval) override;
    STDMETHOD(get_Parent)(BSTR* retval) override;
    STDMETHOD(get_Schema)(BSTR* retval) override;
    STDMETHOD(GetInfo)() override;
    STDMETHOD(SetInfo)() override;
    STDMETHOD(Get)(LPCOLESTR bstrName, VARIANT* pvProp) override;
    STDMETHOD(Put)(LPCOLESTR bstrName, VARIANT vProp) override;
    STDMETHOD(GetEx)(LPCOLESTR bstrName, VARIANT* pvProp) override;
    STDMETHOD(PutEx)(LONG lnControlCode, LPCOLESTR bstrName, VARIANT vProp) override;
    STDMETHOD(GetInfoEx)(VARIANT vProperties, LONG lnReserved) override;
    // IADsUser
    STDMETHOD(get_EmailAddress)(BSTR* retval) override;
    STDMETHOD(get_FullName)(BSTR* retval) override;
    // IADsContainer
    STDMETHOD(get__NewEnum)(IUnknown** retval) override;
    STDMETHOD(GetObject)(LPCOLESTR ClassName, LPCOLESTR RelativeName, IDispatch** ppObject) override;
    STDMETHOD(Create)(LPCOLESTR ClassName, LPCOLESTR RelativeName, IDispatch** ppObject) override;
    STDMETHOD(Delete)(LPCOLESTR bstrClassName, LPCOLESTR bstrRelativeName) override;
    // IADsDeleteOps
    STDMETHOD(DeleteObject)(LONG lnFlags) override;
    // IDirectorySearch
    STDMETHOD(SetSearchPreference)(PADS_SEARCHPREF_INFO pSearchPrefs, DWORD dwNumPrefs) override;
    STDMETHOD(ExecuteSearch)
    (LPCWSTR pszSearchFilter, const LPCWSTR* pAttributeNames, DWORD dwNumberAttributes,
     PADS_SEARCH_HANDLE phSearchResult) override;
    STDMETHOD(AbandonSearch)(ADS_SEARCH_HANDLE hSearchResult) override;
    STDMETHOD(GetNextRow)(ADS_SEARCH_HANDLE hSearchResult) override;
    STDMETHOD(GetColumn)
    (ADS_SEARCH_HANDLE hSearchResult, LPCWSTR szColumnName, PADS_SEARCH_COLUMN pSearchColumn) override;
    STDMETHOD(FreeColumn)(PADS_SEARCH_COLUMN pSearchColumn) override;
    STDMETHOD(CloseSearchHandle)(ADS_SEARCH_HANDLE hSearchResult) override;

private:
    struct Property {
        std::string name;  // as the directory or the caller spelled it
        std::vector<std::string> values;
    };
    struct Change {
        int op;  // LDAP_MOD_REPLACE (no values: clear), LDAP_MOD_ADD, LDAP_MOD_DELETE
        std::string name;
        std::vector<std::string> values;
    };
    struct Search;

    AdsObject(std::shared_ptr<LdapConnection> conn, Target target, AdsPath path);
    ~AdsObject() override;

    // Reads the entry's identity attributes from a search result entry.
    void TakeIdentity(LDAPMessage* entry);
    // Reads attributes (all when names is empty) into the cache; replace
    // empties the cache first. Attributes changed locally keep their values
    // unless overwrite is set.
    HRESULT Load(const std::vector<std::string>& names, bool replace, bool overwrite);
    HRESULT Values(LPCOLESTR name, bool forceArray, VARIANT* out);
    void Record(Change change);
    HRESULT MakeChild(const std::string& rdn, bool create, const std::string& cls, IDispatch** out);
    // Sends a search's request (its next page when paged).
    int SendSearch(Search& s);

    std::shared_ptr<LdapConnection> conn_;
    Target target_;
    AdsPath path_;
    std::string class_;
    std::string guid_;
    bool isNew_ = false;
    bool loaded_ = false;
    std::map<std::string, Property> cache_;  // by lower-case name
    std::vector<Change> changes_;
    std::set<Search*> searches_;
    int pageSize_ = 0;  // 0: searches are not paged
};

// Binding with error translation and one retry on a lost cached connection.
HRESULT BindObject(LPCWSTR path, const Target& target, REFIID riid, void** ppObject);

}  // namespace plat::adsi
