// The whole road: slapd, Dovecot, the SMTP receiver and KboRelay on the
// console, as a user runs them. The sample mail reaches exactly its resolved
// recipients, byte for byte; a relay killed in the middle of a few hundred
// messages and started again loses none.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Service/engine/LocalSpooler.h"
#include "Service/framework/CEventLogEntry.h"
#include "Service/framework/CEventLogReader.h"
#include "common/MailboxOptionFlags.h"
#include "tests/engine/MessageSums.h"
#include "tests/peers/org/SampleMail.h"
#include "tests/support/WaitFor.h"

namespace fs = std::filesystem;
using kbo::test::LocalOrg;
using kbo::test::SampleMessage;
using kbo::test::WaitFor;

namespace {

// Spool files (only the complete, marked ones with marked).
size_t SpoolFiles(const LocalOrg& org, bool marked = false) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(org.SpoolDir()))
        n += e.path().extension() == ".eml" &&
             (!marked || (e.status().permissions() & fs::perms::owner_exec) != fs::perms::none);
    return n;
}

TEST(EndToEnd, SampleMailReachesExactlyItsRecipients) {
    LocalOrg org(LocalOrg::Receiver::Recording, 4);
    const std::vector<SampleMessage> sample = LoadSample(org, "Mon, 1 Jan 2024 10:00:00 +0000");
    size_t expected = 0;
    for (const auto& m : sample) expected += !m.rcpts.empty();

    org.StartRelay();
    ASSERT_TRUE(org.Recorder().WaitForMessages(expected, 60000)) << org.RelayOutput() << org.ProtocolLog();
    // Nothing left behind: the spool folder is empty and the POP3 server
    // keeps only what leave-on-server keeps.
    EXPECT_TRUE(WaitFor(
        [&] {
            if (SpoolFiles(org) != 0) return false;
            for (const auto& box : kbo::test::SampleMailboxes())
                if (org.Pop3().MessageCount(box.user) != kbo::test::SampleKeptOnServer(box.user, sample)) return false;
            return true;
        },
        30000))
        << org.ProtocolLog();
    EXPECT_EQ(org.StopRelay(), 0) << org.RelayOutput();

    // Each message once, byte for byte, to exactly its recipients; the
    // copy of a delivered message reaches nobody.
    ASSERT_EQ(org.Recorder().MessageCount(), expected);
    std::map<std::string, std::vector<std::string>> got;
    for (size_t i = 0; i < expected; ++i) {
        auto m = org.Recorder().GetMessage(i);
        std::sort(m.rcptTo.begin(), m.rcptTo.end());
        EXPECT_EQ(got.count(m.data), 0u) << "twice: " << m.data;
        got[m.data] = m.rcptTo;
    }
    for (const auto& m : sample) {
        if (m.rcpts.empty()) continue;
        auto it = got.find(m.bytes);
        ASSERT_NE(it, got.end()) << m.subject;
        EXPECT_EQ(it->second, m.rcpts) << m.subject;
    }
    EXPECT_NE(org.ProtocolLog().find("is a duplicate"), std::string::npos) << org.ProtocolLog();
}

// The duplicate filter drops copies of one message and nothing else. Alerts
// sent in one second share From, To, Subject and Date but not their
// Message-IDs; messages without any header differ only in their bodies:
// each arrives. Two alerts whose Message-IDs are made to give one hash
// both arrive too, the second with a line that says why. One message that
// lands twice in a mailbox (each copy with its own trace header, with or
// without a Message-ID) reaches each of its recipients once, and each drop
// is logged with its file.
TEST(EndToEnd, OnlyCopiesOfOneMessageAreDroppedAsDuplicates) {
    LocalOrg org(LocalOrg::Receiver::Recording, 4);
    constexpr long kLevel2 = 2L << MBO_LOG_LEVEL_SHIFT;
    org.AddMailbox({"alerts", kLevel2, "", {}, {}});
    org.AddMailbox({"bare", kLevel2 | MBO_SINGLE_RECIPIENT, "alice@example.test", {}, {}});
    const std::string date = "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\n";
    const std::string alert = "From: monitor@outside.example\r\nTo: bob@example.test\r\nSubject: disk full\r\n" + date;
    const std::string alert1 = alert + "Message-ID: <alert-1@outside.example>\r\n\r\nThe disk is full.\r\n";
    const std::string alert2 = alert + "Message-ID: <alert-2@outside.example>\r\n\r\nThe disk is full.\r\n";
    const std::string id3 = "<alert-3-hhhhhhhhhhhhhhhh@outside.example>";
    std::string id4 = "<alert-4-hhhhhhhhhhhhhhhh@outside.example>";
    ASSERT_TRUE(kbo::test::ForceCrc32(id4, 9, 16, kbo::test::Crc32(id3)));
    const std::string alert3 = alert + "Message-ID: " + id3 + "\r\n\r\nThe disk is full.\r\n";
    const std::string alert4 = alert + "Message-ID: " + id4 + "\r\n\r\nThe disk is full.\r\n";
    ASSERT_EQ(kbo::test::SumsOf(alert3).first, kbo::test::SumsOf(alert4).first);
    const std::string twice = "From: pat@partner.example\r\nTo: bob@example.test, alice@example.test\r\n" + date;
    const std::string withId = twice + "Subject: twice\r\nMessage-ID: <twice@partner.example>\r\n\r\nOnce.\r\n";
    const std::string withoutId = twice + "Subject: twice, no id\r\n\r\nOnce too.\r\n";
    for (const std::string& m : {alert1, alert2, alert3, alert4}) org.Drop("alerts", m);
    for (const std::string* m : {&withId, &withoutId, &withId, &withoutId})
        org.Drop("alerts",
                 "Delivered-To: " + std::to_string(org.Pop3().MessageCount("alerts")) + "@example.test\r\n" + *m);
    for (const std::string& m : {"disk sda1 is full\r\n", "disk sdb1 is full\r\n"}) org.Drop("bare", m);

    org.StartRelay();
    ASSERT_TRUE(org.Recorder().WaitForMessages(8, 60000)) << org.RelayOutput() << org.ProtocolLog();
    // Every message was taken and every spool file handled.
    EXPECT_TRUE(WaitFor(
        [&] { return org.Pop3().MessageCount("alerts") + org.Pop3().MessageCount("bare") + SpoolFiles(org) == 0; },
        30000))
        << org.ProtocolLog();
    EXPECT_EQ(org.StopRelay(), 0) << org.RelayOutput();

    // What arrived, by a text each message alone holds, with its recipients.
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
        {"<alert-1@", {"bob@example.test"}},
        {"<alert-2@", {"bob@example.test"}},
        {id3, {"bob@example.test"}},
        {id4, {"bob@example.test"}},
        {"Subject: twice\r\n", {"alice@example.test", "bob@example.test"}},
        {"Subject: twice, no id", {"alice@example.test", "bob@example.test"}},
        {"sda1", {"alice@example.test"}},
        {"sdb1", {"alice@example.test"}},
    };
    ASSERT_EQ(org.Recorder().MessageCount(), expected.size()) << org.ProtocolLog();
    for (const auto& [text, rcpts] : expected) {
        size_t found = 0;
        for (size_t i = 0; i < org.Recorder().MessageCount(); ++i) {
            auto m = org.Recorder().GetMessage(i);
            if (m.data.find(text) == std::string::npos) continue;
            ++found;
            std::sort(m.rcptTo.begin(), m.rcptTo.end());
            EXPECT_EQ(m.rcptTo, rcpts) << text;
        }
        EXPECT_EQ(found, 1u) << text;
    }
    // Each drop names its spool file, and its Message-ID when it has one.
    const std::string log = org.ProtocolLog();
    for (const std::string& line : {"***\tMessage <twice@partner.example> in " + org.SpoolDir() + "01-",
                                    "***\tMessage in " + org.SpoolDir() + "01-"}) {
        const size_t at = log.find(line);
        ASSERT_NE(at, std::string::npos) << line << "\n" << log;
        const std::string end = ".eml is a duplicate\r\n";
        EXPECT_EQ(log.compare(log.find(".eml", at), end.size(), end), 0) << log.substr(at, 200);
        EXPECT_EQ(log.find(line, at + 1), std::string::npos) << line << "\n" << log;
    }
    // The second of the pair that shares a hash, whichever it was, is told.
    const std::string shared = " shares its checksum with an earlier, different message; it goes to all its recipients";
    const size_t at = log.find(shared);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(shared, at + 1), std::string::npos) << log;
    const size_t begin = log.rfind('\n', at) + 1;
    const std::string line = log.substr(begin, at - begin);
    EXPECT_TRUE(line.find("***\tMessage " + id3 + " in " + org.SpoolDir()) != std::string::npos ||
                line.find("***\tMessage " + id4 + " in " + org.SpoolDir()) != std::string::npos)
        << line;
}

TEST(EndToEnd, KilledRelayLosesNoMessage) {
    LocalOrg org(LocalOrg::Receiver::Recording, 8);
    constexpr int kBoxes = 4;
    constexpr int kPerBox = 75;
    std::string body;
    for (int line = 0; line < 25; ++line) body += std::string(76, 'x') + "\r\n";
    std::set<std::string> subjects;
    for (int b = 0; b < kBoxes; ++b) {
        const std::string user = "box" + std::to_string(b);
        org.AddMailbox({user, MBO_SINGLE_RECIPIENT | (1L << MBO_LOG_LEVEL_SHIFT), "bob@example.test", {}, {}});
        for (int i = 0; i < kPerBox; ++i) {
            const std::string subject = "Message " + std::to_string(b) + "-" + std::to_string(i);
            subjects.insert(subject);
            org.Drop(user, "From: sender@outside.example\r\nTo: bob@example.test\r\nSubject: " + subject +
                               "\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\n" + body);
        }
    }
    org.StartRelay();
    ASSERT_TRUE(org.Recorder().WaitForMessages(kBoxes * kPerBox / 4, 60000)) << org.RelayOutput();
    org.KillRelay();
    const size_t beforeKill = org.Recorder().MessageCount();

    org.StartRelay();
    auto arrived = [&] {
        std::set<std::string> seen;
        for (size_t i = 0; i < org.Recorder().MessageCount(); ++i) {
            const std::string data = org.Recorder().GetMessage(i).data;
            const size_t at = data.find("Subject: ");
            seen.insert(data.substr(at + 9, data.find("\r\n", at) - at - 9));
        }
        return seen;
    };
    ASSERT_TRUE(
        WaitFor([&] { return org.Recorder().MessageCount() >= subjects.size() && arrived() == subjects; }, 120000))
        << "arrived " << arrived().size() << " of " << subjects.size() << "\n"
        << org.ProtocolLog();
    // A download cut by the kill may leave an unfinished, unmarked file;
    // its message stayed on the server and came again.
    EXPECT_TRUE(WaitFor(
        [&] {
            for (int b = 0; b < kBoxes; ++b)
                if (org.Pop3().MessageCount("box" + std::to_string(b)) != 0) return false;
            return SpoolFiles(org, true) == 0;
        },
        30000));
    EXPECT_EQ(org.StopRelay(), 0);
    const size_t total = org.Recorder().MessageCount();
    std::printf("killed after %zu arrivals; %zu messages arrived, %zu of them twice\n", beforeKill, total,
                total - subjects.size());
    RecordProperty("arrived_twice", static_cast<int>(total - subjects.size()));
    EXPECT_EQ(arrived(), subjects);
}

TEST(EndToEnd, ADeliveryThreadThatCannotStartIsReported) {
    LocalOrg org(LocalOrg::Receiver::Recording, 4);
    // No virtual server to deliver to.
    org.Directory().Apply(std::string("dn: ") + LocalOrg::kConnectorDn +
                          "\nchangetype: modify\nreplace: msExchRoutingMasterDN\nmsExchRoutingMasterDN: "
                          "CN=Nowhere,DC=example,DC=test\n");
    org.StartRelay();
    setenv("KBO_EVENTLOG_DIR", (org.Dir() + "/eventlog").c_str(), 1);
    auto reported = [] {
        CEventLogReader reader;
        if (!reader.OpenApplication(nullptr)) return false;
        CEventLogEntry e;
        while (reader.ReadNext(e))
            if (e.m_dwEventID == kEventDeliveryFailed && e.m_wEventType == EVENTLOG_ERROR_TYPE) return true;
        return false;
    };
    EXPECT_TRUE(WaitFor(reported, 30000)) << org.RelayOutput();
    EXPECT_NE(org.ProtocolLog().find("SMTP virtual server"), std::string::npos) << org.ProtocolLog();
    // The connector's downloads go on; the relay stops cleanly.
    EXPECT_EQ(org.StopRelay(), 0);
    unsetenv("KBO_EVENTLOG_DIR");
}

// A POP3 message of nothing but a line end leaves an empty spool file, which
// no SMTP send can carry: it goes to BadMail with that reason at its first
// pass instead of waiting for ever, and the mail behind it still arrives.
TEST(EndToEnd, AnEmptyMessageEndsInBadMailWithItsReason) {
    LocalOrg org(LocalOrg::Receiver::Recording, 4);
    org.AddMailbox({"frontdesk", MBO_SINGLE_RECIPIENT | (1L << MBO_LOG_LEVEL_SHIFT), "alice@example.test", {}, {}});
    org.Drop("frontdesk", "\r\n");
    org.Drop("frontdesk", "From: a@outside.example\r\nTo: alice@example.test\r\nSubject: after\r\n\r\nText.\r\n");
    org.StartRelay();
    const fs::path badMail = fs::path(org.SpoolDir()) / "BadMail";
    auto badFiles = [&] {
        std::vector<fs::path> files;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(badMail, ec)) files.push_back(e.path());
        return files;
    };
    ASSERT_TRUE(WaitFor([&] { return badFiles().size() == 1 && SpoolFiles(org) == 0; }, 60000))
        << org.ProtocolLog() << org.RelayOutput();
    ASSERT_TRUE(org.Recorder().WaitForMessages(1, 30000)) << org.ProtocolLog();
    EXPECT_TRUE(WaitFor([&] { return org.Pop3().MessageCount("frontdesk") == 0; }, 30000));
    EXPECT_EQ(org.StopRelay(), 0) << org.RelayOutput();

    const fs::path bad = badFiles().at(0);
    EXPECT_EQ(fs::file_size(bad), 0u);
    const std::string log = org.ProtocolLog();
    const std::string line = " was moved to " + bad.string() + ": it cannot be sent (Cannot mail 0 byte length file).";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find("last reply"), std::string::npos) << log;
    EXPECT_EQ(org.Recorder().MessageCount(), 1u);
}

}  // namespace
