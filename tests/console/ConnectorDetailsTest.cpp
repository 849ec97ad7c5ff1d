// The connector Details page: the object's dates (empty in the
// new-connector sheet, and for a date that could not be read), the
// administrative note stored or removed with the General page's save, the
// three links without hover tracking, and a new connector created from the
// whole sheet with the values of its later pages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SnapIn/CConnectorAdvanced.h"
#include "SnapIn/CConnectorDetails.h"
#include "SnapIn/CConnectorGeneral.h"
#include "SnapIn/ConsoleRoutines.h"
#include "tests/console/ConnectorSheetFixture.h"

namespace kbo::test::console {
namespace {

// Index of the Details page in the connector sheet, the third page after General (0) and Advanced
// (1).
constexpr std::size_t kDetails = 2;

// Adds helpers that read the connector back from the directory and query a link's tooltip, so each
// test can compare the page with what is actually stored.
class ConnectorDetails : public ConnectorSheet {
protected:
    // The object as the directory holds it now.
    ADConnector Stored(const std::string& dn) const {
        // A fresh object loaded from the directory, not the one the sheet holds, so values written
        // by OK are read as stored.
        ADConnector connector(W("LDAP://" + dn).c_str());
        EXPECT_EQ(connector.Load(true), S_OK);
        return connector;
    }
    std::string Note(const std::string& dn) const {
        // The placeholder is returned when the note is not stored; the rows expecting "<absent>"
        // rely on it staying unchanged then.
        CString note(u"<absent>");
        Stored(dn).GetString(u"adminDescription", note);
        return N(note.Str());
    }
    // Asks the link for its tooltip the way a tooltip control would, with a TTN_NEEDTEXTW
    // notification; a link that fills in no text gives an empty string.
    static std::u16string ToolTip(HWND link) {
        NMTTDISPINFOW request{};
        request.hdr.code = TTN_NEEDTEXTW;
        SendMessageW(link, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&request));
        return request.lpszText ? request.lpszText : u"";
    }
};

TEST_F(ConnectorDetails, AnExistingConnectorShowsItsDatesNoteAndLinks) {
    AddMain("adminDescription: Bought in March\n");
    const HWND page = Open(kDetails);
    const ADConnector stored = Stored(MainDn());
    EXPECT_FALSE(Text(page, IDC_CREATED).empty());
    // Both dates are formatted with the same routine the page uses, from the loaded object, so the
    // comparison does not depend on the local time zone or format.
    EXPECT_EQ(W(Text(page, IDC_CREATED)), FormatLocalDateTime(stored.m_dtCreated).Str());
    EXPECT_EQ(W(Text(page, IDC_MODIFIED)), FormatLocalDateTime(stored.m_dtModified).Str());
    EXPECT_EQ(Text(page, IDC_ADMIN_NOTE), "Bought in March");
    EXPECT_FALSE(Host::Instance().sheets[sheet_].modified);

    const struct {
        int id;
        const char* text;
        const char16_t* target;
    } links[] = {{IDC_MAKER_LINK, "Vantrel Ltd.", kMakerHomePage},
                 {IDC_HOMEPAGE_LINK, "homepage", kProductHomePage},
                 {IDC_SUPPORT_LINK, "support site.", kMakerSupportPage}};
    // Forces a full repaint so that Drawn reports each link's colour as it is painted now.
    InvalidateRect(page, nullptr, TRUE);
    UpdateWindow(page);
    for (const auto& l : links) {
        SCOPED_TRACE(l.text);
        HWND link = GetDlgItem(page, l.id);
        EXPECT_EQ(Text(page, l.id), l.text);
        EXPECT_EQ(ToolTip(link), l.target);
        EXPECT_EQ(plat::window::Drawn(link).color, 0xFF0000u);
        // No hover tracking here: the pointer over a link takes no capture
        // and never highlights it.
        RECT place;
        GetWindowRect(link, &place);
        // Two pixels inside the link's top-left corner, converted to page coordinates because
        // MouseMove takes a point relative to the page.
        POINT inside{place.left + 2, place.top + 2};
        ScreenToClient(page, &inside);
        EXPECT_EQ(plat::window::MouseMove(page, inside), link);
        EXPECT_EQ(GetCapture(), nullptr);
        UpdateWindow(page);
        EXPECT_EQ(plat::window::Drawn(link).color, 0xFF0000u);
        EXPECT_FALSE(plat::window::Drawn(link).underlined);
    }

    // "support site." opens the maker's support page and is visited.
    HWND support = GetDlgItem(page, IDC_SUPPORT_LINK);
    RECT place;
    GetWindowRect(support, &place);
    POINT inside{place.left + 5, place.top + 5};
    ScreenToClient(page, &inside);
    // The click must land on the link itself, and the page hands the target to the shell with the
    // "open" verb.
    EXPECT_EQ(plat::window::MouseClick(page, inside), support);
    ASSERT_EQ(Host::Instance().shellOpens.size(), 1u);
    EXPECT_EQ(Host::Instance().shellOpens[0].file, kMakerSupportPage);
    EXPECT_EQ(Host::Instance().shellOpens[0].verb, u"open");
    InvalidateRect(page, nullptr, TRUE);
    UpdateWindow(page);
    // After the repaint, only the clicked link is drawn in the visited colour; the homepage link
    // keeps the colour of one not yet visited.
    EXPECT_EQ(plat::window::Drawn(support).color, 0x800080u);
    EXPECT_EQ(plat::window::Drawn(GetDlgItem(page, IDC_HOMEPAGE_LINK)).color, 0xFF0000u);

    EXPECT_EQ(Host::Instance().SheetHelp(sheet_), TRUE);
    EXPECT_EQ(Host::Instance().helpTopics, (std::vector<std::u16string>{u"kbo.chm::/htm/ConnectorDetails.htm"}));
}

// The note typed -> "adminDescription" after OK, with the restart notice.
TEST_F(ConnectorDetails, TheNoteIsStoredWithItsLineBreaksAndAnEmptyNoteRemovesIt) {
    // The rows run in order against the same connector: each sheet opens on what the previous row
    // stored, so "untouched" checks that a saved note survives and "untouched while absent" that a
    // removed one stays removed.
    const struct {
        const char* name;
        const char16_t* typed;  // null: not touched
        const char* stored;
    } rows[] = {
        {"several lines", u"first line\r\nsecond line", "first line\r\nsecond line"},
        {"untouched", nullptr, "first line\r\nsecond line"},
        {"emptied", u"", "<absent>"},
        {"untouched while absent", nullptr, "<absent>"},
        {"typed again", u"one", "one"},
    };
    AddMain("adminDescription: old\n");
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const HWND page = Open(kDetails);
        // A null text leaves the note alone; typing, even an empty string, marks the sheet as
        // modified.
        if (r.typed) {
            ASSERT_TRUE(plat::window::TypeText(GetDlgItem(page, IDC_ADMIN_NOTE), r.typed));
            EXPECT_TRUE(Host::Instance().sheets[sheet_].modified);
        }
        ASSERT_EQ(Host::Instance().SheetOk(sheet_), S_OK);
        EXPECT_EQ(Note(MainDn()), r.stored);
        EXPECT_EQ(Boxes(), (std::vector<std::string>{kRestart}));
    }
}

// A date that could not be read from the directory shows as empty text,
// not as a made-up date.
TEST_F(ConnectorDetails, ADateThatCouldNotBeReadShowsEmpty) {
    AddMain();
    auto connector = std::make_shared<ADConnector>(W("LDAP://" + MainDn()).c_str());
    ASSERT_EQ(connector->Load(true), S_OK);
    // Marks the creation date as unreadable after a good load, then builds the page by hand around
    // that object so nothing reloads it.
    connector->m_dtCreated.SetStatus(COleDateTime::invalid);
    auto* page = new CConnectorDetails(connector, true);
    // The sheet holds this one page only, so its window is at index 0.
    const std::size_t sheet = Host::Instance().OpenSheet(u"Main", true, {CreatePropertySheetPageW(&page->m_psp)}, 0);
    const HWND window = Host::Instance().sheets[sheet].pageWindows[0];
    EXPECT_EQ(Text(window, IDC_CREATED), "");
    EXPECT_EQ(W(Text(window, IDC_MODIFIED)), FormatLocalDateTime(connector->m_dtModified).Str());
    EXPECT_FALSE(Text(window, IDC_MODIFIED).empty());
    Host::Instance().SheetCancel(sheet);
}

TEST_F(ConnectorDetails, ANewConnectorIsCreatedWithTheValuesOfEveryPageAndShowsNoDates) {
    // The scope node must be expanded before the New command can run on it.
    ASSERT_EQ(document_->Expand(exchange_), S_OK);
    ASSERT_EQ(document_->Command(exchange_, ID_NEW_ITEM), S_OK);
    // The New command opens a sheet; it is the last one the host recorded.
    sheet_ = Host::Instance().sheets.size() - 1;
    const SheetRecord& r = Host::Instance().sheets[sheet_];
    ASSERT_FALSE(r.closed);
    // General, Advanced and Details, in that order.
    ASSERT_EQ(r.pageWindows.size(), 3u);
    const HWND general = r.pageWindows[0], advanced = r.pageWindows[1], details = r.pageWindows[2];
    EXPECT_EQ(Text(details, IDC_CREATED), "");
    EXPECT_EQ(Text(details, IDC_MODIFIED), "");
    EXPECT_EQ(Text(advanced, IDC_LOG_NAME), "(none)");

    // Name, administrator and both folders are the fields the General page requires before it
    // creates anything.
    plat::window::TypeText(GetDlgItem(general, CConnectorGeneral::kNewName), u"Created");
    Host::Instance().pickerSelection = {W(std::string("LDAP://") + SlapdServer::kAdministratorDn)};
    plat::window::Click(GetDlgItem(general, CConnectorGeneral::kSelectAdministrator));
    plat::window::TypeText(GetDlgItem(general, CConnectorGeneral::kIncomingFolder),
                           W((folders_.Path() / "incoming").string()).c_str());
    plat::window::TypeText(GetDlgItem(general, CConnectorGeneral::kLogFolder),
                           W((folders_.Path() / "logs").string()).c_str());
    // The user goes through the later pages and back to the first; each
    // page left keeps what was entered on it.
    ASSERT_EQ(Host::Instance().SheetShowPage(sheet_, 1), S_OK);
    plat::window::Click(GetDlgItem(advanced, IDC_LOG_DAILY));
    plat::window::Click(GetDlgItem(advanced, IDC_SENDER_FROM_MESSAGE));
    ASSERT_EQ(Host::Instance().SheetShowPage(sheet_, 2), S_OK);
    plat::window::TypeText(GetDlgItem(details, IDC_ADMIN_NOTE), u"Made by the sheet");
    ASSERT_EQ(Host::Instance().SheetShowPage(sheet_, 0), S_OK);

    Host::Instance().boxes.clear();
    // The confirmation question is answered Yes; without an answer OK would not create the
    // connector.
    Host::Instance().answers = {IDYES};
    ASSERT_EQ(Host::Instance().SheetOk(sheet_), S_OK);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Do you really want to install a new connector?", kRestart}));
    const std::string created = std::string("CN=Created,") + SlapdServer::kConnectionsDn;
    // Daily is schedule 4 in the low bits, the untouched size 1 sits from bit 3, and the sender
    // box is bit 16: 4 + 8 + 65536 = 65548.
    EXPECT_EQ(Attribute(created, "options"), std::to_string(4 | 1 << 3 | 1 << 16));
    EXPECT_EQ(Note(created), "Made by the sheet");
    EXPECT_EQ(Attribute(created, "adminDisplayName"), "Created");
}

}  // namespace
}  // namespace kbo::test::console
