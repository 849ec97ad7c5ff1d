/*
 * The Schedule page: a poll period with its unit, and the days and hours during which the mailbox
 * is polled. The period and unit are packed by PollInterval into "msExchPollInterval"; days, the
 * two time pickers and the Every day and Around the clock switches are packed by MailboxSchedule
 * into the binary "schedule" attribute. OnInitDialog unpacks both into the controls, the two
 * switch handlers disable the controls they override, OnKillActive refuses a To before From, and
 * OnOK packs everything back into the mailbox object.
 */
#include "SnapIn/CMailboxSchedule.h"

#include <algorithm>

#include "SnapIn/ConsoleRoutines.h"
#include "common/ADConfig.h"
#include "common/MailboxSchedule.h"
#include "common/PollInterval.h"
#include "platform/window/Controls.h"

namespace {

constexpr UINT IDD_MAILBOX_SCHEDULE = 220;
constexpr UINT IDS_TIME_INTERVAL = 45;
constexpr UINT IDS_SECONDS = 32780;
constexpr UINT IDS_MINUTES = 32781;
constexpr UINT IDS_HOURS = 32782;
// The id given to labels and group boxes that the code never addresses.
constexpr UINT kStatic = 0xFFFF;
enum : int {
    IDC_FRIDAY = 246,
    IDC_SATURDAY = 247,
    IDC_FROM = 248,
    IDC_TO = 249,
    IDC_EVERY_DAY = 251,
    IDC_AROUND_THE_CLOCK = 252,
    IDC_UNIT = 253,
    IDC_SUNDAY = 263,
    IDC_MONDAY = 264,
    IDC_TUESDAY = 265,
    IDC_THURSDAY = 266,
    IDC_PERIOD = 267,
    IDC_WEDNESDAY = 268,
};
// Sunday to Saturday: the day index of the schedule.
constexpr int kDayBoxes[7] = {IDC_SUNDAY,   IDC_MONDAY, IDC_TUESDAY, IDC_WEDNESDAY,
                              IDC_THURSDAY, IDC_FRIDAY, IDC_SATURDAY};

// The largest period the encoding holds: the value keeps two bits for the
// unit and stays a positive 32-bit integer.
constexpr LONG kMaxPeriod = 0x1FFFFFFF;

const plat::StringTableEntry kStrings[] = {
    {IDS_TIME_INTERVAL, u"Enter correct time interval (To must be >= From)"},
    {IDS_SECONDS, u"Second(s)"},
    {IDS_MINUTES, u"Minute(s)"},
    {IDS_HOURS, u"Hour(s)"},
};
const plat::StringTableRegistrar kStringRegistrar(kStrings);

constexpr DWORD kDay = BS_AUTOCHECKBOX | WS_TABSTOP;
// A check box drawn as a push button, so Every day and Around the clock stay pressed while on.
constexpr DWORD kPushCheck = BS_AUTOCHECKBOX | BS_PUSHLIKE | WS_TABSTOP;
constexpr DWORD kPicker = DTS_UPDOWN | DTS_RIGHTALIGN | WS_TABSTOP;
const plat::window::ControlTemplate kControls[] = {
    {kStatic, u"Button", u"Days", BS_GROUPBOX},
    {IDC_SUNDAY, u"Button", u"&Sunday", kDay},
    {IDC_MONDAY, u"Button", u"&Monday", kDay},
    {IDC_TUESDAY, u"Button", u"&Tuesday", kDay},
    {IDC_WEDNESDAY, u"Button", u"&Wednesday", kDay},
    {IDC_THURSDAY, u"Button", u"T&hursday", kDay},
    {IDC_FRIDAY, u"Button", u"&Friday", kDay},
    {IDC_SATURDAY, u"Button", u"S&aturday", kDay},
    {IDC_EVERY_DAY, u"Button", u"&Every day", kPushCheck},
    {kStatic, u"Button", u"Hours", BS_GROUPBOX},
    {kStatic, u"Static", u"F&rom:", 0},
    {IDC_FROM, u"SysDateTimePick32", u"", kPicker},
    {kStatic, u"Static", u"T&o:", 0},
    {IDC_TO, u"SysDateTimePick32", u"", kPicker},
    {IDC_AROUND_THE_CLOCK, u"Button", u"Around the &clock", kPushCheck},
    {kStatic, u"Button", u"Poll", BS_GROUPBOX},
    {kStatic, u"Static", u"&Period:", 0},
    {IDC_PERIOD, u"Edit", u"", ES_NUMBER | ES_RIGHT | WS_TABSTOP},
    {IDC_UNIT, u"ComboBox", u"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP},
};
const plat::window::DialogTemplate kDialogs[] = {{IDD_MAILBOX_SCHEDULE, u"Schedule", kControls, std::size(kControls)}};
const plat::window::DialogTableRegistrar kDialogRegistrar(kDialogs);

// A stored time as the picker shows it; one out of range shows midnight.
SYSTEMTIME PickerTime(LONG hour, LONG minute, LONG second) {
    // Each part must be in range, otherwise the picker shows midnight; example: a stored hour of
    // 24 or -1 shows 0:00:00.
    const bool valid = hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
    // The date part is a fixed constant; only hour, minute and second carry stored values.
    SYSTEMTIME time{1899, 12, 6, 30, 0, 0, 0, 0};
    if (valid) {
        time.wHour = static_cast<WORD>(hour);
        time.wMinute = static_cast<WORD>(minute);
        time.wSecond = static_cast<WORD>(second);
    }
    return time;
}

// The picker's time, or false when it holds none.
bool ReadPicker(HWND picker, SYSTEMTIME& time) {
    // Any result other than GDT_VALID is treated as no time.
    return static_cast<DWORD>(SendMessageW(picker, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&time))) == GDT_VALID;
}

}  // namespace

CMailboxSchedule::CMailboxSchedule(std::shared_ptr<ADConfig> config)
    : CMMCPropertyPage(std::move(config), IDD_MAILBOX_SCHEDULE, nullptr) {}

// The period is exchanged as text and parsed only in OnOK; ES_NUMBER limits typing to digits.
void CMailboxSchedule::DoDataExchange(CDataExchange* pDX) { DDX_Text(pDX, IDC_PERIOD, m_sPeriod); }

BOOL CMailboxSchedule::OnInitDialog() {
    CMMCPropertyPage::OnInitDialog();
    for (int id : {IDC_FROM, IDC_TO}) {
        HWND picker = GetDlgItem(id);
        // DTS_TIMEFORMAT is added after creation so the pickers show a time rather than a date.
        SetWindowLongPtrW(picker, GWL_STYLE, GetWindowLongPtrW(picker, GWL_STYLE) | DTS_TIMEFORMAT);
    }
    HWND unit = GetDlgItem(IDC_UNIT);
    // No CBS_SORT, so the list keeps this order and a unit code from PollInterval::UnitOf is used
    // directly as the index.
    for (UINT id : {IDS_SECONDS, IDS_MINUTES, IDS_HOURS}) {
        CString text;
        text.LoadString(id);
        SendMessageW(unit, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.GetString()));
    }
    ADConfig& config = *GetConfig();
    LONG interval = PollInterval::kDefault;
    config.GetLong(u"msExchPollInterval", interval);
    // A unit code outside the three entries leaves no selection, which OnOK reads as "keep the
    // stored unit".
    SendMessageW(unit, CB_SETCURSEL, PollInterval::UnitOf(interval), 0);
    m_sPeriod.Format(u"%d", PollInterval::PeriodOf(interval));

    const MailboxSchedule schedule = MailboxSchedule::FromMailbox(config);
    SYSTEMTIME from = PickerTime(schedule.fromHour, schedule.fromMinute, schedule.fromSecond);
    SYSTEMTIME to = PickerTime(schedule.toHour, schedule.toMinute, schedule.toSecond);
    SendMessageW(GetDlgItem(IDC_FROM), DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&from));
    SendMessageW(GetDlgItem(IDC_TO), DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&to));
    // Index 0 is Sunday, matching kDayBoxes and the schedule's day array.
    for (int i = 0; i < 7; ++i) CheckDlgButton(m_hWnd, kDayBoxes[i], schedule.days[i] ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(m_hWnd, IDC_EVERY_DAY, schedule.everyDay ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(m_hWnd, IDC_AROUND_THE_CLOCK, schedule.aroundTheClock ? BST_CHECKED : BST_UNCHECKED);

    UpdateData(FALSE);
    // The two handlers set the enabled state the loaded switches call for, and mark the page
    // modified.
    OnEveryDayClicked();
    OnAroundTheClockClicked();
    return TRUE;
}

void CMailboxSchedule::OnEveryDayClicked() {
    // Every day disables the seven day boxes but keeps their check marks, so they return when it
    // is switched off.
    const BOOL days = IsDlgButtonChecked(m_hWnd, IDC_EVERY_DAY) != BST_CHECKED;
    for (int id : kDayBoxes) EnableWindow(GetDlgItem(id), days);
    SetModified();
}

void CMailboxSchedule::OnAroundTheClockClicked() {
    // Around the clock disables both pickers in the same way, keeping their times.
    const BOOL window = IsDlgButtonChecked(m_hWnd, IDC_AROUND_THE_CLOCK) != BST_CHECKED;
    EnableWindow(GetDlgItem(IDC_FROM), window);
    EnableWindow(GetDlgItem(IDC_TO), window);
    SetModified();
}

BOOL CMailboxSchedule::OnCommand(WPARAM wParam, LPARAM lParam) {
    const int id = LOWORD(wParam);
    const UINT code = HIWORD(wParam);
    if (code == BN_CLICKED && id == IDC_EVERY_DAY) {
        OnEveryDayClicked();
        return TRUE;
    }
    if (code == BN_CLICKED && id == IDC_AROUND_THE_CLOCK) {
        OnAroundTheClockClicked();
        return TRUE;
    }
    // Any of the seven day boxes counts as a day.
    const bool day = std::find(std::begin(kDayBoxes), std::end(kDayBoxes), id) != std::end(kDayBoxes);
    if ((day && code == BN_CLICKED) || (id == IDC_PERIOD && code == EN_CHANGE) ||
        (id == IDC_UNIT && code == CBN_SELCHANGE)) {
        SetModified();
        return TRUE;
    }
    // Commands not handled here go to the base page.
    return CMMCPropertyPage::OnCommand(wParam, lParam);
}

BOOL CMailboxSchedule::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    // Only a time change in From or To marks the page modified; the notification's result is set
    // to 0 and it is reported handled.
    if (header && header->code == DTN_DATETIMECHANGE && (header->idFrom == IDC_FROM || header->idFrom == IDC_TO)) {
        SetModified();
        *result = 0;
        return TRUE;
    }
    return CMMCPropertyPage::OnNotify(wParam, lParam, result);
}

BOOL CMailboxSchedule::OnKillActive() {
    // Only the time of day counts: the pickers' dates are not the user's.
    SYSTEMTIME from{}, to{};
    // Compares seconds since midnight; example: From 08:00:00 gives 28800 and To 07:59:59 gives
    // 28799, which is refused, while equal times pass. If either picker holds no time the check is
    // skipped.
    if (ReadPicker(GetDlgItem(IDC_FROM), from) && ReadPicker(GetDlgItem(IDC_TO), to)) {
        const int start = from.wHour * 3600 + from.wMinute * 60 + from.wSecond;
        const int end = to.wHour * 3600 + to.wMinute * 60 + to.wSecond;
        if (end < start) return ShowError(IDS_TIME_INTERVAL);
    }
    return CMMCPropertyPage::OnKillActive();
}

void CMailboxSchedule::OnOK() {
    UpdateData(TRUE);
    ADConfig& config = *GetConfig();
    // With no unit chosen (a stored unit that the list does not name) the
    // stored unit stays.
    LONG stored = PollInterval::kDefault;
    config.GetLong(u"msExchPollInterval", stored);
    const auto selected = SendMessageW(GetDlgItem(IDC_UNIT), CB_GETCURSEL, 0, 0);
    // A valid selection is masked to two bits, keeping the unit within the encoding's unit field.
    const DWORD unit = selected == CB_ERR ? PollInterval::UnitOf(stored) : static_cast<DWORD>(selected) & 3;
    config.SetValue(u"msExchPollInterval",
                    CComVariant(PollInterval::Encode(LeadingNumber(m_sPeriod, kMaxPeriod), unit)));

    MailboxSchedule schedule;
    SYSTEMTIME time{};
    const bool from = ReadPicker(GetDlgItem(IDC_FROM), time);
    // A picker without a time stores -1 in each part, which PickerTime later shows as midnight.
    schedule.fromHour = from ? time.wHour : -1;
    schedule.fromMinute = from ? time.wMinute : -1;
    schedule.fromSecond = from ? time.wSecond : -1;
    const bool to = ReadPicker(GetDlgItem(IDC_TO), time);
    schedule.toHour = to ? time.wHour : -1;
    schedule.toMinute = to ? time.wMinute : -1;
    schedule.toSecond = to ? time.wSecond : -1;
    for (int i = 0; i < 7; ++i) schedule.days[i] = IsDlgButtonChecked(m_hWnd, kDayBoxes[i]) == BST_CHECKED;
    schedule.everyDay = IsDlgButtonChecked(m_hWnd, IDC_EVERY_DAY) == BST_CHECKED;
    schedule.aroundTheClock = IsDlgButtonChecked(m_hWnd, IDC_AROUND_THE_CLOCK) == BST_CHECKED;
    // The schedule is packed into a fixed-size buffer of MailboxSchedule::kSize bytes and written
    // whole as a binary value.
    BYTE bytes[MailboxSchedule::kSize];
    schedule.Encode(bytes);
    config.SetBinary(u"schedule", bytes, MailboxSchedule::kSize);
}

BOOL CMailboxSchedule::ShowHelpTopic() { return ShowConsoleHelp(u"kbo.chm::/htm/MailboxSchedule.htm"); }
