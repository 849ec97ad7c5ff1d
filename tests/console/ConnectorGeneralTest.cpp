// The connector General page through the console host: stored attributes
// shown in the controls, what the administrator enters stored on OK, the
// page's checks with their texts, the administrator picker, the folder
// pickers, the restart notice, and a new connector from the New command
// into the directory, with the Exchange server chosen in its dialog.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SnapIn/CConnectorGeneral.h"
#include "SnapIn/SnapInResources.h"
#include "SnapIn/DistinguishedName.h"
#include "platform/sysinfo/SysInfo.h"
#include "platform/window/Controls.h"
#include "tests/console/ConsoleTestSupport.h"
#include "tests/support/TempFolder.h"

namespace kbo::test::console {
namespace {

using G = CConnectorGeneral;
// Container under which the connectors live; every connector DN in these tests is built under it.
const std::string kConnections = SlapdServer::kConnectionsDn;
const std::string kMain = "CN=Main," + kConnections;
// Notice every successful save shows; tests compare the recorded boxes against it.
constexpr const char* kRestart = "You have to restart Korbano service in order to apply changes.";

// The text of a control, found by its ID on the page.
std::u16string Text(HWND page, int id) { return GetWindowTextString(GetDlgItem(page, id)).Str(); }
// The combo box's selected index, or CB_ERR when nothing is selected.
int Selection(HWND page, int id) { return static_cast<int>(SendMessageW(GetDlgItem(page, id), CB_GETCURSEL, 0, 0)); }

// Runs the General page against a real directory server through the console host. Each test adds
// the connector "Main" as LDIF, opens its property sheet through the document, drives the
// controls, then reads the stored attributes back with Attribute.
class ConnectorGeneral : public ConsoleDirectoryTest {
protected:
    // Makes two real folders and a plain file beside them, since the page's checks and its folder
    // suggestions look at the file system. The document is created after the base set-up, so the
    // directory is ready, and its node for the connections container is the parent under which
    // connectors are listed.
    void SetUp() override {
        ConsoleDirectoryTest::SetUp();
        incoming_ = folders_.Path() / "incoming";
        logs_ = folders_.Path() / "logs";
        std::filesystem::create_directories(incoming_);
        std::filesystem::create_directories(logs_);
        std::ofstream(folders_.Path() / "file.txt") << "x";
        document_ = std::make_unique<Document>();
        ASSERT_TRUE(document_->Ok());
        exchange_ = document_->AddExchangeNode(W(kConnections));
    }
    void TearDown() override {
        // The document is released before the base tear-down so that nothing of the console
        // outlives the directory it reads.
        document_.reset();
        ConsoleDirectoryTest::TearDown();
    }

    // A connector "Main" with the usual settings, plus extra LDIF lines.
    void AddMain(const std::string& extra = {}) {
        // The extra lines are appended inside the same entry, so each must be an "attribute:
        // value" line ending in a newline.
        server_->Apply("dn: " + kMain + "\nobjectClass: vantrelltdKbo2\ncn: Main\nadminDisplayName: Main\n" +
                       "containerInfo: 1\nEnabled: TRUE\n" + extra);
    }
    std::string Usual() const {
        // The stored server names the same object as the listed one, in
        // another case.
        std::string virtualServer = server_->VirtualServerDn();
        // Lower-casing the whole DN checks that the page matches the stored server against its
        // list without regard to case.
        for (char& c : virtualServer) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The data path is stored with a trailing backslash and the log path with a trailing
        // slash, so tests can see how the page shows and rewrites each separator.
        return "msExchMaxThreads: 12\nmsExchAdminMailbox: " + std::string(SlapdServer::kAdministratorDn) +
               "\nmsExchRoutingMasterDN: " + virtualServer + "\nmsExchDataPath: " + incoming_.string() +
               "\\\nlogFilename: " + logs_.string() + "/\n";
    }
    // The General page of Main's property sheet.
    HWND Open() {
        // The connector node is looked up once and cached; tests that rebuild the node list reset
        // main_ to 0 so it is found again.
        if (!main_) {
            EXPECT_EQ(document_->Expand(exchange_), S_OK);
            main_ = document_->Find(exchange_, u"Main");
        }
        // Each call opens a new sheet, and sheet_ follows the last one the host recorded.
        EXPECT_EQ(document_->Properties(main_), S_OK);
        sheet_ = Host::Instance().sheets.size() - 1;
        return Host::Instance().sheets[sheet_].pageWindows.at(0);
    }
    std::string Attribute(const std::string& dn, const std::string& name) {
        // Base search on the one entry, asking only for the named attribute.
        const std::string all = server_->Search(dn, "base", "(objectClass=*)", name);
        const std::size_t at = all.find("\n" + name + ": ");
        // Finds "\nname: " in the search output and returns the rest of that line; name.size() + 3
        // skips the newline, the name and ": ". For "\ncn: Main\n" and "cn" it returns "Main"; a
        // missing attribute gives "<absent>".
        return at == std::string::npos
                   ? "<absent>"
                   : all.substr(at + name.size() + 3, all.find('\n', at + 1) - at - name.size() - 3);
    }
    // The texts of every message box recorded since the last clear, in the order shown.
    std::vector<std::string> Boxes() const {
        std::vector<std::string> texts;
        for (const MessageBoxRecord& b : Host::Instance().boxes) texts.push_back(N(b.text));
        return texts;
    }
    // A second Exchange server with one virtual server.
    void AddServer(const std::string& name, bool withVirtualServer = true) {
        // The server entry sits in the servers container of the administrative group, with the
        // protocol containers below it where virtual servers are looked for.
        const std::string dn = "CN=" + name + ",CN=Servers," + SlapdServer::kAdminGroupDn;
        std::string ldif = "dn: " + dn + "\nobjectClass: msExchExchangeServer\ncn: " + name +
                           "\nadminDisplayName: " + name + "\n\ndn: CN=Protocols," + dn +
                           "\nobjectClass: container\ncn: Protocols\n\ndn: CN=SMTP,CN=Protocols," + dn +
                           "\nobjectClass: protocolCfgSMTPContainer\ncn: SMTP\n";
        // Without a virtual server the server can still be chosen, which lets a test reach the
        // refusal for an empty list.
        if (withVirtualServer)
            ldif += "\ndn: CN=1,CN=SMTP,CN=Protocols," + dn +
                    "\nobjectClass: protocolCfgSMTPServer\ncn: 1\nadminDisplayName: " + name + " SMTP\n";
        server_->Apply(ldif);
    }

    // Holds the incoming and log folders and file.txt for each test.
    TempFolder folders_;
    std::filesystem::path incoming_, logs_;
    std::unique_ptr<Document> document_;
    HSCOPEITEM exchange_ = 0;
    HSCOPEITEM main_ = 0;
    std::size_t sheet_ = 0;
};

TEST_F(ConnectorGeneral, StoredAttributesShowInTheControls) {
    // Usual() supplies the thread count, administrator, server and both folders shown below.
    AddMain(Usual());
    const HWND page = Open();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(N(Text(page, G::kName)), "Main");
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(page, G::kNewName)));
    EXPECT_EQ(plat::window::ListTexts(GetDlgItem(page, G::kVirtualServers)),
              (std::vector<std::u16string>{u"Default SMTP Virtual Server"}));
    EXPECT_EQ(Selection(page, G::kVirtualServers), 0);
    auto images =
        reinterpret_cast<HIMAGELIST>(SendMessageW(GetDlgItem(page, G::kVirtualServers), CBEM_GETIMAGELIST, 0, 0));
    EXPECT_EQ(plat::window::ImageListIconId(images, 0), 1028u);
    EXPECT_EQ(N(Text(page, G::kAdministrator)), "Administrator <administrator@example.test>");
    // The slider runs from 1 to 63, and the maximum is also printed beside it.
    EXPECT_EQ(SendMessageW(GetDlgItem(page, G::kThreadsSlider), TBM_GETPOS, 0, 0), 12);
    EXPECT_EQ(SendMessageW(GetDlgItem(page, G::kThreadsSlider), TBM_GETRANGEMIN, 0, 0), 1);
    EXPECT_EQ(SendMessageW(GetDlgItem(page, G::kThreadsSlider), TBM_GETRANGEMAX, 0, 0), 63);
    EXPECT_EQ(N(Text(page, G::kThreads)), "12");
    EXPECT_EQ(N(Text(page, G::kMaxThreads)), "63");
    // Both paths are shown exactly as stored, separator included; rewriting happens only on save.
    EXPECT_EQ(N(Text(page, G::kIncomingFolder)), incoming_.string() + "\\");
    EXPECT_EQ(N(Text(page, G::kLogFolder)), logs_.string() + "/");
    // Each folder edit has its "..." button right after it, with its tooltip.
    const std::vector<HWND> order = ChildWindows(page);
    // Each browse button's ID is its edit's ID plus one, and it must follow the edit directly
    // among the child windows.
    for (int edit : {G::kIncomingFolder, G::kLogFolder}) {
        const auto at = std::find(order.begin(), order.end(), GetDlgItem(page, edit));
        ASSERT_NE(at + 1, order.end());
        EXPECT_EQ(GetDlgCtrlID(at[1]), edit + 1);
        EXPECT_EQ(N(GetWindowTextString(at[1]).Str()), "...");
        const std::vector<HWND> tips = ChildWindows(at[1]);
        ASSERT_EQ(tips.size(), 1u);
        EXPECT_EQ(N(GetWindowTextString(tips[0]).Str()), "Modify");
        EXPECT_TRUE(plat::window::ToolTipActive(tips[0]));
        // The button takes four spaces and "..." in the dialog's font (six
        // units a character), the edit gives up that and one unit more.
        RECT e{}, b{};
        GetWindowRect(GetDlgItem(page, edit), &e);
        GetWindowRect(at[1], &b);
        // 157 + 1 + 42 = 200, so edit, gap and button together fill a width of 200.
        EXPECT_EQ(e.right - e.left, 200 - 42 - 1);
        EXPECT_EQ(b.right - b.left, 42);
        EXPECT_EQ(b.left, e.right + 1);
        EXPECT_EQ(b.top, e.top);
        EXPECT_EQ(b.bottom, e.bottom);
    }
    // Filling the page is not an edit: nothing to apply yet.
    EXPECT_FALSE(Host::Instance().sheets[sheet_].modified);
    EXPECT_EQ(Host::Instance().SheetHelp(sheet_), TRUE);
    EXPECT_EQ(Host::Instance().helpTopics, (std::vector<std::u16string>{u"kbo.chm::/htm/ConnectorGeneral.htm"}));
    Host::Instance().SheetCancel(sheet_);

    // Absent attributes leave the fields empty; a missing administrator
    // shows only the brackets.
    server_->Apply("dn: " + kMain +
                   "\nchangetype: modify\ndelete: msExchAdminMailbox\n-\ndelete: msExchDataPath\n-\n"
                   "delete: msExchMaxThreads\n");
    // The cached node would still hold the old values; removing the children and resetting main_
    // makes Open load the connector again.
    document_->RemoveChildren(exchange_);
    main_ = 0;
    const HWND bare = Open();
    EXPECT_EQ(N(Text(bare, G::kAdministrator)), " <>");
    EXPECT_EQ(N(Text(bare, G::kIncomingFolder)), "");
    // With no stored thread count the slider rests at its minimum of 1.
    EXPECT_EQ(N(Text(bare, G::kThreads)), "1");
    Host::Instance().SheetCancel(sheet_);
}

TEST_F(ConnectorGeneral, WhatIsEnteredIsStoredOnOkWithTheRestartNotice) {
    AddMain(Usual());
    // Each case saves and then the next opens a new sheet on what was saved.
    const struct {
        std::string incoming, logs;
        int threads;
        std::string storedIncoming, storedLogs;
    } cases[] = {
        {incoming_.string(), logs_.string(), 5, incoming_.string() + "/", logs_.string() + "/"},
        {incoming_.string() + "/", logs_.string() + "\\", 63, incoming_.string() + "/", logs_.string() + "/"},
        {incoming_.string(), logs_.string(), 99, incoming_.string() + "/", logs_.string() + "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.threads);
        Host::Instance().boxes.clear();
        const HWND page = Open();
        ASSERT_TRUE(plat::window::TypeText(GetDlgItem(page, G::kIncomingFolder), W(c.incoming).c_str()));
        EXPECT_TRUE(Host::Instance().sheets[sheet_].modified);
        plat::window::TypeText(GetDlgItem(page, G::kLogFolder), W(c.logs).c_str());
        ASSERT_TRUE(plat::window::MoveTrackbar(GetDlgItem(page, G::kThreadsSlider), c.threads));
        // Mirrors the slider's clamping: 5 stays 5, 99 becomes 63.
        const int shown = std::min(c.threads, 63);
        EXPECT_EQ(N(Text(page, G::kThreads)), std::to_string(shown));
        ASSERT_EQ(Host::Instance().SheetOk(sheet_), S_OK);
        EXPECT_EQ(Attribute(kMain, "msExchDataPath"), c.storedIncoming);
        EXPECT_EQ(Attribute(kMain, "logFilename"), c.storedLogs);
        EXPECT_EQ(Attribute(kMain, "msExchMaxThreads"), std::to_string(shown));
        // The server and the administrator stay what they were.
        EXPECT_TRUE(
            SameDn(W(Attribute(kMain, "msExchRoutingMasterDN")).c_str(), W(server_->VirtualServerDn()).c_str()));
        EXPECT_TRUE(
            SameDn(W(Attribute(kMain, "msExchAdminMailbox")).c_str(), W(SlapdServer::kAdministratorDn).c_str()));
        EXPECT_EQ(Boxes(), (std::vector<std::string>{kRestart}));
    }
}

TEST_F(ConnectorGeneral, ChecksKeepThePageWithTheirMessageAndStoreNothing) {
    AddMain(Usual());
    const std::string file = (folders_.Path() / "file.txt").string();
    const std::string missing = (folders_.Path() / "missing").string();
    // Each case breaks one check while the rest stay valid, so the single message seen belongs to
    // that check.
    const struct {
        const char* what;
        std::string incoming, logs;
        bool noAdministrator;
        const char* message;
    } cases[] = {
        {"missing incoming", missing, logs_.string(), false, "Make sure you've configured valid working directories."},
        {"incoming is a file", file, logs_.string(), false, "Make sure you've configured valid working directories."},
        {"log is a file", incoming_.string(), file, false, "Make sure you've configured valid working directories."},
        {"empty log", incoming_.string(), "", false, "Make sure you've configured valid working directories."},
        {"no administrator", incoming_.string(), logs_.string(), true, "First select administrator's mailbox."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Host::Instance().boxes.clear();
        // The administrator is deleted in the directory and the node list rebuilt so the page
        // opens without one.
        if (c.noAdministrator) {
            server_->Apply("dn: " + kMain + "\nchangetype: modify\ndelete: msExchAdminMailbox\n");
            document_->RemoveChildren(exchange_);
            main_ = 0;
        }
        const HWND page = Open();
        plat::window::TypeText(GetDlgItem(page, G::kIncomingFolder), W(c.incoming).c_str());
        plat::window::TypeText(GetDlgItem(page, G::kLogFolder), W(c.logs).c_str());
        // S_FALSE keeps the sheet open: exactly one error box, titled and with the hand icon, and
        // no close.
        EXPECT_EQ(Host::Instance().SheetOk(sheet_), S_FALSE);
        ASSERT_EQ(Host::Instance().boxes.size(), 1u);
        EXPECT_EQ(N(Host::Instance().boxes[0].text), c.message);
        EXPECT_EQ(N(Host::Instance().boxes[0].caption), "Korbano");
        EXPECT_EQ(Host::Instance().boxes[0].style, MB_ICONHAND);
        EXPECT_FALSE(Host::Instance().sheets[sheet_].closed);
        // Another tab is refused by the same check: the later pages cannot
        // be applied around it.
        Host::Instance().boxes.clear();
        // Leaving for another tab runs the same check, so the sheet stays on page 0 and shows the
        // same message.
        EXPECT_EQ(Host::Instance().SheetShowPage(sheet_, 1), S_FALSE);
        EXPECT_EQ(Boxes(), (std::vector<std::string>{c.message}));
        EXPECT_EQ(Host::Instance().sheets[sheet_].current, 0u);
        Host::Instance().SheetCancel(sheet_);
        // The stored path keeps its backslash, proving that neither OK nor the tab change wrote
        // anything.
        EXPECT_EQ(Attribute(kMain, "msExchDataPath"), incoming_.string() + "\\");
    }
}

TEST_F(ConnectorGeneral, ThePickedAdministratorIsWrittenOnOkOnly) {
    AddMain(Usual());
    HWND page = Open();
    HWND select = GetDlgItem(page, G::kSelectAdministrator);
    // Cancelled, or not a directory user: nothing changes.
    Host::Instance().pickerCancels = true;
    ASSERT_TRUE(plat::window::Click(select));
    Host::Instance().pickerCancels = false;
    Host::Instance().pickerSelection = {u"WinNT://WORKGROUP/HOST/Guest"};
    plat::window::Click(select);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"You can select mailbox-enabled users only."}));
    EXPECT_EQ(N(Text(page, G::kAdministrator)), "Administrator <administrator@example.test>");
    EXPECT_FALSE(Host::Instance().sheets[sheet_].modified);

    const std::string alice = std::string("CN=Alice Archer,CN=Users,") + SlapdServer::kDomainDn;
    Host::Instance().pickerSelection = {W("LDAP://" + alice)};
    plat::window::Click(select);
    EXPECT_EQ(N(Text(page, G::kAdministrator)), "Alice Archer <alice@example.test>");
    EXPECT_TRUE(Host::Instance().sheets[sheet_].modified);
    // Cancelled: the connector keeps its administrator, in the directory
    // and in the console.
    Host::Instance().SheetCancel(sheet_);
    // pickerSelection still names Alice, so clicking the button again in the new sheet picks her
    // once more.
    page = Open();
    EXPECT_EQ(N(Text(page, G::kAdministrator)), "Administrator <administrator@example.test>");
    plat::window::Click(GetDlgItem(page, G::kSelectAdministrator));
    // Only this OK writes the administrator; the cancelled sheet before it left the stored one.
    ASSERT_EQ(Host::Instance().SheetOk(sheet_), S_OK);
    EXPECT_TRUE(SameDn(W(Attribute(kMain, "msExchAdminMailbox")).c_str(), W(alice).c_str()));
}

TEST_F(ConnectorGeneral, TheFolderButtonBrowsesFromTheEditsFolderAndFollowsTheEdit) {
    AddMain(Usual());
    const HWND page = Open();
    HWND edit = GetDlgItem(page, G::kIncomingFolder);
    HWND button = GetDlgItem(page, G::kIncomingBrowse);
    ASSERT_NE(button, nullptr);
    // Cancelled: unchanged.
    ASSERT_TRUE(plat::window::Click(button));
    EXPECT_EQ(N(GetWindowTextString(edit).Str()), incoming_.string() + "\\");
    Host::Instance().folderChoice = W(logs_.string());
    plat::window::Click(button);
    EXPECT_EQ(N(GetWindowTextString(edit).Str()), logs_.string());
    // Both browses, the cancelled one and the chosen one, start from the edit's text at the time
    // of the click.
    EXPECT_EQ(Host::Instance().folderStarts,
              (std::vector<std::u16string>{W(incoming_.string() + "\\"), W(incoming_.string() + "\\")}));
    EXPECT_EQ(Host::Instance().folderTitles.back(), u"Please specify a folder");
    EXPECT_TRUE(Host::Instance().sheets[sheet_].modified);
    // The button is enabled and disabled with its edit.
    EnableWindow(edit, FALSE);
    EXPECT_FALSE(IsWindowEnabled(button));
    // A disabled button does not respond to the click.
    EXPECT_FALSE(plat::window::Click(button));
    EnableWindow(edit, TRUE);
    EXPECT_TRUE(IsWindowEnabled(button));
    ASSERT_EQ(Host::Instance().SheetOk(sheet_), S_OK);
    // The chosen folder was shown without a separator and is stored with a trailing "/".
    EXPECT_EQ(Attribute(kMain, "msExchDataPath"), logs_.string() + "/");
}

TEST_F(ConnectorGeneral, BothFolderEditsOfferTheFoldersThatStartWithWhatIsTyped) {
    AddMain(Usual());
    const HWND page = Open();
    // Typing the parent folder with a trailing "/" asks for everything inside it.
    const std::u16string prefix = W(folders_.String() + "/");
    for (int id : {G::kIncomingFolder, G::kLogFolder}) {
        const HWND edit = GetDlgItem(page, id);
        ASSERT_TRUE(plat::window::TypeText(edit, prefix.c_str()));
        // The folders, not file.txt beside them.
        EXPECT_EQ(plat::window::Suggestions(edit),
                  (std::vector<std::u16string>{prefix + u"incoming", prefix + u"logs"}));
        // One more letter narrows the list to the folder starting with it.
        ASSERT_TRUE(plat::window::TypeText(edit, (prefix + u"l").c_str()));
        EXPECT_EQ(plat::window::Suggestions(edit), (std::vector<std::u16string>{prefix + u"logs"}));
    }
    Host::Instance().SheetCancel(sheet_);
}

TEST_F(ConnectorGeneral, AStoredServerThatIsNotListedIsKept) {
    // The stored server is virtual server 9 of the fixture's server, which does not exist, so it
    // cannot appear in the list.
    AddMain("msExchMaxThreads: 3\nmsExchAdminMailbox: " + std::string(SlapdServer::kAdministratorDn) +
            "\nmsExchRoutingMasterDN: CN=9,CN=SMTP,CN=Protocols," + server_->ServerDn() +
            "\nmsExchDataPath: " + incoming_.string() + "\\\nlogFilename: " + logs_.string() + "\\\n");
    const HWND page = Open();
    // Nothing is selected, yet OK writes back the stored DN unchanged instead of dropping or
    // replacing it.
    EXPECT_EQ(Selection(page, G::kVirtualServers), CB_ERR);
    ASSERT_EQ(Host::Instance().SheetOk(sheet_), S_OK);
    EXPECT_TRUE(SameDn(W(Attribute(kMain, "msExchRoutingMasterDN")).c_str(),
                       W("CN=9,CN=SMTP,CN=Protocols," + server_->ServerDn()).c_str()));
}

TEST_F(ConnectorGeneral, AnotherVirtualServerOfTheSameServerIsStoredOnOk) {
    AddMain(Usual());
    // A second virtual server on the same server as the stored one.
    const std::string second = "CN=2,CN=SMTP,CN=Protocols," + server_->ServerDn();
    server_->Apply("dn: " + second + "\nobjectClass: protocolCfgSMTPServer\ncn: 2\nadminDisplayName: Second SMTP\n");
    const HWND page = Open();
    HWND list = GetDlgItem(page, G::kVirtualServers);
    const std::vector<std::u16string> offered = plat::window::ListTexts(list);
    ASSERT_EQ(offered.size(), 2u);
    // The list order is not fixed here, so the test finds the index of "Second SMTP" and treats
    // the other entry as the stored one.
    const int other = offered[0] == u"Second SMTP" ? 0 : 1;
    ASSERT_EQ(offered[static_cast<std::size_t>(other)], u"Second SMTP");
    // The stored one is selected; choosing the other is an edit.
    EXPECT_EQ(Selection(page, G::kVirtualServers), 1 - other);
    ASSERT_TRUE(plat::window::SelectComboItem(list, other));
    EXPECT_TRUE(Host::Instance().sheets[sheet_].modified);
    ASSERT_EQ(Host::Instance().SheetOk(sheet_), S_OK);
    EXPECT_TRUE(SameDn(W(Attribute(kMain, "msExchRoutingMasterDN")).c_str(), W(second).c_str()));
    EXPECT_EQ(Boxes(), (std::vector<std::string>{kRestart}));
}

// Drives the New command instead of opening an existing connector. Its sheet may close before
// showing a page, when the server choice is cancelled or impossible.
class NewConnector : public ConnectorGeneral {
protected:
    // The new-connector sheet's General page, after the server choice.
    HWND New() {
        // Runs the New command; any server-choice dialog is answered by a script the test queues
        // beforehand.
        EXPECT_EQ(document_->Command(exchange_, ID_NEW_ITEM), S_OK);
        sheet_ = Host::Instance().sheets.size() - 1;
        const SheetRecord& r = Host::Instance().sheets[sheet_];
        // A null page means the sheet closed before the page appeared.
        return r.closed ? nullptr : r.pageWindows.at(0);
    }
    void Fill(HWND page, const char16_t* name) {
        plat::window::TypeText(GetDlgItem(page, G::kNewName), name);
        // The picker returns the directory's administrator when the button is clicked.
        Host::Instance().pickerSelection = {W(std::string("LDAP://") + SlapdServer::kAdministratorDn)};
        plat::window::Click(GetDlgItem(page, G::kSelectAdministrator));
        // The folders are typed without a trailing separator; saving adds "/".
        plat::window::TypeText(GetDlgItem(page, G::kIncomingFolder), W(incoming_.string()).c_str());
        plat::window::TypeText(GetDlgItem(page, G::kLogFolder), W(logs_.string()).c_str());
    }
    // The DN a connector named "Created" gets under the connections container.
    const std::string created_ = "CN=Created," + kConnections;
};

TEST_F(NewConnector, IsCreatedInTheDirectoryAfterTheConfirmationWithTheRestartNotice) {
    ASSERT_EQ(document_->Expand(exchange_), S_OK);
    const HWND page = New();
    ASSERT_NE(page, nullptr);
    // The only server is taken without asking; its first virtual server is
    // selected.
    EXPECT_TRUE(Host::Instance().dialogs.empty());
    EXPECT_EQ(Selection(page, G::kVirtualServers), 0);
    // On a new connector the name label reads "Name:" and the editable name box appears, filled
    // with a default name.
    EXPECT_EQ(N(Text(page, G::kName)), "Name:");
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(page, G::kNewName)));
    EXPECT_EQ(N(Text(page, G::kNewName)), "Korbano");

    // The name is required.
    plat::window::TypeText(GetDlgItem(page, G::kNewName), u"");
    EXPECT_EQ(Host::Instance().SheetOk(sheet_), S_FALSE);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"You need to name a new connector."}));

    Fill(page, u"Created");
    // Not confirmed: the sheet stays and nothing is created.
    Host::Instance().boxes.clear();
    // The answer No to the confirmation keeps the sheet open and creates no entry.
    Host::Instance().answers = {IDNO};
    EXPECT_EQ(Host::Instance().SheetOk(sheet_), S_FALSE);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Do you really want to install a new connector?"}));
    EXPECT_EQ(Host::Instance().boxes[0].style, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
    EXPECT_EQ(Attribute(created_, "cn"), "<absent>");

    Host::Instance().boxes.clear();
    Host::Instance().answers = {IDYES};
    ASSERT_EQ(Host::Instance().SheetOk(sheet_), S_OK);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Do you really want to install a new connector?", kRestart}));
    EXPECT_EQ(Attribute(created_, "adminDisplayName"), "Created");
    // containerInfo is written as 1 and the thread count as the slider's minimum, as the page's
    // defaults for a new connector.
    EXPECT_EQ(Attribute(created_, "containerInfo"), "1");
    EXPECT_TRUE(SameDn(W(Attribute(created_, "msExchRoutingMasterDN")).c_str(), W(server_->VirtualServerDn()).c_str()));
    EXPECT_TRUE(SameDn(W(Attribute(created_, "msExchAdminMailbox")).c_str(), W(SlapdServer::kAdministratorDn).c_str()));
    EXPECT_EQ(Attribute(created_, "msExchMaxThreads"), "1");
    EXPECT_EQ(Attribute(created_, "msExchDataPath"), incoming_.string() + "/");
    EXPECT_EQ(Attribute(created_, "logFilename"), logs_.string() + "/");
    // The new connector also appears under the node in the console.
    EXPECT_NE(document_->Find(exchange_, u"Created"), 0u);
}

TEST_F(NewConnector, SeveralServersAreOfferedInTheirDialogWithThisComputersFirst) {
    // The snap-in knows this computer's server by the host name.
    const std::u16string local = CSelectExchangeServer::LocalHostLabel().Str();
    ASSERT_FALSE(local.empty());
    AddServer("ALPHA");
    AddServer(N(local));
    std::vector<std::u16string> offered;
    int preselected = -2;
    // Runs when the server dialog opens: it records the offered names and the preselection, then
    // chooses ALPHA and confirms.
    Host::Instance().dialogScript.push_back([&](HWND dialog) {
        HWND list = GetDlgItem(dialog, CSelectExchangeServer::kServerList);
        offered = plat::window::ListTexts(list);
        preselected = static_cast<int>(SendMessageW(list, CB_GETCURSEL, 0, 0));
        auto images = reinterpret_cast<HIMAGELIST>(SendMessageW(list, CBEM_GETIMAGELIST, 0, 0));
        EXPECT_EQ(plat::window::ImageListIconId(images, 0), 1032u);
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, IDOK)));
        const auto alpha = std::find(offered.begin(), offered.end(), u"ALPHA");
        ASSERT_NE(alpha, offered.end());
        plat::window::SelectComboItem(list, static_cast<int>(alpha - offered.begin()));
        plat::window::Click(GetDlgItem(dialog, IDOK));
    });
    const HWND page = New();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(Host::Instance().dialogs, (std::vector<std::u16string>{u"Select Exchange Server"}));
    // The fixture's own server plus the two added ones.
    ASSERT_EQ(offered.size(), 3u);
    ASSERT_GE(preselected, 0);
    // The server named like this computer is the one selected when the dialog opens.
    EXPECT_EQ(offered[static_cast<std::size_t>(preselected)], local);
    // The chosen server's virtual servers fill the page.
    EXPECT_EQ(plat::window::ListTexts(GetDlgItem(page, G::kVirtualServers)),
              (std::vector<std::u16string>{u"ALPHA SMTP"}));
    EXPECT_EQ(Selection(page, G::kVirtualServers), 0);
    Host::Instance().SheetCancel(sheet_);
}

TEST_F(NewConnector, CancellingTheServerChoiceClosesTheWholeSheet) {
    AddServer("ALPHA");
    Host::Instance().dialogScript.push_back([](HWND dialog) { plat::window::Click(GetDlgItem(dialog, IDCANCEL)); });
    EXPECT_EQ(New(), nullptr);
    EXPECT_TRUE(Host::Instance().sheets[sheet_].closed);
    EXPECT_EQ(Attribute(created_, "cn"), "<absent>");
}

TEST_F(NewConnector, WithoutServersTheDialogsOkIsDisabledAndTheSheetCloses) {
    // Without adminDisplayName the fixture's only server is not offered, so the dialog opens with
    // an empty list.
    server_->Apply("dn: " + server_->ServerDn() + "\nchangetype: modify\ndelete: adminDisplayName\n");
    bool okEnabled = true;
    Host::Instance().dialogScript.push_back([&](HWND dialog) {
        okEnabled = IsWindowEnabled(GetDlgItem(dialog, IDOK));
        // The OK button is disabled, so clicking it does nothing and the dialog ends only through
        // its cancel.
        EXPECT_FALSE(plat::window::Click(GetDlgItem(dialog, IDOK)));
    });
    EXPECT_EQ(New(), nullptr);
    EXPECT_FALSE(okEnabled);
    EXPECT_TRUE(Host::Instance().sheets[sheet_].closed);
}

TEST_F(NewConnector, WithoutAVirtualServerItIsRefused) {
    AddServer("BARE", false);
    // Hiding the fixture's server leaves only BARE, which has no virtual server.
    server_->Apply("dn: " + server_->ServerDn() + "\nchangetype: modify\ndelete: adminDisplayName\n");
    const HWND page = New();  // the one server left is taken without asking
    ASSERT_NE(page, nullptr);
    // The virtual-server list is empty, and OK is refused with its own message even though every
    // other field is filled.
    EXPECT_EQ(SendMessageW(GetDlgItem(page, G::kVirtualServers), CB_GETCOUNT, 0, 0), 0);
    Fill(page, u"Created");
    Host::Instance().boxes.clear();
    EXPECT_EQ(Host::Instance().SheetOk(sheet_), S_FALSE);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Select the virtual SMTP server that receives the mail."}));
    EXPECT_EQ(Attribute(created_, "cn"), "<absent>");
    Host::Instance().SheetCancel(sheet_);
}

// This computer's server is the one named as the whole first label of its
// host name: the NetBIOS name, cut to 15 characters, fits other servers.
TEST(SelectExchangeServer, PreselectsTheServerNamedAsThisHost) {
    Host::Instance().Reset();
    const std::string group = std::string(",CN=Servers,") + SlapdServer::kAdminGroupDn;
    // Three servers, in one name case or the other, listed in a fixed order so the preselected
    // index is known.
    const ServerMap servers = {
        {W("CN=OTHER" + group), u"OTHER"},
        {W("CN=EXCHANGE-SERVER-01" + group), u"EXCHANGE-SERVER-01"},
        {W("CN=exchange-server-02" + group), u"exchange-server-02"},
    };
    const struct {
        const char* host;
        std::size_t preselected;
    } rows[] = {
        {"exchange-server-02.example.test", 2},
        {"Exchange-Server-01", 1},
        {"exchange-server-03.example.test", 0},  // none: the first
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.host);
        plat::test::SetHostName(r.host);
        int shown = -2;
        Host::Instance().dialogScript.push_back([&](HWND dialog) {
            shown = static_cast<int>(
                SendMessageW(GetDlgItem(dialog, CSelectExchangeServer::kServerList), CB_GETCURSEL, 0, 0));
            plat::window::Click(GetDlgItem(dialog, IDOK));
        });
        CSelectExchangeServer chooser(servers, nullptr);
        ASSERT_EQ(chooser.DoModal(), IDOK);
        EXPECT_EQ(shown, static_cast<int>(r.preselected));
        // OK returns the DN of the preselected server in m_sResult.
        EXPECT_EQ(chooser.m_sResult.Str(), servers[r.preselected].first.Str());
    }
    // Restores the host name and the host state for tests that follow.
    plat::test::SetHostName("");
    Host::Instance().Reset();
}

TEST(DistinguishedNames, AreSplitAndComparedAsRfc4514Says) {
    // DnAfter drops the given number of RDNs from the front; three from five leaves the last two.
    EXPECT_EQ(DnAfter(u"CN=1,CN=SMTP,CN=Protocols,CN=HOST,CN=Servers", 3).Str(), u"CN=HOST,CN=Servers");
    // Escaped commas, as "\," or "\2C", do not split an RDN, so only "OU=f" is left after three.
    EXPECT_EQ(DnAfter(u"CN=a\\,b,CN=c\\2Cd,CN=e,OU=f", 3).Str(), u"OU=f");
    // Two RDNs with three to drop leaves an empty string.
    EXPECT_EQ(DnAfter(u"CN=a,CN=b", 3).Str(), u"");
    // Hex escapes are decoded as UTF-8 bytes and the escaped comma is unescaped in the value.
    EXPECT_EQ(FirstRdnValue(u"CN=Caf\\C3\\A9\\, Bar,CN=x").Str(), u"Caf\u00e9, Bar");
    const struct {
        const char16_t *a, *b;
        bool same;
    } cases[] = {
        {u"CN=Host,CN=Servers", u"cn=host,cn=servers", true},
        {u"CN=a\\,b,DC=x", u"CN=a\\2cb,DC=x", true},
        {u"CN=a\\,b,DC=x", u"CN=a,CN=b,DC=x", false},
        {u"CN=a+OU=b,DC=x", u"ou=B+cn=A,dc=X", true},
        {u"CN=a, DC=x", u"CN=a,DC=x", true},
        {u"CN=a,DC=x", u"CN=a,DC=y", false},
    };
    for (const auto& c : cases) EXPECT_EQ(SameDn(c.a, c.b), c.same) << N(c.a) << " / " << N(c.b);
}

}  // namespace
}  // namespace kbo::test::console
