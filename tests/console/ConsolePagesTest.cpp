// Property pages of the snap-in in a sheet of the console: every page made
// at open, the kill-active check with data exchange, apply to every page,
// the change packet delivered after all pages applied, cancel, help, the
// wizard's buttons and the pages' end; over the window model.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "SnapIn/CMMCPropertyPage.h"
#include "SnapIn/ConsoleRoutines.h"
#include "common/ADConnector.h"
#include "tests/console/ConsoleTestSupport.h"

namespace kbo::test::console {
namespace {

// Resource id of the dialog template below; both property pages and every wizard page are built
// from it.
constexpr UINT kPageTemplate = 500;
// Control id of the edit that NumberPage binds to its integer by data exchange.
constexpr int kNumber = 100;
constexpr int kEnabled = 101;
// Control order matters: the first control is the edit the tests find by kNumber.
const plat::window::ControlTemplate kControls[] = {
    {kNumber, u"Edit", u"", 0},
    {kEnabled, u"Button", u"&Enabled", 0},
};
// Registering this table lets a page with template 500 be made into a window carrying the two
// controls above.
const plat::window::DialogTemplate kDialogs[] = {{kPageTemplate, u"Page", kControls, 2}};
const plat::window::DialogTableRegistrar kDialogRegistrar(kDialogs);
// String 900 is the wizard page's header title and string 901 is the text ShowError shows; both
// are checked by HelpShowsAPropertyPagesTopicAndNothingOnAWizardPage.
const plat::StringTableEntry kStrings[] = {{900, u"Mailbox Settings"}, {901, u"The number is out of range."}};
const plat::StringTableRegistrar kStringRegistrar(kStrings);

// Shared by all pages of one sheet: events records each hook in the order it runs, and ended
// counts the pages that reached PostNcDestroy.
struct Journal {
    std::vector<std::string> events;
    int ended = 0;
};

// A first page: a number with data exchange, the change packet on OK.
class NumberPage : public CMMCPropertyPage {
public:
    // The handle is the document's notify handle; only this page sends the change packet.
    NumberPage(std::shared_ptr<ADConfig> config, LONG_PTR handle, Journal& journal)
        : CMMCPropertyPage(std::move(config), kPageTemplate, nullptr), handle_(handle), journal_(journal) {}
    BOOL OnInitDialog() override {
        // Logged before the base call, because the base's data exchange can fire EN_CHANGE and log
        // "changed" right after.
        journal_.events.push_back("init number");
        return CMMCPropertyPage::OnInitDialog();
    }
    // Moves the edit's text to and from number_; on the way out, text that is not an integer makes
    // the check refuse with "Please enter an integer." and puts focus on the edit.
    void DoDataExchange(CDataExchange* dx) override { DDX_Text(dx, kNumber, number_); }
    // Every command is reported as handled; only an EN_CHANGE from the number edit logs and marks
    // the sheet modified.
    BOOL OnCommand(WPARAM wParam, LPARAM) override {
        if (HIWORD(wParam) == EN_CHANGE && LOWORD(wParam) == kNumber) {
            journal_.events.push_back("changed");
            SetModified();
        }
        return TRUE;
    }
    // Writes into the shared config and only then sends the packet; the first test shows the later
    // page's write still reaches the same save.
    void OnOK() override {
        journal_.events.push_back("ok number");
        GetConfig()->SetValue(u"msExchMaxThreads", CComVariant(number_));
        NotifyPropertyChange(handle_, PCK_MODIFIED);
    }
    void OnCancel() override { journal_.events.push_back("cancel number"); }
    // The help the sheet shows while this page is current; a page without this override gives no
    // topic.
    BOOL ShowHelpTopic() override { return ShowConsoleHelp(u"kbo.chm::/htm/ConnectorGeneral.htm"); }
    // Counted before the base call, which ends the page object.
    void PostNcDestroy() override {
        ++journal_.ended;
        CMMCPropertyPage::PostNcDestroy();
    }

private:
    LONG_PTR handle_;
    Journal& journal_;
    // Starts at 1, so the first data exchange writes "1" into the edit, which fires the "changed"
    // event the tests expect at open.
    int number_ = 1;
};

// A later page: writes into the same object in its own OK.
class DescriptionPage : public CMMCPropertyPage {
public:
    DescriptionPage(std::shared_ptr<ADConfig> config, Journal& journal)
        : CMMCPropertyPage(std::move(config), kPageTemplate, nullptr), journal_(journal) {}
    // Returns without calling the base, so this page exchanges no data at open.
    BOOL OnInitDialog() override {
        journal_.events.push_back("init description");
        return TRUE;
    }
    void OnOK() override {
        journal_.events.push_back("ok description");
        // Writes an attribute the seeded object lacks, so its presence after OK proves this page's
        // write was saved and its absence after cancel proves nothing was.
        GetConfig()->SetValue(u"adminDescription", CComVariant(u"from the second page"));
    }
    void OnCancel() override { journal_.events.push_back("cancel description"); }
    void PostNcDestroy() override {
        ++journal_.ended;
        CMMCPropertyPage::PostNcDestroy();
    }

private:
    Journal& journal_;
};

// A wizard page: its buttons are posted to the sheet when it is shown.
class WizardPage : public CMMCPropertyPage {
public:
    // Built through the wizard constructor with 900 as the header title's string id.
    explicit WizardPage(std::shared_ptr<ADConfig> config)
        : CMMCPropertyPage(std::move(config), nullptr, kPageTemplate, 900, 0) {}
    BOOL OnSetActive() override {
        // Posted rather than sent; the sheet records the buttons only once the message is
        // delivered.
        PostMessageW(GetParentSheet(), PSM_SETWIZBUTTONS, 0, PSWIZB_BACK | PSWIZB_FINISH);
        return TRUE;
    }
};

class ConsolePages : public ConsoleDirectoryTest {
protected:
    void SetUp() override {
        ConsoleDirectoryTest::SetUp();
        // Seeds the connector object with msExchMaxThreads 4, the value a refused OK must leave
        // unchanged.
        server_->Apply("dn: " + main_ +
                       "\nobjectClass: vantrelltdKbo2\ncn: Main\nadminDisplayName: Main\ncontainerInfo: 1\n"
                       "msExchMaxThreads: 4\n");
        document_ = std::make_unique<Document>();
        ASSERT_TRUE(document_->Ok());
        // The document must expand the node over the connections container before a sheet can use
        // its notify handle.
        ASSERT_EQ(document_->Expand(document_->AddExchangeNode(W(SlapdServer::kConnectionsDn))), S_OK);
        // Every page of a sheet shares this one connector, so all pages write into the same loaded
        // object.
        connector_ = std::make_shared<ADConnector>(W("LDAP://" + main_).c_str());
        ASSERT_EQ(connector_->Load(true), S_OK);
    }
    void TearDown() override {
        // The document goes before the base class tears down the rest of the fixture.
        document_.reset();
        ConsoleDirectoryTest::TearDown();
    }

    // A connector sheet of the two pages, as the console shows it.
    std::size_t Open() {
        // Passed both to the first page, for its change packet, and to the sheet.
        const LONG_PTR handle = document_->NotifyHandle();
        std::vector<HPROPSHEETPAGE> pages;
        // Pages are made with new and handed to the sheet through their m_psp; from then on the
        // sheet ends them, which the tests see in journal_.ended.
        for (CPropertyPage* page : std::initializer_list<CPropertyPage*>{new NumberPage(connector_, handle, journal_),
                                                                         new DescriptionPage(connector_, journal_)})
            pages.push_back(CreatePropertySheetPageW(&page->m_psp));
        // The true marks a property sheet; wizards pass false. The returned index selects the
        // record in Host::Instance().sheets.
        return Host::Instance().OpenSheet(u"Main", true, pages, handle);
    }
    // Returns one attribute's value from a base search of the main object, or "<absent>" when the
    // search text has no line for it.
    std::string Attribute(const std::string& name) {
        const std::string all = server_->Search(main_, "base", "(objectClass=*)", name);
        const std::size_t at = all.find("\n" + name + ": ");
        return at == std::string::npos
                   ? "<absent>"
                   : all.substr(at + name.size() + 3, all.find('\n', at + 1) - at - name.size() - 3);
    }

    // The distinguished name of the object both SetUp and Attribute work on.
    const std::string main_ = std::string("CN=Main,") + SlapdServer::kConnectionsDn;
    std::unique_ptr<Document> document_;
    std::shared_ptr<ADConnector> connector_;
    Journal journal_;
};

TEST_F(ConsolePages, EveryPageAppliesBeforeTheChangePacketSavesTheObject) {
    const std::size_t sheet = Open();
    // Held by reference so that later checks see the sheet's modified flag and open state as they
    // change.
    const SheetRecord& record = Host::Instance().sheets[sheet];
    // Every page is made at open. The first page's data exchange sets its
    // edit's text, and an edit tells its page even then.
    EXPECT_EQ(journal_.events, (std::vector<std::string>{"init number", "changed", "init description"}));
    // Setting an edit's text by code tells the page, which marks the sheet.
    HWND number = GetDlgItem(record.pageWindows[0], kNumber);
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(N(WindowClassOf(number)), "Edit");
    // Not an integer, so the OK below must refuse.
    SetWindowTextW(number, u"seven");
    EXPECT_EQ(journal_.events.back(), "changed");
    EXPECT_TRUE(record.modified);

    // The current page's check refuses: the sheet stays, nothing applies.
    EXPECT_EQ(Host::Instance().SheetOk(sheet), S_FALSE);
    ASSERT_EQ(Host::Instance().boxes.size(), 1u);
    EXPECT_EQ(N(Host::Instance().boxes[0].text), "Please enter an integer.");
    EXPECT_EQ(GetFocus(), number);
    EXPECT_EQ(Attribute("msExchMaxThreads"), "4");

    SetWindowTextW(number, u"7");
    journal_.events.clear();
    // Clearing first leaves only the OK hooks to compare.
    ASSERT_EQ(Host::Instance().SheetOk(sheet), S_OK);
    EXPECT_EQ(journal_.events, (std::vector<std::string>{"ok number", "ok description"}));
    // One save holds what both pages wrote.
    EXPECT_EQ(Attribute("msExchMaxThreads"), "7");
    EXPECT_EQ(Attribute("adminDescription"), "from the second page");
    ASSERT_EQ(Host::Instance().boxes.size(), 2u);
    // The second message box comes after the save.
    EXPECT_EQ(N(Host::Instance().boxes[1].text), "You have to restart Korbano service in order to apply changes.");
    // Both pages reached PostNcDestroy when the sheet closed.
    EXPECT_EQ(journal_.ended, 2);
    EXPECT_TRUE(Host::Instance().sheets[sheet].closed);
}

TEST_F(ConsolePages, CancelTellsEveryPageEvenOneNeverVisitedAndSendsNothing) {
    const std::size_t sheet = Open();
    ASSERT_EQ(Host::Instance().SheetCancel(sheet), S_OK);
    // The description page never became current yet was made at open and gets its cancel too.
    EXPECT_EQ(journal_.events, (std::vector<std::string>{"init number", "changed", "init description", "cancel number",
                                                         "cancel description"}));
    EXPECT_EQ(journal_.ended, 2);
    EXPECT_TRUE(Host::Instance().boxes.empty());
    // No OK ran, so the second page's write never reached the server.
    EXPECT_EQ(Attribute("adminDescription"), "<absent>");
}

TEST_F(ConsolePages, HelpShowsAPropertyPagesTopicAndNothingOnAWizardPage) {
    const std::size_t sheet = Open();
    // Asks the current page, NumberPage, for its help topic.
    EXPECT_EQ(Host::Instance().SheetHelp(sheet), TRUE);
    ASSERT_EQ(Host::Instance().helpTopics.size(), 1u);
    EXPECT_EQ(N(Host::Instance().helpTopics[0]), "kbo.chm::/htm/ConnectorGeneral.htm");
    // Closes the property sheet so the wizard below opens alone.
    Host::Instance().SheetCancel(sheet);

    auto* page = new WizardPage(connector_);
    // The constructor sets these flag bits in the page's header.
    EXPECT_EQ(page->m_psp.dwFlags & 0x1420u, 0x1420u);
    EXPECT_EQ(N(page->m_psp.pszHeaderTitle), "Mailbox Settings");
    const std::size_t wizard =
        Host::Instance().OpenSheet(u"New Mailbox Wizard", false, {CreatePropertySheetPageW(&page->m_psp)}, 0);
    // The page posted its buttons; the sheet has them once they are delivered.
    EXPECT_EQ(Host::Instance().sheets[wizard].wizardButtons, PSWIZB_BACK | PSWIZB_FINISH);
    // WizardPage does not override ShowHelpTopic, so help answers FALSE and adds no topic to the
    // count of one.
    EXPECT_EQ(Host::Instance().SheetHelp(wizard), FALSE);
    EXPECT_EQ(Host::Instance().helpTopics.size(), 1u);
    // Loads string 901 and shows it with a hand icon; the 0 is what the call returns here.
    EXPECT_EQ(page->ShowError(901), 0);
    ASSERT_EQ(Host::Instance().boxes.size(), 1u);
    EXPECT_EQ(N(Host::Instance().boxes[0].text), "The number is out of range.");
    EXPECT_EQ(Host::Instance().boxes[0].style, MB_ICONHAND);
    EXPECT_EQ(Host::Instance().SheetFinish(wizard), S_OK);
}

}  // namespace
}  // namespace kbo::test::console

namespace kbo::test::console {
namespace {

// The first argument gives no owner window; the picker's answer comes from the host's
// pickerCancels and pickerSelection.
TEST_F(ConsolePages, ThePickerGivesTheFirstChosenPathAndACancelOrAnEmptyChoiceChangesNothing) {
    CString path(u"unchanged");
    Host::Instance().pickerCancels = true;
    // A cancelled picker returns S_FALSE and leaves path untouched.
    EXPECT_EQ(PickDirectoryObject(nullptr, path, true), S_FALSE);
    EXPECT_EQ(N(path.Str()), "unchanged");
    Host::Instance().pickerCancels = false;
    Host::Instance().pickerSelection = {};
    // An accepted picker with nothing chosen is treated like a cancel.
    EXPECT_EQ(PickDirectoryObject(nullptr, path, false), S_FALSE);
    EXPECT_EQ(N(path.Str()), "unchanged");
    const std::u16string admin = W(std::string("LDAP://") + SlapdServer::kAdministratorDn);
    Host::Instance().pickerSelection = {admin, u"LDAP://CN=Other,DC=example,DC=test"};
    // With two objects chosen, only the first is written into path.
    EXPECT_EQ(PickDirectoryObject(nullptr, path, true), S_OK);
    EXPECT_EQ(path.Str(), admin);
    // A user that does not exist in the directory yields an empty display property.
    EXPECT_TRUE(
        GetUserDisplayProperty(W("LDAP://CN=Nobody," + std::string(SlapdServer::kDomainDn)).c_str(), true).IsEmpty());
}

TEST_F(ConsolePages, AWizardMovesWithNextAndBackAndTheFolderBrowserAnswersFromTheScript) {
    auto* first = new WizardPage(connector_);
    auto* second = new WizardPage(connector_);
    const std::size_t wizard = Host::Instance().OpenSheet(
        u"New Mailbox Wizard", false,
        {CreatePropertySheetPageW(&first->m_psp), CreatePropertySheetPageW(&second->m_psp)}, 0);
    // A wizard opens on its first page, index 0.
    EXPECT_EQ(Host::Instance().sheets[wizard].current, 0u);
    ASSERT_EQ(Host::Instance().SheetNext(wizard), S_OK);
    EXPECT_EQ(Host::Instance().sheets[wizard].current, 1u);
    // Next past the last page is refused and current stays at 1.
    EXPECT_EQ(Host::Instance().SheetNext(wizard), S_FALSE);  // the last page
    ASSERT_EQ(Host::Instance().SheetBack(wizard), S_OK);
    EXPECT_EQ(Host::Instance().sheets[wizard].current, 0u);
    // Cancel ends the wizard; the shell calls below do not need it.
    ASSERT_EQ(Host::Instance().SheetCancel(wizard), S_OK);

    WCHAR name[MAX_PATH] = {}, path[MAX_PATH] = {};
    BROWSEINFOW info{};
    info.pszDisplayName = name;
    // With no folderChoice set, the browser returns null as if cancelled.
    EXPECT_EQ(SHBrowseForFolderW(&info), nullptr);  // cancelled
    Host::Instance().folderChoice = u"C:\\Data\\Incoming";
    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
    ASSERT_NE(chosen, nullptr);
    ASSERT_TRUE(SHGetPathFromIDListW(chosen, path));
    // The ID list gives back the full path, while pszDisplayName receives only the last component.
    EXPECT_EQ(N(path), "C:\\Data\\Incoming");
    EXPECT_EQ(N(name), "Incoming");
    // The returned ID list belongs to the caller and is freed with the COM task allocator.
    CoTaskMemFree(chosen);
}

}  // namespace
}  // namespace kbo::test::console
