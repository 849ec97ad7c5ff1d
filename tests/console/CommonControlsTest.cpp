// The common controls the snap-in's windows use: every page of every sheet
// the console opens from the snap-in (a connector's, a new connector's, a
// mailbox's, its Copy..., the New Mailbox wizard), the controls the pages
// make themselves, and the dialogs the pages open are made inside the
// library's activation context, so they use version 6; the console's own
// windows, made outside any context, use version 5.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "SnapIn/SnapInResources.h"
#include "platform/window/Controls.h"
#include "platform/window/Dialog.h"
#include "tests/console/MailboxSheetSupport.h"

namespace kbo::test::console {
namespace {

using plat::window::Click;
using plat::window::TypeText;
using ::testing::Each;

enum : int {
    kMailboxPassword = 230,
    kMailboxServer = 232,
    kAddAddress = 242,
};

// A window and every window under it.
struct Tree {
    std::vector<int> versions;
    std::vector<std::u16string> classes;
};
void Walk(HWND window, Tree& tree) {
    tree.versions.push_back(plat::window::CommonControlsVersion(window));
    tree.classes.push_back(WindowClassOf(window));
    for (HWND child : ChildWindows(window)) Walk(child, tree);
}
Tree WalkOf(HWND window) {
    Tree tree;
    Walk(window, tree);
    return tree;
}

class CommonControls : public MailboxSheet {
protected:
    // The next dialog's windows are looked at, then the button pressed.
    void LookAtNextDialog(int button = IDCANCEL) {
        Host::Instance().dialogScript.push_back([this, button](HWND dialog) {
            dialogs_.push_back(WalkOf(dialog));
            Click(GetDlgItem(dialog, button));
        });
    }

    std::vector<Tree> dialogs_;
};

TEST_F(CommonControls, EveryPageAndDialogOfTheSnapInUsesVersionSixAndTheConsolesOwnWindowsVersionFive) {
    // A second Exchange server: the new connector's General page asks
    // which one, in a dialog.
    server_->Apply(std::string("dn: CN=ALPHA,CN=Servers,") + SlapdServer::kAdminGroupDn +
                   "\nobjectClass: msExchExchangeServer\ncn: ALPHA\nadminDisplayName: ALPHA\n");
    const HSCOPEITEM exchange = document_->Item(main_)->parent;
    const int first = view_->FindItem(u"first");
    struct Opening {
        const char* what;
        std::function<HRESULT()> open;
        std::size_t pages;
        std::size_t dialogs;  // opened by the pages meanwhile
    };
    const Opening openings[] = {
        {"a connector's properties", [&] { return document_->Properties(main_); }, 3, 0},
        {"a new connector",
         [&] {
             LookAtNextDialog(IDOK);
             return document_->Command(exchange, ID_NEW_ITEM);
         },
         3, 1},
        {"a mailbox's properties", [&] { return view_->Select({first}) == S_OK ? view_->Properties() : E_FAIL; }, 4, 0},
        {"a mailbox's copy", [&] { return view_->Select({first}) == S_OK ? view_->Command(202) : E_FAIL; }, 4, 0},
        {"the New Mailbox wizard", [&] { return document_->Command(main_, ID_NEW_ITEM); }, 5, 0},
    };
    std::size_t dialogs = 0;
    for (const Opening& o : openings) {
        SCOPED_TRACE(o.what);
        const std::size_t before = Host::Instance().sheets.size();
        ASSERT_EQ(o.open(), S_OK);
        ASSERT_EQ(Host::Instance().sheets.size(), before + 1);
        const SheetRecord& sheet = Host::Instance().sheets.back();
        ASSERT_EQ(sheet.pageWindows.size(), o.pages);
        for (HWND page : sheet.pageWindows) {
            ASSERT_NE(page, nullptr);
            EXPECT_THAT(WalkOf(page).versions, Each(6));
        }
        EXPECT_EQ(plat::window::CommonControlsVersion(sheet.window), 5);
        dialogs += o.dialogs;
        EXPECT_EQ(dialogs_.size(), dialogs);
    }
    // The controls the connector's General page made itself are there: its
    // folders' buttons and their tooltips.
    const std::size_t connector = Host::Instance().sheets.size() - std::size(openings);
    const Tree general = WalkOf(Host::Instance().sheets[connector].pageWindows[0]);
    EXPECT_EQ(std::count(general.classes.begin(), general.classes.end(), u"tooltips_class32"), 2);

    // The dialogs a mailbox's pages open: an address to add, the password
    // typed again.
    const std::size_t mailbox = connector + 2;
    LookAtNextDialog();
    ASSERT_TRUE(Click(GetDlgItem(Host::Instance().sheets[mailbox].pageWindows[1], kAddAddress)));
    HWND general0 = Host::Instance().sheets[mailbox].pageWindows[0];
    ASSERT_TRUE(TypeText(GetDlgItem(general0, kMailboxPassword), u"changed"));
    SetFocus(GetDlgItem(general0, kMailboxPassword));
    LookAtNextDialog();
    ASSERT_TRUE(TypeText(GetDlgItem(general0, kMailboxServer), u"pop2.example.test"));
    ASSERT_EQ(dialogs_.size(), dialogs + 2);
    EXPECT_EQ(Host::Instance().dialogs,
              (std::vector<std::u16string>{u"Select Exchange Server", u"Input value", u"Input value"}));
    for (const Tree& dialog : dialogs_) {
        EXPECT_GT(dialog.versions.size(), 1u);
        EXPECT_THAT(dialog.versions, Each(6));
    }

    // A window the console makes outside any context.
    HWND own = CreateFrameWindow(u"MMCMainFrame", u"Console", nullptr);
    EXPECT_EQ(plat::window::CommonControlsVersion(own), 5);
    DestroyWindow(own);
    for (std::size_t i = 0; i < Host::Instance().sheets.size(); ++i)
        if (!Host::Instance().sheets[i].closed) Host::Instance().SheetCancel(i);
}

}  // namespace
}  // namespace kbo::test::console
