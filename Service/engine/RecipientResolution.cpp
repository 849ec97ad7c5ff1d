#include "Service/engine/RecipientResolution.h"

#include <string>
#include <vector>

#include "Service/engine/CDebugTrace.h"
#include "platform/adsi/Adsi.h"
#include "platform/com/Com.h"
#include "platform/mime/Mime.h"

namespace {

// An ADs path for a distinguished name: a "/" inside a name is written "\/"
// so it cannot be taken for the server separator.
CString PathOfDn(const CString& dn) {
    CString path(u"LDAP://");
    for (int i = 0; i < dn.GetLength(); ++i) {
        if (dn[i] == u'/') path += u'\\';
        path += dn[i];
    }
    return path;
}

template <class T>
HRESULT Bind(const CString& path, CComPtr<T>& out) {
    return ADsGetObject(path, T::kIid, reinterpret_cast<void**>(&out));
}

// The text of a string value, or the first string of an array of them.
bool FirstString(const VARIANT& v, CString& out) {
    if (v.vt == VT_BSTR) {
        out = CString(v.bstrVal ? v.bstrVal : u"", static_cast<int>(SysStringLen(v.bstrVal)));
        return true;
    }
    if (v.vt == (VT_ARRAY | VT_VARIANT) && v.parray) {
        LONG lower = 0, upper = -1;
        if (FAILED(SafeArrayGetLBound(v.parray, 1, &lower)) || FAILED(SafeArrayGetUBound(v.parray, 1, &upper)) ||
            upper < lower)
            return false;
        CComVariant first;
        if (FAILED(SafeArrayGetElement(v.parray, &lower, &first))) return false;
        return FirstString(first, out);
    }
    return false;
}

bool IsStringType(ADSTYPE type) { return type >= ADSTYPE_DN_STRING && type <= ADSTYPE_NUMERIC_STRING; }

// Runs one search and hands the first string value of the column of every
// row to the visitor (rows without the column are passed over). Only the
// normal end of the rows is success: a search that fails after some rows
// fails as a whole.
template <class Visit>
HRESULT SearchColumn(IDirectorySearch* search, const CString& filter, LPCWSTR column, Visit visit) {
    ADS_SEARCH_HANDLE handle = nullptr;
    LPCWSTR attributes[] = {column};
    HRESULT hr = search->ExecuteSearch(filter, attributes, 1, &handle);
    if (FAILED(hr)) return hr;
    while ((hr = search->GetNextRow(handle)) == S_OK) {
        ADS_SEARCH_COLUMN col;
        HRESULT got = search->GetColumn(handle, column, &col);
        if (got == E_ADS_COLUMN_NOT_SET) continue;
        if (FAILED(got)) {
            hr = got;
            break;
        }
        if (col.dwNumValues > 0 && IsStringType(col.dwADsType) && col.pADsValues[0].CaseIgnoreString)
            visit(CString(col.pADsValues[0].CaseIgnoreString));
        search->FreeColumn(&col);
    }
    search->CloseSearchHandle(handle);
    return hr == S_ADS_NOMORE_ROWS ? S_OK : (SUCCEEDED(hr) ? E_FAIL : hr);
}

// An assertion value of a search filter: the characters a filter gives a
// meaning to are written as "\" and two hexadecimal digits.
void AppendEscaped(CString& filter, const CString& value) {
    for (int i = 0; i < value.GetLength(); ++i) {
        const char16_t c = value[i];
        switch (c) {
            case u'*': filter += u"\\2a"; break;
            case u'(': filter += u"\\28"; break;
            case u')': filter += u"\\29"; break;
            case u'\\': filter += u"\\5c"; break;
            case u'\0': filter += u"\\00"; break;
            default: filter += c; break;
        }
    }
}

// The port field of a binding: decimal digits only, 1 to 65535; anything
// else is 0, which the caller turns into 25.
int PortOf(const CString& field) {
    if (field.IsEmpty() || field.GetLength() > 5) return 0;
    int port = 0;
    for (int i = 0; i < field.GetLength(); ++i) {
        if (field[i] < u'0' || field[i] > u'9') return 0;
        port = port * 10 + (field[i] - u'0');
    }
    return port <= 65535 ? port : 0;
}

// The "cn" of the object three levels above the virtual server: the
// Exchange server (virtual server, "SMTP", "Protocols", server).
HRESULT ServerNameAbove(IADs* virtualServer, CString& host) {
    CComPtr<IADs> current(virtualServer);
    for (int level = 0; level < 3; ++level) {
        CComBSTR parent;
        HRESULT hr = current->get_Parent(&parent);
        if (FAILED(hr)) return hr;
        CComPtr<IADs> up;
        hr = Bind(CString(parent.m_str ? parent.m_str : u""), up);
        if (FAILED(hr)) return hr;
        current = up;
    }
    CComVariant cn;
    HRESULT hr = current->Get(u"cn", &cn);
    if (FAILED(hr)) return hr;
    return FirstString(cn, host) ? S_OK : E_ADS_CANT_CONVERT_DATATYPE;
}

}  // namespace

bool GetVirtualSMTP(const CString& routingMasterDn, CString& host, int& port) {
    CDebugTrace::Scope trace("GetVirtualSMTP");
    CComPtr<IADs> server;
    HRESULT hr = Bind(PathOfDn(routingMasterDn), server);
    CComVariant bindings;
    if (SUCCEEDED(hr)) hr = server->Get(u"msExchServerBindings", &bindings);
    CString binding;
    // Several bindings: the first one serves.
    if (SUCCEEDED(hr) && !FirstString(bindings, binding)) hr = E_ADS_CANT_CONVERT_DATATYPE;
    if (FAILED(hr)) {
        trace.SetResult(static_cast<DWORD>(hr));
        return false;
    }

    CString newHost;
    const int colon = binding.Find(u':');
    if (colon > 0) {
        newHost = binding.Left(colon);
    } else if (colon < 0) {
        newHost = u"127.0.0.1";
    } else {
        hr = ServerNameAbove(server, newHost);
        if (FAILED(hr)) {
            trace.SetResult(static_cast<DWORD>(hr));
            return false;
        }
    }
    int newPort = 0;
    if (colon >= 0) {
        const int next = binding.Find(u':', colon + 1);
        if (next > colon + 1) newPort = PortOf(binding.Mid(colon + 1, next - colon - 1));
    }
    host = newHost;
    port = newPort ? newPort : 25;
    trace.SetResult(S_OK);
    return true;
}

bool GetAdministrator(const CString& mailboxDn, CString& address) {
    CDebugTrace::Scope trace("GetAdministrator");
    CComPtr<IADsUser> user;
    HRESULT hr = Bind(PathOfDn(mailboxDn), user);
    CComBSTR mail;
    if (SUCCEEDED(hr)) hr = user->get_EmailAddress(&mail);
    trace.SetResult(static_cast<DWORD>(hr));
    if (FAILED(hr)) return false;
    address = CString(mail.m_str ? mail.m_str : u"", static_cast<int>(mail.Length()));
    return true;
}

CString RecipientFilter(const CArray<CHUXSMTPAddress>& recipients, int classes) {
    static const struct {
        int bit;
        const char16_t* clause;
    } kClasses[] = {
        {kRecipientUser, u"(objectClass=user)"},
        {kRecipientGroup, u"(objectClass=group)"},
        {kRecipientContact, u"(objectClass=contact)"},
        {kRecipientPublicFolder, u"(objectClass=publicFolder)"},
    };
    CString filter(u"(&(mailnickname=*)(|");
    for (const auto& c : kClasses)
        if (classes & c.bit) filter += c.clause;
    filter += u")(|";
    for (INT_PTR i = 0; i < recipients.GetSize(); ++i) {
        filter += u"(proxyAddresses=smtp:";
        AppendEscaped(filter, recipients[i].m_sAddress);
        filter += u")";
    }
    filter += u"))";
    return filter;
}

bool ResolveDomainRecips(CArray<CHUXSMTPAddress>& recipients, const CString& domain, int classes, HRESULT* failure) {
    CDebugTrace::Scope trace("ResolveDomainRecips");
    CArray<CHUXSMTPAddress> result;
    HRESULT hr = S_OK;
    // Nothing to look for: nothing found, without asking.
    if (!recipients.IsEmpty()) {
        CComPtr<IDirectorySearch> search;
        hr = Bind(CString(u"LDAP://") + domain, search);
        if (SUCCEEDED(hr))
            hr = SearchColumn(search, RecipientFilter(recipients, classes), u"mail",
                              [&](const CString& mail) { result.Add(CHUXSMTPAddress(mail)); });
        if (FAILED(hr)) result.RemoveAll();
    }
    recipients.RemoveAll();
    recipients.Append(result);
    trace.SetResult(static_cast<DWORD>(hr));
    if (failure) *failure = hr;
    return SUCCEEDED(hr);
}

bool ResolveRecipients(CArray<CHUXSMTPAddress>& recipients, bool wholeForest, bool childDomains, int classes,
                       HRESULT* failure) {
    CDebugTrace::Scope trace("ResolveRecipients");
    auto finish = [&](HRESULT hr) {
        trace.SetResult(static_cast<DWORD>(hr));
        if (failure) *failure = hr;
        return SUCCEEDED(hr);
    };

    CComPtr<IADsADSystemInfo> info;
    HRESULT hr = CoCreateInstance(CLSID_ADSystemInfo, nullptr, CLSCTX_INPROC_SERVER, IID_IADsADSystemInfo,
                                  reinterpret_cast<void**>(&info));
    CComBSTR own;
    if (SUCCEEDED(hr)) hr = info->get_DomainDNSName(&own);
    if (FAILED(hr)) return finish(hr);
    const CString ownDomain(own.m_str ? own.m_str : u"", static_cast<int>(own.Length()));

    if (!wholeForest && !childDomains) {
        ResolveDomainRecips(recipients, ownDomain, classes, &hr);
        return finish(hr);
    }

    // The domains: cross-references of Active Directory domains (system flag
    // bits 1 and 2), all of them or those whose DNS root ends with ours.
    CComPtr<IADs> rootDse;
    hr = Bind(CString(u"LDAP://RootDSE"), rootDse);
    CComVariant configuration;
    if (SUCCEEDED(hr)) hr = rootDse->Get(u"configurationNamingContext", &configuration);
    CString configurationDn;
    if (SUCCEEDED(hr) && !FirstString(configuration, configurationDn)) hr = E_ADS_CANT_CONVERT_DATATYPE;
    CComPtr<IDirectorySearch> partitions;
    if (SUCCEEDED(hr)) hr = Bind(PathOfDn(CString(u"CN=Partitions,") + configurationDn), partitions);
    if (FAILED(hr)) return finish(hr);

    CString filter(
        u"(&(objectClass=crossRef)(systemFlags:1.2.840.113556.1.4.804:=1)(systemFlags:1.2.840.113556.1.4.804:=2)"
        u"(DnsRoot=*");
    if (!wholeForest) AppendEscaped(filter, ownDomain);
    filter += u"))";
    std::vector<CString> roots;
    hr = SearchColumn(partitions, filter, u"DnsRoot", [&](const CString& root) { roots.push_back(root); });
    if (FAILED(hr)) return finish(hr);

    // Every domain must answer: a domain that cannot be searched could hold
    // the very recipient, so the message waits for a later pass.
    CArray<CHUXSMTPAddress> result;
    for (const CString& root : roots) {
        CArray<CHUXSMTPAddress> copy;
        copy.Append(recipients);
        if (!ResolveDomainRecips(copy, root, classes, &hr)) return finish(hr);
        result.Append(copy);
    }
    recipients.RemoveAll();
    recipients.Append(result);
    return finish(S_OK);
}

bool AppendReceivedFor(const CString& received, CString& text) {
    const int forAt = received.Find(u"for ");
    if (forAt < 0) return false;
    const int semicolon = received.Find(u';', forAt + 4);
    if (semicolon < 0) return false;
    CString clause = received.Mid(forAt + 4, semicolon - forAt - 4);
    clause.Replace(u" ", u"; ");
    clause.Replace(u'<', u' ');
    clause.Replace(u'>', u' ');
    clause.Replace(u'(', u' ');
    clause.Replace(u')', u' ');
    clause.Trim();
    if (clause.IsEmpty()) return false;
    text += clause;
    text += u"; ";
    return true;
}

bool ParseReceivedFor(IMimeMessage* message, int count, CString& text) {
    if (!message) return false;
    CComPtr<IMimeHeaderTable> table;
    if (FAILED(message->BindToObject(HBODY_ROOT, IID_IMimeHeaderTable, reinterpret_cast<void**>(&table)))) return false;
    // Counts the headers that gave addresses, not the headers visited.
    int added = 0;
    FINDHEADER find{"Received", 0};
    HHEADERROW row = nullptr;
    for (HRESULT hr = table->FindFirst(&find, &row); SUCCEEDED(hr); hr = table->FindNext(&find, &row)) {
        LPSTR data = nullptr;
        if (FAILED(table->GetRowData(row, 0, &data, nullptr))) continue;
        const CString value(data ? data : "");
        CoTaskMemFree(data);
        if (!AppendReceivedFor(value, text)) continue;
        if (++added == count) return true;
    }
    return added > 0;
}
