// The mailbox's Advanced and Schedule pages in a sheet of the console: what
// each shows for a mailbox's attributes, what it writes into the mailbox's
// object on OK for what the user entered, and the input each refuses, with
// the texts the user sees.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "SnapIn/CMailboxAdvanced.h"
#include "SnapIn/CMailboxSchedule.h"
#include "common/ADMailbox.h"
#include "platform/window/Controls.h"
#include "tests/console/ConsoleTestSupport.h"

namespace kbo::test::console {
namespace {

using plat::window::Click;
using plat::window::TypeText;

// Fixture that gives each test a fresh in-memory mailbox object, opens one page of it in a sheet
// of the host, and reads back the page's controls, the mailbox's attributes and the message boxes
// shown.
class MailboxPage : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        // The mailbox starts with no attributes, so each test begins from a bare mailbox unless it
        // stores values before calling Open.
        mailbox_ = std::make_shared<ADMailbox>(u"LDAP://CN=1,CN=Main");
    }
    void TearDown() override {
        // Cancels every sheet still open, so a test that stopped at a failed assertion leaves no
        // page window behind for the next test.
        for (std::size_t i = 0; i < Host::Instance().sheets.size(); ++i)
            if (!Host::Instance().sheets[i].closed) Host::Instance().SheetCancel(i);
        ConsoleTest::TearDown();
    }

    // Opens a sheet of the page on the mailbox object.
    template <class Page>
    void Open() {
        // The page gets the same shared mailbox object that Long, String and Schedule read, so
        // values written on OK can be checked at once.
        auto* page = new Page(mailbox_);
        // A one-page sheet whose index is kept for SheetOk, SheetCancel and SheetHelp; opening
        // again replaces sheet_ and window_ with the new sheet's.
        sheet_ = Host::Instance().OpenSheet(u"Mailbox", true, {CreatePropertySheetPageW(&page->m_psp)}, 0);
        window_ = Host::Instance().sheets[sheet_].pageWindows[0];
        // ASSERT_NE in this void helper ends only Open itself, not the calling test.
        ASSERT_NE(window_, nullptr);
    }
    HWND Item(int id) { return GetDlgItem(window_, id); }
    std::string Text(int id) {
        // The buffer holds the text length plus the terminator; resizing to the count
        // GetWindowTextW returns drops the terminator, so an empty control gives "".
        std::u16string text(static_cast<std::size_t>(GetWindowTextLengthW(Item(id))) + 1, u'\0');
        text.resize(static_cast<std::size_t>(GetWindowTextW(Item(id), text.data(), static_cast<int>(text.size()))));
        return N(text);
    }
    bool Checked(int id) { return IsDlgButtonChecked(window_, id) == BST_CHECKED; }
    bool Enabled(int id) { return IsWindowEnabled(Item(id)) != FALSE; }
    // Clicks only when the state differs, so repeating a value does nothing; the click goes
    // through the control, so the page reacts as it would to the user, enabling or disabling its
    // dependent controls.
    void Check(int id, bool on) {
        if (Checked(id) != on) ASSERT_TRUE(Click(Item(id))) << id;
    }

    // Empty when GetLong reports the attribute absent, which lets the tests show that 0 or an
    // empty edit clears an attribute.
    std::optional<LONG> Long(const char16_t* name) {
        LONG value = 0;
        return mailbox_->GetLong(name, value) ? std::optional<LONG>(value) : std::nullopt;
    }
    std::optional<std::string> String(const char16_t* name) {
        CString value;
        return mailbox_->GetString(name, value) ? std::optional<std::string>(N(value.Str())) : std::nullopt;
    }
    // Text of every message box the host recorded, oldest first; tests clear the list before the
    // step whose messages they check.
    std::vector<std::string> Boxes() {
        std::vector<std::string> texts;
        for (const auto& box : Host::Instance().boxes) texts.push_back(N(box.text));
        return texts;
    }

    std::shared_ptr<ADMailbox> mailbox_;
    std::size_t sheet_ = 0;
    HWND window_ = nullptr;
};

// ---- Advanced --------------------------------------------------------------------------------
enum : int {
    kCount = 210,
    kSessionMaximum = 224,
    kSmallestFirst = 225,
    kDeleteOversized = 226,
    kLogNone = 234,
    kLogErrors = 235,
    kDeleteAfterAge = 236,
    kLeaveOnServer = 269,
    kSizeLimitOn = 270,
    kAge = 271,
    kAgeLabel = 272,
    kSize = 273,
    kComments = 275,
    kLogNormal = 307,
    kLogFull = 308,
};

// A bare mailbox shows age 7, size 2048, count 0 and no logging; the first OK stores the age and
// size defaults, while options stays absent because all of its bits are 0.
TEST_F(MailboxPage, AdvancedShowsTheDefaultsOfABareMailboxAndWritesThemOnTheFirstOk) {
    Open<CMailboxAdvanced>();
    EXPECT_TRUE(Host::Instance().sheets[sheet_].modified);  // marked at open
    EXPECT_EQ(Text(kAge), "7");
    EXPECT_EQ(Text(kSize), "2048");
    EXPECT_EQ(Text(kCount), "0");
    EXPECT_EQ(Text(kComments), "");
    EXPECT_TRUE(Checked(kLogNone));
    for (int id : {kLeaveOnServer, kDeleteAfterAge, kSizeLimitOn, kDeleteOversized, kSessionMaximum, kSmallestFirst})
        EXPECT_FALSE(Checked(id)) << id;
    // The age follows "leave on server", "delete these messages" the size limit.
    for (int id : {kDeleteAfterAge, kAge, kAgeLabel, kDeleteOversized}) EXPECT_FALSE(Enabled(id)) << id;
    // Unlike the age, the size and count fields stay enabled while their boxes are unticked.
    EXPECT_TRUE(Enabled(kSize));
    EXPECT_TRUE(Enabled(kCount));

    ASSERT_EQ(Host::Instance().SheetOk(sheet_), S_OK);
    EXPECT_EQ(Long(u"msExchOverallAgeLimit"), 7);
    EXPECT_EQ(Long(u"messageSizeLimit"), 2048);
    EXPECT_EQ(Long(u"options"), std::nullopt);  // 0 clears it
    EXPECT_EQ(String(u"adminDescription"), std::nullopt);
}

// Each row sets every control, presses OK, checks the options bits and the three attributes, then
// reopens the page to check that it shows what was written. The rows give leave on server as bit
// 1, delete after age as bit 2, the size limit as bit 3, delete oversized as bit 4, the session
// maximum and smallest first as bits 5 and 6, the count in bits 8 to 15, and the log level in bits
// 16 and 17 (none 0, errors 1, normal 2, full 3).
TEST_F(MailboxPage, AdvancedShowsTheStoredValuesAndWritesEveryInputIntoItsBitsOrAttribute) {
    // Bits 0, 7 and 18 to 22 belong to other pages and stay as they are.
    const LONG foreign = 0x007C0081;
    // The fields before age_ are the inputs; age_, size_ and comments_ are the attribute values
    // expected after OK, with nullopt meaning absent.
    const struct {
        bool leave, deleteAge;
        const char16_t* age;
        bool sizeOn;
        const char16_t* size;
        bool deleteOversized, sessionOn;
        const char16_t* count;
        bool smallest;
        int logButton;
        const char16_t* comments;
        // Expected options; in the second row 0x3007E adds bits 1 to 6 for the six ticked boxes
        // plus 0x30000 for full logging, and 25 << 8 is 0x1900, the count.
        LONG options;
        std::optional<LONG> age_, size_;
        std::optional<std::string> comments_;
    } rows[] = {
        {false, false, u"7", false, u"2048", false, false, u"0", false, kLogNone, u"", foreign, 7, 2048, std::nullopt},
        {true, true, u"30", true, u"512", true, true, u"25", true, kLogFull, u"first\r\nsecond",
         foreign | 0x3007E | (25 << 8), 30, 512, "first\r\nsecond"},
        // 0 or an empty edit clears an attribute; unticked boxes still write
        // the values of their fields.
        {false, true, u"", false, u"0", true, false, u"255", false, kLogErrors, u"x", foreign | 0x10014 | (255 << 8),
         std::nullopt, std::nullopt, "x"},
        {true, false, u"0", true, u"1", false, false, u"1", false, kLogNormal, u"", foreign | 0x2000A | (1 << 8),
         std::nullopt, 1, std::nullopt},
        // A number too long for 32 bits is the largest age.
        {true, true, u"99999999999", false, u"2147483647", false, false, u"0", false, kLogNone, u"", foreign | 0x6,
         2147483647, 2147483647, std::nullopt},
    };
    for (const auto& r : rows) {
        // Resets options before each row, so every row starts from the foreign bits alone,
        // whatever the previous row wrote.
        mailbox_->SetValue(u"options", CComVariant(foreign));
        Open<CMailboxAdvanced>();
        // The dependent boxes are ticked while enabled; unticking what they
        // follow disables them and leaves them as they are.
        Check(kLeaveOnServer, true);
        Check(kSizeLimitOn, true);
        Check(kDeleteAfterAge, r.deleteAge);
        Check(kDeleteOversized, r.deleteOversized);
        Check(kLeaveOnServer, r.leave);
        Check(kSizeLimitOn, r.sizeOn);
        EXPECT_EQ(Enabled(kAge), r.leave);
        EXPECT_EQ(Enabled(kDeleteAfterAge), r.leave);
        EXPECT_EQ(Enabled(kDeleteOversized), r.sizeOn);
        Check(kSessionMaximum, r.sessionOn);
        Check(kSmallestFirst, r.smallest);
        // Selects the row's logging button; a later check confirms that it alone is shown as
        // chosen after reopening.
        ASSERT_TRUE(Click(Item(r.logButton)));
        // A disabled edit takes no typing, so its text is set directly; the row with leave on
        // server unticked and an empty age then shows that this hidden value is still written,
        // clearing the age.
        if (Enabled(kAge))
            ASSERT_TRUE(TypeText(Item(kAge), r.age));
        else
            SetWindowTextW(Item(kAge), r.age);
        ASSERT_TRUE(TypeText(Item(kSize), r.size));
        ASSERT_TRUE(TypeText(Item(kCount), r.count));
        ASSERT_TRUE(TypeText(Item(kComments), r.comments));
        // Failures carry the row's age text, so the failing row can be identified.
        ASSERT_EQ(Host::Instance().SheetOk(sheet_), S_OK) << N(r.age);
        EXPECT_EQ(Long(u"options"), r.options) << N(r.age);
        EXPECT_EQ(Long(u"msExchOverallAgeLimit"), r.age_) << N(r.age);
        EXPECT_EQ(Long(u"messageSizeLimit"), r.size_) << N(r.age);
        EXPECT_EQ(String(u"adminDescription"), r.comments_) << N(r.age);

        // And back: the page shows what it wrote (an absent value as its default).
        Open<CMailboxAdvanced>();
        EXPECT_EQ(Checked(kLeaveOnServer), r.leave);
        EXPECT_EQ(Checked(kDeleteAfterAge), r.deleteAge);
        EXPECT_EQ(Checked(kSizeLimitOn), r.sizeOn);
        EXPECT_EQ(Checked(kDeleteOversized), r.deleteOversized);
        EXPECT_EQ(Checked(kSessionMaximum), r.sessionOn);
        EXPECT_EQ(Checked(kSmallestFirst), r.smallest);
        EXPECT_TRUE(Checked(r.logButton));
        // An absent attribute shows its default, 7 or 2048, which is why rows that cleared a value
        // still read back these numbers.
        EXPECT_EQ(Text(kAge), r.age_ ? std::to_string(*r.age_) : "7");
        EXPECT_EQ(Text(kSize), r.size_ ? std::to_string(*r.size_) : "2048");
        EXPECT_EQ(Text(kCount), N(r.count));
        EXPECT_EQ(Text(kComments), N(r.comments));
        // Cancel closes the reopened sheet without writing; the next row resets options at its top
        // anyway.
        ASSERT_EQ(Host::Instance().SheetCancel(sheet_), S_OK);
    }
    // No row raised a message box, so every input in the table is accepted.
    EXPECT_TRUE(Host::Instance().boxes.empty());
}

// Each row puts one bad value into a field of a mailbox with stored size 100, age 9 and options;
// OK must refuse with the row's message, focus that field and leave all three attributes
// untouched. A size too long for 32 bits is refused as not an integer, while the same text in the
// age field is accepted as the largest age.
TEST_F(MailboxPage, AdvancedRefusesANumberThatIsNegativeTooLongOrNotANumberAndStoresNothingOfIt) {
    const struct {
        int field;
        const char16_t* text;
        const char* message;
    } rows[] = {
        {kSize, u"-5", "Please enter an integer between 0 and 2147483647."},
        {kSize, u"99999999999", "Please enter an integer."},
        {kSize, u"12k", "Please enter an integer."},
        {kCount, u"256", "Please enter an integer between 0 and 255."},
        {kCount, u"-1", "Please enter an integer between 0 and 255."},
        {kAge, u"-3", "Please enter a positive integer."},
    };
    for (const auto& r : rows) {
        // A fresh mailbox for each row, because the sheet is only cancelled.
        mailbox_ = std::make_shared<ADMailbox>(u"LDAP://CN=1,CN=Main");
        mailbox_->SetValue(u"messageSizeLimit", CComVariant(100));
        mailbox_->SetValue(u"msExchOverallAgeLimit", CComVariant(9));
        // 0x1040 | (3 << 8) is 0x1340: count 3 in bits 8 to 15 along with bits 6 and 12.
        mailbox_->SetValue(u"options", CComVariant(0x1040 | (3 << 8)));
        Open<CMailboxAdvanced>();
        // Ticking leave on server enables the age field, so the age row can reach it.
        Check(kLeaveOnServer, true);
        // Clears earlier messages, so exactly the refusal's message is compared.
        Host::Instance().boxes.clear();
        // The text is set directly, so it reaches the field as given.
        SetWindowTextW(Item(r.field), r.text);
        // S_FALSE from SheetOk means the sheet stayed open.
        ASSERT_EQ(Host::Instance().SheetOk(sheet_), S_FALSE) << N(r.text);
        EXPECT_EQ(Boxes(), std::vector<std::string>{r.message}) << N(r.text);
        EXPECT_EQ(GetFocus(), Item(r.field)) << N(r.text);
        // Nothing was written while the page stays.
        EXPECT_EQ(Long(u"messageSizeLimit"), 100);
        EXPECT_EQ(Long(u"msExchOverallAgeLimit"), 9);
        EXPECT_EQ(Long(u"options"), 0x1040 | (3 << 8));
        ASSERT_EQ(Host::Instance().SheetCancel(sheet_), S_OK);
    }
}

// Help on each page records one topic; the topics are compared in the order the pages were opened.
TEST_F(MailboxPage, AdvancedAndScheduleOpenTheirHelpTopics) {
    Open<CMailboxAdvanced>();
    EXPECT_EQ(Host::Instance().SheetHelp(sheet_), TRUE);
    // Closes the sheet, so the next Open gets its own.
    Host::Instance().SheetCancel(sheet_);
    Open<CMailboxSchedule>();
    EXPECT_EQ(Host::Instance().SheetHelp(sheet_), TRUE);
    Host::Instance().SheetCancel(sheet_);
    ASSERT_EQ(Host::Instance().helpTopics.size(), 2u);
    EXPECT_EQ(N(Host::Instance().helpTopics[0]), "kbo.chm::/htm/MailboxAdvanced.htm");
    EXPECT_EQ(N(Host::Instance().helpTopics[1]), "kbo.chm::/htm/MailboxSchedule.htm");
}

// ---- Schedule --------------------------------------------------------------------------------
enum : int {
    kFriday = 246,
    kSaturday = 247,
    kFrom = 248,
    kTo = 249,
    kEveryDay = 251,
    kAroundTheClock = 252,
    kUnit = 253,
    kSunday = 263,
    kMonday = 264,
    kTuesday = 265,
    kThursday = 266,
    kPeriod = 267,
    kWednesday = 268,
};
// The day boxes in the order the stored schedule keeps their flags, Sunday first; tests index both
// with the same i.
constexpr int kDays[7] = {kSunday, kMonday, kTuesday, kWednesday, kThursday, kFriday, kSaturday};

// Adds readers and writers for the two time pickers and the 36-byte schedule attribute.
class SchedulePage : public MailboxPage {
protected:
    // Formats the picker's time as hh:mm:ss, or returns "none" when the picker reports no valid
    // time; the date part is not shown.
    std::string Time(int picker) {
        SYSTEMTIME t{};
        if (static_cast<DWORD>(SendMessageW(Item(picker), DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&t))) !=
            GDT_VALID)
            return "none";
        char text[16];
        std::snprintf(text, sizeof text, "%02u:%02u:%02u", t.wHour, t.wMinute, t.wSecond);
        return text;
    }
    // SYSTEMTIME fields in order are year, month, day of week, day, hour, minute, second and
    // milliseconds; one test replaces the default date to show that only the time of day is
    // compared.
    void SetTime(int picker, int hour, int minute, int second, WORD year = 1899, WORD month = 12, WORD day = 30) {
        const SYSTEMTIME t{
            year, month, 0, day, static_cast<WORD>(hour), static_cast<WORD>(minute), static_cast<WORD>(second), 0};
        // Enables the picker first, so a time can be chosen even while the page keeps it disabled,
        // as when around the clock is ticked.
        EnableWindow(Item(picker), TRUE);
        ASSERT_TRUE(plat::window::ChooseDateTime(Item(picker), t));
    }
    // Empty when GetBinary fails, so an absent schedule differs from every 36-byte expectation.
    std::vector<BYTE> Schedule() {
        std::vector<BYTE> bytes(36);
        if (!mailbox_->GetBinary(u"schedule", bytes.data(), 36)) bytes.clear();
        return bytes;
    }
    // Builds a schedule as the page stores it. Each of the six times (from hour, minute, second,
    // then to hour, minute, second) becomes four little-endian bytes, followed by the flags Sunday
    // to Saturday, every day and around the clock, then zero padding to 36 bytes. For example, -1
    // becomes FF FF FF FF and 17 becomes 11 00 00 00.
    static std::vector<BYTE> Bytes(std::initializer_list<LONG> times, std::initializer_list<BYTE> flags) {
        std::vector<BYTE> bytes;
        for (LONG t : times)
            for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<BYTE>(static_cast<DWORD>(t) >> (8 * i)));
        bytes.insert(bytes.end(), flags);
        bytes.resize(36);
        return bytes;
    }
    // Stores exactly 36 bytes, the length the page reads.
    void Store(const std::vector<BYTE>& bytes) { mailbox_->SetBinary(u"schedule", bytes.data(), 36); }
};

// A bare mailbox opens with every day and around the clock ticked, so the day boxes and both
// pickers are disabled, both pickers show midnight and the interval is 15 Minute(s); OK writes
// that interval and an all-zero window with only those two flags set.
TEST_F(SchedulePage, ABareMailboxShowsEveryDayAroundTheClockAndFifteenMinutesAndWritesThemOnOk) {
    Open<CMailboxSchedule>();
    EXPECT_TRUE(Host::Instance().sheets[sheet_].modified);
    EXPECT_TRUE(Checked(kEveryDay));
    EXPECT_TRUE(Checked(kAroundTheClock));
    for (int id : kDays) {
        EXPECT_FALSE(Checked(id));
        EXPECT_FALSE(Enabled(id));
    }
    EXPECT_FALSE(Enabled(kFrom));
    EXPECT_FALSE(Enabled(kTo));
    EXPECT_EQ(Time(kFrom), "00:00:00");
    EXPECT_EQ(Time(kTo), "00:00:00");
    // The picker's style shows a time only.
    EXPECT_EQ(GetWindowLongPtrW(Item(kFrom), GWL_STYLE) & DTS_TIMEFORMAT, static_cast<LONG_PTR>(DTS_TIMEFORMAT));
    EXPECT_EQ(Text(kPeriod), "15");
    std::vector<std::string> units;
    for (const auto& u : plat::window::ListTexts(Item(kUnit))) units.push_back(N(u));
    EXPECT_EQ(units, (std::vector<std::string>{"Second(s)", "Minute(s)", "Hour(s)"}));
    // Index 1 is Minute(s).
    EXPECT_EQ(SendMessageW(Item(kUnit), CB_GETCURSEL, 0, 0), 1);

    ASSERT_EQ(Host::Instance().SheetOk(sheet_), S_OK);
    // 61 is 15 << 2 | 1: the period in the upper bits and the unit index in the low two bits.
    EXPECT_EQ(Long(u"msExchPollInterval"), 61);
    EXPECT_EQ(Schedule(), Bytes({0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 1, 1}));
}

// The rows trace the interval as the period shifted left by 2, with the unit index in the low two
// bits: 7 Minute(s) gives 7 << 2 | 1 = 29, and 2 Second(s) gives 8. A period too large for the
// remaining 30 bits is clamped to 536870911, so 536870912 Minute(s) gives 0x7FFFFFFD rather than
// overflowing.
TEST_F(SchedulePage, ThePeriodAndUnitBecomeTheIntervalAndAnUnnamedStoredUnitStays) {
    const struct {
        std::optional<LONG> stored;
        const char16_t* period;
        int unit;  // -1: leave the list as it opened
        LONG written;
    } rows[] = {
        {std::nullopt, u"5", 2, 22},                    // 2 OR 5 shifted left by 2
        {std::nullopt, u"0", 0, 0},                     // the unit alone
        {61, u"15", -1, 61},                            // unchanged
        {22, u"7", 1, 29},                              //
        {43, u"10", -1, 43},                            // stored unit 3 names no entry: kept, not -1
        {43, u"2", 0, 8},                               // a chosen unit replaces it
        {std::nullopt, u"99999999999", 2, 0x7FFFFFFE},  // the largest period the value holds
        {std::nullopt, u"536870912", 1, 0x7FFFFFFD},
        {std::nullopt, u"", 1, 1},  // no number is 0
    };
    for (const auto& r : rows) {
        mailbox_ = std::make_shared<ADMailbox>(u"LDAP://CN=1,CN=Main");
        // Rows without a stored value start from a bare mailbox, whose page shows 15 Minute(s).
        if (r.stored) mailbox_->SetValue(u"msExchPollInterval", CComVariant(*r.stored));
        Open<CMailboxSchedule>();
        // A stored unit of 3 matches none of the three entries, so the list opens with no
        // selection.
        if (r.stored && (*r.stored & 3) == 3) EXPECT_EQ(SendMessageW(Item(kUnit), CB_GETCURSEL, 0, 0), CB_ERR);
        ASSERT_TRUE(TypeText(Item(kPeriod), r.period));
        if (r.unit >= 0) ASSERT_TRUE(plat::window::SelectComboItem(Item(kUnit), r.unit));
        ASSERT_EQ(Host::Instance().SheetOk(sheet_), S_OK);
        EXPECT_EQ(Long(u"msExchPollInterval"), r.written) << N(r.period);
    }
    // And back: 22 shows 5 "Hour(s)".
    mailbox_->SetValue(u"msExchPollInterval", CComVariant(22));
    Open<CMailboxSchedule>();
    EXPECT_EQ(Text(kPeriod), "5");
    EXPECT_EQ(SendMessageW(Item(kUnit), CB_GETCURSEL, 0, 0), 2);
}

// Loads a window and four ticked days and checks that the page shows them, then ticks Saturday,
// every day and around the clock and changes the end time; OK writes the day ticks as they stand,
// the new end time and both flags, and keeps the start time.
TEST_F(SchedulePage, TheDaysAndTheWindowAreWrittenAsTheyStandAndShownBack) {
    // The window runs from 08:30:00 to 17:45:59; the flags tick Monday, Tuesday, Thursday and
    // Friday, with every day and around the clock clear.
    Store(Bytes({8, 30, 0, 17, 45, 59}, {0, 1, 1, 0, 1, 1, 0, 0, 0}));
    Open<CMailboxSchedule>();
    EXPECT_EQ(Time(kFrom), "08:30:00");
    EXPECT_EQ(Time(kTo), "17:45:59");
    // With around the clock clear, the pickers are enabled.
    EXPECT_TRUE(Enabled(kFrom));
    const bool shown[7] = {false, true, true, false, true, true, false};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(Checked(kDays[i]), shown[i]) << i;
        EXPECT_TRUE(Enabled(kDays[i]));
    }
    // Every day disables the day boxes, which keep their ticks and are
    // written as they stand; around the clock keeps the times.
    Check(kSaturday, true);
    Check(kEveryDay, true);
    for (int id : kDays) EXPECT_FALSE(Enabled(id));
    EXPECT_TRUE(Checked(kSaturday));
    // The end time chosen here is what OK stores, although around the clock is ticked next.
    SetTime(kTo, 18, 0, 0);
    Check(kAroundTheClock, true);
    EXPECT_FALSE(Enabled(kFrom));
    ASSERT_EQ(Host::Instance().SheetOk(sheet_), S_OK);
    EXPECT_EQ(Schedule(), Bytes({8, 30, 0, 18, 0, 0}, {0, 1, 1, 0, 1, 1, 1, 1, 1}));
}

// With From at 08:00:00 and To at 07:59:59, OK is refused with a hand-icon message and nothing is
// written; a later date on To does not help, while equal times pass and are written.
TEST_F(SchedulePage, AWindowEndingBeforeItStartsIsRefusedComparingOnlyTheTimeOfDay) {
    // All seven days ticked, every day clear (flag 7 is 0) and around the clock set (flag 8 is 1).
    Store(Bytes({8, 0, 0, 9, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 0, 1}));
    Open<CMailboxSchedule>();
    SetTime(kFrom, 8, 0, 0);
    SetTime(kTo, 7, 59, 59);
    // Refused also while around the clock is ticked.
    ASSERT_EQ(Host::Instance().SheetOk(sheet_), S_FALSE);
    ASSERT_EQ(Boxes(), std::vector<std::string>{"Enter correct time interval (To must be >= From)"});
    EXPECT_EQ(Host::Instance().boxes[0].style, MB_ICONHAND);
    EXPECT_EQ(Schedule(), Bytes({8, 0, 0, 9, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 0, 1}));  // nothing written
    // A picker whose date is later does not make an earlier time later.
    SetTime(kTo, 7, 0, 0, 2026, 6, 1);
    ASSERT_EQ(Host::Instance().SheetOk(sheet_), S_FALSE);
    // A second message was recorded, so the refusal repeated.
    EXPECT_EQ(Host::Instance().boxes.size(), 2u);
    // Equal times pass.
    SetTime(kTo, 8, 0, 0, 1900, 1, 1);
    ASSERT_EQ(Host::Instance().SheetOk(sheet_), S_OK);
    // The date given to To is dropped; only 08:00:00 is stored.
    EXPECT_EQ(Schedule(), Bytes({8, 0, 0, 8, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 0, 1}));
}

// Stored times outside a valid hour, minute or second open as midnight and are written back as
// zeros, with the day flags kept; a 35-byte schedule is treated as absent, so the page shows and
// writes the bare default.
TEST_F(SchedulePage, AStoredTimeOutOfRangeShowsAsMidnightAndAMalformedScheduleAsTheDefault) {
    // -1 is what an empty picker stores; 24 and 60 lie outside the day.
    Store(Bytes({-1, -1, -1, 24, 0, 60}, {0, 1, 0, 0, 0, 0, 0, 0, 0}));
    Open<CMailboxSchedule>();
    EXPECT_EQ(Time(kFrom), "00:00:00");
    EXPECT_EQ(Time(kTo), "00:00:00");
    EXPECT_TRUE(Checked(kMonday));
    ASSERT_EQ(Host::Instance().SheetOk(sheet_), S_OK);
    EXPECT_EQ(Schedule(), Bytes({0, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0, 0, 0, 0}));

    // One byte short of the 36 the page expects.
    const BYTE shorter[35] = {};
    mailbox_->SetBinary(u"schedule", shorter, 35);
    Open<CMailboxSchedule>();
    EXPECT_TRUE(Checked(kEveryDay));
    EXPECT_TRUE(Checked(kAroundTheClock));
    ASSERT_EQ(Host::Instance().SheetOk(sheet_), S_OK);
    EXPECT_EQ(Schedule(), Bytes({0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 1, 1}));
}

// ---- the mailbox's sheet over a directory ---------------------------------------------------
const std::string kMain = std::string("CN=Main,") + SlapdServer::kConnectionsDn;
// The mailbox's DN under connector Main.
const std::string kFirst = "CN=1," + kMain;

// Runs the console against a directory holding connector Main and one mailbox "first" with options
// 65664, which is 0x10080 (bit 7 plus error logging), size limit 100, interval 61 and no age or
// schedule; the view shows Main with "first" selected.
class MailboxSheet : public ConsoleDirectoryTest {
protected:
    void SetUp() override {
        ConsoleDirectoryTest::SetUp();
        server_->Apply(
            "dn: " + kMain +
            "\nobjectClass: vantrelltdKbo2\ncn: Main\nadminDisplayName: Main\ncontainerInfo: 1\n\n"
            "dn: " +
            kFirst +
            "\nobjectClass: vantrelltdKbo2Mailbox\ncn: 1\nadminDisplayName: first\nEnabled: TRUE\n"
            "serverName: pop.example.test\nportNumber: 110\nauthorizedUser: first\nauthorizedPassword: secret\n"
            "options: 65664\nmessageSizeLimit: 100\nmsExchPollInterval: 61\n");
        document_ = std::make_unique<Document>();
        ASSERT_TRUE(document_->Ok());
        // The connections container is added as a node and expanded so Main can be found under it.
        const HSCOPEITEM exchange = document_->AddExchangeNode(W(SlapdServer::kConnectionsDn));
        ASSERT_EQ(document_->Expand(exchange), S_OK);
        view_ = document_->NewView();
        ASSERT_EQ(view_->ShowScopeItem(document_->Find(exchange, u"Main")), S_OK);
        ASSERT_EQ(view_->Select({view_->FindItem(u"first")}), S_OK);
    }
    void TearDown() override {
        // Releases the document before the base fixture's teardown.
        document_.reset();
        ConsoleDirectoryTest::TearDown();
    }
    // Finds a control on one page of one sheet by dialog id; the page index follows the order of
    // the sheet's pages.
    HWND Item(std::size_t sheet, std::size_t page, int id) {
        return GetDlgItem(Host::Instance().sheets[sheet].pageWindows[page], id);
    }
    // Returns the first value of one attribute from a base search of the DN, or "<absent>". The
    // value starts name.size() + 3 characters past the match, after the newline, the name, the
    // colon and the space, and runs to the next newline.
    std::string Attribute(const std::string& dn, const std::string& name) {
        const std::string all = server_->Search(dn, "base", "(objectClass=*)", name);
        const std::size_t at = all.find("\n" + name + ": ");
        if (at == std::string::npos) return "<absent>";
        return all.substr(at + name.size() + 3, all.find('\n', at + 1) - at - name.size() - 3);
    }

    std::unique_ptr<Document> document_;
    View* view_ = nullptr;
};

// Copies "first" through its sheet, fills in the General page, changes size, logging and interval,
// and checks that the new mailbox gets these values and the copied ones while "first" stays
// unchanged; then edits "first" itself and checks one save and the restart notice.
TEST_F(MailboxSheet, ACopyTakesTheAdvancedAndScheduleSettingsEnteredAndTheSourceStaysAsItWas) {
    ASSERT_EQ(view_->Command(202), S_OK);  // Copy...
    // The sheet just opened is the last in the host's list.
    const std::size_t sheet = Host::Instance().sheets.size() - 1;
    ASSERT_EQ(Host::Instance().sheets[sheet].pages.size(), 4u);  // General, Recipients, Advanced, Schedule
    // The copy's General page wants a name and a login of its own before
    // another page can be shown.
    Host::Instance().boxes.clear();
    // Page 2 is Advanced; showing it before the copy is named is refused with the message below.
    EXPECT_EQ(Host::Instance().SheetShowPage(sheet, 2), S_FALSE);
    ASSERT_EQ(Host::Instance().boxes.size(), 1u);
    EXPECT_EQ(N(Host::Instance().boxes[0].text), "You need to name this mailbox.");
    ASSERT_TRUE(TypeText(Item(sheet, 0, 228), u"second"));
    ASSERT_TRUE(TypeText(Item(sheet, 0, 233), u"second"));
    ASSERT_EQ(Host::Instance().SheetShowPage(sheet, 2), S_OK);
    ASSERT_TRUE(TypeText(Item(sheet, 2, kSize), u"512"));
    ASSERT_TRUE(Click(Item(sheet, 2, kLogFull)));
    ASSERT_EQ(Host::Instance().SheetShowPage(sheet, 3), S_OK);
    // Page 3 is Schedule; 5 Hour(s) is stored as 5 << 2 | 2 = 22, as checked below.
    ASSERT_TRUE(TypeText(Item(sheet, 3, kPeriod), u"5"));
    ASSERT_TRUE(plat::window::SelectComboItem(Item(sheet, 3, kUnit), 2));
    Host::Instance().boxes.clear();
    ASSERT_EQ(Host::Instance().SheetOk(sheet), S_OK);
    EXPECT_TRUE(Host::Instance().boxes.empty());  // no restart notice after a copy

    const std::string second = "CN=2," + kMain;
    EXPECT_EQ(Attribute(second, "adminDisplayName"), "second");
    EXPECT_EQ(Attribute(second, "serverName"), "pop.example.test");
    EXPECT_EQ(Attribute(second, "messageSizeLimit"), "512");
    EXPECT_EQ(Attribute(second, "msExchPollInterval"), "22");
    // 196736 is 0x30080: 0x30000 for full logging plus 0x80 kept from the source's 65664, whose
    // error-logging 0x10000 is replaced.
    EXPECT_EQ(Attribute(second, "options"), "196736");  // bit 7 kept, full logging
    // The copy stores the default age 7, although the source has none.
    EXPECT_EQ(Attribute(second, "msExchOverallAgeLimit"), "7");
    // From here the source is checked against its seeded values.
    EXPECT_EQ(Attribute(kFirst, "adminDisplayName"), "first");
    EXPECT_EQ(Attribute(kFirst, "messageSizeLimit"), "100");
    EXPECT_EQ(Attribute(kFirst, "msExchPollInterval"), "61");
    EXPECT_EQ(Attribute(kFirst, "options"), "65664");
    EXPECT_EQ(Attribute(kFirst, "schedule"), "<absent>");
    EXPECT_EQ(Attribute(kFirst, "msExchOverallAgeLimit"), "<absent>");

    // Editing the source: one save holds every page's values, then the
    // restart notice.
    ASSERT_EQ(view_->Select({view_->FindItem(u"first")}), S_OK);
    // Opens a sheet on the selected "first" mailbox; only the Advanced page's size is changed.
    ASSERT_EQ(view_->Properties(), S_OK);
    const std::size_t edit = Host::Instance().sheets.size() - 1;
    ASSERT_EQ(Host::Instance().SheetShowPage(edit, 2), S_OK);
    ASSERT_TRUE(TypeText(Item(edit, 2, kSize), u"64"));
    ASSERT_EQ(Host::Instance().SheetOk(edit), S_OK);
    EXPECT_EQ(Attribute(kFirst, "messageSizeLimit"), "64");
    // The interval and options keep the source's values.
    EXPECT_EQ(Attribute(kFirst, "msExchPollInterval"), "61");
    EXPECT_EQ(Attribute(kFirst, "options"), "65664");
    // Unlike after the copy, the save of an existing mailbox shows exactly one message, the
    // restart notice.
    ASSERT_EQ(Host::Instance().boxes.size(), 1u);
    EXPECT_EQ(N(Host::Instance().boxes[0].text), "You have to restart Korbano service in order to apply changes.");
}

}  // namespace
}  // namespace kbo::test::console
