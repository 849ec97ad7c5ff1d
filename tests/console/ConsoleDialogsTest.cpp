// The snap-in's modal dialogs worked by a scripted user: the input dialog's
// three modes, and the recipient selection over the directory's address
// lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "SnapIn/CDialogInput.h"
#include "SnapIn/CSelectRecipient.h"
#include "platform/window/Controls.h"
#include "tests/console/ConsoleTestSupport.h"

namespace kbo::test::console {
namespace {

using plat::window::Click;
using plat::window::TypeText;

// Control IDs that the tests pass to GetDlgItem: kText is the plain edit, and kPassword is the
// edit that the password mode shows instead.
constexpr int kText = 259;
constexpr int kPassword = 210;

// Holds the three flags that go to CDialogInput's constructor in this order: address, nonEmpty,
// password. Each constant below sets exactly one of them.
struct Mode {
    bool address, nonEmpty, password;
};
constexpr Mode kAddress{true, false, false};
constexpr Mode kNonEmpty{false, true, false};
constexpr Mode kPasswordMode{false, false, true};

// Runs the dialog: the user types text into the visible edit (unless null),
// records whether OK may be pressed and presses it when it may.
struct InputRun {
    // result is DoModal's return value, okEnabled is the OK button's state just before the click,
    // and value is m_sValue read after the dialog has closed.
    INT_PTR result = 0;
    bool okEnabled = false;
    std::u16string value;
};
// Queues a script that runs against the live dialog once DoModal shows it. The script captures run
// by reference, and run lives until after DoModal returns. The script types into whichever of the
// two edits is visible, so the same script serves every mode. If OK is disabled the click does
// nothing, and the dialog then ends with IDCANCEL once the script is done.
InputRun RunInput(Mode mode, const char16_t* typed, const char16_t* initial = u"") {
    InputRun run;
    Host::Instance().dialogScript.push_back([&](HWND dialog) {
        const int edit = IsWindowVisible(GetDlgItem(dialog, kPassword)) ? kPassword : kText;
        if (typed) TypeText(GetDlgItem(dialog, edit), typed);
        run.okEnabled = IsWindowEnabled(GetDlgItem(dialog, IDOK));
        Click(GetDlgItem(dialog, IDOK));
    });
    // Every case uses the same prompt; only the three mode flags change.
    CDialogInput input(u"Type e-mail address here", nullptr, mode.address, mode.nonEmpty, mode.password);
    input.m_sValue = initial;
    run.result = input.DoModal();
    run.value = input.m_sValue.Str();
    return run;
}

// Each case opens a new modal dialog, and dialogs records one title per run. So its size must
// equal the number of cases, and the first title is the dialog's caption.
TEST_F(ConsoleTest, TheInputDialogAllowsOkOnlyForWhatItsModeAccepts) {
    struct Case {
        Mode mode;
        const char16_t* typed;
        bool ok;
        const char* value;
    };
    const Case cases[] = {
        {kAddress, u"a@b", true, "a@b"},
        {kAddress, u"user@example.test", true, "user@example.test"},
        {kAddress, u"@example.test", false, ""},
        {kAddress, u"user@", false, ""},
        {kAddress, u"a@b@c", false, ""},
        {kAddress, u"us er@example.test", false, ""},
        // The address is tested untrimmed.
        {kAddress, u" user@example.test", false, ""},
        {kAddress, u"user@example.test ", false, ""},
        {kNonEmpty, u"   ", false, ""},
        {kNonEmpty, u"  X-Original-To  ", true, "X-Original-To"},
        {kPasswordMode, u"", true, ""},
        // A password keeps its blanks: confirming must not accept another.
        {kPasswordMode, u" secret ", true, " secret "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(N(c.typed));
        const InputRun run = RunInput(c.mode, c.typed);
        EXPECT_EQ(run.okEnabled, c.ok);
        // When OK stays disabled the click is ignored and the run ends as IDCANCEL, so only
        // accepted runs have a value to compare.
        EXPECT_EQ(run.result, c.ok ? IDOK : IDCANCEL);
        if (c.ok) EXPECT_EQ(N(run.value), c.value);
    }
    ASSERT_EQ(Host::Instance().dialogs.size(), std::size(cases));
    EXPECT_EQ(N(Host::Instance().dialogs[0]), "Input value");
}

TEST_F(ConsoleTest, TheInputDialogShowsItsPromptAndInitialTextButNeverAPassword) {
    std::u16string prompt, plain, password;
    bool plainShown = false, passwordShown = false;
    DWORD passwordStyle = 0;
    // Each read fills a 64-character buffer and then shrinks it to the count that GetWindowTextW
    // returns, so the string holds exactly the control's text. 298 is the control that holds the
    // prompt, as the later check shows.
    auto look = [&](HWND dialog) {
        std::u16string text(64, u'\0');
        text.resize(static_cast<std::size_t>(GetWindowTextW(GetDlgItem(dialog, 298), text.data(), 64)));
        prompt = text;
        text.assign(64, u'\0');
        text.resize(static_cast<std::size_t>(GetWindowTextW(GetDlgItem(dialog, kText), text.data(), 64)));
        plain = text;
        text.assign(64, u'\0');
        text.resize(static_cast<std::size_t>(GetWindowTextW(GetDlgItem(dialog, kPassword), text.data(), 64)));
        password = text;
        plainShown = IsWindowVisible(GetDlgItem(dialog, kText));
        passwordShown = IsWindowVisible(GetDlgItem(dialog, kPassword));
        // The style is kept so the test can check ES_PASSWORD, which makes the edit mask its
        // characters.
        passwordStyle = static_cast<DWORD>(GetWindowLongPtrW(GetDlgItem(dialog, kPassword), GWL_STYLE));
    };
    // Editing an entry: its text is shown, and OK unchanged gives it trimmed.
    Host::Instance().dialogScript.push_back([&](HWND dialog) {
        look(dialog);
        Click(GetDlgItem(dialog, IDOK));
    });
    // Non-empty mode with padded initial text: the edit shows the text with its blanks, yet OK
    // writes back the trimmed form.
    CDialogInput edit(u"Type e-mail header name here", nullptr, false, true, false);
    edit.m_sValue = u" X-Envelope-To ";
    ASSERT_EQ(edit.DoModal(), IDOK);
    EXPECT_EQ(N(prompt), "Type e-mail header name here");
    EXPECT_EQ(N(plain), " X-Envelope-To ");
    EXPECT_TRUE(plainShown);
    EXPECT_FALSE(passwordShown);
    EXPECT_EQ(N(edit.m_sValue.Str()), "X-Envelope-To");

    // This script never clicks, so the host closes the dialog after the script runs and DoModal
    // reports IDCANCEL.
    Host::Instance().dialogScript.push_back([&](HWND dialog) { look(dialog); });  // closed unanswered
    // Password mode with a stored value: the masked password edit is shown empty and the plain
    // edit is hidden, so the stored text never appears.
    CDialogInput again(u"Please, type the password again", nullptr, false, false, true);
    again.m_sValue = u"stored";
    EXPECT_EQ(again.DoModal(), IDCANCEL);
    EXPECT_TRUE(passwordShown);
    EXPECT_FALSE(plainShown);
    EXPECT_TRUE(password.empty());
    EXPECT_TRUE(passwordStyle & ES_PASSWORD);

    // Cancel pressed.
    Host::Instance().dialogScript.push_back([&](HWND dialog) { Click(GetDlgItem(dialog, IDCANCEL)); });
    // In address mode, Cancel returns IDCANCEL whatever the edit holds.
    CDialogInput cancelled(u"Type e-mail address here", nullptr, true, false, false);
    EXPECT_EQ(cancelled.DoModal(), IDCANCEL);
}

// ---- recipient selection -------------------------------------------------------------------------

const std::string kLists =
    "CN=All Address Lists,CN=Address Lists Container,CN=First Organization,CN=Microsoft "
    "Exchange,CN=Services,CN=Configuration,DC=example,DC=test";

// Snapshot of the recipient dialog. It holds the list names and indent levels from control 299,
// and the column titles, column widths and each row's name and e-mail from control 238.
struct Shown {
    std::vector<std::string> lists;
    std::vector<int> indents;
    std::vector<std::string> columns;
    std::vector<int> widths;
    std::vector<std::pair<std::string, std::string>> recipients;
};

// shown is reset first, so each call holds only the dialog's current state. The row count comes
// from the view's item texts, and then columns 0 and 1 of each row are read.
void Look(HWND dialog, Shown& shown) {
    HWND lists = GetDlgItem(dialog, 299), view = GetDlgItem(dialog, 238);
    shown = {};
    const auto texts = plat::window::ListTexts(lists);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        shown.lists.push_back(N(texts[i]));
        shown.indents.push_back(plat::window::ListItemIndent(lists, static_cast<int>(i)));
    }
    for (const auto& t : plat::window::ListColumnTitles(view)) shown.columns.push_back(N(t));
    shown.widths = plat::window::ListColumnWidths(view);
    const std::size_t rows = plat::window::ListTexts(view).size();
    for (std::size_t i = 0; i < rows; ++i)
        shown.recipients.emplace_back(N(plat::window::ListItemText(view, static_cast<int>(i), 0)),
                                      N(plat::window::ListItemText(view, static_cast<int>(i), 1)));
}

// Adds two lists to the directory. Partners sits under All Contacts and has a purportedSearch for
// contacts with a partner.test mail. Unfiltered sits directly under the root and has no
// purportedSearch.
class RecipientSelection : public ConsoleDirectoryTest {
protected:
    void SetUp() override {
        ConsoleDirectoryTest::SetUp();
        server_->Apply("dn: CN=Partners,CN=All Contacts," + kLists +
                       "\nobjectClass: addressBookContainer\ncn: Partners\n"
                       "purportedSearch: (&(objectClass=contact)(mail=*@partner.test))\n\n"
                       "dn: CN=Unfiltered," +
                       kLists + "\nobjectClass: addressBookContainer\ncn: Unfiltered\n");
    }
};

TEST_F(RecipientSelection, ListsAreNestedAndEachShowsItsRecipientsWithEverySmtpAddress) {
    Shown first, contacts, unfiltered;
    std::u16string typed = u"alice";
    Host::Instance().dialogScript.push_back([&](HWND dialog) {
        Look(dialog, first);
        HWND lists = GetDlgItem(dialog, 299);
        const auto names = plat::window::ListTexts(lists);
        // Gives a name's position in the combo. A name that is not there yields names.size(),
        // which is one past the last item.
        const auto index = [&](const char16_t* name) {
            return static_cast<int>(std::find(names.begin(), names.end(), name) - names.begin());
        };
        plat::window::SelectComboItem(lists, index(u"All Contacts"));
        Look(dialog, contacts);
        plat::window::SelectComboItem(lists, index(u"Unfiltered"));
        Look(dialog, unfiltered);
        // The typed text, not a selected row, is what ends up in m_sName.
        TypeText(GetDlgItem(dialog, 210), typed.c_str());
        Click(GetDlgItem(dialog, IDOK));
    });
    CSelectRecipient dialog;
    ASSERT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(N(dialog.m_sName.Str()), "alice");
    EXPECT_EQ(N(Host::Instance().dialogs.at(0)), "Select Recipient");

    EXPECT_EQ(first.columns, (std::vector<std::string>{"Name", "E-Mail"}));
    // The second column is sized with LVSCW_AUTOSIZE_USEHEADER, so it fills the rest of the view.
    EXPECT_EQ(first.widths, (std::vector<int>{200, LVSCW_AUTOSIZE_USEHEADER}));
    std::vector<std::string> sortedLists = first.lists;
    // The names are sorted because sibling order comes from the directory; indents are checked
    // item by item below instead.
    std::sort(sortedLists.begin(), sortedLists.end());
    EXPECT_EQ(sortedLists,
              (std::vector<std::string>{"All Address Lists", "All Contacts", "All Users", "Partners", "Unfiltered"}));
    for (std::size_t i = 0; i < first.lists.size(); ++i) {
        // Depth follows the DN nesting: the root is 0, its direct children are 1, and Partners is
        // 2 because it sits under All Contacts.
        const int depth = first.lists[i] == "All Address Lists" ? 0 : first.lists[i] == "Partners" ? 2 : 1;
        EXPECT_EQ(first.indents[i], depth) << first.lists[i];
    }
    // The root has no filter: nothing is listed for it.
    EXPECT_EQ(first.lists[0], "All Address Lists");
    EXPECT_TRUE(first.recipients.empty());
    // Upper- and lower-case "smtp:" both count; other address types do not.
    EXPECT_EQ(contacts.recipients,
              (std::vector<std::pair<std::string, std::string>>{{"Carol Contact", "carol@partner.test; "}}));
    // Unfiltered has no purportedSearch either, so it lists nobody.
    EXPECT_TRUE(unfiltered.recipients.empty());
}

TEST_F(RecipientSelection, UsersShowPrimaryAndSecondaryAddressesInAttributeOrder) {
    Shown users;
    Host::Instance().dialogScript.push_back([&](HWND dialog) {
        HWND lists = GetDlgItem(dialog, 299);
        const auto names = plat::window::ListTexts(lists);
        plat::window::SelectComboItem(
            lists, static_cast<int>(std::find(names.begin(), names.end(), u"All Users") - names.begin()));
        Look(dialog, users);
    });
    CSelectRecipient dialog;
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    // Rows are keyed by name because their order is not checked. Each address is followed by "; ",
    // and the primary address comes first.
    std::map<std::string, std::string> byName(users.recipients.begin(), users.recipients.end());
    EXPECT_EQ(byName["Alice Archer"], "alice@example.test; a.archer@example.test; ");
    EXPECT_EQ(byName["Administrator"], "administrator@example.test; ");
}

TEST_F(RecipientSelection, TheFirstOfSeveralAddressBookRootsIsUsedAndAListLongerThanAServerPageIsWhole) {
    // A second addressBookRoots value is appended, so the lists found below must still come from
    // the first root.
    server_->Apply(std::string("dn: ") + SlapdServer::kExchangeDn +
                   "\nchangetype: modify\nadd: addressBookRoots\naddressBookRoots: CN=Elsewhere," +
                   SlapdServer::kConfigurationDn + "\n");
    // More contacts than a server sends without paging.
    std::string ldif;
    // 1005 contacts, each with an upper-case SMTP proxy address, so All Contacts matches every one
    // of them.
    for (int i = 0; i < 1005; ++i) {
        const std::string n = std::to_string(i);
        ldif += "dn: CN=Contact " + n + ",CN=Users,DC=example,DC=test\nobjectClass: contact\ncn: Contact " + n +
                "\nmailNickname: c" + n + "\nproxyAddresses: SMTP:c" + n + "@partner.test\n\n";
    }
    server_->Apply(ldif);
    Shown contacts;
    Host::Instance().dialogScript.push_back([&](HWND dialog) {
        HWND lists = GetDlgItem(dialog, 299);
        const auto names = plat::window::ListTexts(lists);
        plat::window::SelectComboItem(
            lists, static_cast<int>(std::find(names.begin(), names.end(), u"All Contacts") - names.begin()));
        Look(dialog, contacts);
    });
    CSelectRecipient dialog;
    // The script never clicks, so the result is not checked; only the captured rows matter.
    dialog.DoModal();
    // 1005 added here plus the one contact that was already in the directory gives 1006.
    EXPECT_EQ(contacts.recipients.size(), 1006u);  // and Carol
}

}  // namespace
}  // namespace kbo::test::console
