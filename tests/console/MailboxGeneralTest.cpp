// The General page of a mailbox's sheet over a real directory: what the
// controls show from the stored attributes, what typed values store, the
// checks with their texts, the password typed twice, Select..., copy
// mode, and the restart notice.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/window/Controls.h"
#include "platform/window/Window.h"
#include "tests/console/MailboxSheetSupport.h"

namespace kbo::test::console {
namespace {

using plat::window::Click;
using plat::window::TypeText;

// Control ids that Item and Page look up on the General page.
enum Control : int {
    kIcon = 276,
    kName = 228,
    kServer = 232,
    kLogin = 233,
    kPassword = 230,
    kPort = 231,
    kTimeout = 210,
    kSpa = 224,
    kSsl = 225,
    kGlobal = 234,
    kSingle = 235,
    kRecipient = 278,
    kSelect = 262,
};

TEST_F(MailboxSheet, TheControlsShowTheStoredMailbox) {
    // Index of the opened sheet in the host's sheet records.
    const std::size_t sheet = Open();
    const SheetRecord& record = Host::Instance().sheets[sheet];
    EXPECT_TRUE(record.modified);  // Apply is enabled at once
    EXPECT_EQ(TextOf(Item(sheet, kName)), "first");
    EXPECT_EQ(TextOf(Item(sheet, kServer)), "pop.example.test");
    EXPECT_EQ(TextOf(Item(sheet, kLogin)), "first");
    EXPECT_EQ(TextOf(Item(sheet, kPassword)), "secret");
    EXPECT_EQ(TextOf(Item(sheet, kPort)), "110");
    EXPECT_EQ(TextOf(Item(sheet, kTimeout)), "60");
    // The stored mailbox shows SPA on, SSL off and the single-recipient mode, which is why the
    // recipient edit is enabled.
    EXPECT_EQ(IsDlgButtonChecked(Page(sheet), kSpa), BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(Page(sheet), kSsl), BST_UNCHECKED);
    EXPECT_EQ(IsDlgButtonChecked(Page(sheet), kSingle), BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(Page(sheet), kGlobal), BST_UNCHECKED);
    EXPECT_EQ(TextOf(Item(sheet, kRecipient)), "first@example.test");
    EXPECT_TRUE(IsWindowEnabled(Item(sheet, kRecipient)));
    // The static control's icon must come from the image resource with this id.
    EXPECT_EQ(
        plat::window::ImageResourceId(reinterpret_cast<void*>(SendMessageW(Item(sheet, kIcon), STM_GETICON, 0, 0))),
        1021u);
    // Global disables the recipient and Select..., keeping the text.
    ASSERT_TRUE(Click(Item(sheet, kGlobal)));
    // Disabling happens on the click itself, before any save.
    EXPECT_FALSE(IsWindowEnabled(Item(sheet, kRecipient)));
    EXPECT_FALSE(IsWindowEnabled(Item(sheet, kSelect)));
    EXPECT_EQ(TextOf(Item(sheet, kRecipient)), "first@example.test");
    // SSL sets its port, and clearing it the plain one, whatever was typed.
    TypeText(Item(sheet, kPort), u"1234");
    // The SSL port replaces the typed 1234.
    Click(Item(sheet, kSsl));
    EXPECT_EQ(TextOf(Item(sheet, kPort)), "995");
    // Unchecking SSL sets the plain port, not the text that was there before.
    Click(Item(sheet, kSsl));
    EXPECT_EQ(TextOf(Item(sheet, kPort)), "110");
    // Help is answered and opens this page's own topic.
    EXPECT_EQ(Host::Instance().SheetHelp(sheet), TRUE);
    EXPECT_EQ(N(Host::Instance().helpTopics.back()), "kbo.chm::/htm/MailboxGeneral.htm");
    Host::Instance().SheetCancel(sheet);
    EXPECT_TRUE(Host::Instance().dialogs.empty());  // the shown password was never asked for again
}

TEST_F(MailboxSheet, TypedValuesAreStoredAndEmptyOnesClearTheirAttributes) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, const char16_t*>> typed;
        std::vector<int> clicks;
        std::vector<std::pair<std::string, std::string>> stored;
    };
    // From options 129 and authenticationOptions 2: checking SSL gives 3 and port 995 while the
    // untouched password stays "secret"; unchecking SPA leaves no option and the attribute is
    // removed; Global leaves options 128 and keeps the old recipient; 65535 is accepted for both
    // port and timeout.
    const Case cases[] = {
        {"ssl and spa, single",
         {{kName, u"renamed"}, {kServer, u""}, {kLogin, u"user2"}, {kRecipient, u"other@example.test"}},
         {kSsl},
         {{"adminDisplayName", "renamed"},
          {"serverName", "<absent>"},
          {"authorizedUser", "user2"},
          {"portNumber", "995"},
          {"authenticationOptions", "3"},
          {"targetAddress", "other@example.test"},
          {"options", "129"},
          {"authorizedPassword", "secret"}}},
        {"global keeps a leftover recipient and only its own bit",
         {{kTimeout, u"0"}},
         {kSpa, kGlobal},
         {{"msExchIncomingConnectionTimeout", "0"},
          {"authenticationOptions", "<absent>"},
          {"targetAddress", "first@example.test"},
          {"options", "128"}}},
        {"an empty recipient clears it",
         {{kRecipient, u""}, {kTimeout, u"65535"}, {kPort, u"65535"}},
         {kGlobal},
         {{"targetAddress", "<absent>"}, {"msExchIncomingConnectionTimeout", "65535"}, {"portNumber", "65535"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case resets name, options, authentication and recipient to the same start values,
        // so no case depends on the one before it.
        server_->Apply(
            "dn: " + kFirst +
            "\nchangetype: modify\nreplace: adminDisplayName\nadminDisplayName: first\n-\n"
            "replace: options\noptions: 129\n-\nreplace: authenticationOptions\nauthenticationOptions: 2\n-\n"
            "replace: targetAddress\ntargetAddress: first@example.test\n");
        // Shown again after the directory changed, before the next sheet is opened.
        view_->ShowScopeItem(main_);
        Host::Instance().boxes.clear();
        const std::size_t sheet = Open();
        // Text is typed before the clicks, so a click such as SSL can overwrite a typed port.
        for (const auto& [id, text] : c.typed) TypeText(Item(sheet, id), text);
        for (int id : c.clicks) Click(Item(sheet, id));
        // On failure, the counts of boxes and dialogs show which check or prompt got in the way.
        ASSERT_EQ(Host::Instance().SheetOk(sheet), S_OK) << Boxes().size() << Host::Instance().dialogs.size();
        for (const auto& [name, value] : c.stored) EXPECT_EQ(Attribute(kFirst, name), value) << name;
        // A successful save of an existing mailbox shows exactly one box, the restart notice.
        EXPECT_EQ(Boxes(), std::vector<std::string>{kRestart});
    }
}

TEST_F(MailboxSheet, EachCheckKeepsThePageWithItsTextAndStoresNothing) {
    struct Case {
        int id;
        const char16_t* text;
        const char* message;
    };
    // Port 0 and 65536 are refused while 65535 was stored above; timeout -1 and 65536 are refused
    // while 0 and 65535 were stored; text that is not a whole number gets its own message.
    const Case cases[] = {
        {kName, u"", "You need to name this mailbox."},
        {kLogin, u"", "Specify the login first."},
        {kPort, u"0", "Specify correct port value."},
        {kPort, u"65536", "Specify correct port value."},
        {kTimeout, u"65536", "Specify correct timeout value."},
        {kTimeout, u"-1", "Specify correct timeout value."},
        {kRecipient, u"a@b@example.test", "Please type or select correct recipient's e-mail address."},
        {kRecipient, u"first@", "Please type or select correct recipient's e-mail address."},
        {kPort, u"99x", "Please enter an integer."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(N(c.text));
        Host::Instance().boxes.clear();
        const std::size_t sheet = Open();
        TypeText(Item(sheet, c.id), c.text);
        // S_FALSE keeps the sheet open after a refused check.
        EXPECT_EQ(Host::Instance().SheetOk(sheet), S_FALSE);
        ASSERT_FALSE(Host::Instance().boxes.empty());
        EXPECT_EQ(N(Host::Instance().boxes[0].text), c.message);
        // Cancelled so that the refused value is never saved.
        Host::Instance().SheetCancel(sheet);
    }
    // None of the refused saves wrote to the directory.
    EXPECT_EQ(Attribute(kFirst, "portNumber"), "110");
    // A blank name is a name; a global mailbox's recipient is not checked.
    Host::Instance().boxes.clear();
    const std::size_t sheet = Open();
    TypeText(Item(sheet, kName), u"  ");
    TypeText(Item(sheet, kRecipient), u"not an address");
    Click(Item(sheet, kGlobal));
    // Two spaces pass the name check, and Global turns off the recipient check.
    EXPECT_EQ(Host::Instance().SheetOk(sheet), S_OK);
    // The recipient is stored as typed even though it is not an address.
    EXPECT_EQ(Attribute(kFirst, "targetAddress"), "not an address");
}

TEST_F(MailboxSheet, AMailboxWithoutAPortCannotBeLeftUntilOneIsGiven) {
    server_->Apply("dn: " + kFirst + "\nchangetype: modify\ndelete: portNumber\n");
    view_->ShowScopeItem(main_);
    const std::size_t sheet = Open();
    // A mailbox without a port shows 0, which the port check refuses.
    EXPECT_EQ(TextOf(Item(sheet, kPort)), "0");
    EXPECT_EQ(Host::Instance().SheetOk(sheet), S_FALSE);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Specify correct port value."});
    TypeText(Item(sheet, kPort), u"110");
    EXPECT_EQ(Host::Instance().SheetOk(sheet), S_OK);
    EXPECT_EQ(Attribute(kFirst, "portNumber"), "110");
}

TEST_F(MailboxSheet, ANewPasswordIsTypedTwiceAndAStoredOneIsKeptAsItWas) {
    // A stored password that the edit cannot hold whole (a zero byte) is
    // not rewritten when the user did not touch it.
    server_->Apply("dn: " + kFirst +
                   "\nchangetype: modify\nreplace: authorizedPassword\nauthorizedPassword:: c2UAY3JldA==\n");
    // Only the port is changed; the password edit is left as loaded.
    view_->ShowScopeItem(main_);
    std::size_t sheet = Open();
    TypeText(Item(sheet, kPort), u"111");
    ASSERT_EQ(Host::Instance().SheetOk(sheet), S_OK);
    // An untouched password is never asked for a second time.
    EXPECT_TRUE(Host::Instance().dialogs.empty());
    // The double colon marks a base64 value in LDIF; the expected text is the search's base64
    // form, so the stored bytes are unchanged.
    EXPECT_EQ(Attribute(kFirst, "authorizedPassword"), ": c2UAY3JldA==");

    // Moving to another field asks for it again; a different letter case is
    // refused and the focus returns to the password.
    Host::Instance().boxes.clear();
    sheet = Open();
    TypeText(Item(sheet, kPassword), u"NewPass");
    // Leaving for the sheet's own window asks nothing yet.
    SetFocus(Host::Instance().sheets[sheet].window);
    // Leaving the password for the sheet window shows no confirmation dialog.
    EXPECT_TRUE(Host::Instance().dialogs.empty());
    // The focus goes back to the password, so the next typing elsewhere leaves it for another
    // field.
    SetFocus(Item(sheet, kPassword));
    // The scripted confirmation differs only in letter case, and that must be refused.
    Host::Instance().dialogScript.push_back([](HWND dialog) {
        TypeText(GetDlgItem(dialog, 210), u"newpass");
        Click(GetDlgItem(dialog, IDOK));
    });
    // Moving into the server edit opens the confirmation dialog.
    TypeText(Item(sheet, kServer), u"pop2.example.test");
    ASSERT_EQ(Host::Instance().dialogs.size(), 1u);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"You need to type the same password twice!"});
    // After the mismatch box, the focus is back on the password edit.
    EXPECT_EQ(GetFocus(), Item(sheet, kPassword));
    // OK asks again; a cancelled second typing keeps the page silently.
    EXPECT_EQ(Host::Instance().SheetOk(sheet), S_FALSE);
    // OK asks for the confirmation again even after the earlier failed try.
    EXPECT_EQ(Host::Instance().dialogs.size(), 2u);
    // The unconfirmed second try adds no box.
    EXPECT_EQ(Host::Instance().boxes.size(), 1u);
    Host::Instance().dialogScript.push_back([](HWND dialog) {
        TypeText(GetDlgItem(dialog, 210), u"NewPass");
        Click(GetDlgItem(dialog, IDOK));
    });
    // A matching confirmation saves both the password and the server typed earlier.
    ASSERT_EQ(Host::Instance().SheetOk(sheet), S_OK);
    EXPECT_EQ(Attribute(kFirst, "authorizedPassword"), "NewPass");
    EXPECT_EQ(Attribute(kFirst, "serverName"), "pop2.example.test");
    // One dialog for each of the three confirmations.
    EXPECT_EQ(Host::Instance().dialogs.size(), 3u);

    // An emptied password is asked for (empty) and clears the attribute.
    sheet = Open();
    TypeText(Item(sheet, kPassword), u"");
    // OK on an empty confirmation matches the emptied password.
    Host::Instance().dialogScript.push_back([](HWND dialog) { Click(GetDlgItem(dialog, IDOK)); });
    ASSERT_EQ(Host::Instance().SheetOk(sheet), S_OK);
    // An empty password removes the attribute instead of storing an empty value.
    EXPECT_EQ(Attribute(kFirst, "authorizedPassword"), "<absent>");
}

TEST_F(MailboxSheet, SelectGivesAnyRecipientsAddressAndACancelledPickerChangesNothing) {
    const std::size_t sheet = Open();
    // A cancelled picker must leave the recipient text untouched.
    Host::Instance().pickerCancels = true;
    Click(Item(sheet, kSelect));
    EXPECT_EQ(TextOf(Item(sheet, kRecipient)), "first@example.test");
    Host::Instance().pickerCancels = false;
    // A group is a recipient as a user is.
    Host::Instance().pickerSelection = {u"LDAP://CN=Sales,CN=Users,DC=example,DC=test"};
    Click(Item(sheet, kSelect));
    // The picked group's address fills the recipient as a user's would.
    EXPECT_EQ(TextOf(Item(sheet, kRecipient)), "sales@example.test");
    Host::Instance().pickerSelection = {u"LDAP://CN=Carol Contact,CN=Users,DC=example,DC=test"};
    Click(Item(sheet, kSelect));
    EXPECT_EQ(TextOf(Item(sheet, kRecipient)), "carol@partner.test");
    // An object without an address empties the field.
    Host::Instance().pickerSelection = {u"LDAP://CN=Users,DC=example,DC=test"};
    Click(Item(sheet, kSelect));
    // An object without an address clears the field instead of keeping the old text.
    EXPECT_EQ(TextOf(Item(sheet, kRecipient)), "");
    Host::Instance().SheetCancel(sheet);
}

TEST_F(MailboxSheet, ACopyStartsWithoutNameLoginPasswordAndRecipientAndCreatesANewMailboxSilently) {
    // Copy works on the selected list item.
    ASSERT_EQ(view_->Select({view_->FindItem(u"first")}), S_OK);
    ASSERT_EQ(view_->Command(202), S_OK);  // Copy...
    // The copy's sheet is the last one the host opened.
    const std::size_t sheet = Host::Instance().sheets.size() - 1;
    EXPECT_EQ(N(Host::Instance().sheets[sheet].title), "first Copy...");
    for (int id : {kName, kLogin, kPassword, kRecipient}) EXPECT_EQ(TextOf(Item(sheet, id)), "") << id;
    EXPECT_EQ(TextOf(Item(sheet, kServer)), "pop.example.test");
    // The empty name is refused first, and its box is the only one shown.
    EXPECT_EQ(Host::Instance().SheetOk(sheet), S_FALSE);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"You need to name this mailbox."});
    TypeText(Item(sheet, kName), u"second");
    TypeText(Item(sheet, kLogin), u"second");
    // Global here leaves the empty recipient unchecked, as shown in the checks test.
    Click(Item(sheet, kGlobal));
    Host::Instance().boxes.clear();
    // A copy is saved with no restart notice.
    ASSERT_EQ(Host::Instance().SheetOk(sheet), S_OK);
    EXPECT_TRUE(Host::Instance().boxes.empty());  // no restart notice
    // The copy is created as a new object next to the original under kMain.
    const std::string second = "CN=2," + kMain;
    EXPECT_EQ(Attribute(second, "adminDisplayName"), "second");
    EXPECT_EQ(Attribute(second, "serverName"), "pop.example.test");
    // The copy starts with the password cleared, so none is stored.
    EXPECT_EQ(Attribute(second, "authorizedPassword"), "<absent>");
    // Global with no single-recipient bit gives options 128.
    EXPECT_EQ(Attribute(second, "options"), "128");
    // The original keeps its name, password and options.
    EXPECT_EQ(Attribute(kFirst, "adminDisplayName"), "first");
    EXPECT_EQ(Attribute(kFirst, "authorizedPassword"), "secret");
    EXPECT_EQ(Attribute(kFirst, "options"), "129");
    // Enabling, disabling and deleting show no notice either.
    const int item = view_->FindItem(u"second");
    ASSERT_GE(item, 0);
    ASSERT_EQ(view_->Select({item}), S_OK);
    // Command 203 toggles Enabled; running it twice returns the mailbox to TRUE.
    ASSERT_EQ(view_->Command(203), S_OK);
    EXPECT_EQ(Attribute(second, "Enabled"), "FALSE");
    ASSERT_EQ(view_->Command(203), S_OK);
    EXPECT_EQ(Attribute(second, "Enabled"), "TRUE");
    // The delete question is answered Yes.
    Host::Instance().answers = {IDYES};
    ASSERT_EQ(view_->Delete(), S_OK);
    // Deleting shows only its confirmation question, with no restart notice.
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Are you sure to delete the mailbox permanently?"});
}

}  // namespace
}  // namespace kbo::test::console
