/*
 * Browses the directory's Exchange address lists through ADSI. OnInitDialog finds the address-list
 * tree from RootDSE and fills the combo box depth first; each list carries a heap copy of its
 * search filter as item data. Selecting a list, either at start or through OnCommand, clears the
 * list view and runs that filter against the default naming context, filling in names and SMTP
 * addresses. OnDestroy frees the filter copies, and the typed name reaches m_sName through
 * DoDataExchange.
 */
#include "SnapIn/CSelectRecipient.h"

#include "SnapIn/SnapInResources.h"
#include "platform/window/Controls.h"

namespace {

// Control ids used both by the template below and by the lookups in the methods; IDC_NAME is also
// bound by DoDataExchange.
constexpr int IDC_NAME = 210;
constexpr int IDC_LISTS = 299;
constexpr int IDC_RECIPIENTS = 238;
// Rows the directory sends at a time, so that no list is cut at the
// server's page size.
constexpr DWORD kPageSize = 256;

const plat::window::ControlTemplate kControls[] = {
    {0, u"Static", u"Type name or select from list:", 0},
    {IDC_NAME, u"Edit", u"", ES_AUTOHSCROLL | WS_TABSTOP},
    {0, u"Static", u"Show recipients from the:", 0},
    {IDC_LISTS, u"ComboBoxEx32", u"", CBS_DROPDOWNLIST | WS_TABSTOP},
    {IDC_RECIPIENTS, u"SysListView32", u"", LVS_REPORT | WS_TABSTOP},
    {IDOK, u"Button", u"OK", BS_DEFPUSHBUTTON | WS_TABSTOP},
    {IDCANCEL, u"Button", u"Cancel", BS_PUSHBUTTON | WS_TABSTOP},
};
const plat::window::DialogTemplate kDialogs[] = {
    {IDD_SELECT_RECIPIENT, u"Select Recipient", kControls, std::size(kControls)}};
const plat::window::DialogTableRegistrar kDialogRegistrar(kDialogs);

// A string attribute of a bound object; a multi-valued one gives its first
// value.
bool ReadString(IADs* object, LPCWSTR name, CString& value) {
    // CComVariant clears its old value when assigned, so assigning the first element below also
    // frees the array.
    CComVariant v;
    if (FAILED(object->Get(name, &v))) return false;
    // ADSI returns a multi-valued attribute as an array of VARIANTs; only element 0 is read. For
    // example, addressBookRoots with two roots gives the first one.
    if (v.vt == (VT_ARRAY | VT_VARIANT) && v.parray && v.parray->rgsabound[0].cElements > 0) {
        CComVariant first;
        LONG index = 0;
        if (FAILED(SafeArrayGetElement(v.parray, &index, &first))) return false;
        v = first;
    }
    // Any other type, numbers included, counts as missing.
    if (v.vt != VT_BSTR) return false;
    value = v.bstrVal;
    return true;
}

HRESULT BindString(LPCWSTR path, LPCWSTR name, CString& value) {
    CComPtr<IADs> object;
    HRESULT hr = ADsGetObject(path, IID_IADs, reinterpret_cast<void**>(&object));
    if (FAILED(hr)) return hr;
    // A missing attribute and a non-string one both give E_ADS_PROPERTY_NOT_FOUND, so callers
    // handle them alike.
    return ReadString(object, name, value) ? S_OK : E_ADS_PROPERTY_NOT_FOUND;
}

void InsertColumn(HWND view, int index, LPCWSTR title, int width) {
    LVCOLUMNW column{};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    column.fmt = 0;  // left aligned
    column.cx = width;
    column.pszText = const_cast<LPWSTR>(title);
    // Column index and subitem are the same, so column 1 shows the subitem 1 text that
    // ListRecipients sets.
    column.iSubItem = index;
    SendMessageW(view, LVM_INSERTCOLUMNW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&column));
}

}  // namespace

CSelectRecipient::CSelectRecipient(HWND parent) : CDialog(IDD_SELECT_RECIPIENT, parent) {}

void CSelectRecipient::DoDataExchange(CDataExchange* dx) { DDX_Text(dx, IDC_NAME, m_sName); }

BOOL CSelectRecipient::OnInitDialog() {
    CDialog::OnInitDialog();
    m_hLists = GetDlgItem(IDC_LISTS);
    m_hRecipients = GetDlgItem(IDC_RECIPIENTS);
    InsertColumn(m_hRecipients, 0, u"Name", 200);
    InsertColumn(m_hRecipients, 1, u"E-Mail", LVSCW_AUTOSIZE_USEHEADER);

    // The address lists hang below the parent of the organisation's first
    // address-book root.
    CString context, root, exchange;
    // Each failed lookup returns TRUE at once, so the dialog still opens, with no lists and an
    // empty recipient view.
    if (FAILED(BindString(u"LDAP://RootDSE", u"configurationNamingContext", context))) return TRUE;
    exchange = u"LDAP://CN=Microsoft Exchange,CN=Services," + context;
    if (FAILED(BindString(exchange, u"addressBookRoots", root))) return TRUE;
    CComPtr<IADs> rootObject;
    if (FAILED(ADsGetObject(CString(u"LDAP://" + root), IID_IADs, reinterpret_cast<void**>(&rootObject)))) return TRUE;
    CComBSTR parent;
    if (FAILED(rootObject->get_Parent(&parent))) return TRUE;
    // Lists are collected below the root's parent at depth 0, so the root itself and any sibling
    // address-book containers become top-level entries.
    if (SUCCEEDED(FillAddressLists(CString(parent.m_str), 0))) {
        // CB_SETCURSEL sends no CBN_SELCHANGE, so the first list's recipients are loaded by
        // calling the handler directly.
        SendMessageW(m_hLists, CB_SETCURSEL, 0, 0);
        OnAddressListChanged();
    }
    return TRUE;
}

HRESULT CSelectRecipient::FillAddressLists(const CString& containerPath, int depth) {
    CComPtr<IADsContainer> container;
    HRESULT hr = ADsGetObject(containerPath, IID_IADsContainer, reinterpret_cast<void**>(&container));
    if (FAILED(hr)) return hr;
    IEnumVARIANT* children = nullptr;
    hr = ADsBuildEnumerator(container, &children);
    if (FAILED(hr)) return hr;
    // Children are read one at a time. The loop ends on S_FALSE, on any error, or on an empty
    // fetch.
    for (;;) {
        CComVariant child;
        ULONG fetched = 0;
        if (ADsEnumerateNext(children, 1, &child, &fetched) != S_OK || fetched == 0) break;
        // A child that is not an IDispatch gives a null pointer and is skipped. Skipped objects of
        // any kind are not descended into.
        CComQIPtr<IADs> list(child.vt == VT_DISPATCH ? child.pdispVal : nullptr);
        CComBSTR cls, path;
        if (!list || FAILED(list->get_Class(&cls)) || CString(cls.m_str) != u"addressBookContainer") continue;
        CString name, filter;
        // The name shown is displayName, or else cn; a list with neither is left out together with
        // everything below it.
        if (!ReadString(list, u"displayName", name) && !ReadString(list, u"cn", name)) continue;
        if (FAILED(list->get_ADsPath(&path))) continue;
        // A list without purportedSearch stores 0 and shows no recipients when chosen.
        const bool hasFilter = ReadString(list, u"purportedSearch", filter);
        COMBOBOXEXITEMW item{};
        item.mask = CBEIF_TEXT | CBEIF_LPARAM | (depth > 0 ? CBEIF_INDENT : 0);
        // Inserting at -1 appends, and each list goes in before the recursive call for its
        // children. The combo box therefore ends up in pre-order: a list at indent 0, then its
        // children at 1 and their children at 2.
        item.iItem = -1;
        item.pszText = const_cast<LPWSTR>(name.GetString());
        item.iIndent = depth;
        // The item owns its copy of the list's filter until the window ends.
        item.lParam = hasFilter ? reinterpret_cast<LPARAM>(SysAllocString(filter)) : 0;
        SendMessageW(m_hLists, CBEM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        hr = S_OK;
        // The nested call's result is not looked at, so a failing sub-container just leaves that
        // branch empty.
        FillAddressLists(CString(path.m_str), depth + 1);
    }
    ADsFreeEnumerator(children);
    return hr;
}

BOOL CSelectRecipient::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (LOWORD(wParam) == IDC_LISTS && HIWORD(wParam) == CBN_SELCHANGE) {
        OnAddressListChanged();
        return TRUE;
    }
    return CDialog::OnCommand(wParam, lParam);
}

void CSelectRecipient::OnAddressListChanged() {
    // The view is cleared first, so no selection, a list without a filter, or a failed search all
    // leave it empty.
    SendMessageW(m_hRecipients, LVM_DELETEALLITEMS, 0, 0);
    COMBOBOXEXITEMW item{};
    item.mask = CBEIF_LPARAM;
    item.iItem = SendMessageW(m_hLists, CB_GETCURSEL, 0, 0);
    if (item.iItem < 0 || !SendMessageW(m_hLists, CBEM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)) || !item.lParam)
        return;
    // The filter string stays owned by the combo item, and the search result is not used here.
    ListRecipients(reinterpret_cast<LPCWSTR>(item.lParam));
}

HRESULT CSelectRecipient::ListRecipients(LPCWSTR filter) {
    CString domain;
    // Recipients are searched across the whole domain from defaultNamingContext, wherever the
    // address list sits; the list's own filter chooses them.
    HRESULT hr = BindString(u"LDAP://RootDSE", u"defaultNamingContext", domain);
    if (FAILED(hr)) return hr;
    CComPtr<IDirectorySearch> search;
    hr = ADsGetObject(CString(u"LDAP://" + domain), IID_IDirectorySearch, reinterpret_cast<void**>(&search));
    if (FAILED(hr)) return hr;
    ADS_SEARCHPREF_INFO paging{};
    paging.dwSearchPref = ADS_SEARCHPREF_PAGESIZE;
    paging.vValue.dwType = ADSTYPE_INTEGER;
    paging.vValue.Integer = kPageSize;
    hr = search->SetSearchPreference(&paging, 1);
    if (FAILED(hr)) return hr;
    const LPCWSTR attributes[] = {u"cn", u"proxyAddresses"};
    ADS_SEARCH_HANDLE handle = nullptr;
    // Only the two attributes the view shows are requested.
    hr = search->ExecuteSearch(filter, attributes, 2, &handle);
    if (FAILED(hr)) return hr;
    // GetNextRow gives S_OK for each row and S_ADS_NOMORE_ROWS at the end; any other value also
    // stops the loop and is returned.
    while ((hr = search->GetNextRow(handle)) == S_OK) {
        ADS_SEARCH_COLUMN column{};
        // A row without cn is left out; its column was not filled, so there is nothing to free.
        if (FAILED(search->GetColumn(handle, u"cn", &column))) continue;
        LVITEMW row{};
        row.mask = LVIF_TEXT;
        // Inserting at the current count appends, so rows keep the order of the search.
        row.iItem = static_cast<int>(SendMessageW(m_hRecipients, LVM_GETITEMCOUNT, 0, 0));
        // A cn with no values gives an empty text. The list view copies the text before the column
        // is freed on the following line.
        row.pszText = column.dwNumValues ? column.pADsValues[0].CaseIgnoreString : nullptr;
        const LRESULT index = SendMessageW(m_hRecipients, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&row));
        search->FreeColumn(&column);
        // A failed insert leaves no row to hold the addresses, so they are skipped.
        if (index < 0) continue;
        CString addresses;
        if (SUCCEEDED(search->GetColumn(handle, u"proxyAddresses", &column))) {
            for (DWORD i = 0; i < column.dwNumValues; ++i) {
                const CString value(column.pADsValues[i].CaseIgnoreString);
                // Both "SMTP:" and "smtp:" prefixes match, and the prefix is removed. For example,
                // values SMTP:one, X400:two and smtp:three give "one; three; ".
                if (value.Left(5).CompareNoCase(u"smtp:") == 0) addresses += value.Mid(5) + u"; ";
            }
            search->FreeColumn(&column);
        }
        // LVM_SETITEMTEXTW takes the row from wParam, so only subitem and text are set. A row
        // whose proxyAddresses cannot be read gets an empty second column.
        LVITEMW text{};
        text.iSubItem = 1;
        text.pszText = const_cast<LPWSTR>(addresses.GetString());
        SendMessageW(m_hRecipients, LVM_SETITEMTEXTW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&text));
    }
    search->CloseSearchHandle(handle);
    // Running out of rows counts as success; an error from GetNextRow is passed on.
    return hr == S_ADS_NOMORE_ROWS ? S_OK : hr;
}

void CSelectRecipient::OnDestroy() {
    // This runs while the combo box still holds its items, so each filter copy can be read back
    // and freed; items without a filter carry 0 and are passed over.
    const LRESULT count = SendMessageW(m_hLists, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        COMBOBOXEXITEMW item{};
        item.mask = CBEIF_LPARAM;
        item.iItem = i;
        if (SendMessageW(m_hLists, CBEM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)) && item.lParam)
            SysFreeString(reinterpret_cast<BSTR>(item.lParam));
    }
}
