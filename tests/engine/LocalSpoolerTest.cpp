// The delivery thread against slapd and the real SMTP receiver: a connector
// is started for real (its scheduler's downloads are a fake that only ends)
// and hand-made spool files are dropped into its data folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Service/engine/CConnector.h"
#include "Service/engine/CKboService.h"
#include "Service/engine/CMessageDB.h"
#include "Service/engine/CPerfCounters.h"
#include "Service/engine/LocalSpooler.h"
#include "Service/framework/CEventLogEntry.h"
#include "Service/framework/CEventLogReader.h"
#include "common/ConnectorOptionFlags.h"
#include "common/MailboxOptionFlags.h"
#include "platform/adsi/Adsi.h"
#include "platform/base/Utf.h"
#include "platform/files/Files.h"
#include "tests/engine/CounterValues.h"
#include "tests/engine/MessageSums.h"
#include "tests/peers/scripted/ScriptedPeer.h"
#include "tests/peers/slapd/SlapdServer.h"
#include "tests/peers/smtp/SmtpReceiver.h"
#include "tests/support/PeerSupport.h"
#include "tests/support/SharedMemoryFiles.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;
using kbo::test::ScriptedPeer;
using kbo::test::SlapdServer;
using kbo::test::SmtpReceiver;

namespace {

using Clock = std::chrono::steady_clock;

CString W(const std::string& s) { return CString(plat::Utf8ToUtf16(s).c_str()); }
std::string N(const CString& s) { return plat::Utf16ToUtf8(std::u16string_view(s.GetString(), s.GetLength())); }

std::string ReadAll(const fs::path& p) { return kbo::test::ReadFileBytes(p.string()); }

template <class Condition>
bool WaitFor(Condition condition, int timeoutMs = 20000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string Message(const std::string& headers, const std::string& body = "Hello.\r\n") {
    return headers + "\r\n" + body;
}

UINT DownloadThatOnlyEnds(LPVOID param) {
    auto* tosser = static_cast<CTosserParam*>(param);
    CConnector* connector = tosser->m_pConnector;
    const int mailbox = tosser->m_nMailbox;
    const DWORD ticket = tosser->m_dwTicket;
    delete tosser;
    connector->EndDownload(mailbox, ticket);
    return 0;
}

struct Box {
    long options = 3L << MBO_LOG_LEVEL_SHIFT;
    std::string target;
    std::vector<std::string> referral;
    std::vector<std::string> proxies;
};

class Delivery : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        slapd_ = new SlapdServer("DELHOST");
        plat::adsi::SetDefaultServer(slapd_->LdapiUri());
        receiver_ = new SmtpReceiver;
        receiver_->Start();
        // "ob@example.test" is a whole address that is also the tail of bob's.
        slapd_->Apply(
            "dn: CN=Ob,CN=Users,DC=example,DC=test\nobjectClass: user\ncn: Ob\nmail: ob@example.test\n"
            "mailNickname: ob\nproxyAddresses: SMTP:ob@example.test\n");
        // A user whose primary address no SMTP path can hold, and one
        // without any address.
        slapd_->Apply(
            "dn: CN=Odd,CN=Users,DC=example,DC=test\nobjectClass: user\ncn: Odd\nmail: odd user@example.test\n"
            "mailNickname: odd\nproxyAddresses: SMTP:odd@example.test\n");
        slapd_->Apply(std::string("dn: ") + kNoMailDn + "\nobjectClass: user\ncn: NoMail\n");
        CConnector::SetDownloadProc(&DownloadThatOnlyEnds);
        SetDeliveryRetryInterval(300);
    }
    static void TearDownTestSuite() {
        SetDeliveryRetryInterval(kDeliveryRetryMs);
        delete receiver_;
        plat::adsi::CloseThreadConnections();
        delete slapd_;
    }

    void SetUp() override {
        fs::create_directories(Spool());
        // The connector's settings come from a registry of the test's own,
        // never from the machine's.
        setenv("KBO_REGISTRY", (dir_ + "/registry.db").c_str(), 1);
        // The database goes beside the program.
        plat::test::SetModuleFileName(plat::Utf8ToUtf16(dir_ + "/KboRelay"));
        receiver_->SetReply("");
        firstMessage_ = receiver_->MessageCount();
        SetBinding(receiver_->Port());
    }
    void TearDown() override {
        if (connector_) {
            connector_->Stop();
            connector_.reset();
        }
        plat::test::SetModuleFileName(u"");
        unsetenv("KBO_REGISTRY");
        std::system(("chattr -i " + Spool() + " 2>/dev/null").c_str());
        if (std::getenv("KBO_KEEP_TEST_DIR")) temp_.Keep();
        plat::adsi::CloseThreadConnections();
    }

    std::string Spool() const { return dir_ + "/spool/"; }

    static void SetBinding(int port) {
        slapd_->Apply("dn: " + slapd_->VirtualServerDn() +
                      "\nchangetype: modify\nreplace: msExchServerBindings\nmsExchServerBindings: 127.0.0.1:" +
                      std::to_string(port) + ":\n");
    }

    // A new connector object (number 1) with the mailboxes, loaded.
    void CreateConnector(long options, const std::vector<Box>& boxes) {
        static int serial = 0;
        connectorDn_ = "CN=Delivery" + std::to_string(++serial) + "," + SlapdServer::kConnectionsDn;
        slapd_->Apply("dn: " + connectorDn_ +
                      "\nobjectClass: vantrelltdKbo2\ncn: x\nEnabled: TRUE\ncontainerInfo: 1\n" +
                      "options: " + std::to_string(options | CO_LOG_SINGLE_FILE) + "\nmsExchRoutingMasterDN: " +
                      slapd_->VirtualServerDn() + "\nmsExchAdminMailbox: " + SlapdServer::kAdministratorDn +
                      // Stored without its last separator, as an administrator
                      // may write it: the paths joined to it, opened and
                      // logged, still use the folder's own separator.
                      "\nmsExchDataPath: " + dir_ + "/spool\nlogFilename: " + dir_ + "/\n");
        int n = 0;
        for (const Box& b : boxes) {
            ++n;
            std::string ldif = "dn: CN=" + std::to_string(n) + "," + connectorDn_ +
                               "\nobjectClass: vantrelltdKbo2Mailbox\ncn: " + std::to_string(n) +
                               "\nadminDisplayName: box" + std::to_string(n) +
                               "\nEnabled: FALSE\noptions: " + std::to_string(b.options) + "\n";
            if (!b.target.empty()) ldif += "targetAddress: " + b.target + "\n";
            for (const auto& r : b.referral) ldif += "referralList: " + r + "\n";
            for (const auto& p : b.proxies) ldif += "proxyAddresses: " + p + "\n";
            slapd_->Apply(ldif);
        }
        connector_ = std::make_unique<CConnector>(W("LDAP://" + connectorDn_));
        ASSERT_TRUE(connector_->LoadMailboxes());
        ASSERT_EQ(connector_->GetMailboxCount(), static_cast<int>(boxes.size()));
    }
    void StartConnector() { ASSERT_TRUE(connector_->Start()); }
    // Stops the connector; the delivery thread ends with exit code 0.
    void StopConnector() {
        ASSERT_TRUE(connector_->Stop());
        connector_.reset();
    }

    std::string Guid(int box) const { return N(connector_->GetMailbox(box).m_sGUID); }

    // A spool file as a download leaves it: written, then marked.
    std::string DropSpool(int box, DWORD hash, int uniquifier, const std::string& bytes, bool mark = true,
                          int number = 1) {
        return DropSpoolFor(Guid(box), hash, uniquifier, bytes, mark, number);
    }
    // The same for any mailbox identifier.
    std::string DropSpoolFor(const std::string& guid, DWORD hash, int uniquifier, const std::string& bytes,
                             bool mark = true, int number = 1) {
        return DropSpoolIn(Spool(), guid, hash, uniquifier, bytes, mark, number);
    }
    // The same in another folder (for a file moved in later).
    static std::string DropSpoolIn(const std::string& folder, const std::string& guid, DWORD hash, int uniquifier,
                                   const std::string& bytes, bool mark = true, int number = 1) {
        char name[80];
        std::snprintf(name, sizeof name, "%02x-%08x-%04x-%s.eml", number, hash, uniquifier, guid.c_str());
        const std::string path = folder + name;
        std::ofstream(path, std::ios::binary) << bytes;
        if (mark) {
            EXPECT_TRUE(SetFileAttributesW(W(path), FILE_ATTRIBUTE_ARCHIVE));
        }
        return path;
    }

    std::string Log() const { return ReadAll(dir_ + "/kbo1.log"); }
    bool LogHas(const std::string& text, int timeoutMs = 20000) const {
        return WaitFor([&] { return Log().find(text) != std::string::npos; }, timeoutMs);
    }
    size_t LogCount(const std::string& text) const {
        const std::string log = Log();
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }
    // The "!!!" line of the delivery side, as the log holds it.
    static std::string ErrorLine(const std::string& text) { return "\tSMTP\t-\t!!!\t" + text + "\r\n"; }
    // The texts of the delivery side's "!!!" lines from a log offset on.
    std::vector<std::string> ErrorTexts(size_t from) const {
        std::vector<std::string> texts;
        std::istringstream log(Log().substr(from));
        const std::string mark = "\tSMTP\t-\t!!!\t";
        for (std::string line; std::getline(log, line);)
            if (const size_t at = line.find(mark); at != std::string::npos)
                texts.push_back(line.substr(at + mark.size(), line.size() - at - mark.size() - 1));
        return texts;
    }
    // Messages that arrived since the test began.
    std::vector<SmtpReceiver::Message> Received() const {
        std::vector<SmtpReceiver::Message> out;
        for (size_t i = firstMessage_; i < receiver_->MessageCount(); ++i) out.push_back(receiver_->GetMessage(i));
        return out;
    }
    bool WaitReceived(size_t count) const { return receiver_->WaitForMessages(firstMessage_ + count, 20000); }

    // A scripted server's session from its greeting to its answer to the
    // one RCPT TO.
    static ScriptedPeer& UpToTheRecipient(ScriptedPeer& peer, const std::string& rcptReply) {
        return peer.Send("220 peer\r\n")
            .ReadLine()
            .Send("250 hello\r\n")
            .ReadLine()
            .Send("250 sender\r\n")
            .ReadLine()
            .Send(rcptReply);
    }

    static std::vector<std::string> Sorted(std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    }

    static constexpr const char* kNoMailDn = "CN=NoMail,CN=Users,DC=example,DC=test";
    static SlapdServer* slapd_;
    static SmtpReceiver* receiver_;
    kbo::test::TempFolder temp_{"kbo-delivery"};
    std::string dir_ = temp_.String();
    std::string connectorDn_;
    size_t firstMessage_ = 0;
    std::unique_ptr<CConnector> connector_;
};
SlapdServer* Delivery::slapd_ = nullptr;
SmtpReceiver* Delivery::receiver_ = nullptr;

TEST_F(Delivery, MarkedFilesOfThisConnectorAreSentUnchangedAndDeleted) {
    CreateConnector(0, {Box{}});
    // Left by an earlier run: delivered at start, without a change.
    // As a download writes it: transparency dots kept, no final line end.
    const std::string early = Message("From: a@outside.test\r\nTo: Bob <bob@example.test>\r\nSubject: early",
                                      "..dot line\r\nlast line without end");
    const std::string earlySent = Message("From: a@outside.test\r\nTo: Bob <bob@example.test>\r\nSubject: early",
                                          ".dot line\r\nlast line without end\r\n");
    const std::string earlyPath = DropSpool(0, 0x11, 1, early);
    // Never taken: another connector's, and a name outside the layout.
    const std::string other = DropSpool(0, 0x13, 1, Message("To: bob@example.test\r\nSubject: other"), true, 2);
    const std::string misfit = Spool() + "01-x-y-z.eml";
    std::ofstream(misfit) << Message("To: bob@example.test\r\nSubject: misfit");
    ASSERT_TRUE(SetFileAttributesW(W(misfit), FILE_ATTRIBUTE_ARCHIVE));

    StartConnector();
    ASSERT_TRUE(WaitReceived(1));
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(earlyPath); }));
    // Never taken either: an unmarked file (still being written). One left
    // unmarked before the start is a crash's remnant, which the start
    // removes; this one appears while the connector runs.
    const std::string unmarked = DropSpool(0, 0x12, 1, Message("To: bob@example.test\r\nSubject: unmarked"), false);
    // A file completed while the thread waits.
    const std::string later = Message("To: alice@example.test\r\nSubject: later");
    const std::string laterPath = DropSpool(0, 0x14, 1, later);
    ASSERT_TRUE(WaitReceived(2));
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(laterPath); }));
    StopConnector();

    const auto got = Received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].data, earlySent);
    EXPECT_EQ(got[0].rcptTo, std::vector<std::string>{"bob@example.test"});
    EXPECT_EQ(got[0].mailFrom, "administrator@example.test");
    EXPECT_EQ(got[1].data, later + "\r\n");
    EXPECT_EQ(got[1].rcptTo, std::vector<std::string>{"alice@example.test"});
    for (const auto& kept : {unmarked, other, misfit}) EXPECT_TRUE(fs::exists(kept)) << kept;
    EXPECT_NE(Log().find("SMTP\t-\t>>>\tSEND From: administrator@example.test To: bob@example.test File: "),
              std::string::npos)
        << Log();
}

TEST_F(Delivery, CandidatesComeFromTheMailboxSettingsAndHeaders) {
    const long level = 3L << MBO_LOG_LEVEL_SHIFT;
    CreateConnector(
        0, {
               Box{level | MBO_SINGLE_RECIPIENT, "alice@example.test", {}, {"support@example.test"}},
               Box{level, "", {"X-Deliver-To"}, {}},
               Box{level | MBO_RECEIVED_FOR, "", {}, {}},
               Box{level | MBO_RECEIVED_FOR | MBO_RECEIVED_TOP_N | (2L << MBO_RECEIVED_COUNT_SHIFT), "", {}, {}},
               Box{level | MBO_SINGLE_RECIPIENT, "carol@partner.test", {}, {}},
               Box{level, "carol@partner.test", {}, {}},
           });
    struct Row {
        int box;
        std::string headers;
        std::vector<std::string> rcpts;
    } rows[] = {
        // The target and the extra addresses; the headers do not count.
        {0, "To: bob@example.test\r\nSubject: t0", {"alice@example.test", "support@example.test"}},
        // Named headers, every row, then To, Cc and Bcc.
        {1,
         "X-Deliver-To: team@example.test\r\nX-Deliver-To: bob@example.test\r\nTo: a.archer@example.test\r\n"
         "Subject: t1",
         {"alice@example.test", "bob@example.test", "sales@example.test"}},
        {1,
         "Cc: Bob <bob@example.test>\r\nBcc: support@example.test\r\nSubject: t2",
         {"bob@example.test", "support@example.test"}},
        // Received "for" clauses: the first contributing header by default...
        {2,
         "Received: from a by b; Mon, 1 Jan 2024\r\nReceived: from c by d for <bob@example.test>; Mon, 1 Jan 2024\r\n"
         "Received: from e by f for <alice@example.test>; Mon, 1 Jan 2024\r\nSubject: t3",
         {"bob@example.test"}},
        // ... or the first two.
        {3,
         "Received: by b for <bob@example.test>; x\r\nReceived: by d for <alice@example.test>; x\r\n"
         "Received: by f for <support@example.test>; x\r\nSubject: t4",
         {"alice@example.test", "bob@example.test"}},
        // Contacts receive when the mailbox has one target, not by headers.
        {4, "To: x@outside.test\r\nSubject: t5", {"carol@partner.test"}},
        {5, "To: carol@partner.test\r\nSubject: t6", {"administrator@example.test"}},
    };
    int n = 0;
    for (const auto& row : rows) DropSpool(row.box, 0x100 + n++, 1, Message(row.headers));
    StartConnector();
    ASSERT_TRUE(WaitReceived(std::size(rows))) << Log();
    StopConnector();
    for (const auto& got : Received()) {
        const size_t at = got.data.find("Subject: t");
        ASSERT_NE(at, std::string::npos);
        const int index = std::stoi(got.data.substr(at + 10));
        EXPECT_EQ(Sorted(got.rcptTo), rows[index].rcpts) << rows[index].headers;
    }
}

TEST_F(Delivery, DuplicateFilterDropsWholeAddressesOnly) {
    CreateConnector(0, {Box{}});
    const std::string box = Guid(0);
    {
        CMessageDB db;
        ASSERT_TRUE(db.Create(W(dir_ + "/kbo1.db")));
        ASSERT_TRUE(db.Add(W(box), u"uid-1", CTime::GetCurrentTime(), 0x77));
    }
    StartConnector();
    const std::string first = Message("Message-ID: <m1@outside.test>\r\nTo: bob@example.test\r\nSubject: d");
    DropSpool(0, 0x77, 1, first);
    ASSERT_TRUE(WaitReceived(1));
    // The same message again, now also for "ob@example.test", whose address
    // is the tail of bob's: bob is dropped, ob still receives.
    const std::string second =
        Message("Message-ID: <m1@outside.test>\r\nTo: bob@example.test\r\nCc: ob@example.test\r\nSubject: d");
    const std::string secondPath = DropSpool(0, 0x77, 2, second);
    ASSERT_TRUE(WaitReceived(2));
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(secondPath); }));
    // A third copy: everybody had it, so it is deleted unsent.
    const std::string thirdPath = DropSpool(0, 0x77, 3, first);
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(thirdPath); }));
    // Under the same hash, another message (another digest): nobody is
    // dropped, bob included, and the line says why.
    const std::string other =
        Message("Message-ID: <m2@outside.test>\r\nTo: bob@example.test, alice@example.test\r\nSubject: d");
    const std::string otherPath = DropSpool(0, 0x77, 4, other);
    ASSERT_TRUE(WaitReceived(3));
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(otherPath); }));
    // The record is now that message's: its copy is dropped whole.
    const std::string otherCopyPath = DropSpool(0, 0x77, 5, "Received: by mx\r\n" + other);
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(otherCopyPath); }));
    StopConnector();

    const auto got = Received();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].rcptTo, std::vector<std::string>{"ob@example.test"});
    EXPECT_EQ(Sorted(got[2].rcptTo), (std::vector<std::string>{"alice@example.test", "bob@example.test"}));
    // One line per drop and per shared hash, naming the file and the
    // Message-ID.
    std::vector<std::string> lines;
    std::istringstream log(Log());
    for (std::string line; std::getline(log, line);)
        if (line.find("\t***\t") != std::string::npos) lines.push_back(line.substr(line.find("\t***\t") + 5));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Message <m1@outside.test> in " + secondPath + " is a duplicate\r",
                         "Message <m1@outside.test> in " + thirdPath + " is a duplicate\r",
                         "Message <m2@outside.test> in " + otherPath +
                             " shares its checksum with an earlier, different message; it goes to all its recipients\r",
                         "Message <m2@outside.test> in " + otherCopyPath + " is a duplicate\r"}))
        << Log();
    CMessageDB db;
    ASSERT_TRUE(db.Open(W(dir_ + "/kbo1.db")));
    CString list;
    ASSERT_TRUE(db.Find(W(box), 0x77, list));
    EXPECT_EQ(N(list), "alice@example.test; bob@example.test; ");
}

TEST_F(Delivery, MessagesForNobodyGoToTheAdministrator) {
    const long level = 1L << MBO_LOG_LEVEL_SHIFT;
    CreateConnector(CO_SENDER_FROM_MESSAGE, {Box{}, Box{level | MBO_SINGLE_RECIPIENT, "", {}, {}}});
    // Unknown recipients; no candidate at all; a configuration fault.
    DropSpool(0, 0x21, 1, Message("From: Stranger <s@outside.test>\r\nTo: x@elsewhere.test\r\nSubject: n1"));
    DropSpool(0, 0x22, 1, Message("From: \"Bad\" <bad address@outside.test>\r\nSubject: n2"));
    const std::string stays = DropSpool(1, 0x23, 1, Message("To: bob@example.test\r\nSubject: n3"));
    StartConnector();
    ASSERT_TRUE(WaitReceived(2));
    EXPECT_TRUE(LogHas("has neither \"targetAddress\" nor extra addresses"));
    StopConnector();
    auto got = Received();
    ASSERT_EQ(got.size(), 2u);
    // n1 before n2.
    std::sort(got.begin(), got.end(), [](const auto& a, const auto& b) {
        return a.data.find("n1") != std::string::npos && b.data.find("n1") == std::string::npos;
    });
    for (const auto& m : got) EXPECT_EQ(m.rcptTo, std::vector<std::string>{"administrator@example.test"});
    // The sender is the message's From when it is a plausible address.
    EXPECT_EQ(got[0].mailFrom, "s@outside.test");
    EXPECT_EQ(got[1].mailFrom, "administrator@example.test");
    EXPECT_TRUE(fs::exists(stays));
}

TEST_F(Delivery, PermanentRefusalGoesToBadMailTransientOneWaits) {
    // The second mailbox logs nothing at all, yet its move to BadMail is logged.
    CreateConnector(0, {Box{}, Box{0}});
    // An earlier refused file of the same name stays untouched.
    fs::create_directories(Spool() + "BadMail");
    StartConnector();

    receiver_->SetReply("451 4.3.0 try later");
    const std::string transient = DropSpool(0, 0x31, 1, Message("To: bob@example.test\r\nSubject: later"));
    ASSERT_TRUE(
        LogHas("stays for a later pass (Unexpected End of Message response, Last Response: 451 4.3.0 try later)"));
    EXPECT_TRUE(fs::exists(transient));
    // Accepted again: the next pass comes by itself, though nothing changes
    // in the folder.
    receiver_->SetReply("");
    ASSERT_TRUE(WaitReceived(1));
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(transient); }));

    receiver_->SetReply("550 5.7.1 refused");
    const std::string name =
        fs::path(DropSpool(1, 0x32, 5, Message("To: bob@example.test\r\nSubject: refused"), false)).filename().string();
    std::ofstream(Spool() + "BadMail/" + name) << "earlier";
    ASSERT_TRUE(SetFileAttributesW(W(Spool() + name), FILE_ATTRIBUTE_ARCHIVE));
    std::string renamed = name;
    renamed.replace(12, 4, "0001");
    ASSERT_TRUE(WaitFor([&] { return fs::exists(Spool() + "BadMail/" + renamed); })) << Log();
    EXPECT_FALSE(fs::exists(Spool() + name));
    EXPECT_EQ(ReadAll(Spool() + "BadMail/" + name), "earlier");
    EXPECT_TRUE(LogHas("was moved to " + Spool() + "BadMail/" + renamed + ": the server refused it"));
    StopConnector();
    EXPECT_EQ(Received().size(), 1u);
}

// Passes come only from changes in the folder while an object lives.
struct OnlyChangesBringPasses {
    OnlyChangesBringPasses() { SetDeliveryRetryInterval(10 * 60 * 1000); }
    ~OnlyChangesBringPasses() { SetDeliveryRetryInterval(300); }
};

TEST_F(Delivery, FilesWaitWhileTheServerOrTheDirectoryCannotServe) {
    // A forest whose one domain the directory does not hold: it answers, yet
    // each resolution fails. Each file waits with its own line, and the pass
    // (the only one) goes on to the mail that needs no resolution.
    OnlyChangesBringPasses onePass;
    slapd_->Apply("dn: CN=BROKEN,CN=Partitions," + std::string(SlapdServer::kConfigurationDn) +
                  "\nobjectClass: crossRef\ncn: BROKEN\nnCName: DC=broken,DC=example,DC=test\n"
                  "dnsRoot: broken.example.test\nsystemFlags: 3\n");
    CreateConnector(CO_SEARCH_FOREST, {Box{}});
    const std::vector<std::string> waiting = {
        DropSpool(0, 0x41, 1, Message("To: bob@example.test\r\nSubject: wait")),
        DropSpool(0, 0x43, 1, Message("To: alice@example.test\r\nSubject: wait")),
    };
    const std::string forNobody = DropSpool(0, 0x44, 1, Message("Subject: nobody named"));
    StartConnector();
    for (const std::string& path : waiting)
        EXPECT_TRUE(
            LogHas(ErrorLine("The recipients of " + path + " cannot be resolved now; it stays for a later pass.")))
            << Log();
    EXPECT_TRUE(WaitReceived(1));
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(forNobody); }));
    StopConnector();
    slapd_->Apply("dn: CN=BROKEN,CN=Partitions," + std::string(SlapdServer::kConfigurationDn) +
                  "\nchangetype: delete\n");
    for (const std::string& path : waiting) EXPECT_TRUE(fs::exists(path));
    ASSERT_EQ(Received().size(), 1u);
    EXPECT_EQ(Received()[0].rcptTo, std::vector<std::string>{"administrator@example.test"});

    // The server gone, or closing the channel at its greeting: the pass
    // ends at the connection with one line, and the files stay too.
    ScriptedPeer closing;
    closing.Send("421 4.3.2 not now\r\n").ReadLine().Close();
    closing.Start();
    const std::string port = std::to_string(closing.Port());
    const struct {
        int port;
        std::string line;
    } servers[] = {
        {1, "Connection to 127.0.0.1:1 failed. "},
        {closing.Port(), "Connection to 127.0.0.1:" + port +
                             " failed. Unexpected SMTP Login response, Last Response: 421 4.3.2 not now"},
    };
    DWORD hash = 0x45;
    for (const auto& server : servers) {
        SetBinding(server.port);
        CreateConnector(0, {Box{}});
        const std::string a = DropSpool(0, ++hash, 1, Message("To: bob@example.test\r\nSubject: wait"));
        const std::string b = DropSpool(0, ++hash, 1, Message("To: bob@example.test\r\nSubject: wait"));
        StartConnector();
        EXPECT_TRUE(LogHas(server.line)) << Log();
        StopConnector();
        EXPECT_EQ(LogCount(server.line), 1u) << Log();
        EXPECT_TRUE(fs::exists(a));
        EXPECT_TRUE(fs::exists(b));
        fs::remove(a);
        fs::remove(b);
    }
    EXPECT_EQ(closing.Error(), "");
    EXPECT_EQ(Received().size(), 1u);
}

// A directory that does not answer fails every file alike: a pass ends at
// the first file that asks it, with one line, however many files wait and
// however many arrive. Once it answers again, each file goes once.
TEST_F(Delivery, ADirectoryThatDoesNotAnswerEndsThePassWithOneLine) {
    OnlyChangesBringPasses onlyChanges;
    CreateConnector(0, {Box{}});
    // The first pass has ended once its one file is gone.
    const std::string first = DropSpool(0, 0xe0, 1, Message("To: bob@example.test\r\nSubject: p0"));
    StartConnector();
    ASSERT_TRUE(WaitReceived(1)) << Log();
    ASSERT_TRUE(WaitFor([&] { return !fs::exists(first); }));
    // Complete files moved in: nothing wakes the thread yet.
    const std::string aside = dir_ + "/aside/";
    fs::create_directories(aside);
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        const std::string made =
            DropSpoolIn(aside, Guid(0), 0xe1 + i, 1, Message("To: bob@example.test\r\nSubject: e" + std::to_string(i)));
        paths.push_back(Spool() + fs::path(made).filename().string());
        fs::rename(made, paths.back());
    }
    slapd_->Stop();
    struct Back {
        ~Back() {
            try {
                slapd_->Restart();
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
        }
    } back;
    const std::string line = "The directory cannot be reached (The server is not operational.); ";
    const auto onePass = [&](const std::function<void()>& wake) {
        const size_t from = Log().size();
        wake();
        EXPECT_TRUE(WaitFor([&] { return !ErrorTexts(from).empty(); })) << Log();
        // Whatever more the pass had to say comes at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto texts = ErrorTexts(from);
        ASSERT_EQ(texts.size(), 1u) << Log();
        EXPECT_EQ(texts[0].rfind(line, 0), 0u) << texts[0];
        EXPECT_NE(texts[0].find(" and the files after it stay for a later pass."), std::string::npos) << texts[0];
    };
    // Three waiting files, one pass: one line.
    onePass([&] { ASSERT_TRUE(SetFileAttributesW(W(paths[0]), FILE_ATTRIBUTE_ARCHIVE)); });
    // A new arrival brings a pass, again of one line.
    onePass([&] { paths.push_back(DropSpool(0, 0xe4, 1, Message("To: bob@example.test\r\nSubject: e3"))); });
    EXPECT_EQ(Received().size(), 1u);

    slapd_->Restart();
    ASSERT_TRUE(SetFileAttributesW(W(paths[0]), FILE_ATTRIBUTE_ARCHIVE));
    ASSERT_TRUE(WaitReceived(5)) << Log();
    for (const std::string& path : paths) EXPECT_TRUE(WaitFor([&] { return !fs::exists(path); })) << path;
    StopConnector();
    std::vector<std::string> subjects;
    for (const auto& got : Received()) subjects.push_back(got.data.substr(got.data.find("Subject: "), 11));
    EXPECT_EQ(Sorted(subjects),
              (std::vector<std::string>{"Subject: e0", "Subject: e1", "Subject: e2", "Subject: e3", "Subject: p0"}));
}

// A server that closes the channel (421) after the whole message would
// refuse every file the same way: each pass sends one message and ends.
// Once it accepts again, each file arrives once.
TEST_F(Delivery, AServerClosingTheChannelGetsOneMessagePerPass) {
    CreateConnector(0, {Box{}});
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i)
        paths.push_back(DropSpool(0, 0xf1 + i, 1, Message("To: bob@example.test\r\nSubject: c" + std::to_string(i))));
    const size_t refusedBefore = receiver_->RefusedCount();
    receiver_->SetReply("421 4.3.2 closing channel");
    StartConnector();
    const std::string ends =
        "\t!!!\tThe server is closing the channel (Unexpected End of Message response, Last Response: 421 4.3.2 "
        "closing channel); ";
    // A few passes (the retry interval brings them).
    EXPECT_TRUE(WaitFor([&] { return LogCount(ends) >= 3; })) << Log();
    receiver_->SetReply("");
    ASSERT_TRUE(WaitReceived(3)) << Log();
    for (const std::string& path : paths) EXPECT_TRUE(WaitFor([&] { return !fs::exists(path); })) << path;
    StopConnector();
    // Each whole message the receiver refused ended its pass.
    EXPECT_EQ(receiver_->RefusedCount() - refusedBefore, LogCount(ends)) << Log();
    std::vector<std::string> subjects;
    for (const auto& got : Received()) subjects.push_back(got.data.substr(got.data.find("Subject: "), 11));
    EXPECT_EQ(Sorted(subjects), (std::vector<std::string>{"Subject: c0", "Subject: c1", "Subject: c2"}));
}

// A refusal about one file alone (a 4xx other than 421) keeps that file:
// the pass goes on, and the files after it are sent.
TEST_F(Delivery, AFileRefusedForItselfWaitsAloneAndThePassGoesOn) {
    OnlyChangesBringPasses onePass;
    ScriptedPeer peer;
    for (int i = 0; i < 2; ++i)
        UpToTheRecipient(peer, "452 4.5.3 too many recipients\r\n").ReadLine().Send("221 bye\r\n").Accept();
    UpToTheRecipient(peer, "250 recipient\r\n")
        .ReadLine()
        .Send("354 go\r\n")
        .ReadUntil("\r\n.\r\n")
        .Send("250 ok\r\n")
        .ReadLine()
        .Send("221 bye\r\n")
        .Close();
    peer.Start();
    SetBinding(peer.Port());
    CreateConnector(0, {Box{}});
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i)
        paths.push_back(DropSpool(0, 0x91 + i, 1, Message("To: bob@example.test\r\nSubject: r" + std::to_string(i))));
    StartConnector();
    // The one pass: two files refused, the third sent.
    EXPECT_TRUE(peer.WaitDone(20000)) << peer.Error() << Log();
    EXPECT_EQ(peer.Error(), "");
    StopConnector();
    const std::string stays =
        " stays for a later pass (Unexpected RCPT TO response, Last Response: 452 4.5.3 too many recipients).";
    std::vector<std::string> kept;
    for (const std::string& path : paths)
        if (fs::exists(path)) kept.push_back(path);
    ASSERT_EQ(kept.size(), 2u) << Log();
    for (const std::string& path : kept) EXPECT_EQ(LogCount(ErrorLine(path + stays)), 1u) << Log();
    EXPECT_FALSE(fs::exists(Spool() + "BadMail"));
}

// A receiver that takes the whole message and never answers its end holds
// the delivery thread in its reply wait: a stop still ends within a few
// seconds, and the file stays, unsent and unrecorded, for the next run.
TEST_F(Delivery, AStopEndsSoonWhileTheServerNeverAnswersTheEndOfData) {
    kbo::test::ScriptedPeer silent;
    silent.Send("220 ready\r\n")
        .ReadLine()
        .Send("250 hello\r\n")
        .ReadLine()
        .Send("250 ok\r\n")
        .ReadLine()
        .Send("250 ok\r\n")
        .ReadLine()
        .Send("354 go\r\n")
        .ReadUntil("\r\n.\r\n")
        .StallUntilClosed();
    silent.Start();
    SetBinding(silent.Port());
    CreateConnector(0, {Box{}});
    const std::string box = Guid(0);
    {
        CMessageDB db;
        ASSERT_TRUE(db.Create(W(dir_ + "/kbo1.db")));
        ASSERT_TRUE(db.Add(W(box), u"uid-stall", CTime::GetCurrentTime(), 0x81));
    }
    const std::string path = DropSpool(0, 0x81, 1, Message("To: bob@example.test\r\nSubject: stalled"));
    StartConnector();
    // HELO, MAIL, RCPT, DATA and the message itself have arrived.
    ASSERT_TRUE(WaitFor([&] { return silent.Received().size() >= 5; })) << silent.Error() << Log();

    const auto begin = Clock::now();
    EXPECT_TRUE(connector_->Stop());
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(5));
    connector_.reset();
    EXPECT_TRUE(fs::exists(path));
    EXPECT_NE(GetFileAttributesW(W(path)) & FILE_ATTRIBUTE_ARCHIVE, 0u);
    EXPECT_FALSE(fs::exists(Spool() + "BadMail"));
    {
        CMessageDB db;
        ASSERT_TRUE(db.Open(W(dir_ + "/kbo1.db")));
        CString list;
        ASSERT_TRUE(db.Find(W(box), 0x81, list));
        EXPECT_EQ(N(list), "");
    }

    // The next run delivers it once, to its recipient, and records that.
    SetBinding(receiver_->Port());
    connector_ = std::make_unique<CConnector>(W("LDAP://" + connectorDn_));
    ASSERT_TRUE(connector_->LoadMailboxes());
    StartConnector();
    ASSERT_TRUE(WaitReceived(1));
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(path); }));
    StopConnector();
    ASSERT_EQ(Received().size(), 1u);
    EXPECT_EQ(Received()[0].rcptTo, std::vector<std::string>{"bob@example.test"});
    CMessageDB db;
    ASSERT_TRUE(db.Open(W(dir_ + "/kbo1.db")));
    CString list;
    ASSERT_TRUE(db.Find(W(box), 0x81, list));
    EXPECT_EQ(N(list), "bob@example.test; ");
}

TEST_F(Delivery, ADeliveredFileThatCannotBeDeletedIsNotSentAgain) {
    CreateConnector(0, {Box{}});
    const std::string path = DropSpool(0, 0x51, 1, Message("To: bob@example.test\r\nSubject: stuck"));
    // An immutable folder: nothing in it can be deleted or renamed. The
    // connector's lock file is there from an earlier run (none could be
    // created now).
    std::ofstream(Spool() + "kbo1.lock").close();
    ASSERT_EQ(std::system(("chattr +i " + Spool()).c_str()), 0);
    StartConnector();
    ASSERT_TRUE(WaitReceived(1));
    ASSERT_TRUE(LogHas("was delivered but cannot be deleted"));
    // More passes come (the retry interval), none sends it again.
    EXPECT_FALSE(receiver_->WaitForMessages(firstMessage_ + 2, 1500));
    StopConnector();
    EXPECT_EQ(Received().size(), 1u);
    EXPECT_EQ(GetFileAttributesW(W(path)) & FILE_ATTRIBUTE_ARCHIVE, 0u);
}

TEST_F(Delivery, WithoutAnAdministratorAddressOnlyMailForNobodyWaits) {
    // An event log of the test's own, and a service to write to it.
    setenv("KBO_EVENTLOG_DIR", (dir_ + "/eventlog").c_str(), 1);
    struct Unset {
        ~Unset() { unsetenv("KBO_EVENTLOG_DIR"); }
    } unset;
    CKboService service(u"delivery tests");
    CreateConnector(0, {Box{}});
    slapd_->Apply("dn: " + connectorDn_ +
                  "\nchangetype: modify\nreplace: msExchAdminMailbox\nmsExchAdminMailbox: " + kNoMailDn + "\n");
    connector_ = std::make_unique<CConnector>(W("LDAP://" + connectorDn_));
    ASSERT_TRUE(connector_->LoadMailboxes());
    const std::string known = DropSpool(0, 0xa1, 1, Message("To: bob@example.test\r\nSubject: known"));
    const std::string nobody = DropSpool(0, 0xa2, 1, Message("To: x@elsewhere.test\r\nSubject: nobody"));
    StartConnector();
    ASSERT_TRUE(WaitReceived(1)) << Log();
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(known); }));
    // Pass after pass (the retry interval) the message for nobody stays.
    const std::string line = ErrorLine(
        nobody +
        " resolves to nobody and stays: the connector's administrator mailbox (\"msExchAdminMailbox\") has no "
        "address that can be read.");
    EXPECT_TRUE(WaitFor([&] { return LogCount(line) >= 3; })) << Log();
    StopConnector();

    const auto got = Received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].rcptTo, std::vector<std::string>{"bob@example.test"});
    // No administrator, no other sender: the null reverse path.
    EXPECT_EQ(got[0].mailFrom, "<>");
    EXPECT_TRUE(fs::exists(nobody));
    // One warning for the thread's run, however many passes saw it.
    std::vector<std::pair<DWORD, WORD>> events;
    CEventLogReader reader;
    ASSERT_TRUE(reader.OpenApplication(nullptr));
    for (CEventLogEntry e; reader.ReadNext(e);) events.emplace_back(e.m_dwEventID, e.m_wEventType);
    EXPECT_EQ(events, (std::vector<std::pair<DWORD, WORD>>{{kEventMailForNobodyWaits, EVENTLOG_WARNING_TYPE}}));
}

TEST_F(Delivery, AFileWhoseMailboxIsGoneGoesToBadMailWithoutAConnection) {
    CreateConnector(0, {Box{}});
    const size_t connections = receiver_->ConnectionCount();
    // Deleted in the console while its mail waited.
    const std::string gone = "0123456789abcdef0123456789abcdef";
    const std::string path = DropSpoolFor(gone, 0xb1, 1, Message("To: bob@example.test\r\nSubject: orphan"));
    const std::string bad = Spool() + "BadMail/" + fs::path(path).filename().string();
    StartConnector();
    ASSERT_TRUE(LogHas(ErrorLine(path + " was moved to " + bad + ": its mailbox " + gone + " no longer exists.")))
        << Log();
    EXPECT_TRUE(fs::exists(bad));
    EXPECT_FALSE(fs::exists(path));
    StopConnector();
    EXPECT_EQ(receiver_->ConnectionCount(), connections);
    EXPECT_TRUE(Received().empty());
}

// A mailbox that did not load at start (the directory failed while it was
// read) is not known to be gone: its mail stays for a start that reads it.
TEST_F(Delivery, AFileOfAMailboxThatCouldNotBeReadStays) {
    CreateConnector(0, {Box{}});
    const std::string unread = "0123456789abcdef0123456789abcdef";
    const std::string path = DropSpoolFor(unread, 0xb2, 1, Message("To: bob@example.test\r\nSubject: unread"));
    connector_->m_nUnreadMailboxes = 1;
    StartConnector();
    ASSERT_TRUE(LogHas(ErrorLine(path + " stays: its mailbox " + unread +
                                 " is not among those read at start, and 1 mailbox(es) of the connector could not "
                                 "be read then.")))
        << Log();
    StopConnector();
    EXPECT_TRUE(fs::exists(path));
    EXPECT_FALSE(fs::exists(Spool() + "BadMail"));
    EXPECT_TRUE(Received().empty());
}

// Each way a send can fail, on its own connector: where the file ends and
// what its line says. Only what a later pass may send stays; what would
// fail the same way every time goes to BadMail at once.
TEST_F(Delivery, OnlyWhatALaterPassCanSendStays) {
    const std::string toBob = Message("To: bob@example.test\r\nSubject: f");
    struct Row {
        const char* what;
        std::string bytes;
        std::string reply;    // the receiver's answer to the data ("" accepts)
        bool dropConnection;  // a peer that closes before answering the data
        bool badMail;
        std::string reason;  // the line's text after the path (and the target)
    } rows[] = {
        {"empty file", "", "", false, true, "it cannot be sent (Cannot mail 0 byte length file)."},
        {"address the client refuses", Message("To: odd@example.test\r\nSubject: f"), "", false, true,
         "it cannot be sent (Address not usable in the SMTP envelope: odd user@example.test)."},
        {"5xx", toBob, "550 5.7.1 refused", false, true,
         "the server refused it (Unexpected End of Message response, Last Response: 550 5.7.1 refused)."},
        {"4xx", toBob, "451 4.3.0 try later", false, false,
         "stays for a later pass (Unexpected End of Message response, Last Response: 451 4.3.0 try later)."},
        {"lost connection", toBob, "", true, false,
         "stays for a later pass (A graceful disconnect had occurred, Last Response:)."},
    };
    DWORD hash = 0xc0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::unique_ptr<ScriptedPeer> peer;
        if (row.dropConnection) {
            peer = std::make_unique<ScriptedPeer>();
            UpToTheRecipient(*peer, "250 recipient\r\n").ReadLine().Send("354 go\r\n").ReadUntil("\r\n.\r\n").Close();
            peer->Start();
            SetBinding(peer->Port());
        }
        receiver_->SetReply(row.reply);
        CreateConnector(0, {Box{}});
        const std::string path = DropSpool(0, ++hash, 1, row.bytes);
        const std::string bad = Spool() + "BadMail/" + fs::path(path).filename().string();
        StartConnector();
        const std::string line =
            ErrorLine(path + " " + (row.badMail ? "was moved to " + bad + ": " : std::string()) + row.reason);
        EXPECT_TRUE(LogHas(line)) << Log();
        // The peer goes before a later pass could find it silent.
        peer.reset();
        StopConnector();
        SetBinding(receiver_->Port());
        receiver_->SetReply("");
        EXPECT_EQ(fs::exists(path), !row.badMail);
        EXPECT_EQ(fs::exists(bad), row.badMail);
        // Each failure is tried once before it is judged.
        if (row.badMail) {
            EXPECT_EQ(LogCount("\tSending " + path + " failed. "), 1u);
        }
        // A kept file would be another connector's business in the next row.
        fs::remove(path);
    }
    EXPECT_EQ(Log().find("last reply"), std::string::npos);
    EXPECT_TRUE(Received().empty());
}

TEST_F(Delivery, AFileInUseIsTriedAgainSoon) {
    // Only a file that was in use may bring the next pass; the retry for
    // files that wait on the server or the directory is far away.
    SetDeliveryRetryInterval(10 * 60 * 1000);
    struct Restore {
        ~Restore() { SetDeliveryRetryInterval(300); }
    } restore;
    CreateConnector(0, {Box{}});
    StartConnector();
    const std::string path = DropSpool(0, 0x71, 1, Message("To: bob@example.test\r\nSubject: busy"), false);
    // Held open (as a download flushing it does) while it gets its mark.
    HANDLE held = CreateFileW(W(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetFileAttributesW(W(path), FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_FALSE(receiver_->WaitForMessages(firstMessage_ + 1, 700));
    CloseHandle(held);
    EXPECT_TRUE(receiver_->WaitForMessages(firstMessage_ + 1, 10000));
    StopConnector();
}

// The counters of delivery: connector 1's real events change its published
// counters exactly as the same events, posted by hand to connector 2,
// change that one's.
TEST_F(Delivery, EveryOutcomePostsItsCounterEvents) {
    // A counter installation of this test's own: registry and shared memory.
    struct Installation {
        std::string prefix;
        std::string registry, shm;
        Installation(const std::string& dir) : prefix("kbod" + std::to_string(getpid())) {
            if (const char* r = std::getenv("KBO_REGISTRY")) registry = r;
            if (const char* m = std::getenv("KBO_SHM_PREFIX")) shm = m;
            setenv("KBO_REGISTRY", (dir + "/counters.db").c_str(), 1);
            setenv("KBO_SHM_PREFIX", prefix.c_str(), 1);
        }
        ~Installation() {
            CPerfCounters::ReleaseInstance();
            kbo::test::RemoveSharedMemoryFiles(prefix);
            for (auto [name, value] : {std::pair{"KBO_REGISTRY", registry}, std::pair{"KBO_SHM_PREFIX", shm}}) {
                if (value.empty())
                    unsetenv(name);
                else
                    setenv(name, value.c_str(), 1);
            }
        }
    } installation(dir_);
    kbo::test::StartComparedInstances();
    ASSERT_FALSE(HasFatalFailure());

    CreateConnector(0, {Box{}});
    const std::string copied = Message("Message-ID: <c3@outside.test>\r\nTo: bob@example.test\r\nSubject: c3");
    {
        CMessageDB db;
        ASSERT_TRUE(db.Create(W(dir_ + "/kbo1.db")));
        ASSERT_TRUE(db.Add(W(Guid(0)), u"uid-1", CTime::GetCurrentTime(), 0x83));
        ASSERT_TRUE(db.Update(W(Guid(0)), 0x83, kbo::test::SumsOf(copied).second, u"bob@example.test; "));
    }
    // One pass at the start: a delivery, one for nobody (to the
    // administrator) and a duplicate deleted unsent.
    const std::string known = Message("To: bob@example.test\r\nSubject: c1");
    const std::string nobody = Message("To: x@elsewhere.test\r\nSubject: c2");
    DropSpool(0, 0x81, 1, known);
    DropSpool(0, 0x82, 1, nobody);
    const std::string duplicate = DropSpool(0, 0x83, 1, copied);
    StartConnector();
    ASSERT_TRUE(WaitReceived(2));
    ASSERT_TRUE(WaitFor([&] { return !fs::exists(duplicate); }));
    // Then a permanent refusal: the file goes to BadMail after a new
    // connection.
    receiver_->SetReply("550 5.7.1 refused");
    DropSpool(0, 0x84, 1, Message("To: bob@example.test\r\nSubject: c4"));
    ASSERT_TRUE(LogHas("the server refused it"));

    CPerfCounters& c = CPerfCounters::Instance();
    c.UpdateSend(2, PERF_SEND_CONNECT, false, 0);
    c.UpdateSend(2, PERF_SEND_MESSAGE, false, 0);
    c.UpdateSend(2, PERF_SEND_BYTES, false, static_cast<DWORD>(known.size()));
    c.UpdateService(2, PERF_SVC_SPOOL_DELETED, false, 0);
    c.UpdateSend(2, PERF_SEND_UNKNOWN, false, 0);
    c.UpdateSend(2, PERF_SEND_MESSAGE, false, 0);
    c.UpdateSend(2, PERF_SEND_BYTES, false, static_cast<DWORD>(nobody.size()));
    c.UpdateService(2, PERF_SVC_SPOOL_DELETED, false, 0);
    c.UpdateReceive(2, PERF_RECV_DUPLICATE, false, 0);
    c.UpdateService(2, PERF_SVC_SPOOL_DELETED, false, 0);
    c.UpdateSend(2, PERF_SEND_CONNECT, false, 0);
    c.UpdateSend(2, PERF_SEND_MESSAGE, true, 0);
    c.UpdateSend(2, PERF_SEND_CONNECT, false, 0);
    c.UpdateSend(2, PERF_SEND_BADMAIL, false, 0);
    const auto same = [] {
        kbo::test::CounterValues v = kbo::test::ReadCounterValues();
        return !v[u"One"].empty() && v[u"One"] == v[u"Two"];
    };
    EXPECT_TRUE(WaitFor(same, 5000));
    StopConnector();
    kbo::test::CounterValues v = kbo::test::ReadCounterValues();
    EXPECT_EQ(v[u"One"], v[u"Two"]);
    EXPECT_EQ(Received().size(), 2u);
}

}  // namespace
