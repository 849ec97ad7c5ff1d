#include "platform/window/PropertyPage.h"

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

void DDX_Text(CDataExchange* pDX, int id, CString& value) {
    if (pDX->Failed()) return;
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
    if (!ok) {
        pDX->m_pDlgWnd->MessageBox(u"Please enter an integer.", nullptr, MB_ICONEXCLAMATION | MB_OK);
        SetFocus(pDX->Control(id));
        pDX->Fail();
        return;
    }
    value = static_cast<int>(!s.empty() && s[0] == u'-' ? -n : n);
}

void DDX_Check(CDataExchange* pDX, int id, int& value) {
    if (pDX->Failed()) return;
    if (pDX->m_bSaveAndValidate)
        value = static_cast<int>(IsDlgButtonChecked(pDX->m_pDlgWnd->GetSafeHwnd(), id));
    else
        CheckDlgButton(pDX->m_pDlgWnd->GetSafeHwnd(), id, static_cast<UINT>(value));
}
