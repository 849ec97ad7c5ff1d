// The sheets' change packets whenever the console delivers them: with a
// console that hands each packet to the snap-in as soon as a page posts
// it, and with the pages applied in orders other than the page order, the
// connector sheet, the new-connector sheet, a mailbox's sheet, its Copy
// sheet and the New Mailbox wizard save every page's values, once, also
// when an earlier OK of the new-connector sheet was refused. A sheet whose
// node went while it was open creates nothing and says so; the record of an
// open new-connector sheet goes when the sheet closes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SnapIn/CComponentData.h"
#include "SnapIn/CConnectorAdvanced.h"
#include "SnapIn/CConnectorDetails.h"
#include "SnapIn/CConnectorGeneral.h"
#include "tests/console/ConnectorSheetFixture.h"

namespace kbo::test::console {
namespace {

using plat::window::Click;
using plat::window::TypeText;
using Delivery = Host::PacketDelivery;
using G = CConnectorGeneral;

// Mailbox pages' controls: General, Recipients, Advanced, Schedule.
enum : int {
    kMailboxName = 228,
    kMailboxServer = 232,
    kMailboxLogin = 233,
    kAddAddress = 242,
    kMessageSize = 273,
    kPeriod = 267,
};
// The wizard's.
enum : int {
    kWizardName = 279,
    kWizardServer = 280,
    kWizardLogin = 281,
    kWizardPassword = 282,
    kWizardRetyped = 283,
};

// How the host runs OK: when it delivers the packets, in which order the
// pages apply. A new connector's sheet may first have had an OK refused at
// the install question, after the pages in refused order had applied, and
// its Details note changed since.
struct Way {
    const char* name;
    Delivery delivery;
    std::vector<std::size_t> order;
    std::vector<std::size_t> refused = {};
};

// The connector sheets' three pages: General, Advanced, Details.
const Way kConnectorSheetWays[] = {
    {"held until every page applied", Delivery::AfterApply, {}},
    {"at once, page order", Delivery::AtOnce, {}},
    {"at once, last page first", Delivery::AtOnce, {2, 1, 0}},
    {"at once, General in the middle", Delivery::AtOnce, {1, 0, 2}},
    {"after the sheet closed", Delivery::AfterClose, {}},
};

class ChangePackets : public ConnectorSheet {
protected:
    void SetUp() override {
        ConnectorSheet::SetUp();
        AddMain();
        server_->Apply("dn: " + FirstDn() +
                       "\nobjectClass: vantrelltdKbo2Mailbox\ncn: 1\nadminDisplayName: first\n"
                       "serverName: pop.example.test\nportNumber: 110\nauthorizedUser: first\n"
                       "authorizedPassword: secret\nmessageSizeLimit: 100\nmsExchPollInterval: 61\n");
        ASSERT_EQ(document_->Expand(exchange_), S_OK);
        main_ = document_->Find(exchange_, u"Main");
        ASSERT_NE(main_, 0);
        view_ = document_->NewView();
        ASSERT_EQ(view_->ShowScopeItem(main_), S_OK);
    }

    std::string FirstDn() const { return "CN=1," + MainDn(); }
    HWND Control(std::size_t page, int id) const {
        return GetDlgItem(Host::Instance().sheets[sheet_].pageWindows.at(page), id);
    }
    void Show(std::size_t page) { ASSERT_EQ(Host::Instance().SheetShowPage(sheet_, page), S_OK) << page; }
    void Use(const Way& way) {
        Host::Instance().packetDelivery = way.delivery;
        Host::Instance().applyOrder = way.order;
    }
    std::size_t OpenNewConnectorSheets() const {
        return static_cast<CComponentData*>(document_->ComponentData())->OpenNewConnectorSheets();
    }
    // The next input dialog gets this text and OK.
    static void Answer(std::u16string text) {
        Host::Instance().dialogScript.push_back([text = std::move(text)](HWND dialog) {
            TypeText(GetDlgItem(dialog, 259), text.c_str());
            Click(GetDlgItem(dialog, IDOK));
        });
    }
    // The mailbox's sheet (Properties, or Copy... with copy), every page
    // changed: General's server (or, for a copy, its name and login),
    // Recipients' addresses, Advanced's size limit, Schedule's period.
    void EditMailbox(bool copy, const std::string& tag) {
        ASSERT_EQ(view_->Select({view_->FindItem(u"first")}), S_OK);
        ASSERT_EQ(copy ? view_->Command(202) : view_->Properties(), S_OK);
        sheet_ = Host::Instance().sheets.size() - 1;
        ASSERT_EQ(Host::Instance().sheets[sheet_].pages.size(), 4u);
        if (copy) {
            ASSERT_TRUE(TypeText(Control(0, kMailboxName), W("copy " + tag).c_str()));
            ASSERT_TRUE(TypeText(Control(0, kMailboxLogin), W("copy" + tag).c_str()));
        } else {
            ASSERT_TRUE(TypeText(Control(0, kMailboxServer), W("pop" + tag + ".example.test").c_str()));
        }
        Show(1);
        Answer(W("extra" + tag + "@example.test"));
        ASSERT_TRUE(Click(Control(1, kAddAddress)));
        Show(2);
        ASSERT_TRUE(TypeText(Control(2, kMessageSize), W("2" + tag).c_str()));
        Show(3);
        ASSERT_TRUE(TypeText(Control(3, kPeriod), W(tag).c_str()));
        Host::Instance().boxes.clear();
        ASSERT_EQ(Host::Instance().SheetOk(sheet_), S_OK);
    }
    // The mailbox's values that EditMailbox entered.
    void ExpectMailbox(const std::string& dn, const std::string& tag) const {
        const std::vector<std::string> addresses = AttributeValues(*server_, dn, "proxyAddresses");
        EXPECT_NE(std::find(addresses.begin(), addresses.end(), "extra" + tag + "@example.test"), addresses.end());
        EXPECT_EQ(Attribute(dn, "messageSizeLimit"), "2" + tag);
        EXPECT_EQ(Attribute(dn, "msExchPollInterval"), std::to_string(std::stoi(tag) << 2 | 1));  // minutes
    }
    // The wizard's pages filled up to its last one, Next after each.
    void FillWizard(const std::u16string& name) {
        const std::pair<int, std::u16string> pages[][3] = {
            {{kWizardName, name}},
            {{kWizardServer, u"pop.wizard.test"}},
            {{kWizardLogin, u"wizard"}, {kWizardPassword, u"secret"}, {kWizardRetyped, u"secret"}},
            {},
        };
        for (const auto& fields : pages) {
            const SheetRecord& r = Host::Instance().sheets[sheet_];
            for (const auto& [id, text] : fields)
                if (id) ASSERT_TRUE(TypeText(GetDlgItem(r.pageWindows[r.current], id), text.c_str())) << id;
            plat::window::PumpMessages();
            ASSERT_EQ(Host::Instance().SheetNext(sheet_), S_OK);
        }
    }
    // The new-connector sheet's pages filled: General's name,
    // administrator and folders, Advanced's schedule, Details' note.
    void FillNewConnector(const char16_t* name) {
        ASSERT_EQ(document_->Command(exchange_, ID_NEW_ITEM), S_OK);
        sheet_ = Host::Instance().sheets.size() - 1;
        ASSERT_FALSE(Host::Instance().sheets[sheet_].closed);
        ASSERT_TRUE(TypeText(Control(0, G::kNewName), name));
        Host::Instance().pickerSelection = {W(std::string("LDAP://") + SlapdServer::kAdministratorDn)};
        ASSERT_TRUE(Click(Control(0, G::kSelectAdministrator)));
        ASSERT_TRUE(TypeText(Control(0, G::kIncomingFolder), W((folders_.Path() / "incoming").string()).c_str()));
        ASSERT_TRUE(TypeText(Control(0, G::kLogFolder), W((folders_.Path() / "logs").string()).c_str()));
        Show(1);
        ASSERT_TRUE(Click(Control(1, IDC_LOG_WEEKLY)));
        Show(2);
        ASSERT_TRUE(TypeText(Control(2, IDC_ADMIN_NOTE), u"new note"));
    }

    View* view_ = nullptr;
};

TEST_F(ChangePackets, TheConnectorSheetSavesEveryPagesValuesOnceHoweverThePacketIsDelivered) {
    int n = 0;
    for (const Way& way : kConnectorSheetWays) {
        SCOPED_TRACE(way.name);
        Use(way);
        const int threads = 10 + n;
        const int schedule[] = {IDC_LOG_UNLIMITED, IDC_LOG_BY_SIZE, IDC_LOG_HOURLY, IDC_LOG_DAILY, IDC_LOG_WEEKLY};
        const std::string note = "note " + std::to_string(n);
        ASSERT_TRUE(plat::window::MoveTrackbar(GetDlgItem(Open(0), G::kThreadsSlider), threads));
        Show(1);
        ASSERT_TRUE(Click(Control(1, schedule[n])));
        Show(2);
        ASSERT_TRUE(TypeText(Control(2, IDC_ADMIN_NOTE), W(note).c_str()));
        ASSERT_EQ(Host::Instance().SheetOk(sheet_), S_OK);
        EXPECT_EQ(Attribute(MainDn(), "msExchMaxThreads"), std::to_string(threads));
        EXPECT_EQ(Attribute(MainDn(), "options"), std::to_string((1 + n) | 1 << 3));  // the schedule, size 1
        EXPECT_EQ(Attribute(MainDn(), "adminDescription"), note);
        EXPECT_EQ(Boxes(), (std::vector<std::string>{kRestart}));
        ++n;
    }
}

TEST_F(ChangePackets, ANewConnectorIsCreatedWithEveryPagesValuesHoweverThePacketIsDelivered) {
    std::vector<Way> ways(std::begin(kConnectorSheetWays), std::end(kConnectorSheetWays));
    // The pages that applied before the refusal count no more: the packet
    // waits for Details to apply again.
    ways.push_back(
        {"refused after Details and Advanced applied, then at once in page order", Delivery::AtOnce, {}, {2, 1, 0}});
    int n = 0;
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        Use(way);
        const std::string name = "Created " + std::to_string(n++);
        const std::string dn = "CN=" + name + "," + SlapdServer::kConnectionsDn;
        FillNewConnector(W(name).c_str());
        std::string note = "new note";
        if (!way.refused.empty()) {
            Host::Instance().applyOrder = way.refused;
            Host::Instance().answers = {IDNO};
            ASSERT_EQ(Host::Instance().SheetOk(sheet_), S_FALSE);
            EXPECT_EQ(Attribute(dn, "cn"), "<absent>");
            Host::Instance().applyOrder = way.order;
            note = "changed note";
            Show(2);
            ASSERT_TRUE(TypeText(Control(2, IDC_ADMIN_NOTE), W(note).c_str()));
        }
        Host::Instance().boxes.clear();
        Host::Instance().answers = {IDYES};
        ASSERT_EQ(Host::Instance().SheetOk(sheet_), S_OK);
        EXPECT_EQ(Attribute(dn, "adminDisplayName"), name);
        EXPECT_EQ(Attribute(dn, "msExchDataPath"), (folders_.Path() / "incoming").string() + "/");
        EXPECT_EQ(Attribute(dn, "options"), std::to_string(5 | 1 << 3));
        EXPECT_EQ(Attribute(dn, "adminDescription"), note);
        EXPECT_EQ(Boxes(), (std::vector<std::string>{"Do you really want to install a new connector?", kRestart}));
        EXPECT_NE(document_->Find(exchange_, W(name)), 0u);
    }
}

TEST_F(ChangePackets, AMailboxSheetSavesEveryPagesValuesOnceHoweverThePacketIsDelivered) {
    const Way ways[] = {
        {"held until every page applied", Delivery::AfterApply, {}},
        {"at once, page order", Delivery::AtOnce, {}},
        {"at once, last page first", Delivery::AtOnce, {3, 2, 1, 0}},
        {"at once, General third", Delivery::AtOnce, {2, 1, 0, 3}},
        {"after the sheet closed", Delivery::AfterClose, {}},
    };
    int n = 2;
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        Use(way);
        const std::string tag = std::to_string(n++);
        EditMailbox(false, tag);
        EXPECT_EQ(Attribute(FirstDn(), "serverName"), "pop" + tag + ".example.test");
        ExpectMailbox(FirstDn(), tag);
        EXPECT_EQ(Boxes(), (std::vector<std::string>{kRestart}));
    }
}

TEST_F(ChangePackets, ACopyAndTheWizardCreateTheirMailboxWithEveryPagesValuesWhenDeliveredAtOnceOrAfterClosing) {
    const Way ways[] = {
        {"at once, General second", Delivery::AtOnce, {1, 0, 3, 2}},
        {"after the sheet closed", Delivery::AfterClose, {}},
    };
    int n = 2;
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        Use(way);
        const std::string tag = std::to_string(n + 5), copy = "CN=" + std::to_string(n++) + "," + MainDn();
        EditMailbox(true, tag);
        EXPECT_EQ(Attribute(copy, "adminDisplayName"), "copy " + tag);
        EXPECT_EQ(Attribute(copy, "authorizedUser"), "copy" + tag);
        EXPECT_EQ(Attribute(copy, "serverName"), "pop.example.test");
        ExpectMailbox(copy, tag);
        EXPECT_TRUE(Boxes().empty());
        EXPECT_EQ(Attribute(FirstDn(), "messageSizeLimit"), "100");
    }
    // The wizard's pages write on Next; Finish sends the packet.
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        Use(way);
        const std::string name = "wizard " + std::to_string(n), created = "CN=" + std::to_string(n++) + "," + MainDn();
        ASSERT_EQ(document_->Command(main_, ID_NEW_ITEM), S_OK);
        sheet_ = Host::Instance().sheets.size() - 1;
        FillWizard(W(name));
        ASSERT_EQ(Host::Instance().SheetFinish(sheet_), S_OK);
        EXPECT_EQ(Attribute(created, "adminDisplayName"), name);
        EXPECT_EQ(Attribute(created, "serverName"), "pop.wizard.test");
        EXPECT_EQ(Attribute(created, "authorizedUser"), "wizard");
        EXPECT_EQ(Attribute(created, "msExchPollInterval"), "61");
    }
}

TEST_F(ChangePackets, ASheetWhoseNodeWentWhileItWasOpenCreatesNothingAndSaysSo) {
    // A copy of "first" whose node goes when the view shows another scope
    // item, and a wizard whose connector node goes with its Exchange node's
    // children, the console delivering at once.
    Use({"at once", Delivery::AtOnce, {}});
    ASSERT_EQ(view_->Select({view_->FindItem(u"first")}), S_OK);
    ASSERT_EQ(view_->Command(202), S_OK);
    const std::size_t copy = Host::Instance().sheets.size() - 1;
    ASSERT_EQ(document_->Command(main_, ID_NEW_ITEM), S_OK);
    const std::size_t wizard = Host::Instance().sheets.size() - 1;
    ASSERT_EQ(view_->HideScopeItem(), S_OK);
    ASSERT_EQ(document_->RemoveChildren(exchange_), S_OK);
    ASSERT_EQ(document_->Expand(exchange_), S_OK);
    main_ = document_->Find(exchange_, u"Main");
    ASSERT_EQ(view_->ShowScopeItem(main_), S_OK);

    sheet_ = copy;
    ASSERT_TRUE(TypeText(Control(0, kMailboxName), u"copy"));
    ASSERT_TRUE(TypeText(Control(0, kMailboxLogin), u"copy"));
    Host::Instance().boxes.clear();
    ASSERT_EQ(Host::Instance().SheetOk(copy), S_OK);
    ASSERT_EQ(Host::Instance().boxes.size(), 1u);
    EXPECT_EQ(Boxes()[0].rfind("Error 0x", 0), 0u);

    sheet_ = wizard;
    FillWizard(u"wizard");
    Host::Instance().boxes.clear();
    ASSERT_EQ(Host::Instance().SheetFinish(wizard), S_OK);
    ASSERT_EQ(Host::Instance().boxes.size(), 1u);
    EXPECT_EQ(Boxes()[0].rfind("Error 0x", 0), 0u);

    EXPECT_EQ(Attribute("CN=2," + MainDn(), "cn"), "<absent>");
    EXPECT_EQ(view_->Items().size(), 1u);
}

TEST_F(ChangePackets, ANewConnectorSheetIsForgottenWhenItClosesAndTheNextOpensNormally) {
    EXPECT_EQ(OpenNewConnectorSheets(), 0u);
    FillNewConnector(u"Cancelled");
    EXPECT_EQ(OpenNewConnectorSheets(), 1u);
    ASSERT_EQ(Host::Instance().SheetCancel(sheet_), S_OK);
    EXPECT_EQ(OpenNewConnectorSheets(), 0u);
    EXPECT_EQ(Attribute("CN=Cancelled," + std::string(SlapdServer::kConnectionsDn), "cn"), "<absent>");

    // So does one cancelled after its OK was refused at the install
    // question, the console delivering at once: nothing is created.
    Use({"at once", Delivery::AtOnce, {2, 1, 0}});
    FillNewConnector(u"Refused");
    Host::Instance().answers = {IDNO};
    ASSERT_EQ(Host::Instance().SheetOk(sheet_), S_FALSE);
    ASSERT_EQ(Host::Instance().SheetCancel(sheet_), S_OK);
    EXPECT_EQ(OpenNewConnectorSheets(), 0u);
    EXPECT_EQ(Attribute("CN=Refused," + std::string(SlapdServer::kConnectionsDn), "cn"), "<absent>");
    Use({"held until every page applied", Delivery::AfterApply, {}});

    // The next sheet opens on its container and creates its connector there.
    FillNewConnector(u"Second");
    EXPECT_EQ(OpenNewConnectorSheets(), 1u);
    Host::Instance().answers = {IDYES};
    ASSERT_EQ(Host::Instance().SheetOk(sheet_), S_OK);
    EXPECT_EQ(OpenNewConnectorSheets(), 0u);
    EXPECT_EQ(Attribute("CN=Second," + std::string(SlapdServer::kConnectionsDn), "adminDisplayName"), "Second");
    EXPECT_NE(document_->Find(exchange_, u"Second"), 0u);

    // A sheet that its server chooser's Cancel closes goes too.
    server_->Apply(std::string("dn: CN=ALPHA,CN=Servers,") + SlapdServer::kAdminGroupDn +
                   "\nobjectClass: msExchExchangeServer\ncn: ALPHA\nadminDisplayName: ALPHA\n");
    Host::Instance().dialogScript.push_back([](HWND dialog) { Click(GetDlgItem(dialog, IDCANCEL)); });
    ASSERT_EQ(document_->Command(exchange_, ID_NEW_ITEM), S_OK);
    EXPECT_TRUE(Host::Instance().sheets.back().closed);
    EXPECT_EQ(OpenNewConnectorSheets(), 0u);
}

}  // namespace
}  // namespace kbo::test::console
