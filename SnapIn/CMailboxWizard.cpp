/*
 * Runs the five-page New Mailbox wizard over one shared mailbox configuration object, with its
 * page layouts and texts registered from tables at start-up. Each page copies its controls into
 * members through DDX and re-checks them on every edit, posting the wizard buttons it allows. On
 * Next a page writes its attributes into the shared object: page 2 resets "authenticationOptions"
 * and page 3 then adds or removes the SPA bit, so the order of pages matters. Finish adds the
 * fixed defaults of a new mailbox and sends one change notification; the last page frees the
 * notify handle when its window goes away.
 */
#include "SnapIn/CMailboxWizard.h"

#include "SnapIn/ConsoleRoutines.h"
#include "SnapIn/SnapInModule.h"
#include "common/ADConfig.h"
#include "common/AuthenticationOptionFlags.h"
#include "common/MailboxOptionFlags.h"
#include "common/PollInterval.h"
#include "platform/strings/WipeString.h"
#include "platform/window/Controls.h"

namespace {

// Resource IDs for the dialog templates and string-table entries that the registrars below
// install; the pages and LoadString refer to them by these values.
constexpr UINT IDD_WIZARD_NAME = 106;
constexpr UINT IDD_WIZARD_SERVER = 1019;
constexpr UINT IDD_WIZARD_LOGON = 1020;
constexpr UINT IDD_WIZARD_TYPE = 1021;
constexpr UINT IDD_WIZARD_FINISH = 1022;
constexpr UINT IDS_WIZARD_CAPTION = 16;
constexpr UINT IDS_WIZARD_NAME = 17;
constexpr UINT IDS_WIZARD_SERVER = 18;
constexpr UINT IDS_WIZARD_LOGON = 19;
constexpr UINT IDS_WIZARD_TYPE = 20;
constexpr UINT IDS_WIZARD_FINISH = 21;
constexpr UINT IDS_BLANK_PASSWORD = 22;
// Control ID given to every label that no code reads or changes.
constexpr UINT kStatic = 0xFFFF;
// IDs of the controls the pages read, check or enable; each must match the ID in the control
// templates below.
enum : int {
    IDC_RECIPIENT_LABEL = 277,
    IDC_NAME = 279,
    IDC_SERVER = 280,
    IDC_LOGIN = 281,
    IDC_PASSWORD = 282,
    IDC_RETYPED = 283,
    IDC_SELECT = 284,
    IDC_RECIPIENT_EXAMPLE = 285,
    IDC_RECIPIENT = 289,
    IDC_SSL = 292,
    IDC_SPA = 293,
    IDC_GLOBAL = 294,
    IDC_SINGLE_USER = 295,
    IDC_GLOBAL_TEXT = 309,
};

// What a new mailbox gets beside what the wizard asks.
constexpr LONG kNewMailboxTimeout = 30;
constexpr DWORD kNewMailboxLogLevel = 1;  // errors only

// Texts loaded by ID: the page titles passed to each page's constructor and the blank-password
// question.
const plat::StringTableEntry kStrings[] = {
    {IDS_WIZARD_NAME, u"Mailbox Name"},        {IDS_WIZARD_SERVER, u"POP3 Server Address"},
    {IDS_WIZARD_LOGON, u"POP3 Service Logon"}, {IDS_WIZARD_TYPE, u"Mailbox Type"},
    {IDS_WIZARD_FINISH, u"Congratulations"},   {IDS_BLANK_PASSWORD, u"Are you sure to continue with a blank password?"},
};
// Static registration makes these strings available to LoadString before any page is built.
const plat::StringTableRegistrar kStringRegistrar(kStrings);

constexpr char16_t kCaption[] = u"New Mailbox Wizard";
// Shared styles: edits scroll sideways and every edit and check box is in the tab order.
constexpr DWORD kEdit = ES_AUTOHSCROLL | WS_TABSTOP;
constexpr DWORD kCheck = BS_AUTOCHECKBOX | WS_TABSTOP;
const plat::window::ControlTemplate kNameControls[] = {
    {kStatic, u"Static", u"Welcome to the New Mailbox Wizard!", 0},
    {kStatic, u"Static",
     u"First of all, you need to name a new mailbox. You can type any appropriate name to identify this mailbox in "
     u"the mailboxes list.",
     0},
    {kStatic, u"Static", u"&Mailbox name:", 0},
    {IDC_NAME, u"Edit", u"", kEdit},
    {kStatic, u"Static", u"For example: sales@example.com or Mary Jones' mailbox", 0},
};
const plat::window::ControlTemplate kServerControls[] = {
    {kStatic, u"Static",
     u"On this page you need to input a POP3 server address for a new mailbox (either DNS or IP form).", 0},
    {kStatic, u"Static", u"&Server address:", 0},
    {IDC_SERVER, u"Edit", u"", kEdit},
    {kStatic, u"Static", u"For example: pop.example.com or 192.0.2.10", 0},
    {IDC_SSL, u"Button", u"&Log on using Secure Sockets Layer (SSL)", kCheck},
    {kStatic, u"Static",
     u"Specifies whether to use the Secure Sockets Layer (SSL) security protocol when connecting to this server.", 0},
};
const plat::window::ControlTemplate kLogonControls[] = {
    {kStatic, u"Static", u"Type the account name (login) and password POP3 Service requires.", 0},
    {kStatic, u"Static", u"&Login:", 0},
    {IDC_LOGIN, u"Edit", u"", kEdit},
    {kStatic, u"Static", u"&Password:", 0},
    {IDC_PASSWORD, u"Edit", u"", kEdit | ES_PASSWORD},
    {kStatic, u"Static", u"Re-&type password:", 0},
    {IDC_RETYPED, u"Edit", u"", kEdit | ES_PASSWORD},
    {IDC_SPA, u"Button", u"Log on using &Secure Password Authentication (SPA)", kCheck},
    {kStatic, u"Static", u"Specifies that you can use Secure Password Authentication to log on to this server.", 0},
};
// The two radio buttons form one group starting at IDC_GLOBAL, so DDX_Radio gives 0 for global and
// 1 for single-user; the WS_GROUP on the following label closes that group.
const plat::window::ControlTemplate kTypeControls[] = {
    {kStatic, u"Static", u"Select mailbox type here.", 0},
    {IDC_GLOBAL, u"Button", u"This is a &global or catch-all mailbox (auto-detect recipients)",
     BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP},
    {IDC_SINGLE_USER, u"Button", u"This is a &single-user mailbox (direct mail delivery)", BS_AUTORADIOBUTTON},
    {IDC_GLOBAL_TEXT, u"Static",
     u"Mailboxes of this type are for multi-recipient ones (for example, one mailbox for whole organization or for a "
     u"group of users).",
     WS_GROUP},
    {kStatic, u"Static",
     u"Mailboxes of this type are for those mailboxes with all of the messages to be delivered to the one particular "
     u"recipient.",
     0},
    {IDC_RECIPIENT_LABEL, u"Static", u"&Recipient:", 0},
    {IDC_RECIPIENT, u"Edit", u"", kEdit},
    {IDC_RECIPIENT_EXAMPLE, u"Static", u"For example: mary.jones@example.com", 0},
    {IDC_SELECT, u"Button", u"S&elect...", BS_PUSHBUTTON | WS_TABSTOP},
};
const plat::window::ControlTemplate kFinishControls[] = {
    {kStatic, u"Static", u"You have successfully entered all the information required to set up your mailbox.", 0},
    {kStatic, u"Static", u"To save settings, click Finish.", 0},
    {kStatic, u"Static", u"Do not forget to restart Korbano service to include this mailbox in processing queue.", 0},
};
// One template per page, each with the same caption; the page constructors pick theirs by IDD.
const plat::window::DialogTemplate kDialogs[] = {
    {IDD_WIZARD_NAME, kCaption, kNameControls, std::size(kNameControls)},
    {IDD_WIZARD_SERVER, kCaption, kServerControls, std::size(kServerControls)},
    {IDD_WIZARD_LOGON, kCaption, kLogonControls, std::size(kLogonControls)},
    {IDD_WIZARD_TYPE, kCaption, kTypeControls, std::size(kTypeControls)},
    {IDD_WIZARD_FINISH, kCaption, kFinishControls, std::size(kFinishControls)},
};
// Registers the templates so the pages can be created from these IDs.
const plat::window::DialogTableRegistrar kDialogRegistrar(kDialogs);

// The message is posted rather than sent, so the buttons change after the current handler returns.
void SetWizardButtons(CPropertyPage& page, DWORD buttons) {
    PostMessageW(page.GetParentSheet(), PSM_SETWIZBUTTONS, 0, static_cast<LPARAM>(buttons));
}

// True only for an EN_CHANGE notification from one of the listed controls; clicks and other codes
// fall through to the base class.
bool Changed(WPARAM wParam, std::initializer_list<int> ids) {
    if (HIWORD(wParam) != EN_CHANGE) return false;
    for (int id : ids)
        if (LOWORD(wParam) == id) return true;
    return false;
}

}  // namespace

// ---- page 1: the name ------------------------------------------------------------------------
CMailboxWizard1::CMailboxWizard1(std::shared_ptr<ADConfig> config)
    : CMMCPropertyPage(std::move(config), nullptr, IDD_WIZARD_NAME, IDS_WIZARD_NAME, 0) {}

// The only value on this page; OnWizardNext writes it as "adminDisplayName".
void CMailboxWizard1::DoDataExchange(CDataExchange* pDX) { DDX_Text(pDX, IDC_NAME, m_sName); }

// The first page offers no Back; Next appears only once the name has at least one character.
void CMailboxWizard1::UpdateButtons() {
    UpdateData(TRUE);
    SetWizardButtons(*this, m_sName.IsEmpty() ? 0 : PSWIZB_NEXT);
}

BOOL CMailboxWizard1::OnSetActive() {
    UpdateButtons();
    return CMMCPropertyPage::OnSetActive();
}

// Each keystroke in the name box re-checks the buttons; all other commands go to the base class.
BOOL CMailboxWizard1::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (!Changed(wParam, {IDC_NAME})) return CMMCPropertyPage::OnCommand(wParam, lParam);
    UpdateButtons();
    return TRUE;
}

// Reads the edit again because the user can press Next without any further change notification.
LRESULT CMailboxWizard1::OnWizardNext() {
    UpdateData(TRUE);
    GetConfig()->SetValue(u"adminDisplayName", CComVariant(m_sName.GetString()));
    return CMMCPropertyPage::OnWizardNext();
}

// ---- page 2: the server and SSL --------------------------------------------------------------
CMailboxWizard2::CMailboxWizard2(std::shared_ptr<ADConfig> config)
    : CMMCPropertyPage(std::move(config), nullptr, IDD_WIZARD_SERVER, IDS_WIZARD_SERVER, 0) {}

void CMailboxWizard2::DoDataExchange(CDataExchange* pDX) {
    DDX_Text(pDX, IDC_SERVER, m_sServer);
    DDX_Check(pDX, IDC_SSL, m_bSsl);
}

void CMailboxWizard2::UpdateButtons() {
    UpdateData(TRUE);
    // Back is always offered; Next only with a non-empty server address.
    SetWizardButtons(*this, m_sServer.IsEmpty() ? PSWIZB_BACK : PSWIZB_BACK | PSWIZB_NEXT);
}

BOOL CMailboxWizard2::OnSetActive() {
    UpdateButtons();
    return CMMCPropertyPage::OnSetActive();
}

BOOL CMailboxWizard2::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (!Changed(wParam, {IDC_SERVER})) return CMMCPropertyPage::OnCommand(wParam, lParam);
    UpdateButtons();
    return TRUE;
}

// Page 2's values are stored with each Next, so going back and forward rewrites them.
LRESULT CMailboxWizard2::OnWizardNext() {
    UpdateData(TRUE);
    ADConfig& config = *GetConfig();
    config.SetValue(u"serverName", CComVariant(m_sServer.GetString()));
    // From scratch: the logon page adds SPA again on its Next.
    if (m_bSsl)
        config.SetValue(u"authenticationOptions", CComVariant(static_cast<LONG>(AUTH_SSL)));
    else
        config.ClearValue(u"authenticationOptions");
    return CMMCPropertyPage::OnWizardNext();
}

// ---- page 3: login, password and SPA ---------------------------------------------------------
CMailboxWizard3::CMailboxWizard3(std::shared_ptr<ADConfig> config)
    : CMMCPropertyPage(std::move(config), nullptr, IDD_WIZARD_LOGON, IDS_WIZARD_LOGON, 0) {}

// Overwrites both password buffers before the strings are freed, so the typed password does not
// stay in released memory.
CMailboxWizard3::~CMailboxWizard3() {
    WipeStringW(m_sPassword);
    WipeStringW(m_sRetyped);
}

void CMailboxWizard3::DoDataExchange(CDataExchange* pDX) {
    DDX_Text(pDX, IDC_LOGIN, m_sLogin);
    DDX_Text(pDX, IDC_PASSWORD, m_sPassword);
    DDX_Text(pDX, IDC_RETYPED, m_sRetyped);
}

// Next needs a login and two equal password entries; two empty passwords count as equal, which is
// why OnWizardNext asks about a blank one.
void CMailboxWizard3::UpdateButtons() {
    UpdateData(TRUE);
    const bool acceptable = !m_sLogin.IsEmpty() && m_sPassword == m_sRetyped;
    SetWizardButtons(*this, acceptable ? PSWIZB_BACK | PSWIZB_NEXT : PSWIZB_BACK);
    // SPA needs a password: with an empty one the box is unchecked and disabled, so a stale check
    // cannot reach OnWizardNext.
    HWND spa = GetDlgItem(IDC_SPA);
    if (m_sPassword.IsEmpty()) CheckDlgButton(m_hWnd, IDC_SPA, BST_UNCHECKED);
    EnableWindow(spa, !m_sPassword.IsEmpty());
}

BOOL CMailboxWizard3::OnSetActive() {
    UpdateButtons();
    return CMMCPropertyPage::OnSetActive();
}

BOOL CMailboxWizard3::OnCommand(WPARAM wParam, LPARAM lParam) {
    // Any of the three edits can change the outcome, so each triggers a re-check.
    if (!Changed(wParam, {IDC_LOGIN, IDC_PASSWORD, IDC_RETYPED})) return CMMCPropertyPage::OnCommand(wParam, lParam);
    UpdateButtons();
    return TRUE;
}

// The SPA bit is combined with whatever page 2 left in "authenticationOptions".
LRESULT CMailboxWizard3::OnWizardNext() {
    UpdateData(TRUE);
    ADConfig& config = *GetConfig();
    if (m_sPassword.IsEmpty()) {
        CString question, caption;
        question.LoadString(IDS_BLANK_PASSWORD);
        caption.LoadString(IDS_WIZARD_CAPTION);
        // No is the default button; returning -1 keeps the wizard on this page without writing
        // anything.
        if (MessageBox(question, caption, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES) return -1;
        // A confirmed blank password leaves no "authorizedPassword" attribute rather than an empty
        // one.
        config.ClearValue(u"authorizedPassword");
    } else {
        // The password is stored as a binary string, not as a text value like the other
        // attributes.
        config.SetBinaryString(u"authorizedPassword", m_sPassword);
    }
    config.SetValue(u"authorizedUser", CComVariant(m_sLogin.GetString()));
    LONG options = 0;
    // Starts from 0 when page 2 cleared the attribute, that is when SSL was off.
    config.GetLong(u"authenticationOptions", options);
    if (IsDlgButtonChecked(m_hWnd, IDC_SPA) == BST_CHECKED)
        options |= AUTH_SPA;
    else
        options &= ~static_cast<LONG>(AUTH_SPA);
    // Example: SSL off and SPA off give 0, so the attribute is removed; SSL on and SPA on give
    // AUTH_SSL | AUTH_SPA.
    if (options)
        config.SetValue(u"authenticationOptions", CComVariant(options));
    else
        config.ClearValue(u"authenticationOptions");
    return CMMCPropertyPage::OnWizardNext();
}

// ---- page 4: the type and the recipient ------------------------------------------------------
CMailboxWizard4::CMailboxWizard4(std::shared_ptr<ADConfig> config)
    : CMMCPropertyPage(std::move(config), nullptr, IDD_WIZARD_TYPE, IDS_WIZARD_TYPE, 0) {}

// m_nType is 0 or 1 by the radio order; the recipient is not a DDX member and is read from the
// control when needed.
void CMailboxWizard4::DoDataExchange(CDataExchange* pDX) { DDX_Radio(pDX, IDC_GLOBAL, m_nType); }

// Reads the edit directly so the check and the save always see its current text.
CString CMailboxWizard4::Recipient() const {
    CString text;
    GetDlgItemText(IDC_RECIPIENT, text);
    return text;
}

void CMailboxWizard4::UpdateButtons() {
    UpdateData(TRUE);
    // A global mailbox always passes; a single-user one needs a valid e-mail address in the
    // recipient box.
    const bool acceptable = m_nType != 1 || IsValidEmailAddress(Recipient());
    SetWizardButtons(*this, acceptable ? PSWIZB_BACK | PSWIZB_NEXT : PSWIZB_BACK);
}

// Recomputes the buttons and enables the recipient label, edit, example and Select button only for
// the single-user type.
void CMailboxWizard4::UpdateType() {
    UpdateButtons();
    for (int id : {IDC_RECIPIENT_LABEL, IDC_RECIPIENT, IDC_SELECT, IDC_RECIPIENT_EXAMPLE})
        EnableWindow(GetDlgItem(id), m_nType == 1);
}

BOOL CMailboxWizard4::OnSetActive() {
    // The base class runs before UpdateType, which then reads the radio state through UpdateData.
    const BOOL result = CMMCPropertyPage::OnSetActive();
    UpdateType();
    return result;
}

BOOL CMailboxWizard4::OnCommand(WPARAM wParam, LPARAM lParam) {
    const int id = LOWORD(wParam);
    // Switching the type changes both the enabled controls and whether Next is allowed.
    if (HIWORD(wParam) == BN_CLICKED && (id == IDC_GLOBAL || id == IDC_SINGLE_USER)) {
        UpdateType();
        return TRUE;
    }
    if (HIWORD(wParam) == BN_CLICKED && id == IDC_SELECT) {
        OnSelectRecipient();
        return TRUE;
    }
    // Typing in the recipient box only re-checks the buttons.
    if (!Changed(wParam, {IDC_RECIPIENT})) return CMMCPropertyPage::OnCommand(wParam, lParam);
    UpdateButtons();
    return TRUE;
}

void CMailboxWizard4::OnSelectRecipient() {
    CString path;
    // Any result other than S_OK, including a cancelled picker, leaves the recipient box as it
    // was.
    if (PickDirectoryObject(m_hWnd, path, false) != S_OK) return;
    // Groups and contacts are recipients too.
    SetWindowTextW(GetDlgItem(IDC_RECIPIENT), GetRecipientAddress(path));
}

LRESULT CMailboxWizard4::OnWizardNext() {
    UpdateData(TRUE);
    ADConfig& config = *GetConfig();
    // The single-user branch sets "options" to exactly MBO_SINGLE_RECIPIENT; the global branch
    // removes both attributes, so switching type after going back leaves nothing stale.
    if (m_nType == 1) {
        config.SetValue(u"targetAddress", CComVariant(Recipient().GetString()));
        config.SetValue(u"options", CComVariant(static_cast<LONG>(MBO_SINGLE_RECIPIENT)));
    } else {
        config.ClearValue(u"targetAddress");
        config.ClearValue(u"options");
    }
    return CMMCPropertyPage::OnWizardNext();
}

// ---- the last page ---------------------------------------------------------------------------
CMailboxWizardFinish::CMailboxWizardFinish(std::shared_ptr<ADConfig> config, CBaseNode* connector,
                                           LONG_PTR notifyHandle)
    : CMMCPropertyPage(std::move(config), connector, IDD_WIZARD_FINISH, IDS_WIZARD_FINISH, 0),
      m_hNotify(notifyHandle) {}

// Frees the console's notify handle once and zeroes it, whether the wizard finished or was
// cancelled.
void CMailboxWizardFinish::PostNcDestroy() {
    if (m_hNotify) MMCFreeNotifyHandle(m_hNotify);
    m_hNotify = 0;
    CMMCPropertyPage::PostNcDestroy();
}

// The last page always allows Back and Finish.
BOOL CMailboxWizardFinish::OnSetActive() {
    SetWizardButtons(*this, PSWIZB_BACK | PSWIZB_FINISH);
    return CMMCPropertyPage::OnSetActive();
}

// Finish writes the values the wizard never asks for, then notifies the connector.
BOOL CMailboxWizardFinish::OnWizardFinish() {
    ADConfig& config = *GetConfig();
    LONG auth = 0;
    config.GetLong(u"authenticationOptions", auth);
    LONG options = 0;
    config.GetLong(u"options", options);
    // Keeps the single-recipient bit page 4 may have set and adds the new log level in its field.
    options = WithMailboxField(options, MBO_LOG_LEVEL, MBO_LOG_LEVEL_SHIFT, kNewMailboxLogLevel);
    // The default port follows the authentication options, so the SSL choice of page 2 decides it.
    config.SetValue(u"portNumber", CComVariant(DefaultPop3Port(auth)));
    config.SetValue(u"msExchIncomingConnectionTimeout", CComVariant(kNewMailboxTimeout));
    config.SetValue(u"msExchPollInterval", CComVariant(PollInterval::kDefault));
    // A new mailbox starts disabled.
    config.SetValue(u"Enabled", CComVariant(false));
    config.SetValue(u"options", CComVariant(options));
    // When the notification fails the defaults already written stay in the object; a later Finish
    // writes the same values again.
    if (!NotifyPropertyChange(m_hNotify, PCK_NEW_MAILBOX)) {
        // Nothing reached the console: say so, and keep the wizard with
        // what the user typed.
        MessageBox(ErrorMessageText(E_OUTOFMEMORY, nullptr), ProductCaption, MB_ICONERROR | MB_OK);
        // FALSE keeps the wizard open with all entered values.
        return FALSE;
    }
    return CMMCPropertyPage::OnWizardFinish();
}
