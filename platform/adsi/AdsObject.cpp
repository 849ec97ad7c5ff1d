/*
 * Implements a directory object on top of an LDAP connection obtained through ThreadConnection.
 * Binding reads only the entry's identity (its class and GUID). Property reads fill a cache keyed
 * by lower-cased name, loading it on demand. Writes are queued as change records, which SetInfo
 * sends as one modify, or as one add for an object made through Create. Enumeration and subtree
 * deletion use a synchronous paged search. IDirectorySearch runs asynchronous searches whose
 * handles are heap Search records, tracked in searches_ and owned by the object until
 * CloseSearchHandle or destruction. Rows must be fetched with GetNextRow before GetColumn, and
 * each column must be released with FreeColumn.
 */
#include "platform/adsi/AdsObject.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "platform/base/Utf.h"

namespace plat::adsi {
namespace {

// Bounds each synchronous search and each wait in GetNextRow. A wait that runs out abandons the
// search and reports a timeout.
constexpr int kTimeoutSeconds = 120;
// Entries requested per page by PagedSearch; the server may return fewer.
constexpr int kPageSize = 500;
// What Active Directory gives an unpaged search at the most.
constexpr int kMaxPageSize = 1000;

// Bind and get__NewEnum pass only the first four names, because AttrList adds its own terminator.
// TakeIdentity prefers objectGUID and falls back to entryUUID.
const char* const kIdentityAttrs[] = {"objectClass", "structuralObjectClass", "entryUUID", "objectGUID", nullptr};

// A null string gives an empty one, which callers reject as a bad parameter.
std::string Utf8(LPCOLESTR s) { return s ? plat::Utf16ToUtf8(s) : std::string(); }

// A NULL-terminated char* array over strings that outlive it.
struct AttrList {
    // ptrs points into the strings owned by names. A copied AttrList would keep pointing into the
    // original's strings, so each list is built where it is used.
    std::vector<std::string> names;
    std::vector<char*> ptrs;
    explicit AttrList(std::vector<std::string> n) : names(std::move(n)) {
        for (auto& s : names) ptrs.push_back(s.data());
        ptrs.push_back(nullptr);
    }
    // An empty list passes a null attribute array, which LDAP takes as a request for all user
    // attributes.
    char** get() { return names.empty() ? nullptr : ptrs.data(); }
};

// Each value is copied with its byte length, so binary values that contain zero bytes survive. An
// absent attribute gives an empty vector.
std::vector<std::string> ValuesOf(LDAP* ld, LDAPMessage* e, const char* attr) {
    std::vector<std::string> out;
    berval** v = ldap_get_values_len(ld, e, attr);
    for (int i = 0; v && v[i]; ++i) out.emplace_back(v[i]->bv_val, v[i]->bv_len);
    ldap_value_free_len(v);
    return out;
}

// Gives an empty string when the entry's DN cannot be read.
std::string DnOf(LDAP* ld, LDAPMessage* e) {
    char* dn = ldap_get_dn(ld, e);
    std::string out = dn ? dn : "";
    ldap_memfree(dn);
    return out;
}

// Every entry of a search, page by page where the server pages (Active
// Directory returns at most one page's worth otherwise).
int PagedSearch(LdapConnection& conn, const std::string& base, int scope, const char* filter,
                std::vector<std::string> attrs, const std::function<void(LDAPMessage*)>& onEntry) {
    // Each round sends the cookie from the previous page response; the first round sends an empty
    // cookie. The cookie is freed once the control has been encoded. Entries reach onEntry before
    // the result is parsed, so entries from earlier pages have already been delivered when a later
    // page fails. The last rc is returned.
    LDAP* ld = conn.Handle();
    AttrList list(std::move(attrs));
    berval cookie{0, nullptr};
    int rc = LDAP_SUCCESS;
    for (;;) {
        LDAPControl* page = nullptr;
        rc = ldap_create_page_control(ld, kPageSize, &cookie, 0, &page);
        ber_memfree(cookie.bv_val);
        cookie = {0, nullptr};
        if (rc != LDAP_SUCCESS) break;
        LDAPControl* ctrls[] = {page, nullptr};
        LDAPMessage* res = nullptr;
        timeval tv{kTimeoutSeconds, 0};
        rc = conn.Check(ldap_search_ext_s(ld, base.c_str(), scope, filter, list.get(), 0, ctrls, nullptr, &tv,
                                          LDAP_NO_LIMIT, &res));
        ldap_control_free(page);
        if (rc == LDAP_SUCCESS)
            for (LDAPMessage* e = ldap_first_entry(ld, res); e; e = ldap_next_entry(ld, e)) onEntry(e);
        LDAPControl** returned = nullptr;
        if (rc == LDAP_SUCCESS && res) {
            int err = LDAP_SUCCESS;
            if (ldap_parse_result(ld, res, &err, nullptr, nullptr, nullptr, &returned, 0) == LDAP_SUCCESS && returned) {
                if (LDAPControl* c = ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, returned, nullptr)) {
                    ber_int_t count = 0;
                    ldap_parse_pageresponse_control(ld, c, &count, &cookie);
                }
                ldap_controls_free(returned);
            }
        }
        if (res) ldap_msgfree(res);
        // An empty cookie from the server marks the last page. The loop also ends on any error.
        if (rc != LDAP_SUCCESS || cookie.bv_len == 0) break;
    }
    ber_memfree(cookie.bv_val);
    return rc;
}

// Writes two lower-case digits per byte, high nibble first: the byte 0xAB gives "ab", so a 16-byte
// GUID gives 32 characters.
std::string HexOf(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The value of the first attribute-value pair of a relative name, DN
// escapes removed: "CN=a\,b" -> ("CN", "a,b").
bool SplitRdn(const std::string& rdn, std::string& type, std::string& value) {
    // Rejects a name with no '=' or one that starts with '='. Trailing spaces are trimmed from the
    // type only. An escape with two hex digits gives one byte ("\2C" -> ','), any other escaped
    // character stands for itself, and a backslash at the end is kept. "OU=x+CN=y" gives ("OU",
    // "x"). An empty value returns false.
    size_t eq = rdn.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    type = rdn.substr(0, eq);
    while (!type.empty() && type.back() == ' ') type.pop_back();
    value.clear();
    const std::string raw = rdn.substr(eq + 1);
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '+') return !value.empty();  // several values: the first one
        if (c == '\\' && i + 1 < raw.size()) {
            auto hex = [](char h) { return std::isxdigit(static_cast<unsigned char>(h)); };
            if (i + 2 < raw.size() && hex(raw[i + 1]) && hex(raw[i + 2])) {
                value += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                value += raw[++i];
            }
        } else {
            value += c;
        }
    }
    return !value.empty();
}

// Iterates over a fixed snapshot of children taken when it was built. Next hands each child out as
// a VT_DISPATCH variant holding its own reference, which the caller must clear. Clone copies both
// the snapshot and the position.
class AdsEnum final : public plat::com::ComObject<IEnumVARIANT> {
public:
    explicit AdsEnum(std::vector<CComPtr<IDispatch>> items) : items_(std::move(items)) {}
    STDMETHOD(Next)(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) override {
        if (!rgVar && celt) return E_POINTER;
        ULONG n = 0;
        for (; n < celt && pos_ < items_.size(); ++n, ++pos_) {
            VariantInit(&rgVar[n]);
            rgVar[n].vt = VT_DISPATCH;
            items_[pos_].CopyTo(&rgVar[n].pdispVal);
        }
        if (pCeltFetched) *pCeltFetched = n;
        // Fewer items than asked for gives S_FALSE; a request for zero items gives S_OK.
        return n == celt ? S_OK : S_FALSE;
    }
    STDMETHOD(Skip)(ULONG celt) override {
        // With 5 items, pos_ 3 and celt 4: left is 2, pos_ becomes 5, and the call returns
        // S_FALSE.
        size_t left = items_.size() - pos_;
        pos_ += std::min<size_t>(celt, left);
        return celt <= left ? S_OK : S_FALSE;
    }
    STDMETHOD(Reset)() override {
        pos_ = 0;
        return S_OK;
    }
    STDMETHOD(Clone)(IEnumVARIANT** ppEnum) override {
        if (!ppEnum) return E_POINTER;
        auto* copy = new AdsEnum(items_);
        copy->pos_ = pos_;
        *ppEnum = copy;
        return S_OK;
    }

private:
    std::vector<CComPtr<IDispatch>> items_;
    size_t pos_ = 0;
};

// Backing storage for one column returned by GetColumn. The ADSVALUEs point into strings and
// bytes. The column keeps this record in hReserved until FreeColumn deletes it.
struct ColumnData {
    std::u16string name;
    std::vector<std::u16string> strings;
    std::vector<std::string> bytes;
    std::vector<ADSVALUE> values;
};

}  // namespace

// One record per search handle. msgid names the outstanding asynchronous request. current holds
// the entry from the last GetNextRow. done means no request is outstanding, and final is then what
// GetNextRow returns. base, filter, attrs and pageSize are kept so that each later page can be
// requested again with the cookie.
struct AdsObject::Search {
    int msgid = 0;
    LDAPMessage* current = nullptr;
    bool done = false;
    HRESULT final = S_ADS_NOMORE_ROWS;
    // What each page's request repeats.
    std::string base;
    std::string filter;
    std::vector<std::string> attrs;
    bool allAttrs = false;
    int pageSize = 0;
    // The paging cookie, owned by this record; it is empty before the first page and after the
    // last one.
    berval cookie{0, nullptr};
    ~Search() { ber_memfree(cookie.bv_val); }
};

AdsObject::AdsObject(std::shared_ptr<LdapConnection> conn, Target target, AdsPath path)
    : conn_(std::move(conn)), target_(std::move(target)), path_(std::move(path)) {}

// Search handles still open become invalid here: their requests are abandoned and their entries
// freed.
AdsObject::~AdsObject() {
    for (Search* s : searches_) {
        if (!s->done) ldap_abandon_ext(conn_->Handle(), s->msgid, nullptr, nullptr);
        if (s->current) ldap_msgfree(s->current);
        delete s;
    }
}

// Reads the four identity attributes with a base-scope search limited to one entry; RootDSE uses
// the empty base. A success with no entry counts as a missing object. freshConnection goes to
// ThreadConnection, and BindObject sets it for its retry. On success the caller owns the reference
// held in *out.
HRESULT AdsObject::Bind(const Target& target, const AdsPath& path, bool freshConnection, AdsObject** out) {
    *out = nullptr;
    int rc = LDAP_SUCCESS;
    auto conn = ThreadConnection(target, rc, freshConnection);
    if (!conn) return HresultFromLdap(rc);
    AttrList attrs({kIdentityAttrs[0], kIdentityAttrs[1], kIdentityAttrs[2], kIdentityAttrs[3]});
    LDAPMessage* res = nullptr;
    timeval tv{kTimeoutSeconds, 0};
    rc = conn->Check(ldap_search_ext_s(conn->Handle(), path.rootDse ? "" : path.dn.c_str(), LDAP_SCOPE_BASE,
                                       "(objectClass=*)", attrs.get(), 0, nullptr, nullptr, &tv, 1, &res));
    LDAPMessage* entry = rc == LDAP_SUCCESS ? ldap_first_entry(conn->Handle(), res) : nullptr;
    if (rc == LDAP_SUCCESS && !entry) rc = LDAP_NO_SUCH_OBJECT;
    if (rc != LDAP_SUCCESS) {
        if (res) ldap_msgfree(res);
        return HresultFromLdap(rc);
    }
    auto* obj = new AdsObject(conn, target, path);
    obj->TakeIdentity(entry);
    ldap_msgfree(res);
    *out = obj;
    return S_OK;
}

// The class is the first structuralObjectClass value, else the last objectClass value. The GUID
// comes from objectGUID only when it is exactly 16 bytes, shown as hex. Otherwise it comes from
// entryUUID, lower-cased with dashes removed. When neither is present, guid_ keeps its old value.
void AdsObject::TakeIdentity(LDAPMessage* entry) {
    LDAP* ld = conn_->Handle();
    auto structural = ValuesOf(ld, entry, "structuralObjectClass");
    auto classes = ValuesOf(ld, entry, "objectClass");
    if (!structural.empty())
        class_ = structural[0];
    else if (!classes.empty())
        class_ = classes.back();
    auto guid = ValuesOf(ld, entry, "objectGUID");
    if (!guid.empty() && guid[0].size() == 16) {
        guid_ = HexOf(guid[0]);
    } else {
        auto uuid = ValuesOf(ld, entry, "entryUUID");
        if (!uuid.empty()) {
            guid_.clear();
            for (char c : uuid[0])
                if (c != '-') guid_ += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
}

// With no names, "*" and "+" ask for all user and operational attributes. replace drops the cache
// and any pending changes. Without overwrite, attributes that have pending changes keep their
// cached values. Any read error leaves the cache untouched.
HRESULT AdsObject::Load(const std::vector<std::string>& names, bool replace, bool overwrite) {
    if (isNew_) return E_ADS_OBJECT_UNBOUND;
    LDAP* ld = conn_->Handle();
    AttrList attrs(names.empty() ? std::vector<std::string>{"*", "+"} : names);
    LDAPMessage* res = nullptr;
    timeval tv{kTimeoutSeconds, 0};
    int rc = conn_->Check(ldap_search_ext_s(ld, path_.rootDse ? "" : path_.dn.c_str(), LDAP_SCOPE_BASE,
                                            "(objectClass=*)", attrs.get(), 0, nullptr, nullptr, &tv, 1, &res));
    LDAPMessage* entry = rc == LDAP_SUCCESS ? ldap_first_entry(ld, res) : nullptr;
    if (rc == LDAP_SUCCESS && !entry) rc = LDAP_NO_SUCH_OBJECT;
    if (rc != LDAP_SUCCESS) {
        if (res) ldap_msgfree(res);
        return HresultFromLdap(rc);
    }
    if (replace) {
        cache_.clear();
        changes_.clear();
    }
    auto changed = [this](const std::string& key) {
        return std::any_of(changes_.begin(), changes_.end(), [&](const Change& c) { return Lower(c.name) == key; });
    };
    std::set<std::string> returned;
    BerElement* ber = nullptr;
    for (char* a = ldap_first_attribute(ld, entry, &ber); a; a = ldap_next_attribute(ld, entry, ber)) {
        std::string name = a;
        ldap_memfree(a);
        std::string key = Lower(name);
        returned.insert(key);
        if (!overwrite && changed(key)) continue;
        cache_[key] = Property{name, ValuesOf(ld, entry, name.c_str())};
    }
    if (ber) ber_free(ber, 0);
    // Names asked for and not returned have no value now.
    for (const auto& n : names) {
        std::string key = Lower(n);
        if (!returned.count(key) && (overwrite || !changed(key))) cache_.erase(key);
    }
    TakeIdentity(entry);
    ldap_msgfree(res);
    return S_OK;
}

// ---- IADs -------------------------------------------------------------------------

STDMETHODIMP AdsObject::get_Name(BSTR* retval) {
    if (!retval) return E_POINTER;
    *retval = BstrFromUtf8(path_.rootDse ? std::string("RootDSE") : FirstRdn(path_.dn));
    return *retval ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP AdsObject::get_Class(BSTR* retval) {
    if (!retval) return E_POINTER;
    *retval = BstrFromUtf8(class_);
    return *retval ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP AdsObject::get_GUID(BSTR* retval) {
    if (!retval) return E_POINTER;
    *retval = nullptr;
    if (isNew_) return E_ADS_OBJECT_UNBOUND;
    // Loads the two GUID attributes lazily, without replacing pending changes.
    if (guid_.empty()) {
        HRESULT hr = Load({"entryUUID", "objectGUID"}, false, false);
        if (FAILED(hr)) return hr;
        if (guid_.empty()) return E_ADS_PROPERTY_NOT_FOUND;
    }
    *retval = BstrFromUtf8(guid_);
    return *retval ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP AdsObject::get_ADsPath(BSTR* retval) {
    return ReturnBstr(MakePath(path_.server, path_.dn, path_.rootDse), retval);
}

STDMETHODIMP AdsObject::get_Parent(BSTR* retval) {
    // The parent of RootDSE is the server's own path with an empty DN.
    return ReturnBstr(MakePath(path_.server, path_.rootDse ? std::string() : ParentDn(path_.dn), false), retval);
}

STDMETHODIMP AdsObject::get_Schema(BSTR* retval) {
    if (retval) *retval = nullptr;
    return E_NOTIMPL;
}

// A full reload that discards pending changes. It also sets loaded_, so Values makes no more
// implicit loads.
STDMETHODIMP AdsObject::GetInfo() {
    HRESULT hr = Load({}, true, true);
    if (SUCCEEDED(hr)) loaded_ = true;
    return hr;
}

// The second argument is ignored. The named values replace cached ones even when changes are
// pending, though those changes stay queued; loaded_ is left as it was.
STDMETHODIMP AdsObject::GetInfoEx(VARIANT vProperties, LONG) {
    std::vector<std::string> names;
    HRESULT hr = VariantToValues(ValueKind::String, vProperties, names);
    if (FAILED(hr) || names.empty()) return E_ADS_BAD_PARAMETER;
    return Load(names, false, true);
}

// On a bound object that has not been loaded, Get("mail") first loads every attribute, keeping
// pending values, and sets loaded_. After that, a name still missing is reported as not found
// without another round trip. A property cleared by PutEx is not found either.
HRESULT AdsObject::Values(LPCOLESTR name, bool forceArray, VARIANT* out) {
    if (!out) return E_POINTER;
    VariantInit(out);
    std::string n = Utf8(name);
    if (n.empty()) return E_ADS_BAD_PARAMETER;
    std::string key = Lower(n);
    auto it = cache_.find(key);
    if (it == cache_.end() && !loaded_ && !isNew_) {
        // The first miss reads the whole entry, as ADSI's implicit GetInfo
        // does; values changed here and not yet saved stay.
        HRESULT hr = Load({}, false, false);
        if (FAILED(hr)) return hr;
        loaded_ = true;
        it = cache_.find(key);
    }
    if (it == cache_.end() || it->second.values.empty()) return E_ADS_PROPERTY_NOT_FOUND;
    return ValuesToVariant(conn_->KindOf(it->second.name), it->second.values, forceArray, out);
}

STDMETHODIMP AdsObject::Get(LPCOLESTR bstrName, VARIANT* pvProp) { return Values(bstrName, false, pvProp); }

STDMETHODIMP AdsObject::GetEx(LPCOLESTR bstrName, VARIANT* pvProp) { return Values(bstrName, true, pvProp); }

// A replacement supersedes every earlier change to the same attribute, compared without case; adds
// and deletes queue in order. Appending x, appending y, then Put z leaves a single replace with z.
void AdsObject::Record(Change change) {
    if (change.op == LDAP_MOD_REPLACE) {
        std::string key = Lower(change.name);
        changes_.erase(
            std::remove_if(changes_.begin(), changes_.end(), [&](const Change& c) { return Lower(c.name) == key; }),
            changes_.end());
    }
    changes_.push_back(std::move(change));
}

STDMETHODIMP AdsObject::Put(LPCOLESTR bstrName, VARIANT vProp) { return PutEx(ADS_PROPERTY_UPDATE, bstrName, vProp); }

// ADS_PROPERTY_CLEAR drops the cached value and queues a replace with no values, which SetInfo
// sends to remove the attribute. Other codes must lie between clear and delete. Values are
// converted by the attribute's kind, and an empty list is rejected.
STDMETHODIMP AdsObject::PutEx(LONG lnControlCode, LPCOLESTR bstrName, VARIANT vProp) {
    std::string name = Utf8(bstrName);
    if (name.empty()) return E_ADS_BAD_PARAMETER;
    std::string key = Lower(name);
    if (lnControlCode == ADS_PROPERTY_CLEAR) {
        cache_.erase(key);
        Record(Change{LDAP_MOD_REPLACE, name, {}});
        return S_OK;
    }
    if (lnControlCode < ADS_PROPERTY_CLEAR || lnControlCode > ADS_PROPERTY_DELETE) return E_ADS_BAD_PARAMETER;
    std::vector<std::string> values;
    HRESULT hr = VariantToValues(conn_->KindOf(name), vProp, values);
    if (FAILED(hr)) return hr;
    if (values.empty()) return E_ADS_BAD_PARAMETER;
    // Creates the entry if it is missing; the spelling used first is kept as the attribute's name.
    Property& p = cache_[key];
    if (p.name.empty()) p.name = name;
    switch (lnControlCode) {
        case ADS_PROPERTY_UPDATE:
            p.values = values;
            Record(Change{LDAP_MOD_REPLACE, name, std::move(values)});
            break;
        case ADS_PROPERTY_APPEND:
            // Appended values are not checked against values already cached, so duplicates stay in
            // the cache.
            p.values.insert(p.values.end(), values.begin(), values.end());
            Record(Change{LDAP_MOD_ADD, name, std::move(values)});
            break;
        case ADS_PROPERTY_DELETE:
            for (const auto& v : values)
                p.values.erase(std::remove(p.values.begin(), p.values.end(), v), p.values.end());
            if (p.values.empty()) cache_.erase(key);
            Record(Change{LDAP_MOD_DELETE, name, std::move(values)});
            break;
    }
    return S_OK;
}

// A new object sends every cached property, plus its naming value, as one add. An existing object
// sends its queued changes, in order, as one modify, and with none queued it returns S_OK without
// contacting the server. Success clears the queue and loaded_, so the next read reloads from the
// server.
STDMETHODIMP AdsObject::SetInfo() {
    if (path_.rootDse) return E_ADS_BAD_PARAMETER;
    LDAP* ld = conn_->Handle();
    // Storage for the modification records.
    std::vector<std::vector<berval>> vals;
    std::vector<std::vector<berval*>> valPtrs;
    std::vector<std::string> names;
    std::vector<LDAPMod> mods;
    std::vector<Property> props;  // the values of a new entry
    auto add = [&](int op, const std::string& name, const std::vector<std::string>& values) {
        names.push_back(name);
        std::vector<berval> bv;
        for (const auto& v : values)
            bv.push_back(berval{static_cast<ber_len_t>(v.size()), const_cast<char*>(v.data())});
        vals.push_back(std::move(bv));
        // LDAP_MOD_BVALUES sends each value with its length, so binary values go out unchanged.
        mods.push_back(LDAPMod{op | LDAP_MOD_BVALUES, nullptr, {}});
    };

    if (isNew_) {
        for (const auto& [key, p] : cache_) props.push_back(p);
        // The naming value must be among the entry's values.
        std::string type, value;
        // For the DN "CN=Ann,OU=x" with no cached cn, a property CN = "Ann" is added. If cn is
        // cached without "Ann", that value is appended to it.
        if (!SplitRdn(FirstRdn(path_.dn), type, value)) return E_ADS_BAD_PATHNAME;
        auto rdnProp =
            std::find_if(props.begin(), props.end(), [&](const Property& p) { return Lower(p.name) == Lower(type); });
        if (rdnProp == props.end())
            props.push_back(Property{type, {value}});
        else if (std::find(rdnProp->values.begin(), rdnProp->values.end(), value) == rdnProp->values.end())
            rdnProp->values.push_back(value);
        for (const auto& p : props) add(LDAP_MOD_ADD, p.name, p.values);
    } else {
        if (changes_.empty()) return S_OK;
        for (const auto& c : changes_) add(c.op, c.name, c.values);
    }
    std::vector<LDAPMod*> modPtrs;
    valPtrs.resize(vals.size());
    for (size_t i = 0; i < mods.size(); ++i) {
        for (auto& b : vals[i]) valPtrs[i].push_back(&b);
        valPtrs[i].push_back(nullptr);
        mods[i].mod_type = names[i].data();
        // A replacement without values removes the attribute, and is no
        // error when the attribute is absent.
        mods[i].mod_bvalues = vals[i].empty() ? nullptr : valPtrs[i].data();
        modPtrs.push_back(&mods[i]);
    }
    modPtrs.push_back(nullptr);
    int rc = isNew_ ? ldap_add_ext_s(ld, path_.dn.c_str(), modPtrs.data(), nullptr, nullptr)
                    : ldap_modify_ext_s(ld, path_.dn.c_str(), modPtrs.data(), nullptr, nullptr);
    rc = conn_->Check(rc);
    if (rc != LDAP_SUCCESS) return HresultFromLdap(rc);
    isNew_ = false;
    changes_.clear();
    loaded_ = false;
    return S_OK;
}

// ---- IADsUser -----------------------------------------------------------------------

namespace {
// Takes ownership of the BSTR by setting the variant's type to VT_EMPTY, so the clear that follows
// does not free it. For an array, the first element's string is taken and the rest are freed.
// Anything else is freed and reported as not convertible.
HRESULT FirstString(HRESULT hr, VARIANT& v, BSTR* retval) {
    if (FAILED(hr)) return hr;
    if (v.vt == VT_BSTR) {
        *retval = v.bstrVal;
        v.vt = VT_EMPTY;
        return S_OK;
    }
    if (v.vt == (VT_ARRAY | VT_VARIANT) && v.parray && v.parray->rgsabound[0].cElements) {
        VARIANT& first = static_cast<VARIANT*>(v.parray->pvData)[0];
        if (first.vt == VT_BSTR) {
            *retval = first.bstrVal;
            first.vt = VT_EMPTY;
            VariantClear(&v);
            return S_OK;
        }
    }
    VariantClear(&v);
    return E_ADS_CANT_CONVERT_DATATYPE;
}
}  // namespace

STDMETHODIMP AdsObject::get_EmailAddress(BSTR* retval) {
    if (!retval) return E_POINTER;
    *retval = nullptr;
    VARIANT v;
    HRESULT hr = Get(u"mail", &v);
    return FirstString(hr, v, retval);
}

STDMETHODIMP AdsObject::get_FullName(BSTR* retval) {
    if (!retval) return E_POINTER;
    *retval = nullptr;
    VARIANT v;
    HRESULT hr = Get(u"displayName", &v);
    return FirstString(hr, v, retval);
}

// ---- IADsContainer --------------------------------------------------------------

STDMETHODIMP AdsObject::get__NewEnum(IUnknown** retval) {
    // Lists the direct children with a paged one-level search. Each child takes its identity from
    // its search entry, with no further round trip. d adopts the new object's reference without
    // adding one. A failed search discards the children built so far. The enumerator holds a
    // snapshot.
    if (!retval) return E_POINTER;
    *retval = nullptr;
    if (isNew_) return E_ADS_OBJECT_UNBOUND;
    std::vector<CComPtr<IDispatch>> children;
    int rc = PagedSearch(
        *conn_, path_.rootDse ? "" : path_.dn, LDAP_SCOPE_ONELEVEL, "(objectClass=*)",
        {kIdentityAttrs[0], kIdentityAttrs[1], kIdentityAttrs[2], kIdentityAttrs[3]}, [&](LDAPMessage* e) {
            auto* child = new AdsObject(conn_, target_, AdsPath{path_.server, DnOf(conn_->Handle(), e), false});
            child->TakeIdentity(e);
            CComPtr<IDispatch> d;
            d.Attach(static_cast<IADs*>(child));
            children.push_back(std::move(d));
        });
    if (rc != LDAP_SUCCESS) return HresultFromLdap(rc);
    *retval = static_cast<IEnumVARIANT*>(new AdsEnum(std::move(children)));
    return S_OK;
}

// "CN=a" under "OU=x,DC=y" gives "CN=a,OU=x,DC=y"; under RootDSE or an empty DN, the RDN is used
// alone. A created child touches no server, and exists there only after its SetInfo. Otherwise
// Bind reads the child's entry. SplitRdn only validates the RDN; the raw text goes into the path.
HRESULT AdsObject::MakeChild(const std::string& rdn, bool create, const std::string& cls, IDispatch** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (isNew_) return E_ADS_OBJECT_UNBOUND;
    std::string type, value;
    if (!SplitRdn(rdn, type, value)) return E_ADS_BAD_PARAMETER;
    AdsPath childPath{path_.server, path_.rootDse || path_.dn.empty() ? rdn : rdn + "," + path_.dn, false};
    AdsObject* child = nullptr;
    if (create) {
        child = new AdsObject(conn_, target_, childPath);
        child->isNew_ = true;
        child->class_ = cls;
        child->cache_["objectclass"] = Property{"objectClass", {cls}};
    } else {
        HRESULT hr = Bind(target_, childPath, false, &child);
        if (FAILED(hr)) return hr;
    }
    *out = static_cast<IADs*>(child);
    return S_OK;
}

STDMETHODIMP AdsObject::GetObject(LPCOLESTR, LPCOLESTR RelativeName, IDispatch** ppObject) {
    // The class argument is ignored.
    return MakeChild(Utf8(RelativeName), false, {}, ppObject);
}

STDMETHODIMP AdsObject::Create(LPCOLESTR ClassName, LPCOLESTR RelativeName, IDispatch** ppObject) {
    std::string cls = Utf8(ClassName);
    if (cls.empty()) return E_ADS_BAD_PARAMETER;
    return MakeChild(Utf8(RelativeName), true, cls, ppObject);
}

STDMETHODIMP AdsObject::Delete(LPCOLESTR, LPCOLESTR bstrRelativeName) {
    if (isNew_) return E_ADS_OBJECT_UNBOUND;
    std::string rdn = Utf8(bstrRelativeName);
    std::string type, value;
    if (!SplitRdn(rdn, type, value) || path_.rootDse) return E_ADS_BAD_PARAMETER;
    // Deletes a single entry; a child that still has entries of its own is refused by the server.
    int rc = conn_->Check(ldap_delete_ext_s(conn_->Handle(), (rdn + "," + path_.dn).c_str(), nullptr, nullptr));
    return HresultFromLdap(rc);
}

// ---- IADsDeleteOps -------------------------------------------------------------------

STDMETHODIMP AdsObject::DeleteObject(LONG) {
    if (isNew_) return E_ADS_OBJECT_UNBOUND;
    if (path_.rootDse) return E_ADS_BAD_PARAMETER;
    std::vector<std::string> dns;
    // "1.1" asks for no attributes, so only DNs come back.
    int rc = PagedSearch(*conn_, path_.dn, LDAP_SCOPE_SUBTREE, "(objectClass=*)", {"1.1"},
                         [&](LDAPMessage* e) { dns.push_back(DnOf(conn_->Handle(), e)); });
    if (rc != LDAP_SUCCESS) return HresultFromLdap(rc);
    // Children first: deepest names first.
    std::stable_sort(dns.begin(), dns.end(),
                     [](const std::string& a, const std::string& b) { return DnDepth(a) > DnDepth(b); });
    for (const auto& dn : dns) {
        rc = conn_->Check(ldap_delete_ext_s(conn_->Handle(), dn.c_str(), nullptr, nullptr));
        // An entry already gone is skipped. Any other error stops the loop, and deeper entries
        // already deleted stay deleted.
        if (rc != LDAP_SUCCESS && rc != LDAP_NO_SUCH_OBJECT) return HresultFromLdap(rc);
    }
    return S_OK;
}

// ---- IDirectorySearch -------------------------------------------------------------

STDMETHODIMP AdsObject::ExecuteSearch(LPCWSTR pszSearchFilter, const LPCWSTR* pAttributeNames, DWORD dwNumberAttributes,
                                      PADS_SEARCH_HANDLE phSearchResult) {
    // The search always covers the subtree under this object, with an empty filter meaning every
    // entry. A null name list, or a count of -1, requests all attributes; a count of zero requests
    // "1.1", which returns DNs only. The handle is owned by this object.
    if (!phSearchResult) return E_ADS_BAD_PARAMETER;
    *phSearchResult = nullptr;
    if (isNew_) return E_ADS_OBJECT_UNBOUND;
    std::string filter = Utf8(pszSearchFilter);
    if (filter.empty()) filter = "(objectClass=*)";
    std::vector<std::string> names;
    if (pAttributeNames && dwNumberAttributes != static_cast<DWORD>(-1)) {
        for (DWORD i = 0; i < dwNumberAttributes; ++i) names.push_back(Utf8(pAttributeNames[i]));
        if (names.empty()) names.push_back("1.1");
    }
    auto s = std::make_unique<Search>();
    s->base = path_.rootDse ? "" : path_.dn;
    s->filter = std::move(filter);
    s->attrs = std::move(names);
    s->pageSize = pageSize_;
    const int rc = SendSearch(*s);
    if (rc == LDAP_FILTER_ERROR) return E_ADS_INVALID_FILTER;
    if (rc != LDAP_SUCCESS) return HresultFromLdap(conn_->Check(rc));
    searches_.insert(s.get());
    *phSearchResult = s.release();
    return S_OK;
}

// Adds a paging control carrying the current cookie when pageSize is above zero. Without paging,
// the size limit is kMaxPageSize, and GetNextRow treats reaching it as the end. The request is
// asynchronous, and its id goes to msgid.
int AdsObject::SendSearch(Search& s) {
    AttrList attrs(s.attrs);
    LDAPControl* page = nullptr;
    if (s.pageSize > 0) {
        const int rc = ldap_create_page_control(conn_->Handle(), s.pageSize, &s.cookie, 0, &page);
        if (rc != LDAP_SUCCESS) return rc;
    }
    LDAPControl* controls[] = {page, nullptr};
    // Unpaged, the server stops at its maximum page size.
    const int rc =
        ldap_search_ext(conn_->Handle(), s.base.c_str(), LDAP_SCOPE_SUBTREE, s.filter.c_str(), attrs.get(), 0,
                        page ? controls : nullptr, nullptr, nullptr, page ? LDAP_NO_LIMIT : kMaxPageSize, &s.msgid);
    if (page) ldap_control_free(page);
    return rc;
}

// Only the page size is accepted. Other preferences are marked invalid and make the result
// S_ADS_ERRORSOCCURRED, but valid ones are still applied. A value of 0xFFFFFFFF is clamped to
// 0x7FFFFFFF, and 0 turns paging off. Only later ExecuteSearch calls are affected.
STDMETHODIMP AdsObject::SetSearchPreference(PADS_SEARCHPREF_INFO prefs, DWORD count) {
    if (!prefs && count) return E_ADS_BAD_PARAMETER;
    HRESULT hr = S_OK;
    for (DWORD i = 0; i < count; ++i) {
        ADS_SEARCHPREF_INFO& p = prefs[i];
        if (p.dwSearchPref != ADS_SEARCHPREF_PAGESIZE) {
            p.dwStatus = ADS_STATUS_INVALID_SEARCHPREF;
        } else if (p.vValue.dwType != ADSTYPE_INTEGER) {
            p.dwStatus = ADS_STATUS_INVALID_SEARCHPREFVALUE;
        } else {
            pageSize_ = static_cast<int>(std::min<DWORD>(p.vValue.Integer, 0x7FFFFFFF));
            p.dwStatus = ADS_STATUS_S_OK;
            continue;
        }
        hr = S_ADS_ERRORSOCCURRED;
    }
    return hr;
}

// The handle stays registered until CloseSearchHandle, and the next GetNextRow returns
// S_ADS_NOMORE_ROWS. The current entry is freed by that GetNextRow.
STDMETHODIMP AdsObject::AbandonSearch(ADS_SEARCH_HANDLE h) {
    auto* s = static_cast<Search*>(h);
    if (!searches_.count(s)) return E_ADS_BAD_PARAMETER;
    if (!s->done) ldap_abandon_ext(conn_->Handle(), s->msgid, nullptr, nullptr);
    s->done = true;
    s->final = S_ADS_NOMORE_ROWS;
    return S_OK;
}

// Waits for one message at a time. An entry is kept as the current row. A final result either
// requests the next page and keeps looping, or ends the search. Other message types are freed and
// skipped. Columns already returned stay valid, because they hold copies.
STDMETHODIMP AdsObject::GetNextRow(ADS_SEARCH_HANDLE h) {
    auto* s = static_cast<Search*>(h);
    if (!searches_.count(s)) return E_ADS_BAD_PARAMETER;
    if (s->current) {
        ldap_msgfree(s->current);
        s->current = nullptr;
    }
    LDAP* ld = conn_->Handle();
    while (!s->done) {
        LDAPMessage* msg = nullptr;
        timeval tv{kTimeoutSeconds, 0};
        int type = ldap_result(ld, s->msgid, LDAP_MSG_ONE, &tv, &msg);
        if (type == 0) {
            ldap_abandon_ext(ld, s->msgid, nullptr, nullptr);
            s->done = true;
            s->final = HresultFromLdap(LDAP_TIMEOUT);
        } else if (type < 0) {
            int err = LDAP_SERVER_DOWN;
            ldap_get_option(ld, LDAP_OPT_RESULT_CODE, &err);
            s->done = true;
            s->final = HresultFromLdap(conn_->Check(err != LDAP_SUCCESS ? err : LDAP_SERVER_DOWN));
        } else if (type == LDAP_RES_SEARCH_ENTRY) {
            s->current = msg;
            return S_OK;
        } else if (type == LDAP_RES_SEARCH_RESULT) {
            int err = LDAP_OTHER;
            LDAPControl** returned = nullptr;
            ldap_parse_result(ld, msg, &err, nullptr, nullptr, nullptr, &returned, 0);
            ber_memfree(s->cookie.bv_val);
            s->cookie = {0, nullptr};
            if (LDAPControl* c = returned ? ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, returned, nullptr) : nullptr) {
                ber_int_t estimate = 0;
                ldap_parse_pageresponse_control(ld, c, &estimate, &s->cookie);
            }
            ldap_controls_free(returned);
            s->done = true;
            // An unpaged search that reached the server's page size ends
            // there, as Active Directory ends it.
            s->final = err == LDAP_SUCCESS || err == LDAP_SIZELIMIT_EXCEEDED ? S_ADS_NOMORE_ROWS
                                                                             : HresultFromLdap(conn_->Check(err));
            // The next page is requested only after a successful page, when paging is on and the
            // server returned a non-empty cookie.
            if (err == LDAP_SUCCESS && s->pageSize > 0 && s->cookie.bv_len > 0) {
                const int rc = SendSearch(*s);
                if (rc == LDAP_SUCCESS)
                    s->done = false;
                else
                    s->final = HresultFromLdap(conn_->Check(rc));
            }
        }
        if (msg) ldap_msgfree(msg);
    }
    return s->final;
}

// col is zeroed first, so it is empty on every failure after the null check. "ADsPath" is built
// from the entry's DN. Attribute names match without case, and distinguishedName is supplied from
// the entry's DN when the server did not return it.
STDMETHODIMP AdsObject::GetColumn(ADS_SEARCH_HANDLE h, LPCWSTR szColumnName, PADS_SEARCH_COLUMN col) {
    if (!col) return E_ADS_BAD_PARAMETER;
    std::memset(col, 0, sizeof *col);
    auto* s = static_cast<Search*>(h);
    if (!searches_.count(s) || !szColumnName) return E_ADS_BAD_PARAMETER;
    if (!s->current) return E_ADS_COLUMN_NOT_SET;
    LDAP* ld = conn_->Handle();
    std::string want = Utf8(szColumnName);
    std::string key = Lower(want);
    std::vector<std::string> values;
    bool found = false;
    ValueKind kind = ValueKind::String;
    if (key == "adspath") {
        values.push_back(plat::Utf16ToUtf8(MakePath(path_.server, DnOf(ld, s->current), false)));
        found = true;
    } else {
        BerElement* ber = nullptr;
        for (char* a = ldap_first_attribute(ld, s->current, &ber); a; a = ldap_next_attribute(ld, s->current, ber)) {
            if (!found && Lower(a) == key) {
                values = ValuesOf(ld, s->current, a);
                found = true;
            }
            ldap_memfree(a);
        }
        if (ber) ber_free(ber, 0);
        if (!found && key == "distinguishedname") {
            values.push_back(DnOf(ld, s->current));
            found = true;
            kind = ValueKind::Dn;
        } else {
            kind = conn_->KindOf(want);
        }
    }
    if (!found || values.empty()) return E_ADS_COLUMN_NOT_SET;

    auto* data = new ColumnData;
    data->name = plat::Utf8ToUtf16(want);
    // Reserving the full size keeps back().data() pointers valid: no later push can reallocate and
    // move the strings.
    data->strings.reserve(values.size());
    data->bytes.reserve(values.size());
    ADSTYPE type = ADSTYPE_CASE_IGNORE_STRING;
    switch (kind) {
        case ValueKind::Dn: type = ADSTYPE_DN_STRING; break;
        case ValueKind::Boolean: type = ADSTYPE_BOOLEAN; break;
        case ValueKind::Octet: type = ADSTYPE_OCTET_STRING; break;
        case ValueKind::Time: type = ADSTYPE_UTC_TIME; break;
        case ValueKind::Integer: {
            type = ADSTYPE_INTEGER;
            for (const auto& v : values) {
                // All values share one type. "5" and "-3" stay ADSTYPE_INTEGER, with "-3" stored
                // as 0xFFFFFFFD. A single "4294967296" makes every value ADSTYPE_LARGE_INTEGER.
                long long n = std::strtoll(v.c_str(), nullptr, 10);
                if (n < std::numeric_limits<LONG>::min() ||
                    n > static_cast<long long>(std::numeric_limits<DWORD>::max()))
                    type = ADSTYPE_LARGE_INTEGER;
            }
            break;
        }
        default: break;
    }
    for (const auto& v : values) {
        ADSVALUE av;
        std::memset(&av, 0, sizeof av);
        av.dwType = type;
        switch (type) {
            // Only the exact text "TRUE" is true.
            case ADSTYPE_BOOLEAN: av.Boolean = v == "TRUE" ? 1 : 0; break;
            case ADSTYPE_INTEGER: av.Integer = static_cast<DWORD>(std::strtoll(v.c_str(), nullptr, 10)); break;
            case ADSTYPE_LARGE_INTEGER: av.LargeInteger.QuadPart = std::strtoll(v.c_str(), nullptr, 10); break;
            case ADSTYPE_OCTET_STRING:
                data->bytes.push_back(v);
                av.OctetString.dwLength = static_cast<DWORD>(v.size());
                av.OctetString.lpValue = reinterpret_cast<LPBYTE>(data->bytes.back().data());
                break;
            case ADSTYPE_UTC_TIME: ParseLdapTime(v, av.UTCTime); break;
            default:
                data->strings.push_back(plat::Utf8ToUtf16(v));
                av.CaseIgnoreString = data->strings.back().data();
                break;
        }
        data->values.push_back(av);
    }
    col->pszAttrName = data->name.data();
    col->dwADsType = type;
    col->pADsValues = data->values.data();
    col->dwNumValues = static_cast<DWORD>(data->values.size());
    col->hReserved = data;
    return S_OK;
}

STDMETHODIMP AdsObject::FreeColumn(PADS_SEARCH_COLUMN col) {
    if (!col) return E_ADS_BAD_PARAMETER;
    // Deleting a null hReserved does nothing, so freeing a zeroed column succeeds.
    delete static_cast<ColumnData*>(col->hReserved);
    std::memset(col, 0, sizeof *col);
    return S_OK;
}

STDMETHODIMP AdsObject::CloseSearchHandle(ADS_SEARCH_HANDLE h) {
    auto* s = static_cast<Search*>(h);
    // Erasing first means a second close of the same handle fails without touching freed memory.
    if (!searches_.erase(s)) return E_ADS_BAD_PARAMETER;
    if (!s->done) ldap_abandon_ext(conn_->Handle(), s->msgid, nullptr, nullptr);
    if (s->current) ldap_msgfree(s->current);
    delete s;
    return S_OK;
}

// ---- binding ---------------------------------------------------------------------------

HRESULT BindObject(LPCWSTR path, const Target& target, REFIID riid, void** ppObject) {
    // The path's server replaces the target's server. A server-down failure is retried once on a
    // fresh connection; a connect error maps to the same HRESULT, so it is retried too. IADsUser
    // is given only when the class is "user". The final Release drops Bind's reference, leaving
    // the caller only the one that QueryInterface added.
    if (!ppObject) return E_POINTER;
    *ppObject = nullptr;
    AdsPath p;
    HRESULT hr = ParsePath(path, p);
    if (FAILED(hr)) return hr;
    Target t = target;
    t.server = p.server;
    AdsObject* obj = nullptr;
    hr = AdsObject::Bind(t, p, false, &obj);
    if (hr == HresultFromLdap(LDAP_SERVER_DOWN)) hr = AdsObject::Bind(t, p, true, &obj);  // a stale cached connection
    if (FAILED(hr)) return hr;
    // Only a user account answers as a user; a group or a contact does not.
    CComBSTR cls;
    if (riid == IID_IADsUser && (FAILED(obj->get_Class(&cls)) || !cls || std::u16string_view(cls.m_str) != u"user"))
        hr = E_NOINTERFACE;
    else
        hr = static_cast<IADs*>(obj)->QueryInterface(riid, ppObject);
    static_cast<IADs*>(obj)->Release();
    return hr;
}

}  // namespace plat::adsi
