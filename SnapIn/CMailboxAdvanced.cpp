/*
 * The mailbox "Advanced" property page, built from the dialog template registered below.
 * OnInitDialog reads the "options" bit field and three attributes from the ADConfig into members,
 * or straight into two check boxes. It pushes them to the controls and sets which controls are
 * enabled. Control notifications mark the page modified. OnOK reads the controls back, merges the
 * page's bits into the stored options so other bits are kept, and writes each value, clearing any
 * that is 0.
 */
#include "SnapIn/CMailboxAdvanced.h"

#include "SnapIn/ConsoleRoutines.h"
#include "common/ADConfig.h"
#include "common/MailboxAgeLimit.h"
#include "common/MailboxOptionFlags.h"
#include "platform/window/Controls.h"

namespace {

constexpr UINT IDD_MAILBOX_ADVANCED = 219;
// The id given to labels and group boxes the code never addresses.
constexpr UINT kStatic = 0xFFFF;
enum : int {
    IDC_SESSION_COUNT = 210,
    IDC_SESSION_MAXIMUM = 224,
    IDC_SMALLEST_FIRST = 225,
    IDC_DELETE_OVERSIZED = 226,
    IDC_LOG_NONE = 234,
    IDC_LOG_ERRORS = 235,
    IDC_DELETE_AFTER_AGE = 236,
    IDC_LEAVE_ON_SERVER = 269,
    IDC_SIZE_LIMIT_ON = 270,
    IDC_AGE_LIMIT = 271,
    IDC_AGE_LABEL = 272,
    IDC_SIZE_LIMIT = 273,
    IDC_COMMENTS = 275,
    IDC_LOG_NORMAL = 307,
    IDC_LOG_FULL = 308,
};

// Shown when the "messageSizeLimit" attribute is absent.
constexpr int kDefaultSizeLimit = 2048;

constexpr DWORD kCheck = BS_AUTOCHECKBOX | WS_TABSTOP;
constexpr DWORD kNumber = ES_NUMBER | ES_RIGHT | WS_TABSTOP;
// WS_GROUP on IDC_LOG_NONE starts the radio group that DDX_Radio counts from, and WS_GROUP on the
// "Comments" label ends it.
const plat::window::ControlTemplate kControls[] = {
    {kStatic, u"Button", u"Delivery settings", BS_GROUPBOX},
    {IDC_LEAVE_ON_SERVER, u"Button", u"&Leave downloaded messages on server", kCheck},
    {IDC_DELETE_AFTER_AGE, u"Button", u"delete these messages after", kCheck},
    {IDC_AGE_LIMIT, u"Edit", u"", kNumber},
    {IDC_AGE_LABEL, u"Static", u"day(s)", 0},
    {IDC_SIZE_LIMIT_ON, u"Button", u"&Do not download messages above", kCheck},
    {IDC_SIZE_LIMIT, u"Edit", u"", kNumber},
    {kStatic, u"Static", u"KByte(s)", 0},
    {IDC_DELETE_OVERSIZED, u"Button", u"delete these messages", kCheck},
    {IDC_SESSION_MAXIMUM, u"Button", u"&Per session download maximum", kCheck},
    {IDC_SESSION_COUNT, u"Edit", u"", kNumber},
    {kStatic, u"Static", u"message(s)", 0},
    {IDC_SMALLEST_FIRST, u"Button", u"&Use download order from smallest to largest messages", kCheck},
    {kStatic, u"Button", u"Logging details", BS_GROUPBOX},
    {IDC_LOG_NONE, u"Button", u"&None", BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP},
    {IDC_LOG_ERRORS, u"Button", u"&Errors", BS_AUTORADIOBUTTON},
    {IDC_LOG_NORMAL, u"Button", u"N&ormal", BS_AUTORADIOBUTTON},
    {IDC_LOG_FULL, u"Button", u"&Full", BS_AUTORADIOBUTTON},
    {kStatic, u"Static", u"&Comments:", WS_GROUP},
    {IDC_COMMENTS, u"Edit", u"", ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL | WS_VSCROLL | WS_TABSTOP},
};
const plat::window::DialogTemplate kDialogs[] = {{IDD_MAILBOX_ADVANCED, u"Advanced", kControls, std::size(kControls)}};
const plat::window::DialogTableRegistrar kDialogRegistrar(kDialogs);

// The age in days: the edit's leading decimal number (0 when the text does
// not start with one). A negative number is refused with the framework's
// message; one beyond the 32-bit range stands for the largest age.
void DDX_AgeLimit(CDataExchange* pDX, int id, int& value) {
    // Once an earlier field has failed, this one is neither loaded nor saved.
    if (pDX->Failed()) return;
    if (!pDX->m_bSaveAndValidate) {
        CString text;
        text.Format(u"%d", value);
        SetWindowTextW(pDX->Control(id), text);
        return;
    }
    CString text;
    DDX_Text(pDX, id, text);
    bool negative = false;
    // Examples: "30 days" gives 30, "abc" gives 0, and "-5" is refused.
    const LONG number = LeadingNumber(text, 0x7FFFFFFF, &negative);
    if (negative) {
        pDX->m_pDlgWnd->MessageBox(u"Please enter a positive integer.", nullptr, MB_ICONEXCLAMATION | MB_OK);
        SetFocus(pDX->Control(id));
        pDX->Fail();
        return;
    }
    value = number;
}

// Stores a number, or clears the attribute for 0.
void SetOrClear(ADConfig& config, LPCWSTR name, LONG value) {
    // An age or size of 0 therefore removes the attribute instead of storing 0.
    if (value)
        config.SetValue(name, CComVariant(value));
    else
        config.ClearValue(name);
}

}  // namespace

CMailboxAdvanced::CMailboxAdvanced(std::shared_ptr<ADConfig> config)
    : CMMCPropertyPage(std::move(config), IDD_MAILBOX_ADVANCED, nullptr) {}

void CMailboxAdvanced::DoDataExchange(CDataExchange* pDX) {
    DDX_Text(pDX, IDC_SIZE_LIMIT, m_nSizeLimit);
    // The size limit is refused below 0 or above the largest 32-bit int.
    DDV_MinMaxInt(pDX, m_nSizeLimit, 0, 0x7FFFFFFF);
    DDX_Check(pDX, IDC_LEAVE_ON_SERVER, m_bLeaveOnServer);
    DDX_Check(pDX, IDC_SIZE_LIMIT_ON, m_bSizeLimit);
    DDX_Check(pDX, IDC_SESSION_MAXIMUM, m_bSessionMaximum);
    DDX_Text(pDX, IDC_SESSION_COUNT, m_nSessionCount);
    DDX_Check(pDX, IDC_SMALLEST_FIRST, m_bSmallestFirst);
    // DDX_Radio gives 0 to 3 for None to Full, and -1 when no button is checked.
    DDX_Radio(pDX, IDC_LOG_NONE, m_nLogLevel);
    DDX_Text(pDX, IDC_COMMENTS, m_sComments);
    // The age is exchanged last, so it shows its own box only when every earlier field passed.
    DDX_AgeLimit(pDX, IDC_AGE_LIMIT, m_nAgeLimit);
}

BOOL CMailboxAdvanced::OnInitDialog() {
    CMMCPropertyPage::OnInitDialog();
    ADConfig& config = *GetConfig();
    // GetLong leaves the default when the attribute is absent.
    LONG age = kDefaultAgeLimitDays;
    config.GetLong(u"msExchOverallAgeLimit", age);
    m_nAgeLimit = age;
    LONG size = kDefaultSizeLimit;
    config.GetLong(u"messageSizeLimit", size);
    m_nSizeLimit = size;
    m_sComments.Empty();
    config.GetString(u"adminDescription", m_sComments);
    LONG options = 0;
    config.GetLong(u"options", options);
    const auto bits = static_cast<DWORD>(options);
    // These two boxes have no member; OnOK reads them straight from the controls.
    CheckDlgButton(m_hWnd, IDC_DELETE_AFTER_AGE, (bits & MBO_DELETE_AFTER_AGE_LIMIT) ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(m_hWnd, IDC_DELETE_OVERSIZED, (bits & MBO_DELETE_OVERSIZED) ? BST_CHECKED : BST_UNCHECKED);
    m_bLeaveOnServer = (bits & MBO_LEAVE_ON_SERVER) != 0;
    m_bSizeLimit = (bits & MBO_SIZE_LIMIT) != 0;
    m_bSessionMaximum = (bits & MBO_SESSION_MAXIMUM) != 0;
    // The BYTE cast keeps the count within 0..255.
    m_nSessionCount = static_cast<BYTE>(MailboxSessionCount(options));
    m_bSmallestFirst = (bits & MBO_SMALLEST_FIRST) != 0;
    m_nLogLevel = static_cast<int>(MailboxLogLevel(options));
    // The members are pushed to the controls first, because the two handlers below read the
    // controls back and set the enabling.
    UpdateData(FALSE);
    OnLeaveOnServerClicked();
    OnSizeLimitClicked();
    return TRUE;
}

void CMailboxAdvanced::OnLeaveOnServerClicked() {
    UpdateData(TRUE);
    const BOOL leave = IsDlgButtonChecked(m_hWnd, IDC_LEAVE_ON_SERVER) == BST_CHECKED;
    // Age deletion, its days field and its label are usable only while messages are left on the
    // server.
    for (int id : {IDC_DELETE_AFTER_AGE, IDC_AGE_LIMIT, IDC_AGE_LABEL}) EnableWindow(GetDlgItem(id), leave);
    SetModified();
}

void CMailboxAdvanced::OnSizeLimitClicked() {
    UpdateData(TRUE);
    EnableWindow(GetDlgItem(IDC_DELETE_OVERSIZED), IsDlgButtonChecked(m_hWnd, IDC_SIZE_LIMIT_ON) == BST_CHECKED);
    SetModified();
}

BOOL CMailboxAdvanced::OnCommand(WPARAM wParam, LPARAM lParam) {
    const int id = LOWORD(wParam);
    const UINT code = HIWORD(wParam);
    if (code == BN_CLICKED && id == IDC_LEAVE_ON_SERVER) {
        OnLeaveOnServerClicked();
        return TRUE;
    }
    if (code == BN_CLICKED && id == IDC_SIZE_LIMIT_ON) {
        OnSizeLimitClicked();
        return TRUE;
    }
    // A click on a check box or radio button, or an edit's text change, marks the page modified;
    // any other notification goes to the base class.
    switch (id) {
        case IDC_DELETE_AFTER_AGE:
        case IDC_DELETE_OVERSIZED:
        case IDC_SESSION_MAXIMUM:
        case IDC_SMALLEST_FIRST:
        case IDC_LOG_NONE:
        case IDC_LOG_ERRORS:
        case IDC_LOG_NORMAL:
        case IDC_LOG_FULL:
            if (code != BN_CLICKED) break;
            SetModified();
            return TRUE;
        case IDC_AGE_LIMIT:
        case IDC_SIZE_LIMIT:
        case IDC_COMMENTS:
        case IDC_SESSION_COUNT:
            if (code != EN_CHANGE) break;
            SetModified();
            return TRUE;
    }
    return CMMCPropertyPage::OnCommand(wParam, lParam);
}

void CMailboxAdvanced::OnOK() {
    // A field the exchange refuses keeps its last accepted value.
    UpdateData(TRUE);
    ADConfig& config = *GetConfig();
    LONG options = 0;
    config.GetLong(u"options", options);
    // Only the six bits this page owns are cleared; every other bit of the stored options is kept.
    DWORD bits = static_cast<DWORD>(options) &
                 ~static_cast<DWORD>(MBO_LEAVE_ON_SERVER | MBO_DELETE_AFTER_AGE_LIMIT | MBO_SIZE_LIMIT |
                                     MBO_DELETE_OVERSIZED | MBO_SMALLEST_FIRST | MBO_SESSION_MAXIMUM);
    if (m_bLeaveOnServer) bits |= MBO_LEAVE_ON_SERVER;
    if (IsDlgButtonChecked(m_hWnd, IDC_DELETE_AFTER_AGE) == BST_CHECKED) bits |= MBO_DELETE_AFTER_AGE_LIMIT;
    if (m_bSizeLimit) bits |= MBO_SIZE_LIMIT;
    if (IsDlgButtonChecked(m_hWnd, IDC_DELETE_OVERSIZED) == BST_CHECKED) bits |= MBO_DELETE_OVERSIZED;
    if (m_bSmallestFirst) bits |= MBO_SMALLEST_FIRST;
    if (m_bSessionMaximum) bits |= MBO_SESSION_MAXIMUM;
    // The session count and log level are written into their own fields of the options value.
    options = WithMailboxField(static_cast<LONG>(bits), MBO_SESSION_COUNT, MBO_SESSION_COUNT_SHIFT, m_nSessionCount);
    // No level ticked (none can be unticked by the user) keeps the stored one.
    if (m_nLogLevel >= 0)
        options = WithMailboxField(options, MBO_LOG_LEVEL, MBO_LOG_LEVEL_SHIFT, static_cast<DWORD>(m_nLogLevel));
    // An options value of 0 removes the attribute.
    SetOrClear(config, u"options", options);
    if (m_sComments.IsEmpty())
        config.ClearValue(u"adminDescription");
    else
        config.SetValue(u"adminDescription", CComVariant(m_sComments.GetString()));
    // A size or age of 0 clears its attribute, so the next load shows the defaults.
    SetOrClear(config, u"messageSizeLimit", m_nSizeLimit);
    SetOrClear(config, u"msExchOverallAgeLimit", m_nAgeLimit);
}

BOOL CMailboxAdvanced::ShowHelpTopic() { return ShowConsoleHelp(u"kbo.chm::/htm/MailboxAdvanced.htm"); }
