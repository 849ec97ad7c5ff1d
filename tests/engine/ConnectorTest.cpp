// The connector against a real directory: where its log and database go,
// the settings it reads, the starts it refuses (and how it says so), the
// pack horizons per mailbox and the mailbox look-up.
#include <fstream>

#include "Service/engine/CKboService.h"
#include "Service/engine/CMessageDB.h"
#include "common/MailboxOptionFlags.h"
#include "platform/registry/Registry.h"
#include "tests/engine/EngineFixture.h"
#include "tests/support/PeerSupport.h"

namespace engine_test {
namespace {

// The fixture creates one CKboService for each test and destroys it before the base fixture tears
// down the directory.
class Connector : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        service_ = std::make_unique<CKboService>(u"engine tests");
    }
    void TearDown() override {
        service_.reset();
        EngineTest::TearDown();
    }
    // A connector object "C" with the extra lines, loaded.
    std::unique_ptr<CConnector> Load(int number, const std::string& extra = {}, const std::string& mailboxes = {}) {
        // Adds connector "C" with the given number, the extra attribute lines and any mailbox
        // entries in one change. It then builds the connector from that entry and loads its
        // mailboxes. It uses EXPECT, not ASSERT, because the function returns a value.
        server_->Apply(ConnectorLdif("C", number, true, extra) + mailboxes);
        auto c = std::make_unique<CConnector>(ConnectorPath("C").c_str());
        EXPECT_TRUE(c->LoadMailboxes());
        return c;
    }
    // Creates the settings key when it is missing, then writes one value of the given type.
    static void SetSetting(LPCWSTR name, DWORD type, const void* data, DWORD size) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vantrel\\KBO", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
        RegCloseKey(key);
    }
    // Opens read-only, so the check itself can never create the key.
    static bool SettingsKeyExists() {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vantrel\\KBO", 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    }

    std::unique_ptr<CKboService> service_;
};

// With no logFilename, the log goes to dir_ as kbo<number>.log. A folder given with or without its
// closing separator receives the log instead. The database stays beside the program in every case.
TEST_F(Connector, TheLogFollowsLogFilenameAndTheDatabaseStaysBesideTheProgram) {
    std::filesystem::create_directories(dir_ + "/logs");
    std::filesystem::create_directories(dir_ + "/bare");
    struct Case {
        std::string extra;
        std::string log;
    } cases[] = {
        {"", dir_ + "/kbo7.log"},
        {"logFilename: " + dir_ + "/logs/\n", dir_ + "/logs/kbo7.log"},
        // A folder stored without its closing separator is the same folder.
        {"logFilename: " + dir_ + "/bare\n", dir_ + "/bare/kbo7.log"},
    };
    for (const Case& c : cases) {
        auto connector = Load(7, c.extra);
        ASSERT_TRUE(connector->Start());
        EXPECT_EQ(plat::NativePath(connector->m_sDatabasePath), dir_ + "/kbo7.db");
        EXPECT_TRUE(std::filesystem::exists(dir_ + "/kbo7.db"));
        // rfind at position 0 tests that the log begins with the header line.
        EXPECT_EQ(kbo::test::ReadFileBytes(c.log).rfind("date\ttime\tprotocol\tmailbox\tdirection\tinformation\r\n", 0),
                  0u)
            << c.log;
        EXPECT_TRUE(connector->Stop());
        // The entry is deleted so the next case's Load can add "C" again.
        server_->Apply("dn: " + ConnectorDn("C") + "\nchangetype: delete\n");
    }
}

// When the settings are absent the defaults are 1 and 0, and Start does not create their key.
// Settings are read again on every Start, so the same connector picks up later changes. A REG_SZ
// value is ignored, while a REG_DWORD value is taken.
TEST_F(Connector, ReadsItsTwoSettingsAsDwordsAndNeverCreatesTheirKey) {
    auto connector = Load(2);
    ASSERT_TRUE(connector->Start());
    EXPECT_EQ(connector->m_nDuplicatesFilterLevel, 1);
    EXPECT_EQ(connector->m_nUseContactRecipients, 0);
    EXPECT_TRUE(connector->Stop());
    EXPECT_FALSE(SettingsKeyExists());

    const char16_t text[] = u"2";
    SetSetting(u"DuplicatesFilterLevel", REG_SZ, text, sizeof text);
    DWORD one = 1;
    SetSetting(u"UseContactRecipients", REG_DWORD, &one, sizeof one);
    ASSERT_TRUE(connector->Start());
    EXPECT_EQ(connector->m_nDuplicatesFilterLevel, 1);  // not a REG_DWORD
    EXPECT_EQ(connector->m_nUseContactRecipients, 1);
    EXPECT_TRUE(connector->Stop());

    DWORD two = 2;
    SetSetting(u"DuplicatesFilterLevel", REG_DWORD, &two, sizeof two);
    ASSERT_TRUE(connector->Start());
    EXPECT_EQ(connector->m_nDuplicatesFilterLevel, 2);
    EXPECT_TRUE(connector->Stop());
}

// These cases cover no number, 256, and -3. Each refused start leaves both spoolers null and
// writes one warning event naming "C". No database is made for number 0.
TEST_F(Connector, RefusesToStartWithoutAUsableNumberAndSaysSo) {
    struct Case {
        int number;  // 0: absent
    } cases[] = {{0}, {256}, {-3}};
    for (const Case& c : cases) {
        std::string extra = c.number < 0 ? "containerInfo: " + std::to_string(c.number) + "\n" : "";
        // Load gets 0 both for the absent case and for -3, which arrives only through the
        // containerInfo line.
        auto connector = Load(c.number > 0 ? c.number : 0, extra);
        EXPECT_FALSE(connector->Start()) << c.number;
        EXPECT_EQ(connector->m_pRemoteSpooler, nullptr);
        EXPECT_EQ(connector->m_pLocalSpooler, nullptr);
        // Stopping a connector that never ran returns at once.
        EXPECT_TRUE(connector->Stop(0));
        server_->Apply("dn: " + ConnectorDn("C") + "\nchangetype: delete\n");
    }
    std::vector<Event> events = Events();
    ASSERT_EQ(events.size(), 3u);
    for (const Event& e : events) {
        EXPECT_EQ(e.id, CKboService::kEventConnectorProblem);
        EXPECT_EQ(e.type, EVENTLOG_WARNING_TYPE);
        EXPECT_EQ(e.inserts.at(0), u"C");
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/kbo0.db"));
}

TEST_F(Connector, AFailedDatabaseWritesAnErrorLineAndAnEvent) {
    // The program's folder cannot exist; the log goes elsewhere.
    plat::test::SetModuleFileName(W(dir_ + "/missing/folder/KboRelay"));
    auto connector = Load(9, "logFilename: " + dir_ + "/\n");
    EXPECT_FALSE(connector->Start());
    EXPECT_EQ(connector->m_pRemoteSpooler, nullptr);
    EXPECT_TRUE(connector->Stop(0));
    std::string log = kbo::test::ReadFileBytes(dir_ + "/kbo9.log");
    // Error lines use the protocol KBO, the mailbox "-" and "!!!" in the direction column.
    EXPECT_NE(log.find("\tKBO\t-\t!!!\tThe message database "), std::string::npos) << log;
    ASSERT_EQ(CountEvents(CKboService::kEventConnectorProblem), 1);
}

// The connector's data belongs to one running connector at a time, in this
// process or another: a second one is refused before it touches anything
// (the first one's unfinished spool file stays), and says which folder; the
// first one's stop hands the folder on. A folder that cannot hold the lock
// refuses the start too.
TEST_F(Connector, OneConnectorAtATimeWorksOnItsDataFolder) {
    const std::string spool = dir_ + "/spool/";
    const std::string extra = "msExchDataPath: " + spool + "\nlogFilename: " + dir_ + "/\n";
    auto first = Load(4, extra);
    ASSERT_TRUE(first->Start());
    EXPECT_TRUE(std::filesystem::exists(spool + "kbo4.lock"));
    // A download of the first connector is still writing this one.
    const std::string unfinished = spool + "04-0000abcd-0001-0123456789abcdef0123456789abcdef.eml";
    // The temporary stream writes the line and closes at the end of the statement.
    std::ofstream(unfinished) << "Subject: half\r\n";

    // The second connector is built directly rather than through Load, so the entry is not added
    // twice.
    auto second = std::make_unique<CConnector>(ConnectorPath("C").c_str());
    ASSERT_TRUE(second->LoadMailboxes());
    EXPECT_FALSE(second->Start());
    EXPECT_EQ(second->m_pRemoteSpooler, nullptr);
    EXPECT_EQ(second->m_pLocalSpooler, nullptr);
    EXPECT_TRUE(std::filesystem::exists(unfinished));
    EXPECT_TRUE(second->Stop(0));
    // (Its "!!!" line cannot reach the log that the first one holds open in
    // this process; a second relay's does, see TwoRelaysTest.)
    const std::string refusal = "The data folder " + spool + " is in use by another running relay";

    EXPECT_TRUE(first->Stop());
    ASSERT_TRUE(second->Start());
    EXPECT_TRUE(second->Stop());
    // "C" is deleted so Load(5) can add it again with another data path.
    server_->Apply("dn: " + ConnectorDn("C") + "\nchangetype: delete\n");

    auto nowhere = Load(5, "msExchDataPath: " + dir_ + "/missing/\nlogFilename: " + dir_ + "/\n");
    EXPECT_FALSE(nowhere->Start());
    EXPECT_EQ(nowhere->m_pLocalSpooler, nullptr);
    EXPECT_TRUE(nowhere->Stop(0));

    // Takes the reason insert of each problem event. The two expected come in order: the lock
    // refusal, then the folder that cannot be locked.
    std::vector<std::u16string> reasons;
    for (const Event& e : Events())
        if (e.id == CKboService::kEventConnectorProblem) reasons.push_back(e.inserts.at(1));
    ASSERT_EQ(reasons.size(), 2u);
    EXPECT_EQ(reasons[0].find(W(refusal)), 0u) << plat::Utf16ToUtf8(reasons[0]);
    EXPECT_EQ(reasons[1].find(W("The data folder " + dir_ + "/missing/ cannot be locked")), 0u)
        << plat::Utf16ToUtf8(reasons[1]);
}

// Mailbox 1, left on the server with no age limit, keeps even 400-day records. Mailbox 2's limit
// of 10 and mailbox 3's 0 each gain 7 days, which gives horizons of 17 and 7 days.
TEST_F(Connector, PacksEachMailboxToItsOwnHorizon) {
    auto mailbox = [&](int n, LONG options, const std::string& extra = {}) {
        return MailboxLdif("C", n, true, "options: " + std::to_string(options) + "\n" + extra);
    };
    auto connector =
        Load(4, {},
             mailbox(1, MBO_LEAVE_ON_SERVER) +
                 mailbox(2, MBO_LEAVE_ON_SERVER | MBO_DELETE_AFTER_AGE_LIMIT, "msExchOverallAgeLimit: 10\n") +
                 mailbox(3, 0));
    ASSERT_EQ(connector->GetMailboxCount(), 3);
    CMessageDB db;
    ASSERT_TRUE(db.Create(W(dir_ + "/pack.db").c_str()));
    const time_t now = CTime::GetCurrentTime().GetTime();
    struct Record {
        int mailbox;
        int ageDays;
        bool kept;
    } records[] = {
        {1, 400, true},                  // left on the server for ever
        {2, 16, true},  {2, 18, false},  // age limit 10 + 7
        {3, 6, true},   {3, 8, false},   // 0 + 7
    };
    // Finds a mailbox by its name, the number as text. It returns an empty string when there is
    // none.
    auto guidOf = [&](int n) {
        for (int i = 0; i < connector->GetMailboxCount(); ++i)
            if (connector->GetMailbox(i).m_sName == W(std::to_string(n))) return connector->GetMailbox(i).m_sGUID;
        return CString();
    };
    for (const Record& r : records) {
        CString uidl;
        uidl.Format(u"%d-%d", r.mailbox, r.ageDays);
        // Each record is dated 60 seconds older than its whole days, so it never sits exactly on a
        // horizon. For example, 16 days becomes 1382460 seconds before now.
        ASSERT_TRUE(db.Add(guidOf(r.mailbox), uidl, CTime(now - r.ageDays * 86400 - 60), 1));
    }
    EXPECT_TRUE(CConnector::PackDatabase(db, *connector));
    for (const Record& r : records) {
        CString uidl;
        uidl.Format(u"%d-%d", r.mailbox, r.ageDays);
        CTime t;
        EXPECT_EQ(db.Find(guidOf(r.mailbox), uidl, t).IsFound(), r.kept) << r.mailbox << " " << r.ageDays;
    }
    db.Close();
    // A closed database cannot pack: the failure is reported.
    EXPECT_FALSE(CConnector::PackDatabase(db, *connector));
}

// The GUID text must match exactly. A change of case, an empty string and null all give -1.
TEST_F(Connector, FindsAMailboxByItsExactGuidText) {
    auto connector = Load(5, {}, MailboxLdif("C", 1, true) + MailboxLdif("C", 2, false));
    ASSERT_EQ(connector->GetMailboxCount(), 2);
    CString second = connector->GetMailbox(1).m_sGUID;
    EXPECT_EQ(connector->FindMailbox(second), 1);
    EXPECT_EQ(connector->FindMailbox(connector->GetMailbox(0).m_sGUID), 0);
    CString upper = second;
    upper.MakeUpper();
    CString lower = second;
    lower.MakeLower();
    // Uses whichever case conversion actually changed the text, so the query really differs from
    // the stored GUID.
    EXPECT_EQ(connector->FindMailbox(upper == second ? lower : upper), -1);
    EXPECT_EQ(connector->FindMailbox(u""), -1);
    EXPECT_EQ(connector->FindMailbox(nullptr), -1);
}

}  // namespace
}  // namespace engine_test
