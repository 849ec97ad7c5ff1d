// The class library's dialogs over the window model. CDialog: a dialog from
// a template of the caller's module, run modally on the process's desktop
// (DoModal), with dialog data exchange and its failure. CPropertyPage: a
// dialog that a sheet shows, with the page's description (m_psp, with its
// template carried along so that the sheet of any module can build the
// window), the page procedure that turns the sheet's notifications into
// virtual calls, and the page's end. A page handed to a sheet belongs to the
// sheet: it is deleted in PostNcDestroy when its window ends, or when the
// sheet releases a page whose window it never made.
#pragma once

#include "platform/strings/Strings.h"
#include "platform/window/Dialog.h"

class CDialog;

// Dialog data exchange: one direction per call; the first failing field
// ends the exchange (Fail), and UpdateData returns FALSE.
class CDataExchange {
public:
    CDataExchange(CDialog* dialog, BOOL save) : m_pDlgWnd(dialog), m_bSaveAndValidate(save) {}
    void Fail() { m_bFailed = true; }
    bool Failed() const { return m_bFailed; }
    HWND Control(int id) const;

    CDialog* m_pDlgWnd;
    BOOL m_bSaveAndValidate;
    // The control of the last exchange: where a failed range check puts
    // the focus.
    int m_idLastControl = 0;

private:
    bool m_bFailed = false;
};

void DDX_Text(CDataExchange* pDX, int id, CString& value);
// A number: text that is not one shows "Please enter an integer." and fails.
void DDX_Text(CDataExchange* pDX, int id, int& value);
// Unsigned numbers: a text that is not one ("Please enter a positive
// integer."), or for a byte one above 255 ("Please enter an integer
// between 0 and 255."), is refused: the message, the focus on the field,
// the exchange failed and the member unchanged.
void DDX_Text(CDataExchange* pDX, int id, UINT& value);
void DDX_Text(CDataExchange* pDX, int id, BYTE& value);
// Range checks after a number's exchange (saving only): a value outside
// shows "Please enter an integer between MIN and MAX.", puts the focus on
// the last exchanged control and fails.
void DDV_MinMaxInt(CDataExchange* pDX, int value, int minimum, int maximum);
void DDV_MinMaxUInt(CDataExchange* pDX, UINT value, UINT minimum, UINT maximum);
void DDV_MinMaxByte(CDataExchange* pDX, BYTE value, BYTE minimum, BYTE maximum);
void DDX_Check(CDataExchange* pDX, int id, int& value);
// A group of auto radio buttons starting at id (up to the next WS_GROUP):
// the index of the checked one, -1 for none.
void DDX_Radio(CDataExchange* pDX, int id, int& value);

class CDialog {
public:
    // The dialog of template id of the module that holds the caller's code
    // (the anchor), owned by parent.
    explicit CDialog(UINT templateId, HWND parent = nullptr, const void* moduleAnchor = &plat::kModuleAnchor);
    CDialog() = default;
    virtual ~CDialog() = default;
    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;

    // Makes the window, lets the desktop's user work it and returns the
    // result it ended with (IDCANCEL when nobody ended it); -1 when the
    // window cannot be made.
    virtual INT_PTR DoModal();
    virtual BOOL OnInitDialog();
    virtual void DoDataExchange(CDataExchange*) {}
    // OK reads the controls (a failed exchange keeps the dialog) and ends
    // the dialog with IDOK; Cancel ends it with IDCANCEL.
    virtual void OnOK();
    virtual void OnCancel();
    // A command from a control (WM_COMMAND): the OK and Cancel buttons.
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    // A notification (WM_NOTIFY); the result goes back through *result.
    virtual BOOL OnNotify(WPARAM, LPARAM, LRESULT*) { return FALSE; }
    virtual BOOL OnHelpInfo() { return FALSE; }
    // Any other message; TRUE, with *result, when handled.
    virtual BOOL OnWndMsg(UINT, WPARAM, LPARAM, LRESULT*) { return FALSE; }
    virtual void OnDestroy() {}
    // The window has ended.
    virtual void PostNcDestroy() {}

    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    void EndDialog(int result) { ::EndDialog(m_hWnd, result); }
    HWND GetSafeHwnd() const { return m_hWnd; }
    HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
    // The text of a control; its length.
    int GetDlgItemText(int id, CString& text) const;
    int MessageBox(LPCWSTR text, LPCWSTR caption, UINT type);

    HWND m_hWnd = nullptr;

protected:
    // The messages every dialog answers, once the window knows its object.
    INT_PTR Dispatch(UINT message, WPARAM wParam, LPARAM lParam);

private:
    static INT_PTR DialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    UINT m_nTemplateId = 0;
    HINSTANCE m_hModule = nullptr;
    HWND m_hParent = nullptr;
};

class CPropertyPage : public CDialog {
public:
    // The page of the dialog template id of the module that holds the
    // caller's code (the anchor).
    explicit CPropertyPage(UINT templateId, const void* moduleAnchor = &plat::kModuleAnchor);
    CPropertyPage();

    virtual BOOL OnSetActive() { return TRUE; }
    virtual BOOL OnKillActive() { return UpdateData(TRUE); }
    virtual BOOL OnApply() {
        OnOK();
        return TRUE;
    }
    void OnOK() override {}
    virtual void OnReset() { OnCancel(); }
    void OnCancel() override {}
    virtual LRESULT OnWizardBack() { return 0; }
    virtual LRESULT OnWizardNext() { return 0; }
    virtual BOOL OnWizardFinish() { return TRUE; }
    // A notification from the sheet; the result goes back through *result.
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    // A page has no OK or Cancel button of its own.
    BOOL OnCommand(WPARAM, LPARAM) override { return FALSE; }
    // The page's window has ended: the page deletes itself here.
    void PostNcDestroy() override { delete this; }

    void SetModified(BOOL changed = TRUE);
    // The sheet's window.
    HWND GetParentSheet() const { return ::GetParent(m_hWnd); }

    PROPSHEETPAGEW m_psp;

protected:
    // The page procedure m_psp names; a page that names its own passes
    // every message on to it.
    static INT_PTR PageProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

private:
    static UINT PageCallback(HWND, UINT message, PROPSHEETPAGEW* page);
};
