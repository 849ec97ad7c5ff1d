// A folder picker on a property page: the page's own edit, taken over when
// the page first loads its data, with a "..." button placed right after it
// that opens the shell's folder browser at the edit's folder and writes
// the chosen folder back. The button follows the edit's enabling.
#pragma once

#include "platform/window/PropertyPage.h"
#include "platform/window/Wnd.h"

class CGetFolderControl;

// The "..." button: its click (reflected from the page) browses; its
// tooltip is made on its first message.
class CDDXFolderModifyButton : public CWnd {
public:
    CGetFolderControl* m_pOwner = nullptr;
    bool m_bTooltipPending = true;
    HWND m_hToolTip = nullptr;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};

class CGetFolderControl : public CWnd {
public:
    CGetFolderControl() = default;
    ~CGetFolderControl() override;

    virtual CString FormatReplacePrompt(LPCWSTR path);
    virtual void Browse();
    virtual bool CreateButton(UINT buttonId);
    virtual void LoadTexts();
    // The shell's autocomplete of folder names; this platform has none, so
    // the control works without it (false).
    virtual bool InitAutoComplete();

    // Takes over the edit and makes its button; false when the handle is
    // not a window or the button cannot be made.
    bool SubclassFolderControl(HWND edit, UINT buttonId);
    void EnableAutoComplete(bool on) { m_bAutoComplete = on; }
    bool AutoCompleteOn() const { return m_bAutoComplete; }
    HWND GetButton() const { return m_button.GetSafeHwnd(); }
    const CString& GetBrowseTitle() const { return m_sBrowseTitle; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    friend class CDDXFolderModifyButton;
    CDDXFolderModifyButton m_button;
    CString m_sBrowseTitle;
    CString m_sButtonCaption;
    CString m_sButtonTooltip;
    bool m_bAutoComplete = true;
    DWORD m_dwAutoCompleteOptions = 9;  // suggest, and Tab takes the suggestion
};

// The shell's folder browser, opened at path; on a chosen file-system
// folder path becomes it and the result is true.
bool BrowseForFolder(CString& path, HWND owner, LPCWSTR title);

// Data exchange of a folder picker: when data is first loaded, the edit is
// taken over (a failure fails the exchange); the page reads and writes the
// edit's text itself.
void DDX_FolderControl(CDataExchange* pDX, int editId, CGetFolderControl& control, UINT buttonId);
