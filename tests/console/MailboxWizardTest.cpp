// The New Mailbox wizard over a real directory: opened by the connector's
// "Mailbox" command, its five pages with the buttons each offers, the
// mailbox object that Finish creates with the defaults of a new mailbox,
// the blank-password question, going back, cancelling on any page, and a
// change packet that cannot be allocated.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "SnapIn/CMailboxWizard.h"
#include "SnapIn/SnapInResources.h"
#include "common/ADMailbox.h"
#include "platform/window/Controls.h"
#include "platform/window/Wnd.h"
#include "tests/console/ConsoleTestSupport.h"

namespace kbo::test::console {
namespace {

using plat::window::Click;
using plat::window::TypeText;

// Drives the New Mailbox wizard against a live test directory. It checks which wizard buttons each
// page offers, the attributes Finish writes, and what cancelling or a failed Finish leaves behind.
// The fixture adds a Main connector entry under the connections container, expands the console
// node for that container to find it, and opens the wizard through that node's command. The
// helpers type into and click the controls of whichever page is current, pumping messages after
// each step so the page's button updates arrive before the checks. Created mailboxes are read back
// from the directory with Attribute and Exists.
const std::string kMain = std::string("CN=Main,") + SlapdServer::kConnectionsDn;
// Dialog control IDs, which Item finds on the current page only: kName is on the first page,
// kServer and kSsl on the second, kLogin, kPassword, kRetyped and kSpa on the third, and the rest
// on the fourth.
enum : int {
    kName = 279,
    kServer = 280,
    kLogin = 281,
    kPassword = 282,
    kRetyped = 283,
    kSelect = 284,
    kExample = 285,
    kRecipientLabel = 277,
    kRecipient = 289,
    kSsl = 292,
    kSpa = 293,
    kGlobal = 294,
    kSingleUser = 295,
};

// What one run of the wizard enters.
struct Entries {
    // These defaults are what a bare Entries{} run enters; the first test expects them back
    // unchanged as adminDisplayName, serverName, authorizedUser and authorizedPassword.
    std::u16string name = u"Sales";
    std::u16string server = u"pop.example.test";
    // When a flag is true, Enter clicks its box once, and otherwise leaves it alone, so true means
    // one toggle from the state the page starts in.
    bool ssl = false;
    std::u16string login = u"sales";
    std::u16string password = u"secret";
    bool spa = false;
    bool singleUser = false;
    // Typed into the recipient box only when singleUser is set and pick is not.
    std::u16string recipient;
    bool pick = false;  // the recipient through Select...
};

// Each test gets a fresh directory from the base fixture, plus the Main entry and a console
// document whose scope tree already shows it; sheet_ indexes the host's record of the wizard the
// test is driving.
class MailboxWizard : public ConsoleDirectoryTest {
protected:
    void SetUp() override {
        ConsoleDirectoryTest::SetUp();
        // Main has to exist in the directory before the container node is expanded, or Find could
        // not return it.
        server_->Apply("dn: " + kMain +
                       "\nobjectClass: vantrelltdKbo2\ncn: Main\nadminDisplayName: Main\ncontainerInfo: 1\n");
        document_ = std::make_unique<Document>();
        ASSERT_EQ(document_->CreateResult(), S_OK);
        const HSCOPEITEM exchange = document_->AddExchangeNode(W(SlapdServer::kConnectionsDn));
        // Expanding the node reads its children from the directory, which is how Main becomes a
        // scope item.
        ASSERT_EQ(document_->Expand(exchange), S_OK);
        main_ = document_->Find(exchange, u"Main");
        ASSERT_TRUE(main_);
    }
    void TearDown() override {
        // The document is released first, so it goes away while the base fixture's state still
        // exists.
        document_.reset();
        ConsoleDirectoryTest::TearDown();
    }

    // The connector's "Mailbox" command opens the wizard.
    void Open() {
        // The host appends one SheetRecord per sheet it opens. Counting before and after proves
        // the command opened exactly one, and the old size is then that record's index, which
        // Record and the page helpers use through sheet_.
        const std::size_t before = Host::Instance().sheets.size();
        ASSERT_EQ(document_->Command(main_, ID_NEW_ITEM), S_OK);
        ASSERT_EQ(Host::Instance().sheets.size(), before + 1);
        sheet_ = before;
        const SheetRecord& r = Record();
        EXPECT_EQ(N(r.title), "New Mailbox Wizard");
        EXPECT_FALSE(r.propertySheet);
        EXPECT_EQ(r.options, static_cast<DWORD>(MMC_PSO_NEWWIZARDTYPE));
        ASSERT_EQ(r.pages.size(), 5u);
        const char* titles[] = {"Mailbox Name", "POP3 Server Address", "POP3 Service Logon", "Mailbox Type",
                                "Congratulations"};
        // Each page is checked for its header title, for the wizard caption in its dialog
        // resource, and for having every bit of the 0x1420 mask set in its flags.
        for (std::size_t i = 0; i < 5; ++i) {
            const PROPSHEETPAGEW* page = PropertySheetPageOf(r.pages[i]);
            ASSERT_NE(page, nullptr);
            EXPECT_EQ(page->dwFlags & 0x1420u, 0x1420u) << i;
            EXPECT_EQ(N(page->pszHeaderTitle), titles[i]);
            EXPECT_EQ(N(page->pResource->caption), "New Mailbox Wizard");
        }
        // The sheet must be shown on its first page; page indexes run from 0 to 4.
        ASSERT_TRUE(r.shown);
        EXPECT_EQ(r.current, 0u);
    }
    // Callers re-read the record through this after every step, since the host's Sheet calls
    // change current, wizardButtons and closed on it.
    SheetRecord& Record() { return Host::Instance().sheets[sheet_]; }
    // Looks for the control only in the window of the page that is now current.
    HWND Item(int id) { return GetDlgItem(Record().pageWindows[Record().current], id); }
    // The PSWIZB_ flags the current page last set; 0 means neither Back, Next nor Finish is
    // offered.
    DWORD Buttons() { return Record().wizardButtons; }
    bool Enabled(int id) { return IsWindowEnabled(Item(id)) != FALSE; }
    bool Checked(int id) { return SendMessageW(Item(id), BM_GETCHECK, 0, 0) == BST_CHECKED; }
    // A user's typing and clicks, and the messages the pages post meanwhile.
    void Type(int id, const std::u16string& text) {
        ASSERT_TRUE(TypeText(Item(id), text.c_str())) << id;
        // Without this pump, a check right after typing could still see the buttons from before
        // the edit.
        plat::window::PumpMessages();
    }
    void Press(int id) {
        ASSERT_TRUE(Click(Item(id))) << id;
        plat::window::PumpMessages();
    }
    void Next() {
        // Next is only pressed when the page offers it, and it must move exactly one page forward;
        // a page that refuses to be left, as with a blank password, would fail here, so that case
        // calls SheetNext directly.
        const std::size_t from = Record().current;
        ASSERT_TRUE(Buttons() & PSWIZB_NEXT) << from;
        ASSERT_EQ(Host::Instance().SheetNext(sheet_), S_OK) << from;
        ASSERT_EQ(Record().current, from + 1);
    }

    // Fills the pages up to the last one.
    void Enter(const Entries& e) {
        // Each Next relies on the entries being acceptable: a value a page rejects leaves Next
        // off, and the helper's ASSERT stops the test on that page.
        Type(kName, e.name);
        Next();
        Type(kServer, e.server);
        if (e.ssl) Press(kSsl);
        Next();
        Type(kLogin, e.login);
        Type(kPassword, e.password);
        // The password is typed twice because the logon page offers Next only when both boxes
        // match exactly.
        Type(kRetyped, e.password);
        if (e.spa) Press(kSpa);
        Next();
        // The type page starts as global; pressing single user enables the recipient controls,
        // which the pick or the typing then fills.
        if (e.singleUser) {
            Press(kSingleUser);
            if (e.pick) {
                // The picker returns the administrator's directory path, and Select is expected to
                // turn it into that user's mail address, as the first test's targetAddress shows.
                Host::Instance().pickerSelection = {W(std::string("LDAP://") + SlapdServer::kAdministratorDn)};
                Press(kSelect);
            } else {
                Type(kRecipient, e.recipient);
            }
        }
        Next();
        // The last page offers Back and Finish but not Next.
        EXPECT_EQ(Buttons(), PSWIZB_BACK | PSWIZB_FINISH);
    }

    // The directory's value of an attribute (a binary one decoded).
    std::string Attribute(const std::string& dn, const std::string& name) {
        // The search output is LDIF-like text: a plain value follows "name: " and a base64 one
        // follows "name:: ", each at the start of a line, hence the leading newline in both
        // patterns.
        const std::string all = server_->Search(dn, "base", "(objectClass=*)", name);
        std::size_t at = all.find("\n" + name + ": ");
        const std::size_t encoded = all.find("\n" + name + ":: ");
        if (at == std::string::npos && encoded == std::string::npos) return "<absent>";
        // The plain form wins when both appear; the base64 path is taken only when no plain line
        // was found.
        const bool base64 = at == std::string::npos;
        if (base64) at = encoded;
        // Skips the newline, the name and the separator: for "cn", a plain value starts at at + 2
        // + 3 and a base64 one at at + 2 + 4.
        const std::size_t start = at + name.size() + (base64 ? 4 : 3);
        // The value runs to the next newline; on the last line find gives npos, and npos - start
        // still makes substr take the rest.
        const std::string value = all.substr(start, all.find('\n', start) - start);
        return base64 ? Decode(value) : value;
    }
    // Turns base64 text into bytes by feeding six bits per character into value and emitting a
    // byte whenever eight or more bits are pending; it stops at the first character outside the
    // table, such as padding.
    static std::string Decode(const std::string& in) {
        static const std::string t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        unsigned bits = 0, value = 0;
        for (char c : in) {
            const std::size_t v = t.find(c);
            if (v == std::string::npos) break;
            value = (value << 6) | static_cast<unsigned>(v);
            bits += 6;
            // With four characters: 6 bits are pending, then 12 give a byte and leave 4, 10 give
            // one and leave 2, and 8 give one and leave 0, so four characters make three bytes.
            if (bits >= 8) {
                bits -= 8;
                // Takes the eight bits just above those still pending; bits already emitted stay
                // in value but are masked off by 0xFF.
                out += static_cast<char>((value >> bits) & 0xFF);
            }
        }
        return out;
    }
    // A base search on a DN that does not exist yields no entry, so no "dn:" line means the object
    // is absent.
    bool Exists(const std::string& dn) {
        return server_->Search(dn, "base", "(objectClass=*)", "cn").find("dn:") != std::string::npos;
    }

    std::unique_ptr<Document> document_;
    // The Main connector's scope item: its command opens the wizard, and Finish creates the
    // mailboxes under it.
    HSCOPEITEM main_ = 0;
    // Index into Host::Instance().sheets of the wizard being driven, set by Open, or by OpenSheet
    // in the last test.
    std::size_t sheet_ = 0;
};

// Two wizards run one after the other: the first with every default of Entries, the second with
// every option ticked and the recipient picked. Finish is expected to name them CN=1 and CN=2
// under Main in order of creation, whatever their display names.
TEST_F(MailboxWizard, FinishCreatesADisabledMailboxWithTheEntriesAndTheDefaultsOfANewOne) {
    View* view = document_->NewView();
    // The view is shown on Main before either creation and must be empty, so the two items it
    // lists at the end can only come from the two Finishes.
    ASSERT_EQ(view->ShowScopeItem(main_), S_OK);
    ASSERT_TRUE(view->Items().empty());
    Entries single;
    single.name = u"Alice";
    single.server = u"pop.partner.test";
    // The chained assignment sets all four flags, so this run ticks SSL and SPA, chooses single
    // user and picks the recipient.
    single.ssl = single.spa = single.singleUser = single.pick = true;
    single.login = u"alice";
    single.password = u"p\u00e4ss";
    // "<absent>" is what Attribute returns when the entry lacks the attribute, as with the first
    // run's recipient and authentication options.
    const struct {
        Entries entries;
        const char* dn;
        std::vector<std::pair<std::string, std::string>> attributes;
    } runs[] = {
        {Entries{},
         "CN=1,",
         {{"adminDisplayName", "Sales"},
          {"serverName", "pop.example.test"},
          {"authorizedUser", "sales"},
          {"authorizedPassword", "secret"},
          {"authenticationOptions", "<absent>"},
          {"targetAddress", "<absent>"},
          {"options", "65536"},
          {"portNumber", "110"},
          {"msExchIncomingConnectionTimeout", "30"},
          {"msExchPollInterval", "61"},
          {"Enabled", "FALSE"},
          {"schedule", "<absent>"},
          {"messageSizeLimit", "<absent>"}}},
        {single,
         "CN=2,",
         {{"adminDisplayName", "Alice"},
          {"serverName", "pop.partner.test"},
          {"authorizedUser", "alice"},
          {"authorizedPassword", "p\xe4ss"},  // one byte per character
          {"authenticationOptions", "3"},
          {"targetAddress", "administrator@example.test"},
          {"options", "65537"},
          {"portNumber", "995"},
          {"msExchIncomingConnectionTimeout", "30"},
          {"msExchPollInterval", "61"},
          {"Enabled", "FALSE"}}},
    };
    // Each pass opens a fresh wizard, so sheet_ moves to a new record. Against the first run, the
    // second expects options 65537 instead of 65536, portNumber 995 instead of 110,
    // authenticationOptions 3 and a target address; timeout, poll interval and Enabled stay the
    // same.
    for (const auto& run : runs) {
        Open();
        Enter(run.entries);
        ASSERT_EQ(Host::Instance().SheetFinish(sheet_), S_OK);
        EXPECT_TRUE(Record().closed);
        // run.dn holds only the relative part with its trailing comma, so appending kMain gives
        // the full DN under Main.
        const std::string dn = run.dn + kMain;
        ASSERT_TRUE(Exists(dn)) << dn;
        for (const auto& [name, value] : run.attributes) EXPECT_EQ(Attribute(dn, name), value) << dn << " " << name;
    }
    // No restart notice after a creation; the view lists both, disabled.
    EXPECT_TRUE(Host::Instance().boxes.empty());
    ASSERT_EQ(view->Items().size(), 2u);
    EXPECT_GE(view->FindItem(u"Alice"), 0);
    // The first item is expected with image 1, matching the Enabled FALSE that both runs stored.
    EXPECT_EQ(view->Items()[0].image, 1);
}

// Walks all four input pages, checking the buttons after each edit, then cancels on the type page,
// which must leave no mailbox.
TEST_F(MailboxWizard, NextIsOfferedOnlyForAcceptableValues) {
    Open();
    EXPECT_EQ(Buttons(), 0u);  // no name, and never Back on the first page
    Type(kName, u"x");
    EXPECT_EQ(Buttons(), static_cast<DWORD>(PSWIZB_NEXT));
    // Clearing the name takes Next away again, so the page re-checks on every change and not only
    // on the first.
    Type(kName, u"");
    EXPECT_EQ(Buttons(), 0u);
    Type(kName, u"x");
    Next();

    // The server page offers only Back until a server is typed.
    EXPECT_EQ(Buttons(), static_cast<DWORD>(PSWIZB_BACK));
    Type(kServer, u"pop.example.test");
    EXPECT_EQ(Buttons(), PSWIZB_BACK | PSWIZB_NEXT);
    Next();

    // Every row types all three boxes, so each row starts from a known state. Next is offered only
    // for a non-empty login with matching passwords or with both passwords blank, and the SPA box
    // is enabled only while the password is not blank.
    const struct {
        const char16_t *login, *password, *retyped;
        DWORD buttons;
        bool spa;
    } logons[] = {
        {u"", u"a", u"a", PSWIZB_BACK, true},
        {u"user", u"Secret", u"secret", PSWIZB_BACK, true},  // letter case counts
        {u"user", u"secret", u"secret ", PSWIZB_BACK, true},
        {u"user", u"secret", u"secret", PSWIZB_BACK | PSWIZB_NEXT, true},
        {u"user", u"", u"", PSWIZB_BACK | PSWIZB_NEXT, false},
    };
    for (const auto& l : logons) {
        Type(kLogin, l.login);
        Type(kPassword, l.password);
        Type(kRetyped, l.retyped);
        EXPECT_EQ(Buttons(), l.buttons) << N(l.password) << "/" << N(l.retyped);
        EXPECT_EQ(Enabled(kSpa), l.spa);
        // SPA is ticked on every row where it is enabled, so it is sure to be ticked when the last
        // row blanks the password.
        if (l.spa && !Checked(kSpa)) Press(kSpa);
    }
    EXPECT_FALSE(Checked(kSpa));  // a blank password unticks it
    // A non-blank password is entered before Next, since a blank one would raise the
    // blank-password question.
    Type(kPassword, u"secret");
    Type(kRetyped, u"secret");
    Next();

    // A global mailbox goes on whatever the recipient; a single-user one
    // only with a valid address.
    EXPECT_EQ(Buttons(), PSWIZB_BACK | PSWIZB_NEXT);
    // While the mailbox is global, the recipient label, box, Select button and example text are
    // all disabled; choosing single user enables all four.
    for (int id : {kRecipientLabel, kRecipient, kSelect, kExample}) EXPECT_FALSE(Enabled(id)) << id;
    Press(kSingleUser);
    for (int id : {kRecipientLabel, kRecipient, kSelect, kExample}) EXPECT_TRUE(Enabled(id)) << id;
    // Single user with an empty recipient takes Next away.
    EXPECT_EQ(Buttons(), static_cast<DWORD>(PSWIZB_BACK));
    // Rejected in turn: no "@", nothing before it, nothing after it, two of them, and a space in
    // the local part.
    for (const char16_t* bad : {u"alice", u"@example.test", u"alice@", u"a@b@c", u"a lice@example.test"}) {
        Type(kRecipient, bad);
        EXPECT_EQ(Buttons(), static_cast<DWORD>(PSWIZB_BACK)) << N(bad);
    }
    // "a@b" is accepted, so the domain needs no dot.
    Type(kRecipient, u"a@b");
    EXPECT_EQ(Buttons(), PSWIZB_BACK | PSWIZB_NEXT);
    // A group is picked with its address; a cancelled pick changes nothing.
    Host::Instance().pickerSelection = {u"LDAP://CN=Sales,CN=Users,DC=example,DC=test"};
    Press(kSelect);
    // Select replaced the typed text with the address the picked group has in the directory.
    EXPECT_EQ(N(GetWindowTextString(Item(kRecipient)).Str()), "sales@example.test");
    Type(kRecipient, u"a@b");
    // With the picker set to cancel, Select must leave the box as typed.
    Host::Instance().pickerCancels = true;
    Press(kSelect);
    EXPECT_EQ(N(GetWindowTextString(Item(kRecipient)).Str()), "a@b");
    // An invalid recipient no longer matters once global is chosen again: Next comes back and the
    // box is disabled.
    Type(kRecipient, u"not an address");
    Press(kGlobal);
    EXPECT_EQ(Buttons(), PSWIZB_BACK | PSWIZB_NEXT);
    EXPECT_FALSE(Enabled(kRecipient));
    // Cancelling on the type page must write nothing to the directory.
    ASSERT_EQ(Host::Instance().SheetCancel(sheet_), S_OK);
    EXPECT_FALSE(Exists("CN=1," + kMain));
}

// Leaving the logon page with a login but a blank password asks a Yes/No question first. No keeps
// the page and Yes moves on, and the mailbox is then created without a password attribute.
TEST_F(MailboxWizard, ABlankPasswordIsAskedAboutAndNoKeepsThePage) {
    Open();
    Entries e;
    e.password = u"";
    Type(kName, e.name);
    Next();
    Type(kServer, e.server);
    Next();
    Type(kLogin, e.login);
    // The host answers message boxes from this list in turn: IDNO for this SheetNext, and IDYES
    // for the question that the Next call below raises again.
    Host::Instance().answers = {IDNO, IDYES};
    // SheetNext is called directly because Next asserts that the page advances; S_FALSE is the
    // refusal after No.
    EXPECT_EQ(Host::Instance().SheetNext(sheet_), S_FALSE);
    EXPECT_EQ(Record().current, 2u);
    ASSERT_EQ(Host::Instance().boxes.size(), 1u);
    EXPECT_EQ(N(Host::Instance().boxes[0].text), "Are you sure to continue with a blank password?");
    EXPECT_EQ(N(Host::Instance().boxes[0].caption), "New Mailbox Wizard");
    EXPECT_EQ(Host::Instance().boxes[0].style, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    // This Next raises the question again and gets IDYES, so the page is left; the following Next
    // crosses the type page with its global default.
    Next();
    Next();
    ASSERT_EQ(Host::Instance().SheetFinish(sheet_), S_OK);
    EXPECT_EQ(Attribute("CN=1," + kMain, "authorizedUser"), "sales");
    // An empty password is not stored as an empty value; the attribute is left out.
    EXPECT_EQ(Attribute("CN=1," + kMain, "authorizedPassword"), "<absent>");
}

// A page's values are taken from its controls again each time it is left, so changing them after
// going back replaces what the first pass stored.
TEST_F(MailboxWizard, GoingBackRewritesAPagesValuesFromItsControls) {
    Open();
    Entries e;
    e.ssl = e.spa = e.singleUser = true;
    e.recipient = u"bob@example.test";
    Enter(e);
    // Back to the type: global clears the recipient and the options.
    ASSERT_EQ(Host::Instance().SheetBack(sheet_), S_OK);
    // Back from the last page lands on the type page, where choosing global must discard the
    // recipient typed earlier.
    Press(kGlobal);
    Next();
    // Back to the server: without SSL the options start afresh, and the
    // logon page adds SPA again.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Host::Instance().SheetBack(sheet_), S_OK);
    ASSERT_EQ(Record().current, 1u);
    // This press unticks SSL, since the first pass ticked it.
    Press(kSsl);
    // These Nexts cross the logon page, which keeps its values with SPA ticked, and the type page,
    // which is now global.
    Next();
    Next();
    Next();
    ASSERT_EQ(Host::Instance().SheetFinish(sheet_), S_OK);
    const std::string dn = "CN=1," + kMain;
    EXPECT_EQ(Attribute(dn, "targetAddress"), "<absent>");
    // options and portNumber end as in the default run of the first test, while
    // authenticationOptions is 2 with SPA kept.
    EXPECT_EQ(Attribute(dn, "options"), "65536");
    EXPECT_EQ(Attribute(dn, "authenticationOptions"), "2");
    EXPECT_EQ(Attribute(dn, "portNumber"), "110");
}

// For each page index from 0 to 4, opens a new wizard, advances to that page with just enough
// valid input, cancels there and checks that the sheet closed.
TEST_F(MailboxWizard, CancellingOnAnyPageCreatesNothing) {
    for (std::size_t page = 0; page < 5; ++page) {
        Open();
        Type(kName, u"Sales");
        if (page > 0) Next();
        if (page > 1) {
            Type(kServer, u"pop.example.test");
            Next();
        }
        if (page > 2) {
            Type(kLogin, u"sales");
            Type(kPassword, u"x");
            Type(kRetyped, u"x");
            Next();
        }
        // The type page needs no input, because its global default already offers Next.
        if (page > 3) Next();
        // Confirms that the guards above moved exactly page pages forward, so the cancel really
        // happens on that page.
        ASSERT_EQ(Record().current, page);
        ASSERT_EQ(Host::Instance().SheetCancel(sheet_), S_OK);
        EXPECT_TRUE(Record().closed);
    }
    // After five cancelled wizards, no mailbox exists and no message box was shown, so no page
    // asks a question on cancel.
    EXPECT_FALSE(Exists("CN=1," + kMain));
    EXPECT_TRUE(Host::Instance().boxes.empty());
}

// Builds the five pages by hand around one shared mailbox object and exhausts the allocator during
// Finish. It expects an error box, an open wizard and no directory entry; a second Finish then
// succeeds with the same entries.
TEST_F(MailboxWizard, APacketThatCannotBeAllocatedIsReportedAndKeepsTheWizard) {
    // The pages of this program (whose allocator the test can exhaust) on
    // the snap-in's connector node.
    auto* connector = reinterpret_cast<CBaseNode*>(document_->Item(main_)->cookie);
    // All five pages hold this one mailbox, so what each page stores is what the finish page
    // writes.
    const auto mailbox = std::make_shared<ADMailbox>(u"");
    std::vector<HPROPSHEETPAGE> pages;
    for (CMMCPropertyPage* page : std::initializer_list<CMMCPropertyPage*>{
             new CMailboxWizard1(mailbox), new CMailboxWizard2(mailbox), new CMailboxWizard3(mailbox),
             new CMailboxWizard4(mailbox), new CMailboxWizardFinish(mailbox, connector, document_->NotifyHandle())})
        pages.push_back(CreatePropertySheetPageW(&page->m_psp));
    // OpenSheet takes the place of the Mailbox command; the new sheet's index goes to sheet_ so
    // Enter and the other helpers work on it.
    sheet_ = Host::Instance().OpenSheet(u"New Mailbox Wizard", false, pages, document_->NotifyHandle());
    Enter(Entries{});

    // Allocation failure is switched on only around the first Finish and is set back to 0 before
    // any other call.
    plat::com::FailTaskAllocations(1);
    EXPECT_EQ(Host::Instance().SheetFinish(sheet_), S_FALSE);
    plat::com::FailTaskAllocations(0);
    EXPECT_FALSE(Record().closed);
    ASSERT_EQ(Host::Instance().boxes.size(), 1u);
    // rfind at position 0 is a prefix test: the box text must start with the error-code line.
    EXPECT_EQ(N(Host::Instance().boxes[0].text).rfind("Error 0x8007000e\n", 0), 0u);
    EXPECT_EQ(Host::Instance().boxes[0].style, MB_ICONERROR | MB_OK);
    EXPECT_FALSE(Exists("CN=1," + kMain));
    // What the user typed is still there: Finish again creates the mailbox.
    ASSERT_EQ(Host::Instance().SheetFinish(sheet_), S_OK);
    EXPECT_EQ(Attribute("CN=1," + kMain, "adminDisplayName"), "Sales");
    EXPECT_EQ(Attribute("CN=1," + kMain, "options"), "65536");
}

}  // namespace
}  // namespace kbo::test::console
