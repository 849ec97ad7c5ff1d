// The poll scheduler against a real directory, with the fake download
// behind its seam and the tick and clock moved by the time seams: the first
// cycle, the semaphore, round-robin, the schedule window, the weekly pack,
// the overrun termination and the stop while every unit is taken.
#include <time.h>

#include <thread>

#include "Service/engine/CKboService.h"
#include "Service/engine/CMessageDB.h"
#include "common/MailboxSchedule.h"
#include "common/PollInterval.h"
#include "tests/engine/EngineFixture.h"

namespace engine_test {
namespace {

using namespace std::chrono_literals;

// Milliseconds since 1970 of a UTC date and time (the tests pin TZ=UTC).
std::int64_t UnixMs(int year, int month, int day, int hour, int minute, int second) {
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<std::int64_t>(timegm(&t)) * 1000;
}

std::string Base64(const BYTE* data, size_t n) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < n; i += 3) {
        DWORD v = data[i] << 16 | (i + 1 < n ? data[i + 1] << 8 : 0) | (i + 2 < n ? data[i + 2] : 0);
        out += k[(v >> 18) & 63];
        out += k[(v >> 12) & 63];
        out += i + 1 < n ? k[(v >> 6) & 63] : '=';
        out += i + 2 < n ? k[v & 63] : '=';
    }
    return out;
}

std::string Interval(LONG period, DWORD unit) {
    return "msExchPollInterval: " + std::to_string(PollInterval::Encode(period, unit)) + "\n";
}

class Scheduler : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        service_ = std::make_unique<CKboService>(u"engine tests");
    }
    void TearDown() override {
        if (connector_) {
            fakes_.ReleaseAll();
            EXPECT_TRUE(connector_->Stop());
            connector_.reset();
        }
        service_.reset();
        EngineTest::TearDown();
    }

    // Writes the connector "Sched" with the mailboxes and starts it.
    void StartConnector(int maxThreads, const std::vector<std::string>& mailboxes) {
        std::string ldif = ConnectorLdif("Sched", 1, true,
                                         "msExchMaxThreads: " + std::to_string(maxThreads) +
                                             "\nmsExchDataPath: " + dir_ + "/spool/\nlogFilename: " + dir_ + "/\n");
        for (size_t i = 0; i < mailboxes.size(); ++i) ldif += mailboxes[i];
        server_->Apply(ldif);
        connector_ = std::make_unique<CConnector>(ConnectorPath("Sched").c_str());
        ASSERT_TRUE(connector_->LoadMailboxes());
        ASSERT_EQ(connector_->GetMailboxCount(), static_cast<int>(mailboxes.size()));
        ASSERT_TRUE(connector_->Start());
    }
    // The index of the mailbox named CN=n in the connector's set.
    int IndexOf(int n) {
        for (int i = 0; i < connector_->GetMailboxCount(); ++i)
            if (connector_->GetMailbox(i).m_sName == W(std::to_string(n))) return i;
        return -1;
    }

    std::unique_ptr<CKboService> service_;
    FakeDownloads fakes_;
    std::unique_ptr<CConnector> connector_;
};

TEST_F(Scheduler, EveryEnabledMailboxIsDueAtTheFirstCycleAndOneUnitRunsThemOneAfterAnother) {
    // A tick far below the hour-long interval: only the never-polled state
    // makes the mailboxes due.
    plat::test::SetTickCount(5000);
    fakes_.Hold(true);
    StartConnector(1, {MailboxLdif("Sched", 1, true, Interval(1, PollInterval::Hours)),
                       MailboxLdif("Sched", 2, true, Interval(1, PollInterval::Hours)),
                       MailboxLdif("Sched", 3, true, Interval(1, PollInterval::Hours))});
    ASSERT_TRUE(fakes_.WaitStarts(1));
    // The next mailbox waits for the unit the first one holds.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(fakes_.Starts().size(), 1u);
    fakes_.Hold(false);
    ASSERT_TRUE(fakes_.WaitStarts(3));
    EXPECT_EQ(fakes_.MaxRunning(), 1);
    std::vector<int> order;
    for (const auto& s : fakes_.Starts()) order.push_back(s.mailbox);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    // Polled once each: the hour has not passed.
    std::this_thread::sleep_for(2000ms);
    EXPECT_EQ(fakes_.Starts().size(), 3u);
    EXPECT_EQ(fakes_.EndsRefused(), 0);
}

TEST_F(Scheduler, AThreadLimitOfZeroOrLessCountsAsOne) {
    fakes_.Hold(true);
    StartConnector(0, {MailboxLdif("Sched", 1, true), MailboxLdif("Sched", 2, true)});
    ASSERT_TRUE(fakes_.WaitStarts(1));
    fakes_.Hold(false);
    ASSERT_TRUE(fakes_.WaitStarts(2));
    EXPECT_EQ(fakes_.MaxRunning(), 1);
}

TEST_F(Scheduler, TheOnlyEnabledMailboxBeforeDisabledOnesIsPolledAgainAndAgain) {
    StartConnector(1, {MailboxLdif("Sched", 1, true, Interval(1, PollInterval::Seconds)),
                       MailboxLdif("Sched", 2, false), MailboxLdif("Sched", 3, false)});
    int first = IndexOf(1);
    ASSERT_GE(first, 0);
    ASSERT_TRUE(WaitFor([&] { return fakes_.StartsOf(first) >= 3; }, 20s));
    EXPECT_EQ(fakes_.Starts().size(), static_cast<size_t>(fakes_.StartsOf(first)));
}

TEST_F(Scheduler, TheScheduleWindowDecidesWhetherADueMailboxIsPolled) {
    MailboxSchedule office;
    office.everyDay = false;
    for (int d = 1; d <= 5; ++d) office.days[d] = 1;
    office.aroundTheClock = false;
    office.fromHour = 8, office.toHour = 17, office.toMinute = 30;
    BYTE bytes[MailboxSchedule::kSize];
    office.Encode(bytes);
    // Saturday noon: outside the window.
    plat::test::SetClockOverride(UnixMs(2026, 12, 12, 12, 0, 0), true);
    StartConnector(
        4, {MailboxLdif("Sched", 1, true,
                        Interval(1, PollInterval::Seconds) + "schedule:: " + Base64(bytes, sizeof bytes) + "\n")});
    struct Row {
        std::int64_t at;
        bool polled;
    } rows[] = {
        {UnixMs(2026, 12, 12, 12, 0, 0), false},   // Saturday
        {UnixMs(2026, 12, 14, 17, 30, 1), false},  // Monday, a second after the window
        {UnixMs(2026, 12, 14, 17, 30, 0), true},   // its last second
        {UnixMs(2026, 12, 15, 8, 0, 0), true},     // Tuesday, its first second
        {UnixMs(2026, 12, 14, 7, 59, 59), false},  // a second before
    };
    for (const Row& r : rows) {
        plat::test::SetClockOverride(r.at, true);
        size_t before = fakes_.Starts().size();
        if (r.polled) {
            EXPECT_TRUE(fakes_.WaitStarts(before + 1, 10s)) << r.at;
        } else {
            // One visit comes every cycle of at most a second; give it three.
            std::this_thread::sleep_for(3000ms);
            // A start already under way when the clock moved may land.
            EXPECT_LE(fakes_.Starts().size(), before + 1) << r.at;
            size_t settled = fakes_.Starts().size();
            std::this_thread::sleep_for(2500ms);
            EXPECT_EQ(fakes_.Starts().size(), settled) << r.at;
        }
    }
}

TEST_F(Scheduler, TheDatabaseIsPackedOnceOnSundayBetweenThreeAndFour) {
    plat::test::SetClockOverride(UnixMs(2026, 12, 12, 12, 0, 0), true);  // Saturday
    StartConnector(1, {MailboxLdif("Sched", 1, false)});
    CString guid = connector_->GetMailbox(0).m_sGUID;
    CMessageDB db;
    ASSERT_TRUE(db.Open(connector_->m_sDatabasePath));
    // A record ten days old at the time given, past the seven days kept.
    auto addOld = [&](std::int64_t nowMs, LPCWSTR uidl) {
        ASSERT_TRUE(db.Add(guid, uidl, CTime(static_cast<time_t>(nowMs / 1000 - 10 * 86400)), 7));
    };
    auto has = [&](LPCWSTR uidl) {
        CTime t;
        return db.Find(guid, uidl, t).IsFound();
    };
    const std::int64_t saturday = UnixMs(2026, 12, 12, 12, 0, 0);
    const std::int64_t sunday = UnixMs(2026, 12, 13, 3, 20, 0);
    addOld(saturday, u"a");
    std::this_thread::sleep_for(2500ms);
    EXPECT_TRUE(has(u"a"));

    plat::test::SetClockOverride(sunday, true);
    ASSERT_TRUE(WaitFor([&] { return !has(u"a"); }, 10s));
    // Once per Sunday.
    addOld(sunday, u"b");
    std::this_thread::sleep_for(3000ms);
    EXPECT_TRUE(has(u"b"));
    // Monday re-arms it for the next Sunday.
    plat::test::SetClockOverride(UnixMs(2026, 12, 14, 9, 0, 0), true);
    std::this_thread::sleep_for(2500ms);
    EXPECT_TRUE(has(u"b"));
    plat::test::SetClockOverride(UnixMs(2026, 12, 20, 3, 59, 0), true);
    ASSERT_TRUE(WaitFor([&] { return !has(u"b"); }, 10s));
    db.Close();
}

TEST_F(Scheduler, ADownloadThatOverrunsTheTosserTimeOutIsTerminatedAndItsUnitReturned) {
    service_->SetTerminateTosserTimeout(1);
    fakes_.Hold(true, true);
    StartConnector(1, {MailboxLdif("Sched", 1, true, Interval(1, PollInterval::Hours))});
    ASSERT_TRUE(fakes_.WaitStarts(1));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(fakes_.Cancelled(), 0);
    // A minute and a bit later by the tick.
    plat::test::SetTickOffset(61 * 1000 + 500);
    ASSERT_TRUE(WaitFor([&] { return fakes_.Cancelled() == 1; }, 10s));
    // Polled again (its unit came back), although its hour has not passed.
    ASSERT_TRUE(fakes_.WaitStarts(2));
    EXPECT_EQ(fakes_.EndsRefused(), 1);
    std::vector<Event> warnings;
    for (const Event& e : Events())
        if (e.id == CKboService::kEventTosserTimeout) warnings.push_back(e);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].type, EVENTLOG_WARNING_TYPE);
    EXPECT_EQ(warnings[0].inserts, (std::vector<std::u16string>{u"Sched", u"box1", u"1"}));
    EXPECT_EQ(warnings[1].inserts, (std::vector<std::u16string>{u"Sched (terminated succeeded)", u"box1", u"1"}));
    // The second download ends by itself and returns its unit: polled
    // once more after the time the mailbox is due again.
    fakes_.Hold(false);
    ASSERT_TRUE(WaitFor([&] { return fakes_.Running() == 0; }, 10s));
    EXPECT_EQ(fakes_.EndsRefused(), 1);
    EXPECT_EQ(fakes_.MaxRunning(), 1);
}

TEST_F(Scheduler, AVeryLongTosserTimeOutDoesNotWrapIntoAShortOne) {
    // 71583 minutes are 4,294,980,000 ms: past 32 bits, where they would
    // wrap to about 12.7 seconds.
    service_->SetTerminateTosserTimeout(71583);
    fakes_.Hold(true, true);
    StartConnector(1, {MailboxLdif("Sched", 1, true)});
    ASSERT_TRUE(fakes_.WaitStarts(1));
    plat::test::SetTickOffset(20 * 1000);
    std::this_thread::sleep_for(3000ms);
    EXPECT_EQ(fakes_.Cancelled(), 0);
    EXPECT_EQ(CountEvents(CKboService::kEventTosserTimeout), 0);
}

TEST_F(Scheduler, AStopWhileEveryUnitIsTakenEndsWithinTheBoundAndLeavesNoThread) {
    fakes_.Hold(true, true);
    StartConnector(2, {MailboxLdif("Sched", 1, true), MailboxLdif("Sched", 2, true), MailboxLdif("Sched", 3, true)});
    ASSERT_TRUE(fakes_.WaitStarts(2));
    auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(connector_->Stop());
    auto took = std::chrono::steady_clock::now() - begin;
    // 25 s of waiting for the downloads, then they are terminated; the
    // connector's own bound for the scheduler is 30 s.
    EXPECT_GE(took, 24s);
    EXPECT_LT(took, 30s);
    EXPECT_EQ(fakes_.Running(), 0);
    EXPECT_EQ(fakes_.Cancelled(), 2);
    EXPECT_EQ(fakes_.Starts().size(), 2u);
    EXPECT_EQ(connector_->m_pTables, nullptr);
    connector_.reset();
}

}  // namespace
}  // namespace engine_test
