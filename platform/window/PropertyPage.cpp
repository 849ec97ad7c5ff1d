#include "platform/window/PropertyPage.h"

#include "platform/window/Wnd.h"

#include <cwchar>

CPropertyPage::CPropertyPage() : m_psp{} {
    m_psp.dwSize = sizeof(PROPSHEETPAGEW);
    m_psp.dwFlags = PSP_USECALLBACK;
    m_psp.pfnDlgProc = PageProcedure;
    m_psp.pfnCallback = PageCallback;
    m_psp.lParam = reinterpret_cast<LPARAM>(this);
}

CPropertyPage::CPropertyPage(UINT templateId, const void* moduleAnchor) : CPropertyPage() {
    m_psp.hInstance = plat::ModuleOf(moduleAnchor);
    m_psp.pszTemplate = MAKEINTRESOURCEW(templateId);
    m_psp.pResource = plat::window::FindDialogTemplate(m_psp.hInstance, templateId);
    if (m_psp.pResource) m_psp.dwFlags |= PSP_DLGINDIRECT;
}

BOOL CPropertyPage::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

BOOL CPropertyPage::UpdateData(BOOL saveAndValidate) {
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    return dx.Failed() ? FALSE : TRUE;
}

void CPropertyPage::SetModified(BOOL changed) {
    if (HWND sheet = GetParentSheet())
        SendMessageW(sheet, changed ? PSM_CHANGED : PSM_UNCHANGED, reinterpret_cast<WPARAM>(m_hWnd), 0);
}

int CPropertyPage::MessageBox(LPCWSTR text, LPCWSTR caption, UINT type) {
    return MessageBoxW(m_hWnd, text, caption, type);
}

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
    if (!page) return FALSE;
    switch (message) {
        case WM_NOTIFY: {
            LRESULT result = 0;
            const BOOL handled = page->OnNotify(wParam, lParam, &result);
            SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
            return handled;
        }
        case WM_COMMAND: return page->OnCommand(wParam, lParam);
        case WM_CTLCOLORSTATIC: {
            // A control object answers for its own colours.
            LRESULT brush = 0;
            CWnd* child = CWnd::FromHandlePermanent(reinterpret_cast<HWND>(lParam));
            return child && child->OnChildNotify(message, wParam, lParam, &brush) ? brush : FALSE;
        }
        case WM_HELP: return page->OnHelpInfo();
        case WM_NCDESTROY:
            page->m_hWnd = nullptr;
            page->PostNcDestroy();
            return TRUE;
    }
    return FALSE;
}

UINT CPropertyPage::PageCallback(HWND, UINT message, PROPSHEETPAGEW* description) {
    // A page whose window was never made ends with its handle.
    if (message == PSPCB_RELEASE && description)
        if (auto* page = reinterpret_cast<CPropertyPage*>(description->lParam)) page->PostNcDestroy();
    return 1;
}

HWND CDataExchange::Control(int id) const { return ::GetDlgItem(m_pDlgWnd->GetSafeHwnd(), id); }

namespace {
// The framework's box for a field that does not validate; the field gets
// the focus and the exchange ends.
void FailOn(CDataExchange* pDX, int id, LPCWSTR text) {
    pDX->m_pDlgWnd->MessageBox(text, nullptr, MB_ICONEXCLAMATION | MB_OK);
    SetFocus(pDX->Control(id));
    pDX->Fail();
}
}  // namespace

void DDX_Text(CDataExchange* pDX, int id, CString& value) {
    if (pDX->Failed()) return;
    pDX->m_idLastControl = id;
    HWND control = pDX->Control(id);
    if (!control) return;
    if (!pDX->m_bSaveAndValidate) {
        SetWindowTextW(control, value);
        return;
    }
    std::u16string text(static_cast<std::size_t>(GetWindowTextLengthW(control)) + 1, u'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    value = CString(text.c_str());
}

namespace {
// A number field: loading shows the value; saving reads the field's text as
// a decimal number (an optional sign, "-" only where negative values are
// allowed) up to max, or fails with the framework's text.
template <typename T>
void ExchangeNumber(CDataExchange* pDX, int id, T& value, bool negative, long long max, LPCWSTR refusal) {
    if (pDX->Failed()) return;
    CString text;
    if (!pDX->m_bSaveAndValidate) {
        text.Format(negative ? u"%d" : u"%u", value);
        DDX_Text(pDX, id, text);
        return;
    }
    DDX_Text(pDX, id, text);
    text.Trim();
    const std::u16string& s = text.Str();
    const bool minus = negative && !s.empty() && s[0] == u'-';
    std::size_t i = !s.empty() && (minus || s[0] == u'+') ? 1 : 0;
    long long n = 0;
    bool ok = i < s.size();
    for (; ok && i < s.size(); ++i) {
        if (s[i] < u'0' || s[i] > u'9') ok = false;
        n = n * 10 + (s[i] - u'0');
        if (n > max) ok = false;
    }
    if (!ok) return FailOn(pDX, id, refusal);
    value = static_cast<T>(minus ? -n : n);
}
}  // namespace

void DDX_Text(CDataExchange* pDX, int id, int& value) {
    ExchangeNumber(pDX, id, value, true, 0x7FFFFFFFLL, u"Please enter an integer.");
}

void DDX_Check(CDataExchange* pDX, int id, int& value) {
    if (pDX->Failed()) return;
    if (pDX->m_bSaveAndValidate)
        value = static_cast<int>(IsDlgButtonChecked(pDX->m_pDlgWnd->GetSafeHwnd(), id));
    else
        CheckDlgButton(pDX->m_pDlgWnd->GetSafeHwnd(), id, static_cast<UINT>(value));
}

void DDX_Text(CDataExchange* pDX, int id, UINT& value) {
    ExchangeNumber(pDX, id, value, false, 0xFFFFFFFFLL, u"Please enter a positive integer.");
}

void DDX_Radio(CDataExchange* pDX, int id, int& value) {
    if (pDX->Failed()) return;
    pDX->m_idLastControl = id;
    HWND dialog = pDX->m_pDlgWnd->GetSafeHwnd();
    const std::vector<HWND> controls = ChildWindows(dialog);
    std::size_t at = 0;
    while (at < controls.size() && GetDlgCtrlID(controls[at]) != id) ++at;
    if (at == controls.size()) return;
    if (pDX->m_bSaveAndValidate) value = -1;
    for (std::size_t i = at, index = 0; i < controls.size(); ++i) {
        const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(controls[i], GWL_STYLE));
        if (i > at && (style & WS_GROUP)) break;
        const DWORD type = style & BS_TYPEMASK;
        if (WindowClassOf(controls[i]) != u"Button" || (type != BS_RADIOBUTTON && type != BS_AUTORADIOBUTTON)) continue;
        if (pDX->m_bSaveAndValidate) {
            if (SendMessageW(controls[i], BM_GETCHECK, 0, 0) == BST_CHECKED) value = static_cast<int>(index);
        } else {
            SendMessageW(controls[i], BM_SETCHECK, static_cast<int>(index) == value ? BST_CHECKED : BST_UNCHECKED, 0);
        }
        ++index;
    }
}

void DDV_MinMaxUInt(CDataExchange* pDX, UINT value, UINT min, UINT max) {
    if (pDX->Failed() || !pDX->m_bSaveAndValidate || (value >= min && value <= max)) return;
    CString text;
    text.Format(u"Please enter an integer between %u and %u.", min, max);
    FailOn(pDX, pDX->m_idLastControl, text);
}
