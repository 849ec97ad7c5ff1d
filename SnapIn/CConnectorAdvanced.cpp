/*
 * Shows and edits the connector's packed "options" value. OnInitDialog unpacks the log schedule,
 * size limit and flag bits into members, and the data exchange moves them between members and
 * controls. OnOK packs them back with MakeConnectorOptions into the page's configuration object.
 * OnCommand sends button clicks and size edits to handlers that refresh the log-name preview,
 * enable or disable dependent controls and mark the page modified. m_bLoading is true only while
 * OnInitDialog fills the page, so the change notices that filling raises are not taken as edits.
 */
#include "SnapIn/CConnectorAdvanced.h"

#include "common/ConnectorOptionFlags.h"
#include "platform/strings/StringTable.h"

namespace {

// The WS_GROUP styles split the radio buttons into groups for the radio exchange: the seven
// schedule buttons run from IDC_LOG_NONE up to the size edit, and the search buttons run from
// IDC_SEARCH_DOMAIN up to the sender box. Within a group the exchanged index follows this order,
// not the control IDs, so reordering entries changes which schedule or scope an index means.
const plat::window::ControlTemplate kControls[] = {
    {0, u"Button", u"New log file schedule", BS_GROUPBOX, 7, 7, 300, 130},
    {IDC_LOG_NONE, u"Button", u"&No logging", BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 15, 20, 120, 14},
    {IDC_LOG_UNLIMITED, u"Button", u"&Unlimited size", BS_AUTORADIOBUTTON, 15, 36, 120, 14},
    {IDC_LOG_BY_SIZE, u"Button", u"When &size reaches", BS_AUTORADIOBUTTON, 15, 52, 120, 14},
    {IDC_LOG_HOURLY, u"Button", u"&Hourly", BS_AUTORADIOBUTTON, 15, 68, 120, 14},
    {IDC_LOG_DAILY, u"Button", u"&Daily", BS_AUTORADIOBUTTON, 15, 84, 120, 14},
    {IDC_LOG_WEEKLY, u"Button", u"&Weekly", BS_AUTORADIOBUTTON, 15, 100, 120, 14},
    {IDC_LOG_MONTHLY, u"Button", u"&Monthly", BS_AUTORADIOBUTTON, 15, 116, 120, 14},
    {IDC_LOG_SIZE, u"Edit", u"", ES_NUMBER | ES_RIGHT | WS_GROUP | WS_TABSTOP, 140, 50, 50, 16},
    {IDC_LOG_SIZE_UNIT, u"Static", u"MB", 0, 195, 52, 20, 14},
    {0, u"Static", u"Log file name:", 0, 160, 84, 80, 14},
    {IDC_LOG_NAME, u"Static", u"", 0, 160, 100, 140, 14},
    {0, u"Button", u"Search mail recipients", BS_GROUPBOX, 7, 145, 300, 70},
    {IDC_SEARCH_DOMAIN, u"Button", u"Across the server's domain", BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 15, 158,
     250, 14},
    {IDC_SEARCH_SUBDOMAINS, u"Button", u"including sub-domains", BS_AUTOCHECKBOX | WS_TABSTOP, 30, 174, 200, 14},
    {IDC_SEARCH_FOREST, u"Button", u"Across the all organization domains (time-consuming!)", BS_AUTORADIOBUTTON, 15,
     190, 280, 14},
    {IDC_SENDER_FROM_MESSAGE, u"Button", u"Use original sender in MAIL FROM instead of Administrator",
     BS_AUTOCHECKBOX | WS_GROUP | WS_TABSTOP, 7, 222, 300, 14},
};
const plat::window::DialogTemplate kDialogs[] = {
    {IDD_CONNECTOR_ADVANCED, u"Advanced", kControls, std::size(kControls)}};
const plat::window::DialogTableRegistrar kDialogRegistrar(kDialogs);
const plat::StringTableEntry kStrings[] = {{IDS_NONE, u"none"}};
const plat::StringTableRegistrar kStringRegistrar(kStrings);

// The log file name's pattern after "kbo#" for each schedule from 1 on.
constexpr const char16_t* kLogNameSuffix[] = {u"", u"", u"-#", u"-yymmddhh", u"-yymmdd", u"-yymmww", u"-yymm"};

// The page treats a schedule button's index as the matching CO_LOG value, which is why m_nSchedule
// is compared directly with these names.
constexpr int kNoLogging = CO_LOG_NONE;
constexpr int kBySize = CO_LOG_BY_SIZE;
constexpr int kLastSchedule = CO_LOG_MONTHLY;

// The schedule buttons' IDs are not consecutive, so they are matched one by one rather than as a
// range.
bool IsScheduleButton(int id) {
    switch (id) {
        case IDC_LOG_NONE:
        case IDC_LOG_UNLIMITED:
        case IDC_LOG_BY_SIZE:
        case IDC_LOG_HOURLY:
        case IDC_LOG_DAILY:
        case IDC_LOG_WEEKLY:
        case IDC_LOG_MONTHLY: return true;
        default: return false;
    }
}

}  // namespace

CConnectorAdvanced::CConnectorAdvanced(std::shared_ptr<ADConnector> connector)
    : CMMCPropertyPage(std::move(connector), IDD_CONNECTOR_ADVANCED, nullptr) {}

void CConnectorAdvanced::DoDataExchange(CDataExchange* pDX) {
    DDX_Text(pDX, IDC_LOG_NAME, m_sLogName);
    DDX_Radio(pDX, IDC_LOG_NONE, m_nSchedule);
    DDX_Control(pDX, IDC_LOG_SIZE, m_ctlSize);
    DDX_Control(pDX, IDC_LOG_SIZE_UNIT, m_ctlSizeUnit);
    DDX_Text(pDX, IDC_LOG_SIZE, m_nSize);
    // The range check runs on every read of the page, even while the size field is disabled for
    // another schedule, so an out-of-range size also blocks switching schedules until it is
    // corrected.
    DDV_MinMaxUInt(pDX, m_nSize, 1, CO_LOG_SIZE_MAX);
    DDX_Check(pDX, IDC_SENDER_FROM_MESSAGE, m_bSenderFromMessage);
    DDX_Radio(pDX, IDC_SEARCH_DOMAIN, m_nSearchScope);
    DDX_Control(pDX, IDC_SEARCH_SUBDOMAINS, m_ctlSubDomains);
}

// Without a stored "options" the members keep their defaults: no logging, size 1, domain search
// and the sender flag off. The subdomains box is set directly because it is exchanged only as a
// control, with no member.
BOOL CConnectorAdvanced::OnInitDialog() {
    m_bLoading = true;
    CMMCPropertyPage::OnInitDialog();
    LONG options = 0;
    if (GetConfig()->GetLong(u"options", options)) {
        const DWORD flags = static_cast<DWORD>(options);
        // A mode no button stands for (7) is the single unlimited file, as
        // the service reads it; a size of 0 would never pass the range
        // check, so it shows as the smallest one.
        m_nSchedule = static_cast<int>(ConnectorLogMode(options));
        if (m_nSchedule > kLastSchedule) m_nSchedule = CO_LOG_SINGLE_FILE;
        m_nSize = ConnectorLogSizeMB(options);
        if (m_nSize == 0) m_nSize = 1;
        m_bSenderFromMessage = (flags & CO_SENDER_FROM_MESSAGE) ? 1 : 0;
        m_nSearchScope = (flags & CO_SEARCH_FOREST) ? 1 : 0;
        CheckDlgButton(m_hWnd, IDC_SEARCH_SUBDOMAINS, (flags & CO_SEARCH_SUBDOMAINS) ? BST_CHECKED : BST_UNCHECKED);
    }
    // The preview must come before UpdateData(FALSE), because it sets m_sLogName, which that call
    // writes to the name control.
    UpdateLogNamePreview();
    EnableWindow(m_ctlSubDomains.m_hWnd, m_nSearchScope == 0);
    UpdateData(FALSE);
    m_bLoading = false;
    return TRUE;
}

// Only the by-size schedule enables the size edit and its unit. Values at or below kNoLogging, and
// any above kLastSchedule, show the string-table text in parentheses. Any other value indexes
// kLogNameSuffix: for example, 4 reads "-yymmdd" and gives "kbo#-yymmdd.log".
void CConnectorAdvanced::UpdateLogNamePreview() {
    const BOOL bySize = m_nSchedule == kBySize;
    EnableWindow(m_ctlSize.m_hWnd, bySize);
    EnableWindow(m_ctlSizeUnit.m_hWnd, bySize);
    if (m_nSchedule <= kNoLogging || m_nSchedule > kLastSchedule) {
        CString none;
        none.LoadString(IDS_NONE);
        m_sLogName = u"(" + none + u")";
        return;
    }
    m_sLogName = CString(u"kbo#") + kLogNameSuffix[m_nSchedule] + u".log";
}

void CConnectorAdvanced::OnScheduleChanged() {
    // A size that does not validate keeps the page on the field to correct.
    if (!UpdateData(TRUE)) return;
    UpdateLogNamePreview();
    // Writes the new preview text back to its control.
    UpdateData(FALSE);
    SetModified(TRUE);
}

void CConnectorAdvanced::OnSearchScopeChanged() {
    // No write-back is needed here, since no computed value changes.
    if (!UpdateData(TRUE)) return;
    // The box keeps its check mark while disabled.
    EnableWindow(m_ctlSubDomains.m_hWnd, m_nSearchScope == 0);
    SetModified(TRUE);
}

// Returns TRUE for the notifications it handles and FALSE otherwise. Only the size edit is checked
// against m_bLoading: filling the page sets that edit's text, which raises EN_CHANGE, while the
// buttons report only clicks.
BOOL CConnectorAdvanced::OnCommand(WPARAM wParam, LPARAM) {
    const int id = LOWORD(wParam);
    const UINT code = HIWORD(wParam);
    if (code == BN_CLICKED && IsScheduleButton(id)) {
        OnScheduleChanged();
    } else if (code == BN_CLICKED && (id == IDC_SEARCH_DOMAIN || id == IDC_SEARCH_FOREST)) {
        OnSearchScopeChanged();
    } else if (code == EN_CHANGE && id == IDC_LOG_SIZE) {
        if (!m_bLoading) SetModified(TRUE);
    } else if (code == BN_CLICKED && (id == IDC_SENDER_FROM_MESSAGE || id == IDC_SEARCH_SUBDOMAINS)) {
        SetModified(TRUE);
    } else {
        return FALSE;
    }
    return TRUE;
}

void CConnectorAdvanced::OnOK() {
    // Every field is masked to its bits: nothing spills into another field,
    // and bits this page does not know are written as 0.
    DWORD flags = 0;
    if (m_bSenderFromMessage) flags |= CO_SENDER_FROM_MESSAGE;
    if (m_nSearchScope == 1) flags |= CO_SEARCH_FOREST;
    // The subdomains state is read from the control because it has no member. A schedule of -1,
    // which the radio exchange gives when no schedule button is checked, is stored as no logging.
    if (IsDlgButtonChecked(m_hWnd, IDC_SEARCH_SUBDOMAINS) == BST_CHECKED) flags |= CO_SEARCH_SUBDOMAINS;
    const DWORD schedule = m_nSchedule < 0 ? CO_LOG_NONE : static_cast<DWORD>(m_nSchedule);
    const LONG options = MakeConnectorOptions(schedule, m_nSize, flags);
    GetConfig()->SetValue(u"options", CComVariant(options));
    CMMCPropertyPage::OnOK();
}

BOOL CConnectorAdvanced::ShowHelpTopic() { return ShowConsoleHelp(u"kbo.chm::/htm/ConnectorAdvanced.htm"); }
