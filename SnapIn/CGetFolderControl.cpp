/*
 * A folder picker that takes over a page's edit control, gives it shell autocomplete of folders,
 * and places a "..." button right after it. DDX_FolderControl does the takeover on the first load
 * of the page's data. The button then gets its tooltip on its first message, and its reflected
 * click runs Browse, which writes the chosen folder back into the edit. The DDV_ checks run only
 * while the page saves. Each reads the edit's text through TextToCheck and, on failure, shows a
 * box, moves focus to the edit and fails the exchange.
 */
#include "SnapIn/CGetFolderControl.h"

#include "SnapIn/SnapInResources.h"
#include "SnapIn/SnapInModule.h"
#include "platform/com/Com.h"
#include "platform/files/Files.h"
#include "platform/strings/StringTable.h"
#include "platform/window/Controls.h"

namespace {
// The folder pickers' texts; the connector General page loads the last
// one for its own checks.
const plat::StringTableEntry kStrings[] = {
    {IDS_FOLDER_REPLACE_PROMPT, u"%1\nThis folder already exists.\nReplace existing folder?"},
    {IDS_FOLDER_BROWSE_TITLE, u"Please specify a folder"},
    {IDS_FOLDER_BUTTON_TIP, u"Modify"},
    {IDS_FOLDER_BUTTON, u"..."},
    {IDS_FOLDER_INVALID, u"Please select a valid folder"},
    {IDS_FOLDER_SPECIFY, u"Please specify a folder"},
};
// The registrar takes kStrings under their ids, which the LoadString and FormatMessage calls below
// use.
const plat::StringTableRegistrar kStringRegistrar(kStrings);
}  // namespace

CGetFolderControl::~CGetFolderControl() {
    // A page that never made its window, or ends before it: the button goes.
    if (HWND button = m_button.GetSafeHwnd()) DestroyWindow(button);
}

CString CGetFolderControl::FormatReplacePrompt(LPCWSTR path) {
    CString prompt;
    // FormatMessage puts the path at %1, so "C:\Data" gives "C:\Data" on the first line and the
    // two questions after it.
    prompt.FormatMessage(IDS_FOLDER_REPLACE_PROMPT, path);
    return prompt;
}

void CGetFolderControl::LoadTexts() {
    m_sButtonCaption.LoadString(IDS_FOLDER_BUTTON);
    m_sButtonTooltip.LoadString(IDS_FOLDER_BUTTON_TIP);
    m_sBrowseTitle.LoadString(IDS_FOLDER_BROWSE_TITLE);
}

bool CGetFolderControl::InitAutoComplete() {
    // With autocomplete switched off, nothing is created and the result is still success.
    if (!m_bAutoComplete) return true;
    // The || chain stops at the first failed step, so a failure leaves any object already made
    // held in its CComPtr until the control is destroyed.
    if (FAILED(CoCreateInstance(CLSID_AutoComplete, nullptr, CLSCTX_INPROC_SERVER, IID_IAutoComplete2,
                                reinterpret_cast<void**>(&m_pAutoComplete))) ||
        FAILED(CoCreateInstance(CLSID_ACListISF, nullptr, CLSCTX_INPROC_SERVER, IID_IACList2,
                                reinterpret_cast<void**>(&m_pFolderList))) ||
        FAILED(m_pFolderList->SetOptions(ACLO_FILESYSDIRS)) ||
        FAILED(m_pAutoComplete->SetOptions(m_dwAutoCompleteOptions)))
        return false;
    // Init binds the folder list to this edit, so it needs m_hWnd and must come after subclassing.
    return SUCCEEDED(m_pAutoComplete->Init(m_hWnd, m_pFolderList, nullptr, nullptr));
}

void CGetFolderControl::EnableAutoComplete(bool on) {
    m_bAutoComplete = on;
    // Before InitAutoComplete has run, only the flag is stored, and InitAutoComplete reads it
    // later; afterwards the object stays and only its options change.
    if (m_pAutoComplete) m_pAutoComplete->SetOptions(on ? m_dwAutoCompleteOptions : ACO_NONE);
}

bool CGetFolderControl::SubclassFolderControl(HWND edit, UINT buttonId) {
    // IsWindow is checked first, so a bad handle is refused before any subclassing.
    if (!IsWindow(edit) || !SubclassWindow(edit)) return false;
    LoadTexts();
    // The result is ignored, so a missing autocomplete never fails the takeover.
    InitAutoComplete();
    // The texts were loaded before this call because CreateButton measures the caption.
    return CreateButton(buttonId);
}

bool CGetFolderControl::CreateButton(UINT buttonId) {
    HWND parent = GetParent(m_hWnd);
    RECT edit{};
    GetWindowRect(m_hWnd, &edit);
    // The edit's screen rectangle is converted to the parent's client coordinates, which are the
    // ones a child window is created in.
    MapWindowPoints(nullptr, parent, reinterpret_cast<LPPOINT>(&edit), 2);
    const LONG editWidth = edit.right - edit.left, editHeight = edit.bottom - edit.top;
    // The button is as wide as four spaces and its caption in the dialog's
    // font.
    LONG width = editHeight * 8 / 10;
    // Without a DC the fallback width of 80% of the edit's height stays, e.g. 16 for a height of
    // 20.
    if (HDC dc = GetDC(parent)) {
        // The dialog's font is selected so that the measured text matches the font the button is
        // given below.
        HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(parent, WM_GETFONT, 0, 0)));
        SIZE spaces{}, caption{};
        GetTextExtentPoint32W(dc, u"    ", 4, &spaces);
        GetTextExtentPoint32W(dc, m_sButtonCaption, m_sButtonCaption.GetLength(), &caption);
        width = spaces.cx + caption.cx;
        // The DC's previous font is restored before the DC is released.
        if (previous) SelectObject(dc, previous);
        ReleaseDC(parent, dc);
    }
    // The edit gives up that width and one unit more, between the two.
    SetWindowPos(m_hWnd, nullptr, 0, 0, editWidth - width - 1, editHeight,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    DWORD style = WS_CHILD | WS_VISIBLE | WS_GROUP | WS_TABSTOP;
    // The button starts out disabled with a disabled edit; later changes arrive through
    // WindowProc's WM_ENABLE.
    if (!IsWindowEnabled(m_hWnd)) style |= WS_DISABLED;
    // The button takes the right end of the edit's old rectangle. For an edit spanning 10..210 and
    // a width of 40, the edit shrinks to 10..169 and the button covers 170..210.
    HWND button =
        CreateWindowExW(0, u"Button", m_sButtonCaption, style, edit.right - width, edit.top, width, editHeight, parent,
                        reinterpret_cast<HMENU>(static_cast<UINT_PTR>(buttonId)), SnapInInstance(), nullptr);
    if (!button) return false;
    // Subclassing routes the reflected click and the first message (which creates the tooltip) to
    // CDDXFolderModifyButton::WindowProc.
    m_button.SubclassWindow(button);
    // Placing the button right after the edit in z-order puts it next in the dialog's tab order.
    SetWindowPos(button, m_hWnd, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    m_button.m_pOwner = this;
    SendMessageW(button, WM_SETFONT, static_cast<WPARAM>(SendMessageW(parent, WM_GETFONT, 0, 0)), FALSE);
    return true;
}

void CGetFolderControl::Browse() {
    // The browser starts at the edit's current text. A cancel or a folder without a file-system
    // path leaves the text as it was.
    CString path = GetWindowTextString(m_hWnd);
    if (BrowseForFolder(path, m_hWnd, m_sBrowseTitle)) SetWindowTextW(m_hWnd, path);
}

LRESULT CGetFolderControl::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // The default runs first, so the edit has changed its state before the button copies it.
    const LRESULT result = Default(message, wParam, lParam);
    if (message == WM_ENABLE && m_button.GetSafeHwnd()) EnableWindow(m_button.GetSafeHwnd(), wParam ? TRUE : FALSE);
    return result;
}

LRESULT CDDXFolderModifyButton::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // The flag is cleared before the window is made, so a message arriving during creation cannot
    // make a second tooltip.
    if (m_bTooltipPending) {
        m_bTooltipPending = false;
        if (m_pOwner && !m_pOwner->m_sButtonTooltip.IsEmpty()) {
            m_hToolTip = CreateWindowExW(0, u"tooltips_class32", nullptr, 0, 0, 0, 0, 0, m_hWnd, nullptr,
                                         SnapInInstance(), nullptr);
            if (m_hToolTip) {
                SendMessageW(m_hToolTip, TTM_ACTIVATE, TRUE, 0);
                TOOLINFOW tool{};
                tool.cbSize = sizeof(tool);
                // TTF_SUBCLASS lets the tooltip see the button's mouse messages itself, and with
                // TTF_IDISHWND uId is the button's handle.
                tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
                tool.hwnd = m_hWnd;
                tool.uId = reinterpret_cast<UINT_PTR>(m_hWnd);
                tool.lpszText = m_pOwner->m_sButtonTooltip.Str().data();
                SendMessageW(m_hToolTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
            }
        }
    }
    // The parent reflects the button's WM_COMMAND back to it as OCM_COMMAND. Only a click with a
    // known owner browses.
    if (message == OCM_COMMAND && HIWORD(wParam) == BN_CLICKED && m_pOwner) {
        m_pOwner->Browse();
        return TRUE;
    }
    return Default(message, wParam, lParam);
}

namespace {
int BrowseCallback(HWND browser, UINT message, LPARAM, LPARAM start) {
    // Once the dialog is up, wParam TRUE marks lParam as a path string, so the browser opens at
    // the edit's folder.
    if (message == BFFM_INITIALIZED) SendMessageW(browser, BFFM_SETSELECTIONW, TRUE, start);
    return 0;
}
}  // namespace

bool BrowseForFolder(CString& path, HWND owner, LPCWSTR title) {
    WCHAR name[MAX_PATH] = {};
    BROWSEINFOW info{};
    info.hwndOwner = owner;
    info.pszDisplayName = name;
    info.lpszTitle = title;
    info.ulFlags = BIF_RETURNONLYFSDIRS;
    info.lpfn = BrowseCallback;
    // The pointer into path stays valid because path is not changed until SHBrowseForFolderW has
    // returned.
    info.lParam = reinterpret_cast<LPARAM>(static_cast<LPCWSTR>(path));
    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
    // A null result means the user cancelled; path is untouched.
    if (!chosen) return false;
    WCHAR folder[MAX_PATH] = {};
    // A chosen virtual folder has no file-system path, so the conversion fails and false is
    // returned; the ID list is still freed.
    const bool converted = SHGetPathFromIDListW(chosen, folder) != FALSE;
    if (converted) path = folder;
    CoTaskMemFree(chosen);
    return converted;
}

void DDX_FolderControl(CDataExchange* pDX, int editId, CGetFolderControl& control, UINT buttonId) {
    // The takeover happens once, only on a load, and only if nothing has failed yet; after it the
    // control has a window and later calls return here.
    if (pDX->Failed() || pDX->m_bSaveAndValidate || control.GetSafeHwnd()) return;
    if (!control.SubclassFolderControl(pDX->Control(editId), buttonId)) pDX->Fail();
}

void DDX_FolderText(CDataExchange* pDX, CGetFolderControl& control, CString& value) {
    // The edit's own id is read from its window. Before the takeover there is no window and
    // nothing is exchanged.
    if (HWND edit = control.GetSafeHwnd()) DDX_Text(pDX, GetDlgCtrlID(edit), value);
}

namespace {

// The control's text when a check is due (saving, nothing failed yet).
bool TextToCheck(CDataExchange* pDX, CGetFolderControl& control, CString& text) {
    // An empty text still counts as due, so DDV_FolderNotEmpty can see it.
    if (pDX->Failed() || !pDX->m_bSaveAndValidate || !control.GetSafeHwnd()) return false;
    DDX_FolderText(pDX, control, text);
    return true;
}

void FailOn(CDataExchange* pDX, CGetFolderControl& control) {
    // Focus goes to the edit before the exchange fails, so the user lands on the field at fault.
    SetFocus(control.GetSafeHwnd());
    pDX->Fail();
}

void Refuse(CDataExchange* pDX, CGetFolderControl& control, UINT messageId) {
    CString text;
    text.LoadString(messageId);
    pDX->m_pDlgWnd->MessageBox(text, ProductCaption, MB_ICONEXCLAMATION | MB_OK);
    FailOn(pDX, control);
}

}  // namespace

void DDV_FolderNotFile(CDataExchange* pDX, CGetFolderControl& control, UINT messageId, UINT) {
    CString path;
    if (!TextToCheck(pDX, control, path)) return;
    const DWORD attributes = GetFileAttributesW(path);
    // INVALID_FILE_ATTRIBUTES means nothing is there, which is accepted; only an existing
    // non-directory is refused.
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        Refuse(pDX, control, messageId);
}

void DDV_FolderExists(CDataExchange* pDX, CGetFolderControl& control, UINT messageId, UINT) {
    CString path;
    if (TextToCheck(pDX, control, path) && !PathFileExistsW(path)) Refuse(pDX, control, messageId);
}

void DDV_FolderReplace(CDataExchange* pDX, CGetFolderControl& control, UINT) {
    CString path;
    // A path that does not exist needs no prompt.
    if (!TextToCheck(pDX, control, path) || !PathFileExistsW(path)) return;
    if (pDX->m_pDlgWnd->MessageBox(control.FormatReplacePrompt(path), ProductCaption, MB_YESNO | MB_ICONQUESTION) !=
        IDYES)
        FailOn(pDX, control);
}

void DDV_FolderNotEmpty(CDataExchange* pDX, CGetFolderControl& control, UINT messageId, UINT) {
    CString path;
    // Only a zero-length text is refused; "  " passes this check.
    if (TextToCheck(pDX, control, path) && path.IsEmpty()) Refuse(pDX, control, messageId);
}
