/*
 * Holds the stateless helpers the snap-in shares: string checks and copies, error and notice boxes
 * in the console, property pages handed to a sheet, and the directory object picker. Further
 * helpers cover directory reads and enumeration, context-menu items, opening a node manager sheet,
 * saving the Enabled flag with rollback, and parsing a leading number. Each takes what it needs as
 * arguments and reports through its result or an empty string.
 */
#include "SnapIn/ConsoleRoutines.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "SnapIn/CMMCPropertyPage.h"
#include "SnapIn/SnapInModule.h"
#include "SnapIn/SnapInResources.h"
#include "platform/adsi/Adsi.h"
#include "platform/sxs/Sxs.h"

// Finds the only '@' and rejects any space: "a@b" has the '@' at 1 of 3 and passes, while "@b" (at
// 0) and "a@" (at 1 of 2) fail. An empty or null text also fails.
bool IsValidEmailAddress(LPCWSTR text) {
    if (!text) return false;
    const int length = static_cast<int>(std::char_traits<char16_t>::length(text));
    int at = -1;
    for (int i = 0; i < length; ++i) {
        if (text[i] == u' ') return false;
        if (text[i] == u'@') {
            if (at >= 0) return false;
            at = i;
        }
    }
    return at > 0 && at < length - 1;
}

CString ErrorMessageText(HRESULT hr, LPCWSTR text) {
    CString message;
    // The code is printed as unsigned, so a failure code shows as eight hex digits rather than a
    // negative number.
    message.Format(u"Error 0x%08x\n", static_cast<unsigned>(hr));
    if (text) {
        message += text;
    } else {
        LPWSTR system = nullptr;
        // Without a text, the system message for the code is appended. FormatMessageW allocates
        // the buffer, which LocalFree releases, and a code with no message adds nothing.
        if (FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<LPWSTR>(&system), 0, nullptr) &&
            system)
            message += system;
        if (system) LocalFree(system);
    }
    return message;
}

void ShowErrorMessage(IConsole2* console, HRESULT hr, LPCWSTR text) {
    const CString message = ErrorMessageText(hr, text);
    // With no console the text is built and nothing is shown.
    if (!console) return;
    int answer = 0;
    console->MessageBox(message, VersionInfo.GetProductName(), MB_ICONERROR | MB_OK, &answer);
}

void ShowRestartNotice(IConsole2* console) {
    if (!console) return;
    CString text;
    text.LoadString(IDS_RESTART_SERVICE);
    int answer = 0;
    console->MessageBox(text, ProductCaption, MB_ICONEXCLAMATION | MB_OK, &answer);
}

HRESULT CopyStringToCoTaskMem(LPCWSTR text, LPOLESTR* copy) {
    if (!copy) return E_POINTER;
    // A null text yields an allocated empty string. One extra character holds the terminator, and
    // the caller frees the copy with CoTaskMemFree.
    const std::size_t length = text ? std::char_traits<char16_t>::length(text) : 0;
    *copy = static_cast<LPOLESTR>(CoTaskMemAlloc((length + 1) * sizeof(OLECHAR)));
    if (!*copy) return E_OUTOFMEMORY;
    if (length) std::memcpy(*copy, text, length * sizeof(OLECHAR));
    (*copy)[length] = 0;
    return S_OK;
}

HRESULT AddPropertyPages(IPropertySheetCallback* callback, CMMCPropertyPage* const* pages, int count,
                         std::function<void()> whenClosed) {
    if (count <= 0 || !pages) return E_INVALIDARG;
    const auto sheet = std::make_shared<CSheetApply>(std::move(whenClosed));
    // Every page joins the one shared sheet object before the first is handed over.
    for (int i = 0; i < count; ++i) pages[i]->JoinSheet(sheet);
    HRESULT hr = S_OK;
    int handed = 0;
    // handed counts the pages the callback accepted. With three pages and AddPage failing on the
    // second, handed stays 1: the first page belongs to the sheet, and the second and third are
    // deleted below.
    for (; handed < count; ++handed) {
        HPROPSHEETPAGE page = nullptr;
        {
            // The handle keeps the context it is made in: the sheet makes
            // the page's window inside it.
            const plat::sxs::ActivationScope inside(theApp.GetActivationContext());
            page = CreatePropertySheetPageW(&pages[handed]->m_psp);
        }
        if (!page) {
            hr = E_FAIL;
            break;
        }
        hr = callback ? callback->AddPage(page) : E_POINTER;
        if (FAILED(hr)) {
            plat::window::ForgetPageCallback(page);  // the page itself is freed below
            DestroyPropertySheetPage(page);
            break;
        }
    }
    // The sheet owns what it took; the rest is ours to free.
    for (int i = handed; i < count; ++i) delete pages[i];
    return hr;
}

HRESULT PickDirectoryObject(HWND owner, CString& path, bool usersOnly) {
    CComPtr<IDsObjectPicker> picker;
    HRESULT hr = CoCreateInstance(CLSID_DsObjectPicker, nullptr, CLSCTX_INPROC_SERVER, IID_IDsObjectPicker,
                                  reinterpret_cast<void**>(&picker));
    if (FAILED(hr)) return hr;
    DSOP_SCOPE_INIT_INFO scope{};
    scope.cbSize = sizeof scope;
    // One scope covers the joined domain, the global catalog and scopes the user types, returning
    // LDAP paths. usersOnly narrows the filters to users; otherwise groups and contacts are
    // offered too.
    scope.flType = DSOP_SCOPE_TYPE_UPLEVEL_JOINED_DOMAIN | DSOP_SCOPE_TYPE_DOWNLEVEL_JOINED_DOMAIN |
                   DSOP_SCOPE_TYPE_GLOBAL_CATALOG | DSOP_SCOPE_TYPE_USER_ENTERED_UPLEVEL_SCOPE |
                   DSOP_SCOPE_TYPE_USER_ENTERED_DOWNLEVEL_SCOPE;
    if (usersOnly) {
        scope.flScope = DSOP_SCOPE_FLAG_WANT_PROVIDER_LDAP | DSOP_SCOPE_FLAG_DEFAULT_FILTER_USERS;
        scope.FilterFlags.Uplevel.flBothModes = DSOP_FILTER_USERS;
        scope.FilterFlags.flDownlevel = DSOP_DOWNLEVEL_FILTER_USERS;
    } else {
        scope.flScope = DSOP_SCOPE_FLAG_WANT_PROVIDER_LDAP | DSOP_SCOPE_FLAG_DEFAULT_FILTER_USERS |
                        DSOP_SCOPE_FLAG_DEFAULT_FILTER_GROUPS | DSOP_SCOPE_FLAG_DEFAULT_FILTER_CONTACTS;
        scope.FilterFlags.Uplevel.flBothModes = DSOP_FILTER_USERS | DSOP_FILTER_UNIVERSAL_GROUPS_DL |
                                                DSOP_FILTER_GLOBAL_GROUPS_DL | DSOP_FILTER_DOMAIN_LOCAL_GROUPS_DL |
                                                DSOP_FILTER_CONTACTS;
        scope.FilterFlags.flDownlevel =
            DSOP_DOWNLEVEL_FILTER_USERS | DSOP_DOWNLEVEL_FILTER_LOCAL_GROUPS | DSOP_DOWNLEVEL_FILTER_GLOBAL_GROUPS;
    }
    // legacyExchangeDN is fetched with the selection, though only the first object's path is read
    // here.
    LPCWSTR attributes[] = {u"legacyExchangeDN"};
    DSOP_INIT_INFO init{};
    init.cbSize = sizeof init;
    init.cDsScopeInfos = 1;
    init.aDsScopeInfos = &scope;
    init.cAttributesToFetch = 1;
    init.apwzAttributeNames = attributes;
    hr = picker->Initialize(&init);
    if (FAILED(hr)) return hr;
    CComPtr<IDataObject> selection;
    hr = picker->InvokeDialog(owner, &selection);
    // Anything but S_OK, including S_FALSE for a cancelled dialog, returns before path is touched.
    if (hr != S_OK) return hr;
    if (!selection) return E_FAIL;
    FORMATETC format = {static_cast<CLIPFORMAT>(RegisterClipboardFormatW(CFSTR_DSOP_DS_SELECTION_LIST)), nullptr,
                        DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    hr = selection->GetData(&format, &medium);
    if (FAILED(hr)) return hr;
    // The selection list lives in global memory. It is locked to be read, then unlocked, and the
    // medium is released on every path after GetData succeeds.
    const auto* list = static_cast<const DS_SELECTION_LIST*>(GlobalLock(medium.hGlobal));
    if (!list) {
        hr = E_FAIL;
    } else {
        // A picker that returns nothing chosen leaves the path as it was.
        if (list->cItems == 0 || !list->aDsSelection[0].pwzADsPath)
            hr = S_FALSE;
        else
            path = list->aDsSelection[0].pwzADsPath;
        GlobalUnlock(medium.hGlobal);
    }
    ReleaseStgMedium(&medium);
    return hr;
}

CString GetUserDisplayProperty(LPCWSTR adsPath, bool fullName) {
    CComPtr<IADsUser> user;
    if (FAILED(ADsGetObject(adsPath, IID_IADsUser, reinterpret_cast<void**>(&user)))) return CString();
    CComBSTR value;
    // fullName picks between the full name and the e-mail address; a value that cannot be read
    // gives an empty string.
    const HRESULT hr = fullName ? user->get_FullName(&value) : user->get_EmailAddress(&value);
    if (FAILED(hr) || !value) return CString();
    return CString(static_cast<LPCWSTR>(value));
}

CString GetRecipientAddress(LPCWSTR adsPath) {
    CComPtr<IADs> object;
    if (FAILED(ADsGetObject(adsPath, IID_IADs, reinterpret_cast<void**>(&object)))) return CString();
    CComVariant value;
    // Only a non-null string value of mail counts; any other variant type gives an empty string.
    if (FAILED(object->Get(u"mail", &value)) || value.vt != VT_BSTR || !value.bstrVal) return CString();
    return CString(static_cast<LPCWSTR>(value.bstrVal));
}

CString FormatLocalDateTime(DATE date) {
    SYSTEMTIME utc{}, local{};
    // The DATE is taken as UTC and converted through the current time zone, which the null
    // argument selects. A date that cannot be converted gives an empty string, and the text uses
    // the user's default locale.
    if (!COleDateTime(date).GetAsSystemTime(utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
        return CString();
    return COleDateTime(local).Format(0, LANG_USER_DEFAULT);
}

HRESULT ForEachChildOfClass(IADsContainer* container, LPCWSTR cls, const std::function<void(IADs*)>& visit) {
    IEnumVARIANT* children = nullptr;
    const HRESULT hr = ADsBuildEnumerator(container, &children);
    if (FAILED(hr)) return hr;
    for (;;) {
        CComVariant child;
        ULONG fetched = 0;
        // Children are fetched one at a time. Any result other than S_OK, or nothing fetched, ends
        // the walk, and the function still returns S_OK.
        if (ADsEnumerateNext(children, 1, &child, &fetched) != S_OK || fetched == 0) break;
        if (child.vt != VT_DISPATCH || !child.pdispVal) continue;
        CComQIPtr<IADs> object(static_cast<IUnknown*>(child.pdispVal));
        if (!object) continue;
        CComBSTR name;
        // A null cls visits every IADs child; otherwise a child whose class cannot be read or
        // differs is skipped.
        if (cls && (FAILED(object->get_Class(&name)) || !name || CString(name) != cls)) continue;
        visit(object);
    }
    ADsFreeEnumerator(children);
    return S_OK;
}

HRESULT AddMenuItem(IContextMenuCallback* callback, LONG command, UINT nameId, UINT hintId, LONG insertionPoint) {
    CString name, hint;
    name.LoadString(nameId);
    hint.LoadString(hintId);
    CONTEXTMENUITEM item{};
    // The item points into the local strings, which stay alive until AddItem returns.
    item.strName = name.Str().data();
    item.strStatusBarText = hint.Str().data();
    item.lCommandID = command;
    item.lInsertionPointID = insertionPoint;
    return callback->AddItem(&item);
}

HRESULT OpenPropertySheet(IConsole2* console, LPCWSTR title, bool propertySheet, MMC_COOKIE cookie,
                          IDataObject* dataObject, DWORD options, IUnknown* snapin, bool scopePane) {
    if (!console) return E_UNEXPECTED;
    CComPtr<IPropertySheetProvider> provider;
    HRESULT hr = CoCreateInstance(CLSID_NodeManager, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertySheetProvider,
                                  reinterpret_cast<void**>(&provider));
    if (FAILED(hr)) return hr;
    // propertySheet false makes the sheet a wizard; scopePane tells the provider the pages are for
    // a scope item.
    hr = provider->CreatePropertySheet(title, propertySheet ? TRUE : FALSE, cookie, dataObject, options);
    if (FAILED(hr)) return hr;
    hr = provider->AddPrimaryPages(snapin, TRUE, nullptr, scopePane ? TRUE : FALSE);
    HWND window = nullptr;
    if (SUCCEEDED(hr)) hr = console->GetMainWindow(&window);
    if (SUCCEEDED(hr)) hr = provider->Show(reinterpret_cast<LONG_PTR>(window), 0);
    // Show with -1 discards a sheet that was created but could not be shown.
    if (FAILED(hr)) provider->Show(-1, 0);
    return hr;
}

HRESULT SaveEnabled(ADConfig& object, bool enabled, IConsole2* console) {
    CComVariant old;
    // had records whether the object held Enabled before, so a failed save restores the old value
    // or removes the value it added. For example, a failed save of false puts back true.
    const bool had = object.GetValue(u"Enabled", &old);
    object.SetValue(u"Enabled", CComVariant(enabled));
    const HRESULT hr = object.Save(true);
    if (SUCCEEDED(hr)) return hr;
    if (had)
        object.SetValue(u"Enabled", old);
    else
        object.ClearValue(u"Enabled");
    ShowErrorMessage(console, hr, nullptr);
    return hr;
}

LONG LeadingNumber(const CString& text, LONG max, bool* negative) {
    const std::u16string& s = text.Str();
    std::size_t i = 0;
    while (i < s.size() && (s[i] == u' ' || s[i] == u'\t')) ++i;
    const bool minus = i < s.size() && s[i] == u'-';
    if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) ++i;
    long long number = 0;
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i)
        number = std::min<long long>(number * 10 + (s[i] - u'0'), max);
    if (negative) *negative = minus && number > 0;
    return minus ? 0 : static_cast<LONG>(number);
}
