// The connector Advanced page in the connector's sheet: the stored
// "options" shown in the controls and written back, what the administrator
// chooses stored with the General page's save (and the restart notice),
// the log-name preview for each schedule, the size's range check, and the
// sub-domain box that keeps its mark while the organisation-wide search
// disables it.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "SnapIn/CConnectorAdvanced.h"
#include "tests/console/ConnectorSheetFixture.h"

namespace kbo::test::console {
namespace {

constexpr std::size_t kAdvanced = 1;
constexpr int kScheduleButtons[] = {IDC_LOG_NONE,  IDC_LOG_UNLIMITED, IDC_LOG_BY_SIZE, IDC_LOG_HOURLY,
                                    IDC_LOG_DAILY, IDC_LOG_WEEKLY,    IDC_LOG_MONTHLY};

class ConnectorAdvanced : public ConnectorSheet {
protected:
    // The schedule button checked, or -1.
    static int Schedule(HWND page) {
        int checked = -1;
        for (int i = 0; i < 7; ++i)
            if (IsDlgButtonChecked(page, kScheduleButtons[i]) == BST_CHECKED) {
                EXPECT_EQ(checked, -1) << "two schedules checked";
                checked = i;
            }
        return checked;
    }
    static bool Enabled(HWND page, int id) { return IsWindowEnabled(GetDlgItem(page, id)) != FALSE; }
    static bool Checked(HWND page, int id) { return IsDlgButtonChecked(page, id) == BST_CHECKED; }
};

// Stored "options" -> the controls -> OK without a change -> stored again.
TEST_F(ConnectorAdvanced, StoredOptionsShowInTheControlsAndAreWrittenBackMasked) {
    struct Row {
        const char* name;
        std::optional<long long> stored;
        int schedule;
        const char* size;
        const char* preview;
        bool sender, forest, subdomains;
        long long written;
    };
    const Row rows[] = {
        {"absent", std::nullopt, 0, "1", "(none)", false, false, false, 8},
        {"by size, 2 MB, sub-domains", 2 | 2 << 3 | 1 << 18, 2, "2", "kbo#-#.log", false, false, true, 262162},
        {"daily, sender, forest", 4 | 10 << 3 | 1 << 16 | 1 << 17, 4, "10", "kbo#-yymmdd.log", true, true, false,
         196692},
        {"largest size", 2 | 8191 << 3, 2, "8191", "kbo#-#.log", false, false, false, 65530},
        // Mode 7 has no button: it shows, and is written, as the single
        // unlimited file the service makes of it.
        {"mode 7", 7 | 5 << 3, 1, "5", "kbo#.log", false, false, false, 1 | 5 << 3},
        // A size of 0 would never pass the range check: it shows as 1.
        {"size 0", 2, 2, "1", "kbo#-#.log", false, false, false, 2 | 1 << 3},
        // Bits this page does not know are written as 0.
        {"unknown bits", -524288 | 3 | 1 << 3, 3, "1", "kbo#-yymmddhh.log", false, false, false, 3 | 1 << 3},
    };
    AddMain();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Reload(r.stored);
        const HWND page = Open(kAdvanced);
        EXPECT_EQ(Schedule(page), r.schedule);
        EXPECT_EQ(Text(page, IDC_LOG_SIZE), r.size);
        EXPECT_EQ(Enabled(page, IDC_LOG_SIZE), r.schedule == 2);
        EXPECT_EQ(Enabled(page, IDC_LOG_SIZE_UNIT), r.schedule == 2);
        EXPECT_EQ(Text(page, IDC_LOG_NAME), r.preview);
        EXPECT_EQ(Checked(page, IDC_SENDER_FROM_MESSAGE), r.sender);
        EXPECT_EQ(Checked(page, IDC_SEARCH_DOMAIN), !r.forest);
        EXPECT_EQ(Checked(page, IDC_SEARCH_FOREST), r.forest);
        EXPECT_EQ(Checked(page, IDC_SEARCH_SUBDOMAINS), r.subdomains);
        EXPECT_EQ(Enabled(page, IDC_SEARCH_SUBDOMAINS), !r.forest);
        // Filling the page is no edit.
        EXPECT_FALSE(Host::Instance().sheets[sheet_].modified);
        ASSERT_EQ(Host::Instance().SheetOk(sheet_), S_OK);
        EXPECT_EQ(Attribute(MainDn(), "options"), std::to_string(r.written));
        EXPECT_EQ(Boxes(), (std::vector<std::string>{kRestart}));
    }
}

TEST_F(ConnectorAdvanced, EachScheduleShowsItsLogNameAndOnlyBySizeTakesASize) {
    AddMain();
    const HWND page = Open(kAdvanced);
    const char* previews[] = {"(none)",          "kbo#.log",        "kbo#-#.log",   "kbo#-yymmddhh.log",
                              "kbo#-yymmdd.log", "kbo#-yymmww.log", "kbo#-yymm.log"};
    for (int i : {2, 3, 4, 5, 6, 1, 0}) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(plat::window::Click(GetDlgItem(page, kScheduleButtons[i])));
        EXPECT_EQ(Schedule(page), i);
        EXPECT_EQ(Text(page, IDC_LOG_NAME), previews[i]);
        EXPECT_EQ(Enabled(page, IDC_LOG_SIZE), i == 2);
        EXPECT_EQ(Enabled(page, IDC_LOG_SIZE_UNIT), i == 2);
    }
    EXPECT_TRUE(Host::Instance().sheets[sheet_].modified);
}

// What is chosen -> "options" after OK, with the restart notice.
TEST_F(ConnectorAdvanced, WhatIsChosenIsStoredWithTheGeneralPagesSave) {
    struct Row {
        const char* name;
        int schedule;
        const char16_t* size;  // typed when the field takes it
        bool sender, forest, subdomains;
        long long stored;
    };
    const Row rows[] = {
        {"by size 512 MB", 2, u"512", false, false, false, 2 | 512 << 3},
        {"monthly, sender", 6, nullptr, true, false, false, 6 | 1 << 3 | 1 << 16},
        {"weekly, sub-domains", 5, nullptr, false, false, true, 5 | 1 << 3 | 1 << 18},
        // The box is disabled by the organisation-wide search but keeps its
        // mark, and its mark is written.
        {"hourly, forest, sub-domains", 3, nullptr, false, true, true, 3 | 1 << 3 | 1 << 17 | 1 << 18},
        {"by size, 8191 MB", 2, u"8191", false, false, false, 2 | 8191 << 3},
    };
    AddMain();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Reload(std::nullopt);
        const HWND page = Open(kAdvanced);
        ASSERT_TRUE(plat::window::Click(GetDlgItem(page, kScheduleButtons[r.schedule])));
        if (r.size) {
            ASSERT_TRUE(plat::window::TypeText(GetDlgItem(page, IDC_LOG_SIZE), r.size));
        }
        if (r.sender) {
            ASSERT_TRUE(plat::window::Click(GetDlgItem(page, IDC_SENDER_FROM_MESSAGE)));
        }
        if (r.subdomains) {
            ASSERT_TRUE(plat::window::Click(GetDlgItem(page, IDC_SEARCH_SUBDOMAINS)));
        }
        ASSERT_TRUE(plat::window::Click(GetDlgItem(page, r.forest ? IDC_SEARCH_FOREST : IDC_SEARCH_DOMAIN)));
        EXPECT_EQ(Enabled(page, IDC_SEARCH_SUBDOMAINS), !r.forest);
        EXPECT_EQ(Checked(page, IDC_SEARCH_SUBDOMAINS), r.subdomains);
        EXPECT_TRUE(Host::Instance().sheets[sheet_].modified);
        ASSERT_EQ(Host::Instance().SheetOk(sheet_), S_OK);
        EXPECT_EQ(Attribute(MainDn(), "options"), std::to_string(r.stored));
        EXPECT_EQ(Boxes(), (std::vector<std::string>{kRestart}));
    }
}

TEST_F(ConnectorAdvanced, ASizeOutsideTheRangeKeepsThePageOnTheFieldAndStoresNothing) {
    AddMain("options: 18\n");  // by size, 2 MB
    const struct {
        const char16_t* typed;
        const char* message;
    } cases[] = {
        {u"0", "Please enter an integer between 1 and 8191."},
        {u"8192", "Please enter an integer between 1 and 8191."},
        {u"", "Please enter a positive integer."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(N(c.typed));
        const HWND page = Open(kAdvanced);
        ASSERT_TRUE(plat::window::TypeText(GetDlgItem(page, IDC_LOG_SIZE), c.typed));
        Host::Instance().boxes.clear();
        EXPECT_EQ(Host::Instance().SheetOk(sheet_), S_FALSE);
        EXPECT_EQ(Boxes(), (std::vector<std::string>{c.message}));
        EXPECT_EQ(GetFocus(), GetDlgItem(page, IDC_LOG_SIZE));
        // A schedule click exchanges the data too: the same refusal, and the
        // typed text stays to be corrected.
        Host::Instance().boxes.clear();
        plat::window::Click(GetDlgItem(page, IDC_LOG_DAILY));
        EXPECT_EQ(Boxes(), (std::vector<std::string>{c.message}));
        EXPECT_EQ(W(Text(page, IDC_LOG_SIZE)), c.typed);
        EXPECT_EQ(Attribute(MainDn(), "options"), "18");
        ASSERT_EQ(Host::Instance().SheetCancel(sheet_), S_OK);
    }
}

// The sub-domain box sits inside the scope group, right after the domain
// scope it belongs to, and the group still reads as two buttons.
TEST_F(ConnectorAdvanced, TheSubDomainBoxFollowsTheDomainScopeInTheTabOrder) {
    AddMain();
    const HWND page = Open(kAdvanced);
    std::vector<int> order;
    for (HWND child : ChildWindows(page)) order.push_back(GetDlgCtrlID(child));
    const auto at = std::find(order.begin(), order.end(), IDC_SEARCH_DOMAIN);
    ASSERT_LE(at + 4, order.end());
    EXPECT_EQ(std::vector<int>(at, at + 4),
              (std::vector<int>{IDC_SEARCH_DOMAIN, IDC_SEARCH_SUBDOMAINS, IDC_SEARCH_FOREST, IDC_SENDER_FROM_MESSAGE}));
    ASSERT_TRUE(plat::window::Click(GetDlgItem(page, IDC_SEARCH_FOREST)));
    EXPECT_FALSE(Checked(page, IDC_SEARCH_DOMAIN));
    EXPECT_TRUE(Checked(page, IDC_SEARCH_FOREST));
    Host::Instance().SheetCancel(sheet_);
}

TEST_F(ConnectorAdvanced, HelpShowsThePagesTopic) {
    AddMain();
    Open(kAdvanced);
    EXPECT_EQ(Host::Instance().SheetHelp(sheet_), TRUE);
    EXPECT_EQ(Host::Instance().helpTopics, (std::vector<std::u16string>{u"kbo.chm::/htm/ConnectorAdvanced.htm"}));
    Host::Instance().SheetCancel(sheet_);
}

}  // namespace
}  // namespace kbo::test::console
