/*
 * Implements the class library's modal dialogs, property pages and dialog data exchange over the
 * window model. DoModal builds the window from the module's template with DialogProcedure, handing
 * the object over as the init parameter. Pages travel through m_psp, and the sheet gives the same
 * structure back in WM_INITDIALOG. Both procedures store the object in GWLP_USERDATA, and every
 * later message goes through Dispatch to the virtual handlers. UpdateData makes one CDataExchange,
 * and the DDX and DDV functions that DoDataExchange calls do nothing once one of them has failed.
 */
#include "platform/window/PropertyPage.h"

#include <algorithm>
#include <cwchar>

#include "platform/window/Controls.h"

// lParam carries the page itself, so PageProcedure and PageCallback can recover the object from
// the description; PSP_USECALLBACK is what makes the sheet call PageCallback at release.
CPropertyPage::CPropertyPage() : m_psp{} {
    m_psp.dwSize = sizeof(PROPSHEETPAGEW);
    m_psp.dwFlags = PSP_USECALLBACK;
    m_psp.pfnDlgProc = PageProcedure;
    m_psp.pfnCallback = PageCallback;
    m_psp.lParam = reinterpret_cast<LPARAM>(this);
}

// When the template is found, PSP_DLGINDIRECT makes the sheet build from pResource rather than by
// name from hInstance.
CPropertyPage::CPropertyPage(UINT templateId, const void* moduleAnchor) : CPropertyPage() {
    m_psp.hInstance = plat::ModuleOf(moduleAnchor);
    m_psp.pszTemplate = MAKEINTRESOURCEW(templateId);
    m_psp.pResource = plat::window::FindDialogTemplate(m_psp.hInstance, templateId);
    if (m_psp.pResource) m_psp.dwFlags |= PSP_DLGINDIRECT;
}

CDialog::CDialog(UINT templateId, HWND parent, const void* moduleAnchor)
    : m_nTemplateId(templateId), m_hModule(plat::ModuleOf(moduleAnchor)), m_hParent(parent) {}

// A missing template and a failed creation both give -1.
INT_PTR CDialog::DoModal() {
    const plat::window::DialogTemplate* dialog = plat::window::FindDialogTemplate(m_hModule, m_nTemplateId);
    // The owner is not the dialog's parent: a modal dialog is a window of
    // its own, never a child of the window it was opened from.
    HWND window =
        dialog ? CreateDialogIndirectParamW(m_hModule, dialog, nullptr, DialogProcedure, reinterpret_cast<LPARAM>(this))
               : nullptr;
    if (!window) return -1;
    INT_PTR result = IDCANCEL;
    // OnInitDialog may already have ended the dialog, so the modal loop runs only when no result
    // is set yet.
    if (!plat::window::DialogEnded(window, &result)) plat::window::TheDesktop().RunModal(window);
    // Closed without a button: as Cancel.
    if (!plat::window::DialogEnded(window, &result)) {
        // An override of OnCancel gets to choose the result or to keep the dialog; if it sets
        // none, the result is IDCANCEL.
        OnCancel();
        if (!plat::window::DialogEnded(window, &result)) result = IDCANCEL;
    }
    // Destroying the window reaches WM_NCDESTROY, and so PostNcDestroy, before the result is
    // returned.
    DestroyWindow(window);
    return result;
}

// Loads the controls from the members.
BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

// A failed exchange leaves the dialog open with the focus on the refused field.
void CDialog::OnOK() {
    if (UpdateData(TRUE)) EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

// Only BN_CLICKED counts, so other notifications from the OK or Cancel ids fall through as
// unhandled.
BOOL CDialog::OnCommand(WPARAM wParam, LPARAM) {
    if (HIWORD(wParam) != BN_CLICKED) return FALSE;
    if (LOWORD(wParam) == IDOK) {
        OnOK();
        return TRUE;
    }
    if (LOWORD(wParam) == IDCANCEL) {
        OnCancel();
        return TRUE;
    }
    return FALSE;
}

// A fresh exchange per call, so a failure from an earlier call never carries over.
BOOL CDialog::UpdateData(BOOL saveAndValidate) {
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    return dx.Failed() ? FALSE : TRUE;
}

// One extra character for the terminator; the buffer is then cut to the count actually copied.
int CDialog::GetDlgItemText(int id, CString& text) const {
    HWND control = GetDlgItem(id);
    std::u16string buffer(static_cast<std::size_t>(GetWindowTextLengthW(control)) + 1, u'\0');
    buffer.resize(static_cast<std::size_t>(GetWindowTextW(control, buffer.data(), static_cast<int>(buffer.size()))));
    text = CString(std::move(buffer));
    return text.GetLength();
}

int CDialog::MessageBox(LPCWSTR text, LPCWSTR caption, UINT type) { return MessageBoxW(m_hWnd, text, caption, type); }

// For WM_NOTIFY the procedure's return only says whether it was handled, so the result travels in
// DWLP_MSGRESULT. m_hWnd is cleared before PostNcDestroy because a page deletes itself there, and
// nothing may touch members after it.
INT_PTR CDialog::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_NOTIFY: {
            LRESULT result = 0;
            const BOOL handled = OnNotify(wParam, lParam, &result);
            SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, result);
            return handled;
        }
        case WM_COMMAND: {
            // A control that took its own notification has handled it.
            HWND control = reinterpret_cast<HWND>(lParam);
            if (control && IsChild(m_hWnd, control) && SendMessageW(control, OCM_COMMAND, wParam, lParam)) return TRUE;
            return OnCommand(wParam, lParam);
        }
        case WM_CTLCOLORSTATIC: {
            // A control that chooses its own colours answers with its brush.
            HWND control = reinterpret_cast<HWND>(lParam);
            if (control && IsChild(m_hWnd, control))
                if (const LRESULT brush = SendMessageW(control, OCM_CTLCOLORSTATIC, wParam, lParam)) return brush;
            break;
        }
        case WM_HELP: return OnHelpInfo();
        case WM_DESTROY: OnDestroy(); return TRUE;
        case WM_NCDESTROY:
            m_hWnd = nullptr;
            PostNcDestroy();
            return TRUE;
    }
    LRESULT result = 0;
    return OnWndMsg(message, wParam, lParam, &result) ? result : FALSE;
}

// Before WM_INITDIALOG the user data is still 0, so early messages get FALSE.
INT_PTR CDialog::DialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* dialog = reinterpret_cast<CDialog*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_INITDIALOG) {
        dialog = reinterpret_cast<CDialog*>(lParam);
        if (!dialog) return FALSE;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(dialog));
        dialog->m_hWnd = window;
        return dialog->OnInitDialog();
    }
    return dialog ? dialog->Dispatch(message, wParam, lParam) : FALSE;
}

// Without a parent sheet nothing is sent; the page's own window goes as wParam.
void CPropertyPage::SetModified(BOOL changed) {
    if (HWND sheet = GetParentSheet())
        SendMessageW(sheet, changed ? PSM_CHANGED : PSM_UNCHANGED, reinterpret_cast<WPARAM>(m_hWnd), 0);
}

// The sheet's conventions: PSN_SETACTIVE 0 accepts and -1 refuses, and for KILLACTIVE and
// WIZFINISH TRUE keeps the page, so the virtuals' results are inverted.
BOOL CPropertyPage::OnNotify(WPARAM, LPARAM lParam, LRESULT* result) {
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    if (!header) return FALSE;
    switch (header->code) {
        case PSN_SETACTIVE: *result = OnSetActive() ? 0 : -1; return TRUE;
        case PSN_KILLACTIVE:
            *result = OnKillActive() ? FALSE : TRUE;  // TRUE keeps the page
            return TRUE;
        case PSN_APPLY: *result = OnApply() ? PSNRET_NOERROR : PSNRET_INVALID_NOCHANGEPAGE; return TRUE;
        case PSN_RESET: OnReset(); return TRUE;
        case PSN_WIZBACK: *result = OnWizardBack(); return TRUE;
        case PSN_WIZNEXT: *result = OnWizardNext(); return TRUE;
        case PSN_WIZFINISH: *result = OnWizardFinish() ? FALSE : TRUE; return TRUE;
    }
    return FALSE;
}

// The object comes from the lParam of the PROPSHEETPAGEW that the sheet passes with WM_INITDIALOG.
INT_PTR CPropertyPage::PageProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* page = reinterpret_cast<CPropertyPage*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_INITDIALOG) {
        const auto* description = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
        page = description ? reinterpret_cast<CPropertyPage*>(description->lParam) : nullptr;
        if (!page) return FALSE;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(page));
        page->m_hWnd = window;
        return page->OnInitDialog();
    }
    return page ? page->Dispatch(message, wParam, lParam) : FALSE;
}

// Returns 1 for every message.
UINT CPropertyPage::PageCallback(HWND, UINT message, PROPSHEETPAGEW* description) {
    // A page whose window was never made ends with its handle.
    if (message == PSPCB_RELEASE && description)
        if (auto* page = reinterpret_cast<CPropertyPage*>(description->lParam)) page->PostNcDestroy();
    return 1;
}

HWND CDataExchange::Control(int id) const { return ::GetDlgItem(m_pDlgWnd->GetSafeHwnd(), id); }

// The id is recorded before the control is looked up, so a later range check focuses this field
// even when the exchange did nothing.
void DDX_Text(CDataExchange* pDX, int id, CString& value) {
    if (pDX->Failed()) return;
    pDX->m_idLastControl = id;
    HWND control = pDX->Control(id);
    if (!control) return;
    if (!pDX->m_bSaveAndValidate) {
        SetWindowTextW(control, value);
        return;
    }
    pDX->m_pDlgWnd->GetDlgItemText(id, value);
}

// Optional sign, then digits only, and the magnitude may not pass 2147483647. For example, " -42 "
// is trimmed to "-42" and gives -42, while "+" alone, an empty text or "12a" is refused.
void DDX_Text(CDataExchange* pDX, int id, int& value) {
    if (pDX->Failed()) return;
    if (!pDX->m_bSaveAndValidate) {
        CString text;
        text.Format(u"%d", value);
        DDX_Text(pDX, id, text);
        return;
    }
    CString text;
    DDX_Text(pDX, id, text);
    text.Trim();
    const std::u16string& s = text.Str();
    std::size_t i = (!s.empty() && (s[0] == u'-' || s[0] == u'+')) ? 1 : 0;
    long long n = 0;
    bool ok = i < s.size();
    for (; ok && i < s.size(); ++i) {
        if (s[i] < u'0' || s[i] > u'9') ok = false;
        n = n * 10 + (s[i] - u'0');
        if (n > 0x7FFFFFFFLL) ok = false;
    }
    // A refused text leaves value unchanged.
    if (!ok) {
        pDX->m_pDlgWnd->MessageBox(u"Please enter an integer.", nullptr, MB_ICONEXCLAMATION | MB_OK);
        SetFocus(pDX->Control(id));
        pDX->Fail();
        return;
    }
    value = static_cast<int>(!s.empty() && s[0] == u'-' ? -n : n);
}

namespace {

// The framework's refusal of a field: its message, the focus on the field.
void Refuse(CDataExchange* pDX, LPCWSTR text) {
    // The focus goes to the last control that was exchanged, not necessarily the one a range check
    // was about.
    pDX->m_pDlgWnd->MessageBox(text, nullptr, MB_ICONEXCLAMATION | MB_OK);
    SetFocus(pDX->Control(pDX->m_idLastControl));
    pDX->Fail();
}

// An unsigned decimal number (blanks around it allowed) up to maximum.
bool ParseUnsigned(CDataExchange* pDX, int id, unsigned long long maximum, unsigned long long& number) {
    CString text;
    DDX_Text(pDX, id, text);
    text.Trim();
    const std::u16string& s = text.Str();
    std::size_t i = !s.empty() && s[0] == u'+' ? 1 : 0;
    if (i >= s.size()) return false;
    number = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < u'0' || s[i] > u'9') return false;
        number = number * 10 + static_cast<unsigned>(s[i] - u'0');
        if (number > maximum) return false;
    }
    return true;
}

// Loading writes the number in decimal; a refused text leaves the member as it was.
template <class T>
void ExchangeUnsigned(CDataExchange* pDX, int id, T& value, unsigned long long maximum, LPCWSTR refusal) {
    if (pDX->Failed()) return;
    if (!pDX->m_bSaveAndValidate) {
        CString text;
        text.Format(u"%u", static_cast<unsigned>(value));
        DDX_Text(pDX, id, text);
        return;
    }
    unsigned long long number = 0;
    if (!ParseUnsigned(pDX, id, maximum, number)) return Refuse(pDX, refusal);
    value = static_cast<T>(number);
}

// Widening to long long keeps UINT bounds such as 4000000000 correct. Nothing is checked while
// loading or after an earlier failure.
void CheckRange(CDataExchange* pDX, long long value, long long minimum, long long maximum) {
    if (pDX->Failed() || !pDX->m_bSaveAndValidate || (value >= minimum && value <= maximum)) return;
    CString text;
    text.Format(u"Please enter an integer between %I64d and %I64d.", minimum, maximum);
    Refuse(pDX, text);
}

}  // namespace

void DDX_Text(CDataExchange* pDX, int id, UINT& value) {
    ExchangeUnsigned(pDX, id, value, 0xFFFFFFFFull, u"Please enter a positive integer.");
}

void DDX_Text(CDataExchange* pDX, int id, BYTE& value) {
    ExchangeUnsigned(pDX, id, value, 255, u"Please enter an integer between 0 and 255.");
}

void DDV_MinMaxInt(CDataExchange* pDX, int value, int minimum, int maximum) {
    CheckRange(pDX, value, minimum, maximum);
}

void DDV_MinMaxUInt(CDataExchange* pDX, UINT value, UINT minimum, UINT maximum) {
    CheckRange(pDX, value, minimum, maximum);
}

void DDV_MinMaxByte(CDataExchange* pDX, BYTE value, BYTE minimum, BYTE maximum) {
    CheckRange(pDX, value, minimum, maximum);
}

// The button's check state goes straight into or out of value, with no mapping.
void DDX_Check(CDataExchange* pDX, int id, int& value) {
    if (pDX->Failed()) return;
    pDX->m_idLastControl = id;
    if (pDX->m_bSaveAndValidate)
        value = static_cast<int>(IsDlgButtonChecked(pDX->m_pDlgWnd->GetSafeHwnd(), id));
    else
        CheckDlgButton(pDX->m_pDlgWnd->GetSafeHwnd(), id, static_cast<UINT>(value));
}

// Children are walked in their order from the id's control. In a group of radio, static, radio,
// radio the radios get 0, 1 and 2. Loading -1 checks none, and saving with none checked gives -1.
// An id that is not a child leaves value untouched.
void DDX_Radio(CDataExchange* pDX, int id, int& value) {
    if (pDX->Failed()) return;
    pDX->m_idLastControl = id;
    const std::vector<HWND> children = ChildWindows(pDX->m_pDlgWnd->GetSafeHwnd());
    auto at = std::find(children.begin(), children.end(), pDX->Control(id));
    if (at == children.end()) return;
    if (pDX->m_bSaveAndValidate) value = -1;
    // The group runs up to the next control with WS_GROUP; only its radio
    // buttons are counted, other controls inside it are passed over.
    int index = 0;
    for (auto it = at; it != children.end(); ++it) {
        const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(*it, GWL_STYLE));
        if (it != at && (style & WS_GROUP)) break;
        if (WindowClassOf(*it) != u"Button" || (style & BS_TYPEMASK) != BS_AUTORADIOBUTTON) continue;
        if (!pDX->m_bSaveAndValidate)
            SendMessageW(*it, BM_SETCHECK, index == value ? BST_CHECKED : BST_UNCHECKED, 0);
        else if (SendMessageW(*it, BM_GETCHECK, 0, 0) == BST_CHECKED)
            value = index;
        ++index;
    }
}
