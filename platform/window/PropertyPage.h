// The class library's property page over the window model: the page's
// description (m_psp, with its template carried along so that the sheet of
// any module can build the window), the page procedure that turns the
// sheet's notifications into virtual calls, dialog data exchange with its
// failure, and the page's end. A page handed to a sheet belongs to the
// sheet: it is deleted in PostNcDestroy when its window ends, or when the
// sheet releases a page whose window it never made.
#pragma once

#include "platform/strings/Strings.h"
#include "platform/window/Dialog.h"

class CPropertyPage;

// Dialog data exchange: one direction per call; the first failing field
// ends the exchange (Fail), and UpdateData returns FALSE.
class CDataExchange {
public:
    CDataExchange(CPropertyPage* page, BOOL save) : m_pDlgWnd(page), m_bSaveAndValidate(save) {}
    void Fail() { m_bFailed = true; }
    bool Failed() const { return m_bFailed; }
    HWND Control(int id) const;

    CPropertyPage* m_pDlgWnd;
    BOOL m_bSaveAndValidate;
    int m_idLastControl = 0;  // the field the next validation is about

private:
    bool m_bFailed = false;
};

void DDX_Text(CDataExchange* pDX, int id, CString& value);
// A number: text that is not one shows "Please enter an integer." and fails.
void DDX_Text(CDataExchange* pDX, int id, int& value);
void DDX_Check(CDataExchange* pDX, int id, int& value);
// An unsigned number: text that is not one shows "Please enter a positive
// integer." and fails.
void DDX_Text(CDataExchange* pDX, int id, UINT& value);
// A group of radio buttons (from the one with the id to the next WS_GROUP):
// the index of the checked one, -1 for none.
void DDX_Radio(CDataExchange* pDX, int id, int& value);
// On save, a value outside min..max shows "Please enter an integer between
// min and max." and fails with the focus on the field just exchanged.
void DDV_MinMaxUInt(CDataExchange* pDX, UINT value, UINT min, UINT max);

class CPropertyPage {
public:
    // The page of the dialog template id of the module that holds the
    // caller's code (the anchor).
    explicit CPropertyPage(UINT templateId, const void* moduleAnchor = &plat::kModuleAnchor);
    CPropertyPage();
    virtual ~CPropertyPage() = default;
    CPropertyPage(const CPropertyPage&) = delete;
    CPropertyPage& operator=(const CPropertyPage&) = delete;

    virtual BOOL OnInitDialog();
    virtual void DoDataExchange(CDataExchange*) {}
    virtual BOOL OnSetActive() { return TRUE; }
    virtual BOOL OnKillActive() { return UpdateData(TRUE); }
    virtual BOOL OnApply() {
        OnOK();
        return TRUE;
    }
    virtual void OnOK() {}
    virtual void OnReset() { OnCancel(); }
    virtual void OnCancel() {}
    virtual LRESULT OnWizardBack() { return 0; }
    virtual LRESULT OnWizardNext() { return 0; }
    virtual BOOL OnWizardFinish() { return TRUE; }
    // A notification from the sheet; the result goes back through *result.
    virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result);
    // A command from a control (WM_COMMAND).
    virtual BOOL OnCommand(WPARAM, LPARAM) { return FALSE; }
    virtual BOOL OnHelpInfo() { return FALSE; }
    // The page's window has ended: the page deletes itself here.
    virtual void PostNcDestroy() { delete this; }

    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    void SetModified(BOOL changed = TRUE);
    HWND GetSafeHwnd() const { return m_hWnd; }
    HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
    // The sheet's window.
    HWND GetParentSheet() const { return ::GetParent(m_hWnd); }
    int MessageBox(LPCWSTR text, LPCWSTR caption, UINT type);

    PROPSHEETPAGEW m_psp;
    HWND m_hWnd = nullptr;

private:
    static INT_PTR PageProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static UINT PageCallback(HWND, UINT message, PROPSHEETPAGEW* page);
};
