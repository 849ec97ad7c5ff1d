/*
 * The Recipients page: two sorted, multi-select list boxes are each described by a List record,
 * and OnCommand loops over both records so one set of handlers serves addresses and headers alike.
 * Fill loads a multi-valued attribute into a list at initialization; Store writes a list back as
 * an array of strings, or removes the attribute when the list is empty. The Received-header
 * choices live in bits of the shared "options" value: two flags plus a count packed at
 * MBO_RECEIVED_COUNT_SHIFT, with every other bit preserved. OnSelChange follows every list change
 * to keep the Edit, Remove and Clear buttons in step with the list.
 */
#include "SnapIn/CMailboxRecipients.h"

#include <algorithm>
#include <vector>

#include "SnapIn/CDialogInput.h"
#include "SnapIn/ConsoleRoutines.h"
#include "SnapIn/SnapInResources.h"
#include "common/ADConfig.h"
#include "common/MailboxOptionFlags.h"
#include "platform/window/Controls.h"

namespace {

constexpr int IDC_ADDRESSES = 241;
constexpr int IDC_ADD_ADDRESS = 242;
constexpr int IDC_EDIT_ADDRESS = 296;
constexpr int IDC_REMOVE_ADDRESSES = 243;
constexpr int IDC_CLEAR_ADDRESSES = 244;
constexpr int IDC_HEADERS = 238;
constexpr int IDC_ADD_HEADER = 239;
constexpr int IDC_EDIT_HEADER = 297;
constexpr int IDC_REMOVE_HEADERS = 240;
constexpr int IDC_CLEAR_HEADERS = 245;
constexpr int IDC_SEARCH_RECEIVED = 224;
constexpr int IDC_TOP_RECEIVED = 225;
constexpr int IDC_COUNT = 210;

// LBS_SORT keeps items alphabetical, so an edited item is re-added in its sorted place;
// LBS_EXTENDEDSEL allows several selected items, hence the index arrays below.
constexpr DWORD kList = LBS_SORT | LBS_EXTENDEDSEL | LBS_NOTIFY | WS_VSCROLL | WS_TABSTOP;
constexpr DWORD kButton = BS_PUSHBUTTON | WS_TABSTOP;
const plat::window::ControlTemplate kControls[] = {
    {0, u"Button", u"Additional assigned e-mail addresses", BS_GROUPBOX},
    {IDC_ADDRESSES, u"ListBox", u"", kList},
    {IDC_ADD_ADDRESS, u"Button", u"&Add...", kButton},
    {IDC_EDIT_ADDRESS, u"Button", u"&Edit...", kButton},
    {IDC_REMOVE_ADDRESSES, u"Button", u"R&emove", kButton},
    {IDC_CLEAR_ADDRESSES, u"Button", u"Clear", kButton},
    {0, u"Button", u"Additional mail headers to search recipients in", BS_GROUPBOX},
    {IDC_HEADERS, u"ListBox", u"", kList},
    {IDC_ADD_HEADER, u"Button", u"A&dd...", kButton},
    {IDC_EDIT_HEADER, u"Button", u"Edi&t...", kButton},
    {IDC_REMOVE_HEADERS, u"Button", u"Re&move", kButton},
    {IDC_CLEAR_HEADERS, u"Button", u"Clear", kButton},
    {IDC_SEARCH_RECEIVED, u"Button", u"Also search in \"&Received: ... for\" headers", BS_AUTOCHECKBOX | WS_TABSTOP},
    {IDC_TOP_RECEIVED, u"Button", u"&use top N \"Received: ... for\" headers:", BS_AUTOCHECKBOX | WS_TABSTOP},
    {IDC_COUNT, u"Edit", u"", ES_AUTOHSCROLL | WS_TABSTOP},
};
const plat::window::DialogTemplate kDialogs[] = {
    {IDD_MAILBOX_RECIPIENTS, u"Recipients", kControls, std::size(kControls)}};
const plat::window::DialogTableRegistrar kDialogRegistrar(kDialogs);

const plat::StringTableEntry kStrings[] = {
    {IDS_TYPE_ADDRESS, u"Type e-mail address here"},
    {IDS_TYPE_HEADER, u"Type e-mail header name here"},
};
const plat::StringTableRegistrar kStringRegistrar(kStrings);

// An invalid index makes LB_GETTEXTLEN return LB_ERR (negative) and yields an empty string.
// Example: length 5 allocates 6 characters for the terminator, then trims back to 5.
CString ItemText(HWND list, int index) {
    const LRESULT length = SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
    if (length < 0) return CString();
    std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
    SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length));
    return CString(std::move(text));
}

std::vector<int> Selection(HWND list) {
    // LB_GETSELCOUNT can return LB_ERR, which is clamped to 0 so no negative size reaches the
    // vector.
    std::vector<int> selected(static_cast<std::size_t>(std::max<LRESULT>(SendMessageW(list, LB_GETSELCOUNT, 0, 0), 0)));
    const LRESULT n = selected.empty() ? 0
                                       : SendMessageW(list, LB_GETSELITEMS, static_cast<WPARAM>(selected.size()),
                                                      reinterpret_cast<LPARAM>(selected.data()));
    // Trimmed to the count LB_GETSELITEMS actually filled in; an error gives an empty selection.
    selected.resize(static_cast<std::size_t>(std::max<LRESULT>(n, 0)));
    return selected;
}

}  // namespace

// The last field selects the address behaviour: it picks the input dialog's flags and, when false,
// trims trailing colons from header names.
const CMailboxRecipients::List CMailboxRecipients::kAddresses = {
    IDC_ADDRESSES, IDC_ADD_ADDRESS, IDC_EDIT_ADDRESS, IDC_REMOVE_ADDRESSES, IDC_CLEAR_ADDRESSES, IDS_TYPE_ADDRESS,
    true};
const CMailboxRecipients::List CMailboxRecipients::kHeaders = {
    IDC_HEADERS, IDC_ADD_HEADER, IDC_EDIT_HEADER, IDC_REMOVE_HEADERS, IDC_CLEAR_HEADERS, IDS_TYPE_HEADER, false};

CMailboxRecipients::CMailboxRecipients(std::shared_ptr<ADConfig> mailbox)
    : CMMCPropertyPage(std::move(mailbox), IDD_MAILBOX_RECIPIENTS, nullptr) {}

// Only the two check boxes are exchanged; the lists and the count edit are read and written
// directly.
void CMailboxRecipients::DoDataExchange(CDataExchange* dx) {
    DDX_Check(dx, IDC_SEARCH_RECEIVED, m_bSearchReceived);
    DDX_Check(dx, IDC_TOP_RECEIVED, m_bTopReceived);
}

// Each element is converted to a string in place; one that cannot be read or converted is skipped.
// Items are added with LB_ADDSTRING directly, so stored values are listed without the duplicate
// check of AddItem.
void CMailboxRecipients::Fill(const List& which, LPCWSTR attribute) {
    CComVariant values;
    if (GetConfig()->GetArray(attribute, &values) && values.parray) {
        for (ULONG i = 0; i < values.parray->rgsabound[0].cElements; ++i) {
            CComVariant item;
            LONG index = static_cast<LONG>(i);
            if (FAILED(SafeArrayGetElement(values.parray, &index, &item)) ||
                FAILED(VariantChangeType(&item, &item, 0, VT_BSTR)))
                continue;
            SendMessageW(GetDlgItem(which.list), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.bstrVal));
        }
    }
    // Sets the buttons for the loaded list; it also marks the page modified.
    OnSelChange(which);
}

BOOL CMailboxRecipients::OnInitDialog() {
    CMMCPropertyPage::OnInitDialog();
    Fill(kAddresses, u"proxyAddresses");
    Fill(kHeaders, u"referralList");
    LONG options = 0;
    GetConfig()->GetLong(u"options", options);
    m_bSearchReceived = (options & MBO_RECEIVED_FOR) ? TRUE : FALSE;
    m_bTopReceived = (options & MBO_RECEIVED_TOP_N) ? TRUE : FALSE;
    CString count;
    count.Format(u"%u", static_cast<unsigned>(MailboxReceivedCount(options)));
    SetWindowTextW(GetDlgItem(IDC_COUNT), count);
    UpdateData(FALSE);
    // The order matters: the top-N handler enables the count by its own box, then the search
    // handler disables it again when search is off. Run the other way round, the count would stay
    // enabled with search off.
    OnTopReceivedClicked();
    OnSearchReceivedClicked();
    return TRUE;
}

BOOL CMailboxRecipients::OnCommand(WPARAM wParam, LPARAM) {
    const int id = LOWORD(wParam);
    const UINT code = HIWORD(wParam);
    for (const List* which : {&kAddresses, &kHeaders}) {
        // The comma expressions run the handler and return TRUE; selection and double-click codes
        // are tested before non-click codes skip to the next list.
        if (id == which->list && code == LBN_SELCHANGE) return OnSelChange(*which), TRUE;
        if (id == which->list && code == LBN_DBLCLK) return OnEdit(*which), TRUE;
        if (code != BN_CLICKED) continue;
        if (id == which->add) return OnAdd(*which), TRUE;
        if (id == which->edit) return OnEdit(*which), TRUE;
        if (id == which->remove) return OnRemove(*which), TRUE;
        if (id == which->clear) return OnClear(*which), TRUE;
    }
    if (id == IDC_SEARCH_RECEIVED && code == BN_CLICKED) return OnSearchReceivedClicked(), TRUE;
    if (id == IDC_TOP_RECEIVED && code == BN_CLICKED) return OnTopReceivedClicked(), TRUE;
    if (id == IDC_COUNT && code == EN_CHANGE) return SetModified(), TRUE;
    return FALSE;
}

void CMailboxRecipients::OnSelChange(const List& which) {
    HWND list = GetDlgItem(which.list);
    const LRESULT selected = SendMessageW(list, LB_GETSELCOUNT, 0, 0);
    EnableWindow(GetDlgItem(which.remove), selected > 0);
    // Example: two selected items enable Remove but not Edit; Clear depends only on the list
    // holding items.
    EnableWindow(GetDlgItem(which.edit), selected == 1);
    EnableWindow(GetDlgItem(which.clear), SendMessageW(list, LB_GETCOUNT, 0, 0) > 0);
    SetModified();
}

bool CMailboxRecipients::EditItem(const List& which, CString& text) {
    CString prompt;
    prompt.LoadString(which.prompt);
    // The two flags passed differ by list as the address field selects.
    CDialogInput input(prompt, m_hWnd, which.address, !which.address, false);
    input.m_sValue = text;
    if (input.DoModal() != IDOK) return false;
    CString result = input.m_sValue;
    // A header is named without its colon.
    if (!which.address) result.TrimRight(u':');
    text = result;
    return true;
}

bool CMailboxRecipients::EditAddress(CString& text) { return EditItem(kAddresses, text); }
bool CMailboxRecipients::EditHeader(CString& text) { return EditItem(kHeaders, text); }

void CMailboxRecipients::AddItem(const List& which, const CString& text) {
    HWND list = GetDlgItem(which.list);
    // Nothing is left of a header name of colons alone; and the directory
    // keeps values that differ only in letter case as one.
    if (text.IsEmpty() || SendMessageW(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                       reinterpret_cast<LPARAM>(text.GetString())) != LB_ERR)
        return;
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.GetString()));
}

void CMailboxRecipients::OnAdd(const List& which) {
    CString text;
    // A cancelled or refused add still refreshes the buttons.
    if (EditItem(which, text)) AddItem(which, text);
    OnSelChange(which);
}

void CMailboxRecipients::OnEdit(const List& which) {
    HWND list = GetDlgItem(which.list);
    const std::vector<int> selected = Selection(list);
    if (selected.empty()) return;
    // With several items selected, for instance on a double-click, only the first selected item is
    // edited.
    CString text = ItemText(list, selected.front());
    // A header name of colons alone is no name: the entry stays as it was.
    if (EditItem(which, text) && !text.IsEmpty()) {
        // The old entry is deleted and the new text added, so it lands in its sorted position.
        SendMessageW(list, LB_DELETESTRING, static_cast<WPARAM>(selected.front()), 0);
        AddItem(which, text);
    }
    OnSelChange(which);
}

void CMailboxRecipients::OnRemove(const List& which) {
    HWND list = GetDlgItem(which.list);
    const std::vector<int> selected = Selection(list);
    // Deleting from the back of the selection first keeps each earlier, lower index pointing at
    // its item, as the indices increase.
    for (auto it = selected.rbegin(); it != selected.rend(); ++it)
        SendMessageW(list, LB_DELETESTRING, static_cast<WPARAM>(*it), 0);
    OnSelChange(which);
}

void CMailboxRecipients::OnClear(const List& which) {
    SendMessageW(GetDlgItem(which.list), LB_RESETCONTENT, 0, 0);
    OnSelChange(which);
}

void CMailboxRecipients::OnSearchReceivedClicked() {
    UpdateData(TRUE);
    EnableWindow(GetDlgItem(IDC_TOP_RECEIVED), m_bSearchReceived);
    // The count edit is touched only while top-N is checked; the top-N box itself is enabled only
    // while search is on.
    if (m_bTopReceived) EnableWindow(GetDlgItem(IDC_COUNT), m_bSearchReceived);
    SetModified();
}

void CMailboxRecipients::OnTopReceivedClicked() {
    UpdateData(TRUE);
    EnableWindow(GetDlgItem(IDC_COUNT), m_bTopReceived);
    SetModified();
}

void CMailboxRecipients::Store(const List& which, LPCWSTR attribute) {
    HWND list = GetDlgItem(which.list);
    const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    // An empty list removes the attribute rather than storing an empty array.
    if (count <= 0) {
        GetConfig()->ClearValue(attribute);
        return;
    }
    CComVariant values;
    values.parray = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(count));
    // If the array cannot be made the stored value is left as it was.
    if (!values.parray) return;
    // The type is set after the array exists, so the variant owns it and frees it on destruction.
    values.vt = VT_ARRAY | VT_VARIANT;
    for (LRESULT i = 0; i < count; ++i) {
        // Values go out in list order, which is the sorted order of the list box.
        CComVariant item(ItemText(list, static_cast<int>(i)).GetString());
        LONG index = static_cast<LONG>(i);
        SafeArrayPutElement(values.parray, &index, &item);
    }
    GetConfig()->SetValue(attribute, values);
}

void CMailboxRecipients::OnOK() {
    UpdateData(TRUE);
    Store(kAddresses, u"proxyAddresses");
    Store(kHeaders, u"referralList");
    CString text;
    GetDlgItemText(IDC_COUNT, text);
    // The count text is parsed by LeadingNumber with MBO_RECEIVED_COUNT_MAX as its limit; it is
    // stored even when the boxes are unchecked.
    const LONG count = LeadingNumber(text, static_cast<LONG>(MBO_RECEIVED_COUNT_MAX));
    LONG options = 0;
    GetConfig()->GetLong(u"options", options);
    // Only the two flags and the count field are cleared before being set again; the other option
    // bits survive.
    DWORD bits = static_cast<DWORD>(options) & ~(MBO_RECEIVED_FOR | MBO_RECEIVED_TOP_N | MBO_RECEIVED_COUNT);
    if (m_bSearchReceived) bits |= MBO_RECEIVED_FOR;
    if (m_bTopReceived) bits |= MBO_RECEIVED_TOP_N;
    bits |= static_cast<DWORD>(count) << MBO_RECEIVED_COUNT_SHIFT;
    // Example: no other option bits, both boxes unchecked and a count of 0 give 0, so "options" is
    // removed.
    if (bits == 0)
        GetConfig()->ClearValue(u"options");
    else
        GetConfig()->SetValue(u"options", CComVariant(static_cast<int>(bits)));
}

BOOL CMailboxRecipients::ShowHelpTopic() { return ShowConsoleHelp(u"kbo.chm::/htm/MailboxRecipients.htm"); }
