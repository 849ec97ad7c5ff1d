// Two KboRelay processes of one installation on one connector, as an
// operator starts a console run beside a running one: only the first works
// on the connector's data, the second says why it does not, every message
// is delivered exactly once, and a relay killed while it held the connector
// never keeps the next one from starting it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Service/engine/CKboService.h"
#include "Service/framework/CEventLogEntry.h"
#include "Service/framework/CEventLogReader.h"
#include "common/MailboxOptionFlags.h"
#include "platform/base/Utf.h"
#include "tests/peers/org/LocalOrg.h"
#include "tests/support/WaitFor.h"

namespace fs = std::filesystem;
using kbo::test::LocalOrg;
using kbo::test::WaitFor;

namespace {

struct Event {
    DWORD id;
    std::vector<std::string> inserts;
};

class TwoRelays : public ::testing::Test {
protected:
    void SetUp() override { setenv("KBO_EVENTLOG_DIR", (org_.Dir() + "/eventlog").c_str(), 1); }
    void TearDown() override { unsetenv("KBO_EVENTLOG_DIR"); }

    static std::vector<Event> Events(DWORD id) {
        std::vector<Event> out;
        CEventLogReader reader;
        if (!reader.OpenApplication(nullptr)) return out;
        CEventLogEntry e;
        while (reader.ReadNext(e)) {
            if (e.m_dwEventID != id) continue;
            Event ev{e.m_dwEventID, {}};
            for (INT_PTR i = 0; i < e.m_Strings.GetSize(); ++i)
                ev.inserts.push_back(plat::Utf16ToUtf8(e.m_Strings[i].Str()));
            out.push_back(ev);
        }
        return out;
    }

    // n messages per mailbox, each with a subject of its own.
    void Drop(const std::string& round, int n) {
        for (const char* user : {"box0", "box1"})
            for (int i = 0; i < n; ++i) {
                const std::string subject = round + " " + user + "-" + std::to_string(i);
                subjects_.push_back(subject);
                org_.Drop(user, "From: sender@outside.example\r\nTo: bob@example.test\r\nSubject: " + subject +
                                    "\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\n" + subject + "\r\n");
            }
    }
    // How often each subject arrived.
    std::map<std::string, int> Arrivals() {
        std::map<std::string, int> seen;
        for (size_t i = 0; i < org_.Recorder().MessageCount(); ++i) {
            const std::string data = org_.Recorder().GetMessage(i).data;
            const size_t at = data.find("Subject: ");
            if (at != std::string::npos) ++seen[data.substr(at + 9, data.find("\r\n", at) - at - 9)];
        }
        return seen;
    }
    // Every subject dropped so far has arrived, the mailboxes and the spool
    // folder are empty.
    bool AllDelivered() {
        const auto seen = Arrivals();
        for (const std::string& s : subjects_)
            if (!seen.count(s)) return false;
        if (org_.Pop3().MessageCount("box0") != 0 || org_.Pop3().MessageCount("box1") != 0) return false;
        for (const auto& e : fs::directory_iterator(org_.SpoolDir()))
            if (e.path().extension() == ".eml") return false;
        return true;
    }

    LocalOrg org_{LocalOrg::Receiver::Recording, 4};
    std::vector<std::string> subjects_;
};

TEST_F(TwoRelays, TheSecondRelayLeavesTheConnectorAloneAndAKilledHolderBlocksNothing) {
    for (const char* user : {"box0", "box1"})
        org_.AddMailbox({user, MBO_SINGLE_RECIPIENT | (1L << MBO_LOG_LEVEL_SHIFT), "bob@example.test", {}, {}});
    Drop("first", 40);
    const std::string folder = org_.SpoolDir();

    org_.StartRelay(0);
    ASSERT_TRUE(WaitFor([] { return !Events(CKboService::kEventRunning).empty(); }, 30000)) << org_.RelayOutput(0);
    // The second run of the same installation starts while the first works
    // on the mail: it does not start the connector and says why; with no
    // other connector it stops again by itself.
    org_.StartRelay(1);
    auto refusals = [&] {
        std::vector<Event> found;
        for (const Event& e : Events(CKboService::kEventConnectorProblem))
            if (e.inserts.size() == 2 && e.inserts[0] == "Local" && e.inserts[1].find(folder) != std::string::npos)
                found.push_back(e);
        return found;
    };
    EXPECT_TRUE(WaitFor([&] { return !refusals().empty(); }, 30000)) << org_.RelayOutput(1) << org_.ProtocolLog();
    for (const Event& e : refusals())
        EXPECT_NE(e.inserts[1].find("in use by another running relay"), std::string::npos) << e.inserts[1];
    EXPECT_NE(org_.ProtocolLog().find("KBO\t-\t!!!\tThe data folder " + folder + " is in use by another running relay"),
              std::string::npos)
        << org_.ProtocolLog();

    EXPECT_TRUE(WaitFor([&] { return !org_.RelayRunning(1); }, 30000)) << org_.RelayOutput(1);
    ASSERT_TRUE(WaitFor([&] { return AllDelivered(); }, 120000)) << org_.ProtocolLog();
    EXPECT_TRUE(org_.RelayRunning(0));

    // The holder killed: its lock file stays behind, its lock does not.
    org_.KillRelay(0);
    EXPECT_TRUE(fs::exists(folder + "kbo1.lock"));
    Drop("second", 5);
    org_.StartRelay(0);
    ASSERT_TRUE(WaitFor([&] { return AllDelivered(); }, 120000)) << org_.ProtocolLog() << org_.RelayOutput(0);
    EXPECT_EQ(org_.StopRelay(), 0) << org_.RelayOutput(0);
    EXPECT_EQ(refusals().size(), 1u);

    // Every message exactly once.
    const auto seen = Arrivals();
    EXPECT_EQ(seen.size(), subjects_.size());
    for (const auto& [subject, count] : seen) EXPECT_EQ(count, 1) << subject;
    EXPECT_EQ(org_.Recorder().MessageCount(), subjects_.size());
}

}  // namespace
