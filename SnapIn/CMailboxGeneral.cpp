/*
 * The General page of a mailbox's sheet: it registers its dialog template and string table, loads
 * the mailbox object into members in OnInitDialog, routes control notifications through OnCommand,
 * checks the fields in OnKillActive, and writes them back and sends the change notification in
 * OnOK. Password state is spread over several members: m_sPasswordText mirrors the edit,
 * m_bPasswordChanged is set by a differing text and cleared by a matching retype, and
 * m_bPasswordEdited, set only after initialization, decides whether OnOK touches the stored
 * password. In copy mode the identity fields start empty and the notification asks for a new
 * object.
 */
#include "SnapIn/CMailboxGeneral.h"

#include "SnapIn/CDialogInput.h"
#include "SnapIn/ConsoleRoutines.h"
#include "SnapIn/SnapInResources.h"
#include "common/AuthenticationOptionFlags.h"
#include "common/MailboxOptionFlags.h"
#include "platform/window/Controls.h"

namespace {

constexpr int IDC_ICON = 276;
constexpr int IDC_NAME = 228;
constexpr int IDC_SERVER = 232;
constexpr int IDC_LOGIN = 233;
constexpr int IDC_PASSWORD = 230;
constexpr int IDC_PORT = 231;
constexpr int IDC_TIMEOUT = 210;
constexpr int IDC_SPA = 224;
constexpr int IDC_SSL = 225;
constexpr int IDC_GLOBAL = 234;
constexpr int IDC_SINGLE = 235;
constexpr int IDC_RECIPIENT = 278;
constexpr int IDC_SELECT = 262;

constexpr DWORD kNumber = ES_NUMBER | ES_RIGHT | WS_TABSTOP;
// DDX_Radio counts buttons from IDC_GLOBAL up to the next control with WS_GROUP, which is
// IDC_RECIPIENT, so Global exchanges as 0 and Single as 1.
const plat::window::ControlTemplate kControls[] = {
    {IDC_ICON, u"Static", u"", SS_ICON},
    {0, u"Static", u"&Mailbox name:", 0},
    {IDC_NAME, u"Edit", u"", ES_AUTOHSCROLL | WS_TABSTOP},
    {0, u"Button", u"Connection settings", BS_GROUPBOX},
    {0, u"Static", u"&Server address:", 0},
    {IDC_SERVER, u"Edit", u"", ES_AUTOHSCROLL | WS_TABSTOP},
    {0, u"Static", u"&Login:", 0},
    {IDC_LOGIN, u"Edit", u"", ES_AUTOHSCROLL | WS_TABSTOP},
    {0, u"Static", u"&Password:", 0},
    {IDC_PASSWORD, u"Edit", u"", ES_PASSWORD | ES_AUTOHSCROLL | WS_TABSTOP},
    {0, u"Static", u"Po&rt:", 0},
    {IDC_PORT, u"Edit", u"", kNumber},
    {0, u"Static", u"&Timeout:", 0},
    {IDC_TIMEOUT, u"Edit", u"", kNumber},
    {0, u"Static", u"sec.", 0},
    {IDC_SPA, u"Button", u"Logon using Secure Password &Authentication (SPA)", BS_AUTOCHECKBOX | WS_TABSTOP},
    {IDC_SSL, u"Button", u"Server requires a secure connection (SS&L)", BS_AUTOCHECKBOX | WS_TABSTOP},
    {0, u"Button", u"Mail recipients", BS_GROUPBOX},
    {IDC_GLOBAL, u"Button", u"&Global: catch-all mailbox (auto-detect recipients)",
     BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP},
    {IDC_SINGLE, u"Button", u"Si&ngle:", BS_AUTORADIOBUTTON},
    {IDC_RECIPIENT, u"Edit", u"", ES_AUTOHSCROLL | WS_GROUP | WS_TABSTOP},
    {IDC_SELECT, u"Button", u"S&elect...", BS_PUSHBUTTON | WS_TABSTOP},
};
const plat::window::DialogTemplate kDialogs[] = {{IDD_MAILBOX_GENERAL, u"General", kControls, std::size(kControls)}};
const plat::window::DialogTableRegistrar kDialogRegistrar(kDialogs);

const plat::StringTableEntry kStrings[] = {
    {IDS_NAME_MAILBOX, u"You need to name this mailbox."},
    {IDS_SPECIFY_LOGIN, u"Specify the login first."},
    {IDS_RECIPIENT_ADDRESS, u"Please type or select correct recipient's e-mail address."},
    {IDS_PORT_VALUE, u"Specify correct port value."},
    {IDS_TIMEOUT_VALUE, u"Specify correct timeout value."},
    {IDS_RETYPE_PASSWORD, u"Please, type the password again"},
    {IDS_PASSWORDS_DIFFER, u"You need to type the same password twice!"},
};
const plat::StringTableRegistrar kStringRegistrar(kStrings);

// An optional number: 0 is stored as the attribute's absence.
void SetOrClear(ADConfig& config, LPCWSTR name, LONG value) {
    // Example: with neither SSL nor SPA checked the authentication value is 0, so
    // "authenticationOptions" is removed instead of written as 0.
    if (value == 0)
        config.ClearValue(name);
    else
        config.SetValue(name, CComVariant(static_cast<int>(value)));
}

void SetOrClear(ADConfig& config, LPCWSTR name, const CString& value) {
    if (value.IsEmpty())
        config.ClearValue(name);
    else
        config.SetValue(name, CComVariant(value.GetString()));
}

}  // namespace

// m_bCopyMode is the negation of outsideCopyMode; the handle is kept for NotifyPropertyChange in
// OnOK and released in PostNcDestroy.
CMailboxGeneral::CMailboxGeneral(std::shared_ptr<ADConfig> mailbox, CBaseNode* node, LONG_PTR notifyHandle, HICON icon,
                                 bool outsideCopyMode)
    : CMMCPropertyPage(std::move(mailbox), IDD_MAILBOX_GENERAL, node),
      m_hIcon(icon),
      m_bCopyMode(!outsideCopyMode),
      m_hNotify(notifyHandle) {}

// The recipient edit is not exchanged: it is read and written directly through ControlText and
// SetWindowTextW.
void CMailboxGeneral::DoDataExchange(CDataExchange* dx) {
    DDX_Text(dx, IDC_NAME, m_sName);
    DDX_Text(dx, IDC_SERVER, m_sServer);
    DDX_Text(dx, IDC_LOGIN, m_sLogin);
    DDX_Text(dx, IDC_PASSWORD, m_sPassword);
    DDX_Text(dx, IDC_PORT, m_nPort);
    DDX_Text(dx, IDC_TIMEOUT, m_nTimeout);
    DDX_Check(dx, IDC_SPA, m_bSPA);
    DDX_Check(dx, IDC_SSL, m_bSSL);
    DDX_Radio(dx, IDC_GLOBAL, m_nType);
}

void CMailboxGeneral::PostNcDestroy() {
    MMCFreeNotifyHandle(m_hNotify);
    CMMCPropertyPage::PostNcDestroy();
}

CString CMailboxGeneral::ControlText(int id) const {
    CString text;
    GetDlgItemText(id, text);
    return text;
}

BOOL CMailboxGeneral::OnInitDialog() {
    CMMCPropertyPage::OnInitDialog();
    SendMessageW(GetDlgItem(IDC_ICON), STM_SETICON, reinterpret_cast<WPARAM>(m_hIcon), 0);
    const ADConfig& mailbox = *GetConfig();
    // In copy mode name, login, password and recipient are not loaded, so the copy starts with
    // empty ones; server, port, time-out and flags are taken from the source.
    if (!m_bCopyMode) {
        mailbox.GetString(u"adminDisplayName", m_sName);
        mailbox.GetString(u"authorizedUser", m_sLogin);
        mailbox.GetBinaryString(u"authorizedPassword", m_sPassword);
        CString target;
        mailbox.GetString(u"targetAddress", target);
        SetWindowTextW(GetDlgItem(IDC_RECIPIENT), target);
    }
    mailbox.GetString(u"serverName", m_sServer);
    // Each starts at 0 so it has a defined value before the attribute reads.
    LONG port = 0, timeout = 0, authentication = 0, options = 0;
    mailbox.GetLong(u"portNumber", port);
    mailbox.GetLong(u"msExchIncomingConnectionTimeout", timeout);
    mailbox.GetLong(u"authenticationOptions", authentication);
    mailbox.GetLong(u"options", options);
    m_nPort = port;
    m_nTimeout = timeout;
    // Example: authentication holding both AUTH_SSL and AUTH_SPA checks both boxes; 0 checks
    // neither.
    m_bSSL = (authentication & AUTH_SSL) ? TRUE : FALSE;
    m_bSPA = (authentication & AUTH_SPA) ? TRUE : FALSE;
    m_nType = (options & MBO_SINGLE_RECIPIENT) ? 1 : 0;
    // Writing the password into the edit fires EN_CHANGE, which records the text and sets
    // m_bPasswordChanged; m_bInitialized is still false, so m_bPasswordEdited stays false.
    UpdateData(FALSE);
    OnTypeChanged();
    // Showing the stored password is no change that needs typing again.
    m_bPasswordChanged = false;
    // Set last, so only EN_CHANGE messages from here on count as the user editing the password.
    m_bInitialized = true;
    return TRUE;
}

BOOL CMailboxGeneral::OnCommand(WPARAM wParam, LPARAM) {
    const int id = LOWORD(wParam);
    const UINT code = HIWORD(wParam);
    // A click on any other button is left unhandled.
    if (code == BN_CLICKED) {
        switch (id) {
            case IDC_SELECT: OnSelectRecipient(); return TRUE;
            case IDC_GLOBAL:
            case IDC_SINGLE: OnTypeChanged(); return TRUE;
            case IDC_SSL: OnSslClicked(); return TRUE;
            case IDC_SPA: SetModified(); return TRUE;
        }
        return FALSE;
    }
    if (id == IDC_PASSWORD && code == EN_CHANGE) {
        // The page showing its members again sets the same text: that is
        // no change of the password.
        const CString text = ControlText(IDC_PASSWORD);
        if (text != m_sPasswordText) {
            m_sPasswordText = text;
            m_bPasswordChanged = true;
            // Before initialization only the text and the pending-confirmation flag are tracked,
            // so loading the stored password never counts as replacing it.
            if (m_bInitialized) m_bPasswordEdited = true;
        }
        SetModified();
        return TRUE;
    }
    if (id == IDC_PASSWORD && code == EN_KILLFOCUS) {
        OnPasswordKillFocus();
        return TRUE;
    }
    // Any other edit's text change only marks the page modified.
    if (code == EN_CHANGE) {
        SetModified();
        return TRUE;
    }
    return FALSE;
}

void CMailboxGeneral::OnTypeChanged() {
    // UpdateData(TRUE) reads the radio into m_nType; the recipient edit and Select button are
    // enabled only for Single (1).
    UpdateData(TRUE);
    const BOOL single = m_nType == 1;
    EnableWindow(GetDlgItem(IDC_RECIPIENT), single);
    EnableWindow(GetDlgItem(IDC_SELECT), single);
    SetModified();
}

void CMailboxGeneral::OnSslClicked() {
    // Reading the page first keeps the other fields' typed values from being overwritten by stale
    // members when UpdateData(FALSE) writes back.
    UpdateData(TRUE);
    // The port follows the SSL box, replacing any port typed: checked gives 995, unchecked 110.
    m_nPort = m_bSSL ? 995 : 110;
    UpdateData(FALSE);
    SetModified();
}

void CMailboxGeneral::OnSelectRecipient() {
    CString path;
    // Anything other than S_OK, such as a cancelled picker, leaves the recipient unchanged.
    if (PickDirectoryObject(m_hWnd, path, false) != S_OK) return;
    // Groups and contacts are recipients too: their address is read as
    // any object's "mail".
    SetWindowTextW(GetDlgItem(IDC_RECIPIENT), GetRecipientAddress(path));
}

bool CMailboxGeneral::ConfirmPassword() {
    CString prompt;
    prompt.LoadString(IDS_RETYPE_PASSWORD);
    CDialogInput again(prompt, m_hWnd, false, false, true);
    const INT_PTR answer = again.DoModal();
    // Only OK with an equal retype clears the pending flag; a cancel returns focus to the password
    // without a message, a mismatch also shows one.
    if (answer == IDOK && again.m_sValue == m_sPassword) {
        m_bPasswordChanged = false;
        return true;
    }
    ::SetFocus(GetDlgItem(IDC_PASSWORD));
    if (answer == IDOK) ShowError(IDS_PASSWORDS_DIFFER);
    return false;
}

void CMailboxGeneral::OnPasswordKillFocus() {
    // Reads only the password edit, so other fields are neither parsed nor reported here.
    CDataExchange dx(this, TRUE);
    DDX_Text(&dx, IDC_PASSWORD, m_sPassword);
    // Only a move to another field of this page asks here; leaving the page
    // is checked when the page is left or applied.
    if (m_bPasswordChanged && IsChild(m_hWnd, GetFocus())) ConfirmPassword();
}

BOOL CMailboxGeneral::OnKillActive() {
    // A field that does not parse was reported by the exchange; the checks
    // below see its last accepted value, and the base keeps the page.
    UpdateData(TRUE);
    // The retype is asked before the other checks; a mismatch or cancel keeps the page.
    if (m_bPasswordChanged && !ConfirmPassword()) return FALSE;
    if (m_sName.IsEmpty()) return ShowError(IDS_NAME_MAILBOX);
    if (m_sLogin.IsEmpty()) return ShowError(IDS_SPECIFY_LOGIN);
    // The checks run in order and the first failure's message is shown; port must be 1 to 65535,
    // while a time-out of 0 passes.
    if (m_nPort < 1 || m_nPort > 65535) return ShowError(IDS_PORT_VALUE);
    if (m_nTimeout < 0 || m_nTimeout > 65535) return ShowError(IDS_TIMEOUT_VALUE);
    // The recipient address is checked only when Single is chosen.
    if (m_nType == 1 && !IsValidEmailAddress(ControlText(IDC_RECIPIENT))) return ShowError(IDS_RECIPIENT_ADDRESS);
    return CMMCPropertyPage::OnKillActive();
}

void CMailboxGeneral::OnOK() {
    UpdateData(TRUE);
    // A declined retype leaves the mailbox object untouched and sends no notification.
    if (m_bPasswordChanged && !ConfirmPassword()) return;
    ADConfig& mailbox = *GetConfig();
    mailbox.SetValue(u"adminDisplayName", CComVariant(m_sName.GetString()));
    // The directory holds no empty string: an empty server is an absent one
    // (writing it would make the whole save fail).
    SetOrClear(mailbox, u"serverName", m_sServer);
    mailbox.SetValue(u"authorizedUser", CComVariant(m_sLogin.GetString()));
    mailbox.SetValue(u"portNumber", CComVariant(m_nPort));
    mailbox.SetValue(u"msExchIncomingConnectionTimeout", CComVariant(m_nTimeout));
    // A copy never keeps the source's password: it gets what was typed.
    if (m_bPasswordEdited || m_bCopyMode) {
        // An empty typed password removes the stored one.
        if (m_sPassword.IsEmpty())
            mailbox.ClearValue(u"authorizedPassword");
        else
            mailbox.SetBinaryString(u"authorizedPassword", m_sPassword);
    }
    SetOrClear(mailbox, u"authenticationOptions", (m_bSSL ? AUTH_SSL : 0) | (m_bSPA ? AUTH_SPA : 0));
    // The recipient edit's text is written whatever type is chosen; an empty edit removes
    // "targetAddress".
    SetOrClear(mailbox, u"targetAddress", ControlText(IDC_RECIPIENT));
    LONG options = 0;
    mailbox.GetLong(u"options", options);
    // Only MBO_SINGLE_RECIPIENT is replaced; every other bit of the stored options is kept, and a
    // result of 0 removes the attribute.
    options = (options & ~static_cast<LONG>(MBO_SINGLE_RECIPIENT)) | (m_nType == 1 ? MBO_SINGLE_RECIPIENT : 0);
    SetOrClear(mailbox, u"options", options);
    // This page alone sends the packet, so it must apply after the other pages have written into
    // the shared object.
    NotifyPropertyChange(m_hNotify, m_bCopyMode ? PCK_NEW_OBJECT : PCK_MODIFIED);
}

BOOL CMailboxGeneral::ShowHelpTopic() { return ShowConsoleHelp(u"kbo.chm::/htm/MailboxGeneral.htm"); }
