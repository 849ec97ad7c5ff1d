// A folder picker on a property page: the page's own edit, taken over when
// the page first loads its data, with a "..." button placed right after it
// that opens the shell's folder browser at the edit's folder and writes
// the chosen folder back, and the shell's autocomplete offering file-system
// folders while the user types. The button follows the edit's enabling.
// Autocomplete that cannot be made is silently absent.
#pragma once

#include "platform/com/Com.h"
#include "platform/shell/AutoComplete.h"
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
    // The shell's autocomplete of folder names bound to the edit (true
    // when off, nothing done); false when it cannot be made.
    virtual bool InitAutoComplete();

    // Takes over the edit and makes its button; false when the handle is
    // not a window or the button cannot be made.
    bool SubclassFolderControl(HWND edit, UINT buttonId);
    // Switches the offered completions on (the stored options) or off.
    void EnableAutoComplete(bool on);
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
    DWORD m_dwAutoCompleteOptions = ACO_AUTOSUGGEST | ACO_USETAB;  // suggest, and Tab takes the suggestion
    CComPtr<IAutoComplete2> m_pAutoComplete;
    CComPtr<IACList2> m_pFolderList;
};

// The shell's folder browser, opened at path; on a chosen file-system
// folder path becomes it and the result is true.
bool BrowseForFolder(CString& path, HWND owner, LPCWSTR title);

// Data exchange of a folder picker: when data is first loaded, the edit is
// taken over (a failure fails the exchange); the page reads and writes the
// edit's text itself.
void DDX_FolderControl(CDataExchange* pDX, int editId, CGetFolderControl& control, UINT buttonId);

// Exchange and checks of a folder picker's text, for pages that keep the
// folder as text. Loading puts the string into the control, saving reads
// the control's text into it.
void DDX_FolderText(CDataExchange* pDX, CGetFolderControl& control, CString& value);
// The checks do nothing unless the page is saving. A failing one shows its
// box (the message id's string with an exclamation icon, or the replace
// prompt), puts the focus on the control and fails the exchange. The help
// id names the box's help topic, which this console does not offer.
// The path must not name an existing file (a folder or nothing is fine).
void DDV_FolderNotFile(CDataExchange* pDX, CGetFolderControl& control, UINT messageId, UINT helpId);
// The path must exist.
void DDV_FolderExists(CDataExchange* pDX, CGetFolderControl& control, UINT messageId, UINT helpId);
// An existing path is replaced only when the user answers Yes to the
// replace prompt.
void DDV_FolderReplace(CDataExchange* pDX, CGetFolderControl& control, UINT helpId);
// The path must not be empty.
void DDV_FolderNotEmpty(CDataExchange* pDX, CGetFolderControl& control, UINT messageId, UINT helpId);
