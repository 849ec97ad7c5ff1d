// The engine's counter events as the published counters show them: every
// code of the three event tables, ok and failed, changes exactly the counters
// it names, on its connector and on "_Total", and nothing else anywhere.
#include <cstring>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "CountersTestSupport.h"
#include "Service/engine/CPerfCounters.h"
#include "counters/CKBOTallixer.h"
#include "counters/CounterSchemaMap.h"
#include "platform/base/Base.h"
#include "platform/registry/Registry.h"

namespace {

// (object id, instance name, counter name) -> value.
using Snapshot = std::map<std::tuple<DWORD, std::u16string, std::u16string>, DWORD>;

class Events : public ctest::Installation {
protected:
    void SetUp() override {
        ctest::Installation::SetUp();
        ctest::WriteTallixMap();
        // Set-up stops here when writing the map failed fatally, leaving counters_ empty.
        if (HasFatalFailure()) return;
        counters_ = std::make_unique<CPerfCounters>();
        ASSERT_TRUE(counters_->IsStarted());
        ASSERT_EQ(counters_->AddInstance(-5, u"_Total"), S_OK);
        ASSERT_EQ(counters_->AddInstance(3, u"Three"), S_OK);
        ASSERT_EQ(counters_->AddInstance(4, u"Four"), S_OK);
        // An empty name is refused, so the fixture keeps exactly three instances: "_Total" (id
        // -5), "Three" and "Four". The snapshot size check in the first test counts on that.
        EXPECT_EQ(counters_->AddInstance(5, u""), E_INVALIDARG);
    }
    void TearDown() override {
        // The counters are dropped before the base tear-down, so they are gone before the
        // installation is.
        counters_.reset();
        ctest::Installation::TearDown();
    }

    // Every counter of every instance, as a reader in another process would
    // see them.
    static Snapshot Read() {
        CKBOTallixer reader;
        Snapshot s;
        // When no blocks can be opened the snapshot is empty. The size check at the start of each
        // row then reports that as a failure rather than comparing nothing.
        if (!reader.OpenReaderBlocks()) return s;
        for (const ObjectDefinition& o : reader.Schema().objects)
            reader.ForEachInstance(o, [&](const BYTE* entry) {
                const std::u16string instance = CPerfMon::EntryName(entry, o);
                for (const CounterDefinition& c : o.counters) {
                    DWORD v = 0;
                    // Each counter is a 4-byte cell at its offset inside the entry. memcpy reads
                    // it without assuming the entry pointer is aligned for DWORD.
                    std::memcpy(&v, entry + c.offset, 4);
                    s[{o.id, instance, c.name}] = v;
                }
            });
        return s;
    }

    // Maps a row's table number to the engine's receive, send or service update. Any other number
    // posts nothing.
    void Post(DWORD object, LONG id, DWORD code, bool failed, DWORD value) {
        if (object == 1) counters_->UpdateReceive(id, code, failed, value);
        if (object == 2) counters_->UpdateSend(id, code, failed, value);
        if (object == 3) counters_->UpdateService(id, code, failed, value);
    }

    std::unique_ptr<CPerfCounters> counters_;
};

// One expected effect, with the counter given by its published name. The delta is signed so that a
// decrement such as Connections Current -1 can be written.
struct Change {
    const char16_t* counter;
    LONG delta;
};

// One event to post and the counters it must change. An empty change list means the event must
// leave every counter as it was, as for the out-of-range codes 10, 6 and 5.
struct Row {
    DWORD object;
    DWORD code;
    bool failed;
    DWORD value;
    std::vector<Change> changes;
};

TEST_F(Events, EveryCodeChangesExactlyItsCounters) {
    const Row rows[] = {
        // Receive
        {1, 0, false, 0, {{u"Connections Total", 1}, {u"Connections Current", 1}}},
        {1, 0, true, 0, {{u"Connections Failed", 1}}},
        {1, 1, false, 0, {{u"Connections Current", -1}}},
        {1, 1, true, 0, {}},
        {1, 2, false, 0, {{u"STAT Total", 1}, {u"STAT Rate", 1}}},
        {1, 2, true, 0, {{u"STAT Failures", 1}}},
        {1, 3, false, 0, {{u"LIST Total", 1}, {u"LIST Rate", 1}}},
        {1, 3, true, 0, {{u"LIST Failures", 1}}},
        {1, 4, false, 0, {{u"UIDL Total", 1}, {u"UIDL Rate", 1}}},
        {1, 4, true, 0, {{u"UIDL Failures", 1}}},
        {1, 5, false, 0, {{u"DELE Total", 1}, {u"DELE Rate", 1}}},
        {1, 5, true, 0, {{u"DELE Failures", 1}}},
        {1, 6, false, 0, {{u"RETR Total", 1}, {u"RETR Rate", 1}}},
        {1, 6, true, 0, {{u"RETR Failures", 1}}},
        {1, 7, false, 0, {{u"Duplicates Total", 1}, {u"Duplicates Rate", 1}}},
        {1, 7, true, 0, {}},
        {1, 8, false, 0, {{u"Messages Total", 1}, {u"Messages Rate", 1}}},
        {1, 8, true, 0, {{u"Messages Failures", 1}}},
        {1, 9, false, 1000, {{u"Bytes Total", 1000}, {u"Bytes per sec", 1000}}},
        {1, 9, true, 1000, {}},
        {1, 10, false, 1, {}},
        // Send
        {2, 0, false, 0, {{u"Connections Total", 1}, {u"Connections Current", 1}}},
        {2, 0, true, 0, {{u"Connections Failed", 1}}},
        {2, 1, false, 0, {}},
        {2, 1, true, 0, {}},
        {2, 2, false, 0, {{u"Messages Sent Total", 1}, {u"Messages Sent/sec", 1}}},
        {2, 2, true, 0, {{u"Messages Sent Failures", 1}}},
        {2, 3, false, 0, {{u"Messages To Unknown Total", 1}}},
        {2, 3, true, 0, {}},
        {2, 4, false, 0, {{u"Messages Bad Total", 1}}},
        {2, 4, true, 0, {}},
        {2, 5, false, 700, {{u"Bytes Total", 700}, {u"Bytes per sec", 700}}},
        {2, 5, true, 700, {}},
        {2, 6, false, 1, {}},
        // Service
        {3, 0, false, 0, {{u"Threads Count Total", 1}}},
        {3, 0, true, 0, {}},
        {3, 1, false, 0, {{u"Threads Count Total", -1}}},
        {3, 1, true, 0, {}},
        {3, 2, false, 0, {{u"Mailbox process Total", 1}, {u"Mailbox process Rate", 1}}},
        {3, 2, true, 0, {{u"Mailbox process Busy", 1}}},
        {3,
         3,
         false,
         0,
         {{u"Files in Inbox Folder Total", 1},
          {u"Files in Inbox Folder Current", 1},
          {u"Files in Inbox Folder Rate", 1}}},
        {3, 3, true, 0, {{u"Files in Inbox Folder Failures", 1}}},
        {3, 4, false, 0, {{u"Files in Inbox Folder Current", -1}}},
        {3, 4, true, 0, {{u"Files in Inbox Folder Undeletable", 1}}},
        {3, 5, false, 1, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "object " << row.object << " code " << row.code
                                        << (row.failed ? " failed" : " ok"));
        // Counters accumulate over the rows, so each row compares against a snapshot taken just
        // before its own event.
        const Snapshot before = Read();
        // Three instances times the 25 receive, 10 send and 9 service counters: 3 * 44 = 132 keys.
        ASSERT_EQ(before.size(), 3u * (25 + 10 + 9));
        // Every row posts to id 3, so only "Three" and "_Total" of the row's table may move.
        // "Four" and the other two tables serve as unchanged controls.
        Post(row.object, 3, row.code, row.failed, row.value);
        const Snapshot after = Read();
        ASSERT_EQ(after.size(), before.size());
        for (const auto& [key, was] : before) {
            const auto& [object, instance, counter] = key;
            DWORD expected = was;
            // For example, Connections Current is 1 after the receive code 0 row. Code 1 then adds
            // static_cast<DWORD>(-1), and 1 + 0xFFFFFFFF gives 0 by unsigned wrap-around.
            if (object == row.object && (instance == u"Three" || instance == u"_Total"))
                for (const Change& c : row.changes)
                    if (counter == c.counter) expected = was + static_cast<DWORD>(c.delta);  // wraps as a cell does
            EXPECT_EQ(after.at(key), expected) << plat::Utf16ToUtf8(instance) << " / " << plat::Utf16ToUtf8(counter);
        }
    }
    // Every counter of the tables was named by some row.
    std::map<DWORD, std::set<std::u16string>> named;
    for (const Row& row : rows)
        for (const Change& c : row.changes) named[row.object].insert(c.counter);
    // 25 + 10 + 9 = 44. Each per-table set drops repeats such as Connections Current, which codes
    // 0 and 1 both name. A name shared by two tables, such as Bytes Total, counts once in each.
    EXPECT_EQ(named[1].size() + named[2].size() + named[3].size(), 44u);
}

TEST_F(Events, UnknownInstancesChangeNothingAndTotalAloneChangesOnlyTotal) {
    const Snapshot before = Read();
    // Id 9 was never added, so neither a receive nor a service event for it may touch any
    // instance, not even "_Total".
    Post(1, 9, 0, false, 0);  // never added
    Post(3, 9, 3, false, 0);
    EXPECT_EQ(Read(), before);
    // Posting to _Total's own id -5: send code 5 with value 40 must raise only _Total's two byte
    // counters, by 40 once, and leave Three and Four alone.
    Post(2, -5, 5, false, 40);
    const Snapshot after = Read();
    for (const auto& [key, was] : before) {
        const auto& [object, instance, counter] = key;
        const bool raised =
            object == 2 && instance == u"_Total" && (counter == u"Bytes Total" || counter == u"Bytes per sec");
        EXPECT_EQ(after.at(key), was + (raised ? 40 : 0))
            << plat::Utf16ToUtf8(instance) << " / " << plat::Utf16ToUtf8(counter);
    }
}

TEST_F(Events, StoppedCountersTakeNoEvents) {
    const Snapshot before = Read();
    // After Start the Three entry is still there, and its Connections Total reads 1, not 2. So the
    // event posted while stopped was dropped, not held back.
    counters_->Stop();
    EXPECT_FALSE(counters_->IsStarted());
    Post(1, 3, 0, false, 0);
    EXPECT_EQ(Read(), before);
    counters_->Start();
    Post(1, 3, 0, false, 0);
    EXPECT_EQ(Read().at({1, u"Three", u"Connections Total"}), 1u);
}

}  // namespace
