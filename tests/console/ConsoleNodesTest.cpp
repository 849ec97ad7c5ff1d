// Connectors and mailboxes in console views over a real directory: the
// mailbox list with its columns, enabling and disabling, deletion, views
// of different connectors, creation of connectors and mailboxes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "SnapIn/CBaseNode.h"
#include "SnapIn/PropertyChange.h"
#include "common/ADConnector.h"
#include "common/ADMailbox.h"
#include "tests/console/ConsoleTestSupport.h"

namespace kbo::test::console {
namespace {

// The connections container that the fixture fills and that the Exchange node lists; both
// connector names below are built from it.
const std::string kConnections = SlapdServer::kConnectionsDn;
const std::string kMain = "CN=Main," + kConnections;
const std::string kOther = "CN=Other," + kConnections;

// Each test starts from the same directory contents and one document whose Exchange node is
// already expanded, so the connectors can be found by name without further setup.
class ConsoleNodes : public ConsoleDirectoryTest {
protected:
    void SetUp() override {
        ConsoleDirectoryTest::SetUp();
        // Main holds two mailboxes, CN=1 enabled and single-user and CN=3 disabled, plus a plain
        // container that is not a mailbox and must not be listed; Other holds one mailbox. The
        // connectors' containerInfo values 1 and 2 are what later connector numbers count on from.
        // The first description goes in base64 because LDIF cannot write a value that starts with
        // a space or holds CR LF as plain text.
        server_->Apply("dn: " + kMain +
                       "\nobjectClass: vantrelltdKbo2\ncn: Main\nadminDisplayName: Main\nEnabled: TRUE\n"
                       "containerInfo: 1\n\n"
                       "dn: CN=1," +
                       kMain +
                       "\nobjectClass: vantrelltdKbo2Mailbox\ncn: 1\nadminDisplayName: first\nEnabled: TRUE\n"
                       "options: 1\ntargetAddress: a@x.test\nserverName: pop.example.test\nportNumber: 995\n"
                       "adminDescription:: " +
                       Base64("  first line\r\nsecond  ") +
                       "\n\n"
                       "dn: CN=3," +
                       kMain +
                       "\nobjectClass: vantrelltdKbo2Mailbox\ncn: 3\nadminDisplayName: third\nEnabled: FALSE\n"
                       "serverName: pop3.example.test\nportNumber: 110\nadminDescription: only line \n\n"
                       "dn: CN=Not a mailbox," +
                       kMain +
                       "\nobjectClass: container\ncn: Not a mailbox\n\n"
                       "dn: " +
                       kOther +
                       "\nobjectClass: vantrelltdKbo2\ncn: Other\nadminDisplayName: Other\ncontainerInfo: 2\n\n"
                       "dn: CN=1," +
                       kOther + "\nobjectClass: vantrelltdKbo2Mailbox\ncn: 1\nadminDisplayName: elsewhere\n");
        // The document has to be built after the directory is filled, so that expanding the
        // Exchange node lists both connectors.
        document_ = std::make_unique<Document>();
        ASSERT_EQ(document_->CreateResult(), S_OK);
        exchange_ = document_->AddExchangeNode(W(kConnections));
        // Expanding creates a scope item for each connector under the node; Find then picks one
        // out by its display name.
        ASSERT_EQ(document_->Expand(exchange_), S_OK);
        main_ = document_->Find(exchange_, u"Main");
        other_ = document_->Find(exchange_, u"Other");
        ASSERT_TRUE(main_ && other_);
    }
    void TearDown() override {
        // The document goes before the base fixture tears down, so its nodes and views are
        // released while the directory server still stands.
        document_.reset();
        ConsoleDirectoryTest::TearDown();
    }

    // Encodes three bytes at a time into four characters, with '=' filling the characters that a
    // short last group has no bytes for. For example, "a" gives v = 0x610000, so the output is
    // t[24], t[16], '=' and '=', which is "YQ==".
    static std::string Base64(const std::string& in) {
        static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        // The cast to unsigned char keeps bytes above 0x7F from sign-extending into the upper bits
        // of v.
        for (std::size_t i = 0; i < in.size(); i += 3) {
            unsigned v = static_cast<unsigned char>(in[i]) << 16;
            if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
            if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
            out += t[(v >> 18) & 63];
            out += t[(v >> 12) & 63];
            // The third and fourth characters become padding only when the group has no second or
            // third byte.
            out += i + 1 < in.size() ? t[(v >> 6) & 63] : '=';
            out += i + 2 < in.size() ? t[v & 63] : '=';
        }
        return out;
    }

    // The directory's value of an attribute, as ldapsearch prints it.
    std::string Attribute(const std::string& dn, const std::string& name) {
        // A base search returns at most the one entry; the leading newline keeps the find from
        // matching the name inside the dn line or inside a longer attribute name.
        const std::string all = server_->Search(dn, "base", "(objectClass=*)", name);
        const std::size_t at = all.find("\n" + name + ": ");
        if (at == std::string::npos) return "<absent>";
        // The value starts after the newline, the name, the colon and the space, hence name.size()
        // + 3. For "dn: X\nEnabled: TRUE\n", at is 5, the value starts at 15, and the next newline
        // at 19 gives "TRUE". A value that ldapsearch prints as "name:: " in base64 does not
        // match, so it comes back as "<absent>".
        return all.substr(at + name.size() + 3, all.find('\n', at + 1) - at - name.size() - 3);
    }
    bool Exists(const std::string& dn) {
        // A base search on a dn that does not exist prints no entry, so the presence of "dn:"
        // alone tells whether the object exists.
        return server_->Search(dn, "base", "(objectClass=*)", "cn").find("dn:") != std::string::npos;
    }

    // Reads the four result columns of one list item, Name, Type, Server and Comments, as narrow
    // strings so they compare with literals.
    std::vector<std::string> Row(View& view, int index) {
        std::vector<std::string> row;
        for (int c = 0; c < 4; ++c) row.push_back(N(view.Text(index, c)));
        return row;
    }

    // The node a sheet was opened for, as its packet names it: the pointer
    // and the serial, read while the node lives.
    struct NodeRef {
        LPARAM pointer;
        ULONGLONG serial;
    };
    // A zero cookie stays zero and gets serial 0 without being read as a node; any other cookie
    // has to point to a live CBaseNode when this is called, because the serial is read through it.
    static NodeRef Ref(LPARAM cookie) {
        return {cookie, cookie ? reinterpret_cast<CBaseNode*>(cookie)->GetSerial() : 0};
    }
    static HRESULT Send(LONG_PTR handle, PropertyChangeKind kind, ADConfig* config, NodeRef node = NodeRef{0, 0}) {
        // The packet is allocated with CoTaskMemAlloc as a sheet would allocate it, and its fields
        // are filled in the order of PropertyChangeParam. The pointer and the serial go in
        // separately, so a test can pair a live pointer with the serial of another node.
        auto* packet = static_cast<PropertyChangeParam*>(CoTaskMemAlloc(sizeof(PropertyChangeParam)));
        *packet = {handle, kind, config, reinterpret_cast<CBaseNode*>(node.pointer), node.serial, nullptr};
        // The result is whatever the snap-in's handling of the notification returns, so the tests
        // can check both success and failure through this call.
        return MMCPropertyChangeNotify(handle, reinterpret_cast<LPARAM>(packet));
    }

    std::unique_ptr<Document> document_;
    // Scope items of the Exchange node and its two connectors, filled in by SetUp; other_ is
    // looked up again after a test collapses and expands the Exchange node.
    HSCOPEITEM exchange_ = 0, main_ = 0, other_ = 0;
};

// The result list of a connector, with its column titles and widths, the texts of each row, the
// images, and the verbs for the connector, one mailbox and a selection.
TEST_F(ConsoleNodes, AConnectorShowsItsMailboxesWithFourColumns) {
    View* view = document_->NewView();
    ASSERT_EQ(view->CreateResult(), S_OK);
    ASSERT_EQ(view->ShowScopeItem(main_), S_OK);
    ASSERT_EQ(view->Columns().size(), 4u);
    const std::pair<std::string, int> columns[] = {{"Name", 180}, {"Type", 80}, {"Server", 120}, {"Comments", 200}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(N(view->Columns()[i].title), columns[i].first);
        EXPECT_EQ(view->Columns()[i].width, columns[i].second);
    }
    EXPECT_EQ(view->resultImages[0], 1021u);
    EXPECT_EQ(view->resultImages[1], 1022u);
    ASSERT_EQ(view->Items().size(), 2u);
    const int first = view->FindItem(u"first"), third = view->FindItem(u"third");
    ASSERT_TRUE(first >= 0 && third >= 0);
    // With options 1 the Type column names the target address, and the Server column adds port
    // 995. The description is cut to its first line, trimmed, and marked as continued with "...".
    EXPECT_EQ(Row(*view, first),
              (std::vector<std::string>{"first", "Single-user (a@x.test)", "pop.example.test:995", "first line..."}));
    EXPECT_EQ(Row(*view, third), (std::vector<std::string>{"third", "Global", "pop3.example.test", "only line"}));
    // Image 0 marks an enabled mailbox and image 1 a disabled one; CN=3 has Enabled FALSE.
    EXPECT_EQ(view->Items()[first].image, 0);
    EXPECT_EQ(view->Items()[third].image, 1);
    // The connector itself: properties and deletion, Open as default.
    EXPECT_TRUE(view->VerbState(MMC_VERB_PROPERTIES));
    EXPECT_TRUE(view->VerbState(MMC_VERB_DELETE));
    EXPECT_EQ(view->DefaultVerb(), MMC_VERB_OPEN);
    // A mailbox: properties as default; a multi-selection: none.
    ASSERT_EQ(view->Select({first}), S_OK);
    EXPECT_TRUE(view->VerbState(MMC_VERB_PROPERTIES));
    EXPECT_EQ(view->DefaultVerb(), MMC_VERB_PROPERTIES);
    // Properties needs exactly one item, while Delete stays on for a selection of several.
    ASSERT_EQ(view->Select({first, third}), S_OK);
    EXPECT_FALSE(view->VerbState(MMC_VERB_PROPERTIES));
    EXPECT_TRUE(view->VerbState(MMC_VERB_DELETE));
}

// Adding to one connector and switching views between connectors must leave every view with the
// nodes of the connector it shows.
TEST_F(ConsoleNodes, TwoViewsOfDifferentConnectorsKeepTheirOwnListsWhenOneIsListedAgain) {
    View* a = document_->NewView();
    View* b = document_->NewView();
    ASSERT_EQ(a->ShowScopeItem(main_), S_OK);
    ASSERT_EQ(b->ShowScopeItem(other_), S_OK);
    ASSERT_EQ(b->Items().size(), 1u);
    // A new mailbox from the wizard's packet: every view that shows its
    // connector lists again, the other view keeps its own nodes.
    auto mailbox = std::make_unique<ADMailbox>(u"");
    // The mailbox has an empty path, so the snap-in itself picks where it goes under the connector
    // that the packet's node names.
    mailbox->SetValue(u"adminDisplayName", CComVariant(u"second"));
    ASSERT_EQ(Send(document_->NotifyHandle(), PCK_NEW_MAILBOX, mailbox.get(), Ref(document_->Item(main_)->cookie)),
              S_OK);
    // CN=1 and CN=3 are taken, so the new mailbox gets CN=2 and not CN=4.
    EXPECT_EQ(Attribute("CN=2," + kMain, "adminDisplayName"), "second");  // the lowest free number
    EXPECT_EQ(a->Items().size(), 3u);
    EXPECT_GE(a->FindItem(u"second"), 0);
    // View b shows Other, so the new mailbox must not reach its list, and its only item is still
    // the mailbox of Other.
    ASSERT_EQ(b->Items().size(), 1u);
    EXPECT_EQ(N(b->Text(0, 0)), "elsewhere");
    EXPECT_TRUE(Host::Instance().boxes.empty());  // no restart notice for a mailbox
    // Both views of the same connector, then one moves away: the other's
    // nodes stay valid.
    ASSERT_EQ(b->ShowScopeItem(main_), S_OK);
    ASSERT_EQ(a->ShowScopeItem(other_), S_OK);
    ASSERT_EQ(b->Items().size(), 3u);
    EXPECT_EQ(N(b->Text(b->FindItem(u"third"), 1)), "Global");
}

// The single-mailbox menu, then the three commands a selection gets, each checked against the
// Enabled attribute in the directory.
TEST_F(ConsoleNodes, EnableDisableAndToggleOnOneMailboxAndOnASelection) {
    View* view = document_->NewView();
    ASSERT_EQ(view->ShowScopeItem(main_), S_OK);
    const int first = view->FindItem(u"first"), third = view->FindItem(u"third");
    ASSERT_EQ(view->Select({first}), S_OK);
    std::vector<MenuItemRecord> menu;
    // With one mailbox selected the top menu holds two entries, and the first one's label follows
    // the mailbox's state: an enabled mailbox offers Disable.
    ASSERT_EQ(view->Menu(CCM_INSERTIONALLOWED_TOP, menu), S_OK);
    ASSERT_EQ(menu.size(), 2u);
    EXPECT_EQ(N(menu[0].name), "Disable");
    EXPECT_EQ(N(menu[0].hint), "Disables mailbox from processing.");
    EXPECT_EQ(N(menu[1].name), "Copy...");
    menu.clear();
    // A mailbox adds nothing under New, so the call returns S_FALSE and leaves the menu empty.
    EXPECT_EQ(view->Menu(CCM_INSERTIONALLOWED_NEW, menu), S_FALSE);
    EXPECT_TRUE(menu.empty());

    // On a single selection command 203 is the state entry, so it writes Enabled FALSE and
    // switches the item to the disabled image.
    ASSERT_EQ(view->Command(203), S_OK);
    EXPECT_EQ(Attribute("CN=1," + kMain, "Enabled"), "FALSE");
    EXPECT_EQ(view->Items()[first].image, 1);

    // A selection gets a third entry for toggling, added after the entries a single mailbox has.
    ASSERT_EQ(view->Select({first, third}), S_OK);
    ASSERT_EQ(view->Menu(CCM_INSERTIONALLOWED_TOP, menu), S_OK);
    ASSERT_EQ(menu.size(), 3u);
    EXPECT_EQ(N(menu[2].name), "Toggle status");
    // After 204 both are enabled, and 205 disables both. Selecting CN=3 alone and sending 204
    // leaves CN=1 disabled and CN=3 enabled, so the toggle on 435 gives CN=1 TRUE and CN=3 FALSE.
    ASSERT_EQ(view->Command(204), S_OK);  // Enable: both become enabled
    EXPECT_EQ(Attribute("CN=1," + kMain, "Enabled"), "TRUE");
    EXPECT_EQ(Attribute("CN=3," + kMain, "Enabled"), "TRUE");
    ASSERT_EQ(view->Command(205), S_OK);  // Disable
    EXPECT_EQ(Attribute("CN=3," + kMain, "Enabled"), "FALSE");
    ASSERT_EQ(view->Select({third}), S_OK);
    ASSERT_EQ(view->Command(204), S_OK);
    ASSERT_EQ(view->Select({first, third}), S_OK);
    // On a selection command 203 flips each mailbox on its own rather than setting all of them to
    // one state.
    ASSERT_EQ(view->Command(203), S_OK);  // Toggle: each flips
    EXPECT_EQ(Attribute("CN=1," + kMain, "Enabled"), "TRUE");
    EXPECT_EQ(Attribute("CN=3," + kMain, "Enabled"), "FALSE");
    EXPECT_EQ(view->Items()[first].image, 0);
    EXPECT_EQ(view->Items()[third].image, 1);
}

// Host::answers queues the replies to message boxes in order; every box is recorded in
// Host::boxes, whatever the reply.
TEST_F(ConsoleNodes, DeletionAsksAndDeletesTheDirectoryObjectOnYesOnly) {
    View* view = document_->NewView();
    ASSERT_EQ(view->ShowScopeItem(main_), S_OK);
    ASSERT_EQ(view->Select({view->FindItem(u"first")}), S_OK);
    // On No nothing is deleted and Delete returns S_FALSE; the box is captioned with the mailbox's
    // display name.
    Host::Instance().answers = {IDNO};
    EXPECT_EQ(view->Delete(), S_FALSE);
    ASSERT_EQ(Host::Instance().boxes.size(), 1u);
    EXPECT_EQ(N(Host::Instance().boxes[0].text), "Are you sure to delete the mailbox permanently?");
    EXPECT_EQ(N(Host::Instance().boxes[0].caption), "first");
    EXPECT_EQ(Host::Instance().boxes[0].style, MB_YESNO | MB_ICONQUESTION);
    EXPECT_TRUE(Exists("CN=1," + kMain));
    Host::Instance().answers = {IDYES};
    EXPECT_EQ(view->Delete(), S_OK);
    EXPECT_FALSE(Exists("CN=1," + kMain));
    // Only CN=3 is left in the list once CN=1 is gone.
    ASSERT_EQ(view->Items().size(), 1u);

    // A selection: one question; No deletes none, Yes deletes all.
    auto mailbox = std::make_unique<ADMailbox>(u"");
    // CN=1 is free again, so "again" takes the number 1 back, which is why the checks at the end
    // expect both CN=1 and CN=3 to be gone.
    mailbox->SetValue(u"adminDisplayName", CComVariant(u"again"));
    ASSERT_EQ(Send(document_->NotifyHandle(), PCK_NEW_MAILBOX, mailbox.get(), Ref(document_->Item(main_)->cookie)),
              S_OK);
    ASSERT_EQ(view->Items().size(), 2u);
    Host::Instance().Reset();
    Host::Instance().answers = {IDNO};
    // Reset empties the recorded boxes, so the No and the Yes questions become boxes 0 and 1.
    ASSERT_EQ(view->Select({0, 1}), S_OK);
    EXPECT_EQ(view->Delete(), S_FALSE);
    EXPECT_EQ(view->Items().size(), 2u);
    Host::Instance().answers = {IDYES};
    EXPECT_EQ(view->Delete(), S_OK);
    // A selection gets one question per Delete call rather than one per mailbox, with a fixed
    // caption in place of a mailbox name.
    ASSERT_EQ(Host::Instance().boxes.size(), 2u);
    EXPECT_EQ(N(Host::Instance().boxes[1].text), "Are you sure to delete selected mailboxes permanently?");
    EXPECT_EQ(N(Host::Instance().boxes[1].caption), "Korbano");
    EXPECT_TRUE(view->Items().empty());
    EXPECT_FALSE(Exists("CN=1," + kMain));
    EXPECT_FALSE(Exists("CN=3," + kMain));
}

// With the server stopped, neither a toggle nor a deletion may change the list or the menu, and
// each failure is shown in an error box.
TEST_F(ConsoleNodes, AFailingDirectoryWriteShowsTheErrorAndLeavesTheItemAsItWas) {
    View* view = document_->NewView();
    ASSERT_EQ(view->ShowScopeItem(main_), S_OK);
    const int first = view->FindItem(u"first");
    ASSERT_EQ(view->Select({first}), S_OK);
    // Stopping the server makes every later directory write fail, while the nodes already loaded
    // stay in the view.
    server_->Stop();
    EXPECT_TRUE(FAILED(view->Command(203)));
    ASSERT_EQ(Host::Instance().boxes.size(), 1u);
    EXPECT_EQ(N(Host::Instance().boxes[0].text).rfind("Error 0x", 0), 0u);
    EXPECT_EQ(Host::Instance().boxes[0].style, MB_ICONERROR);
    // The image is still the enabled one, so the item follows the directory rather than the
    // command that was asked for.
    EXPECT_EQ(view->Items()[first].image, 0);
    std::vector<MenuItemRecord> menu;
    ASSERT_EQ(view->Menu(CCM_INSERTIONALLOWED_TOP, menu), S_OK);
    EXPECT_EQ(N(menu[0].name), "Disable");  // still enabled

    // The Yes answers the confirmation, which becomes box 1 after the error box of the failed
    // toggle; the failed delete adds box 2.
    Host::Instance().answers = {IDYES};
    EXPECT_EQ(view->Delete(), S_OK);
    // The view still lists both mailboxes, and the row at the same index still reads "first".
    ASSERT_EQ(Host::Instance().boxes.size(), 3u);
    EXPECT_EQ(N(Host::Instance().boxes[2].text).rfind("Error 0x", 0), 0u);
    EXPECT_EQ(view->Items().size(), 2u);
    EXPECT_EQ(N(view->Text(first, 0)), "first");
}

// The two documents share only the directory, so each number must come from what the directory
// holds when the connector is written.
TEST_F(ConsoleNodes, ConnectorsCreatedFromTwoDocumentsGetDistinctNumbers) {
    Document second;
    ASSERT_TRUE(second.Ok());
    const HSCOPEITEM exchange = second.AddExchangeNode(W(kConnections));
    ASSERT_EQ(second.Expand(exchange), S_OK);
    auto a = std::make_unique<ADConnector>(u"");
    a->SetValue(u"adminDisplayName", CComVariant(u"From first"));
    // There is no node to name, so Send passes a zero pointer and serial 0, and the connector goes
    // under the connections container.
    ASSERT_EQ(Send(document_->NotifyHandle(), PCK_NEW_OBJECT, a.get()), S_OK);
    auto b = std::make_unique<ADConnector>(u"");
    b->SetValue(u"adminDisplayName", CComVariant(u"From second"));
    ASSERT_EQ(Send(second.NotifyHandle(), PCK_NEW_OBJECT, b.get()), S_OK);
    // The fixture's connectors hold 1 and 2, so the first new connector gets 3 and the one created
    // through the second document, written after it, gets 4.
    EXPECT_EQ(Attribute("CN=From first," + kConnections, "containerInfo"), "3");
    EXPECT_EQ(Attribute("CN=From second," + kConnections, "containerInfo"), "4");
}

// The connector's menu under each set of insertion flags, two commands, and a deletion that takes
// its mailboxes with it.
TEST_F(ConsoleNodes, TheConnectorsMenuCommandsAndDeletionOfItsSubtree) {
    std::vector<MenuItemRecord> menu;
    EXPECT_EQ(document_->Menu(main_, CCM_INSERTIONALLOWED_NEW, menu), S_FALSE);
    EXPECT_TRUE(menu.empty());
    // With top and New allowed, the connector adds only its state entry; the task and New entries
    // on 526 appear once the task flag is set too.
    ASSERT_EQ(document_->Menu(main_, CCM_INSERTIONALLOWED_TOP | CCM_INSERTIONALLOWED_NEW, menu), S_OK);
    ASSERT_EQ(menu.size(), 1u);
    EXPECT_EQ(N(menu[0].name), "Disable");
    EXPECT_EQ(N(menu[0].hint), "Disables connector service.");
    menu.clear();
    ASSERT_EQ(
        document_->Menu(main_, CCM_INSERTIONALLOWED_TOP | CCM_INSERTIONALLOWED_TASK | CCM_INSERTIONALLOWED_NEW, menu),
        S_OK);
    ASSERT_EQ(menu.size(), 3u);
    EXPECT_EQ(N(menu[1].name), "Start Mailbox Processing");
    EXPECT_EQ(menu[1].insertionPoint, CCM_INSERTIONPOINTID_PRIMARY_TASK);
    EXPECT_EQ(N(menu[2].name), "Mailbox");
    EXPECT_EQ(menu[2].insertionPoint, CCM_INSERTIONPOINTID_PRIMARY_NEW);

    // Command 200 only shows a message box, and writes nothing to the directory.
    ASSERT_EQ(document_->Command(main_, 200), S_OK);
    ASSERT_EQ(Host::Instance().boxes.size(), 1u);
    EXPECT_EQ(N(Host::Instance().boxes[0].text), "PROCESS NOW!");

    ASSERT_EQ(document_->Command(main_, 203), S_OK);  // disable the connector
    EXPECT_EQ(Attribute(kMain, "Enabled"), "FALSE");
    EXPECT_EQ(document_->Item(main_)->image, 1);
    EXPECT_EQ(document_->Item(main_)->openImage, 1);

    // The first Delete takes the No and the second the Yes; the question is box 1 because box 0
    // came from command 200.
    Host::Instance().answers = {IDNO, IDYES};
    EXPECT_EQ(document_->Delete(main_), S_FALSE);
    EXPECT_EQ(N(Host::Instance().boxes[1].text), "Are you sure to delete the connector permanently?");
    EXPECT_EQ(Host::Instance().boxes[1].style, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    EXPECT_TRUE(Exists(kMain));
    // The directory deletes the whole subtree, mailbox CN=1 included; the scope item goes, and
    // Exchange keeps only Other.
    EXPECT_EQ(document_->Delete(main_), S_OK);
    EXPECT_FALSE(Exists(kMain));
    EXPECT_FALSE(Exists("CN=1," + kMain));
    EXPECT_EQ(document_->Item(main_), nullptr);
    EXPECT_EQ(document_->Children(exchange_).size(), 1u);
}

// A copy carries the source's values under a new number and leaves the source untouched.
TEST_F(ConsoleNodes, ACopiedMailboxIsANewObjectAndTheSourceStaysAsItWas) {
    View* view = document_->NewView();
    ASSERT_EQ(view->ShowScopeItem(main_), S_OK);
    const int first = view->FindItem(u"first");
    // What a Copy sheet sends: its own copy of the source, edited.
    ADMailbox source(W("LDAP://CN=1," + kMain).c_str());
    ASSERT_EQ(source.Load(true), S_OK);
    // The copy is built from the loaded source, so it carries serverName and the other values;
    // only the display name is changed.
    auto copy = std::make_unique<ADMailbox>(source);
    copy->SetValue(u"adminDisplayName", CComVariant(u"copied"));
    // The packet names the source mailbox node, and the copy goes to that node's connector, taking
    // CN=2 as the lowest free number.
    ASSERT_EQ(Send(view->NotifyHandle(), PCK_NEW_OBJECT, copy.get(), Ref(view->Items()[first].cookie)), S_OK);
    EXPECT_EQ(Attribute("CN=2," + kMain, "adminDisplayName"), "copied");
    EXPECT_EQ(Attribute("CN=2," + kMain, "serverName"), "pop.example.test");
    EXPECT_EQ(Attribute("CN=1," + kMain, "adminDisplayName"), "first");
    ASSERT_EQ(view->Items().size(), 3u);
    EXPECT_GE(view->FindItem(u"first"), 0);
    EXPECT_GE(view->FindItem(u"copied"), 0);
    EXPECT_TRUE(Host::Instance().boxes.empty());
}

// Each kind of change from a closed sheet, when the write fails, must produce exactly one error
// box.
TEST_F(ConsoleNodes, MailboxWritesFromSheetsThatTheDirectoryRefusesShowTheErrorBox) {
    View* view = document_->NewView();
    ASSERT_EQ(view->ShowScopeItem(main_), S_OK);
    const NodeRef source = Ref(view->Items()[view->FindItem(u"first")].cookie);
    ADMailbox edited(W("LDAP://CN=1," + kMain).c_str());
    ASSERT_EQ(edited.Load(true), S_OK);
    edited.SetValue(u"serverName", CComVariant(u"changed.example.test"));
    auto created = std::make_unique<ADMailbox>(u"");
    created->SetValue(u"adminDisplayName", CComVariant(u"new"));
    // The server stops after both mailboxes are built and the source loaded, so every write in the
    // loop fails while the nodes still live.
    server_->Stop();
    // An edited mailbox, a copy and the wizard's new mailbox: each sheet has
    // closed, so a write that did not happen is said so, and no restart
    // notice follows.
    const struct {
        const char* what;
        LONG_PTR handle;
        PropertyChangeKind kind;
        ADConfig* config;
        NodeRef node;
    } cases[] = {
        {"edited", view->NotifyHandle(), PCK_MODIFIED, &edited, source},
        {"copied", view->NotifyHandle(), PCK_NEW_OBJECT, created.get(), source},
        {"from the wizard", document_->NotifyHandle(), PCK_NEW_MAILBOX, created.get(),
         Ref(document_->Item(main_)->cookie)},
    };
    // The recorded boxes are cleared for each case, so the single box counted is the error of that
    // case alone.
    for (const auto& c : cases) {
        Host::Instance().boxes.clear();
        EXPECT_TRUE(FAILED(Send(c.handle, c.kind, c.config, c.node))) << c.what;
        ASSERT_EQ(Host::Instance().boxes.size(), 1u) << c.what;
        EXPECT_EQ(N(Host::Instance().boxes[0].text).rfind("Error 0x", 0), 0u) << c.what;
        EXPECT_EQ(N(Host::Instance().boxes[0].caption), "Korbano") << c.what;
        EXPECT_EQ(Host::Instance().boxes[0].style, MB_ICONERROR) << c.what;
    }
}

TEST_F(ConsoleNodes, ASheetWhoseNodeWentCreatesNothingAndSaysSoWhateverNowLivesAtItsAddress) {
    // A New Mailbox wizard names its connector node, a Copy sheet its
    // source mailbox node. Each node goes while its sheet is open (the
    // Exchange node collapsed; the view shows another connector), and a
    // node of the connector "Other" lives where the packet's pointer
    // points, as when a new node takes a freed node's address.
    View* view = document_->NewView();
    // Both the wizard's connector node and the copy's source node are live here, so Ref can read
    // their serials before they go.
    ASSERT_EQ(view->ShowScopeItem(main_), S_OK);
    const NodeRef wizardNode = Ref(document_->Item(main_)->cookie);
    const NodeRef copySource = Ref(view->Items()[view->FindItem(u"first")].cookie);
    // Hiding the view and removing the Exchange node's children releases Main and its mailbox
    // nodes, then the Exchange node is expanded again.
    ASSERT_EQ(view->HideScopeItem(), S_OK);
    ASSERT_EQ(document_->RemoveChildren(exchange_), S_OK);
    ASSERT_EQ(document_->Expand(exchange_), S_OK);
    other_ = document_->Find(exchange_, u"Other");
    ASSERT_NE(other_, 0);
    ASSERT_EQ(view->ShowScopeItem(other_), S_OK);
    ASSERT_EQ(view->Items().size(), 1u);
    // Each packet joins a pointer to a live node of Other with the serial of a node that is gone,
    // so only the serial comparison can tell that the node is a different one.
    const struct {
        const char* what;
        LONG_PTR handle;
        PropertyChangeKind kind;
        NodeRef node;
    } cases[] = {
        {"wizard", document_->NotifyHandle(), PCK_NEW_MAILBOX, {document_->Item(other_)->cookie, wizardNode.serial}},
        {"copy", view->NotifyHandle(), PCK_NEW_OBJECT, {view->Items()[0].cookie, copySource.serial}},
    };
    // A mismatch must stop the write before either connector gets CN=2, and it must be shown in an
    // error box.
    for (const auto& c : cases) {
        Host::Instance().boxes.clear();
        auto mailbox = std::make_unique<ADMailbox>(u"");
        mailbox->SetValue(u"adminDisplayName", CComVariant(u"late"));
        EXPECT_TRUE(FAILED(Send(c.handle, c.kind, mailbox.get(), c.node))) << c.what;
        // Other has only CN=1, so CN=2 is the number a write to it would have taken; Main is
        // checked because its number 2 is also free.
        EXPECT_FALSE(Exists("CN=2," + kOther)) << c.what;
        EXPECT_FALSE(Exists("CN=2," + kMain)) << c.what;
        ASSERT_EQ(Host::Instance().boxes.size(), 1u) << c.what;
        EXPECT_EQ(N(Host::Instance().boxes[0].text).rfind("Error 0x", 0), 0u) << c.what;
        EXPECT_EQ(Host::Instance().boxes[0].style, MB_ICONERROR) << c.what;
    }
    // The live nodes themselves, named by their own serials, still work.
    auto mailbox = std::make_unique<ADMailbox>(u"");
    mailbox->SetValue(u"adminDisplayName", CComVariant(u"in time"));
    // With its own serial the same node of Other is accepted, and the mailbox lands there as CN=2.
    EXPECT_EQ(Send(document_->NotifyHandle(), PCK_NEW_MAILBOX, mailbox.get(), Ref(document_->Item(other_)->cookie)),
              S_OK);
    EXPECT_EQ(Attribute("CN=2," + kOther, "adminDisplayName"), "in time");
}

// A second Exchange node, over a container under the routing group, gets a connector of its own
// named Far with one mailbox.
TEST_F(ConsoleNodes, CollapsingOneExchangeNodeLeavesTheListsOfAnotherAsTheyAre) {
    const std::string far = "CN=Far Connections," + std::string(SlapdServer::kRoutingGroupDn);
    server_->Apply("dn: " + far + "\nobjectClass: container\ncn: Far Connections\n\n" + "dn: CN=Far," + far +
                   "\nobjectClass: vantrelltdKbo2\ncn: Far\nadminDisplayName: Far\ncontainerInfo: 1\n\n" +
                   "dn: CN=1,CN=Far," + far +
                   "\nobjectClass: vantrelltdKbo2Mailbox\ncn: 1\nadminDisplayName: far away\n");
    // Every Exchange node added to the one document is a scope item of its own, and is expanded
    // separately.
    const HSCOPEITEM second = document_->AddExchangeNode(W(far));
    ASSERT_EQ(document_->Expand(second), S_OK);
    const HSCOPEITEM connector = document_->Find(second, u"Far");
    ASSERT_NE(connector, 0);
    View* view = document_->NewView();
    ASSERT_EQ(view->ShowScopeItem(connector), S_OK);
    ASSERT_EQ(view->Items().size(), 1u);
    // Only the first Exchange node loses its children; the view of Far must still read its row,
    // and the second node keeps its connector.
    ASSERT_EQ(document_->RemoveChildren(exchange_), S_OK);
    EXPECT_EQ(N(view->Text(0, 0)), "far away");
    EXPECT_EQ(document_->Children(second).size(), 1u);
}

// Data objects compare by node, context help opens a fixed topic, and the help file path is built
// from the snap-in's own location.
TEST_F(ConsoleNodes, ContextHelpOpensTheIntroductionAndTheHelpFileLiesBesideTheLibrary) {
    View* view = document_->NewView();
    ASSERT_EQ(view->ShowScopeItem(main_), S_OK);
    CComPtr<IDataObject> a, b, other;
    // Data objects are made for the same cookie in result and scope context, and for a second
    // mailbox, so the comparison can be checked both ways.
    ASSERT_EQ(view->Component()->QueryDataObject(view->Items()[0].cookie, CCT_RESULT, &a), S_OK);
    ASSERT_EQ(view->Component()->QueryDataObject(view->Items()[0].cookie, CCT_SCOPE, &b), S_OK);
    ASSERT_EQ(view->Component()->QueryDataObject(view->Items()[1].cookie, CCT_RESULT, &other), S_OK);
    EXPECT_EQ(view->Component()->CompareObjects(a, b), S_OK);  // the same node, whatever the context
    EXPECT_EQ(view->Component()->CompareObjects(a, other), S_FALSE);
    EXPECT_EQ(view->Component()->Notify(a, MMCN_CONTEXTHELP, 0, 0), S_OK);
    ASSERT_EQ(Host::Instance().helpTopics.size(), 1u);
    EXPECT_EQ(N(Host::Instance().helpTopics[0]), "kbo.chm::/Introduction.htm");

    // The component data is queried for ISnapinHelp; the console calls this to find the help file.
    CComQIPtr<ISnapinHelp> help(static_cast<IUnknown*>(document_->ComponentData()));
    ASSERT_TRUE(help);
    LPOLESTR file = nullptr;
    ASSERT_EQ(help->GetHelpTopic(&file), S_OK);
    const std::string library = N(SnapInPath());
    // The file name is put after the last '/' of the library's path, so the help file is expected
    // in the same directory as the library.
    EXPECT_EQ(N(file), library.substr(0, library.rfind('/') + 1) + "kbo.chm");
    CoTaskMemFree(file);
    // A data object with no node of the snap-in has no data object at all.
    CComPtr<IDataObject> none;
    // The call fails with E_FAIL and leaves the out pointer null, so the caller cannot get a
    // half-made object.
    EXPECT_EQ(document_->ComponentData()->QueryDataObject(0, CCT_SCOPE, &none), E_FAIL);
    EXPECT_FALSE(none);
}

}  // namespace
}  // namespace kbo::test::console
