#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Service/engine/CDebugTrace.h"
#include "Service/engine/CMessageDB.h"
#include "common/MailboxAgeLimit.h"
#include "platform/files/Files.h"
#include "platform/time/TimeSeams.h"
#include "tests/support/TempFolder.h"

namespace {

const char16_t kBox[] = u"0123456789abcdef0123456789abcdef";
const char16_t kOtherBox[] = u"fedcba9876543210fedcba9876543210";
// Digests of two messages that share a hash.
const MessageDigest kDigest{0x11, 0x22, 0x33};
const MessageDigest kOtherDigest{0x11, 0x22, 0x34};

// A second, plain connection to the same file, to look at what was stored
// and to hold locks against the connection under test.
class RawDb {
public:
    explicit RawDb(const std::string& path) {
        if (sqlite3_open(path.c_str(), &m_db) != SQLITE_OK) ADD_FAILURE() << "cannot open " << path;
    }
    ~RawDb() { sqlite3_close(m_db); }
    int Exec(const std::string& sql) { return sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr); }
    // The first column of every row, as UTF-8 text ("<null>" for NULL).
    std::vector<std::string> Column(const std::string& sql) {
        std::vector<std::string> out;
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sqlite3_errmsg(m_db) << " in " << sql;
            return out;
        }
        while (sqlite3_step(s) == SQLITE_ROW) {
            auto* t = sqlite3_column_text(s, 0);
            out.push_back(t ? reinterpret_cast<const char*>(t) : "<null>");
        }
        sqlite3_finalize(s);
        return out;
    }
    long long Count(const std::string& table) {
        auto rows = Column("SELECT COUNT(*) FROM " + table);
        return rows.empty() ? -1 : std::stoll(rows[0]);
    }

private:
    sqlite3* m_db = nullptr;
};

class MessageDBTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(db.Create(path16().c_str())); }
    void TearDown() override { plat::test::ClearClockOverride(); }
    std::u16string path16() const { return dir.WideFile("kbo7.db"); }
    std::string path8() const { return dir.File("kbo7.db"); }

    kbo::test::TempFolder dir{"kbo-logs"};
    CMessageDB db;
};

TEST_F(MessageDBTest, CreateMakesTablesAndIndexesAndCanBeRepeated) {
    ASSERT_TRUE(db.Add(kBox, u"uid-1", CTime(1000), 7));
    db.Close();
    CMessageDB again;
    ASSERT_TRUE(again.Create(path16().c_str()));
    CTime t;
    EXPECT_TRUE(again.Find(kBox, u"uid-1", t).IsFound());
    EXPECT_EQ(t.GetTime(), 1000);
    RawDb raw(path8());
    EXPECT_EQ(raw.Column("SELECT name FROM sqlite_master WHERE type='index' ORDER BY name"),
              (std::vector<std::string>{"idx_recips", "idx_uidl_id", "idx_uidl_sum"}));
    EXPECT_EQ(raw.Count("uidl"), 1);
}

TEST_F(MessageDBTest, OpenTakesBackslashPathsAndRefusesASecondOpen) {
    db.Close();
    std::u16string windowsStyle = dir.Path().u16string() + u"\\kbo7.db";
    CMessageDB other;
    ASSERT_TRUE(other.Open(windowsStyle.c_str()));
    EXPECT_FALSE(other.Open(windowsStyle.c_str()));
    EXPECT_TRUE(other.IsOpen());
    EXPECT_TRUE(other.Add(kBox, u"u", CTime(5), 1));
    other.Close();
    EXPECT_FALSE(other.IsOpen());
    EXPECT_EQ(RawDb(path8()).Count("uidl"), 1);

    // A missing folder, and an empty path (which SQLite would take for a
    // throw-away temporary database), open nothing.
    for (const char16_t* path : {u"/nonexistent-dir-kbo/sub/kbo.db", u""}) {
        CMessageDB nowhere;
        EXPECT_FALSE(nowhere.Open(path));
        EXPECT_FALSE(nowhere.Create(path));
        EXPECT_FALSE(nowhere.IsOpen());
        EXPECT_FALSE(nowhere.Add(kBox, u"u", CTime(5), 1));
    }
}

// Unique ids come from a POP3 server: whatever bytes they hold are stored,
// found and deleted as the same text.
TEST_F(MessageDBTest, UniqueIdsAreStoredFoundAndDeletedVerbatim) {
    const std::u16string ids[] = {
        u"plain-123",
        u"it's",
        u"''",
        u"x'); DROP TABLE uidl; --",
        u"caf\u00e9-\u00ff",         // above 0x7F, within Latin-1
        u"\u65e5\u672c-\U0001F600",  // beyond Latin-1, with a surrogate pair
        u"back\\slash %s %I64u",
    };
    DWORD hash = 100;
    for (const auto& id : ids) {
        SCOPED_TRACE(plat::Utf16ToUtf8(id));
        ASSERT_TRUE(db.Add(kBox, id.c_str(), CTime(1700000000 + hash), hash));
        CTime t;
        ASSERT_TRUE(db.Find(kBox, id.c_str(), t).IsFound());
        EXPECT_EQ(t.GetTime(), 1700000000 + hash);
        EXPECT_FALSE(db.Find(kOtherBox, id.c_str(), t));
        ++hash;
    }
    RawDb raw(path8());
    EXPECT_EQ(raw.Count("uidl"), static_cast<long long>(std::size(ids)));
    // Stored as UTF-8 text, so other tools read the same ids.
    EXPECT_EQ(raw.Column("SELECT msg_id FROM uidl WHERE msg_sum=104"),
              (std::vector<std::string>{"caf\xc3\xa9-\xc3\xbf"}));
    for (const auto& id : ids) {
        SCOPED_TRACE(plat::Utf16ToUtf8(id));
        ASSERT_TRUE(db.Delete(kBox, id.c_str()));
        CTime t;
        EXPECT_EQ(db.Find(kBox, id.c_str(), t).Get(), CMessageDB::Lookup::NotFound);
    }
    EXPECT_EQ(raw.Count("uidl"), 0);
}

TEST_F(MessageDBTest, FindTellsNotFoundFromCouldNotLook) {
    CTime t(42);
    EXPECT_EQ(db.Find(kBox, u"missing", t).Get(), CMessageDB::Lookup::NotFound);
    // The empty unique id of a server without UIDL never matches, even when
    // a message was recorded under it.
    ASSERT_TRUE(db.Add(kBox, u"", CTime(10), 1));
    EXPECT_EQ(db.Find(kBox, u"", t).Get(), CMessageDB::Lookup::NotFound);
    EXPECT_EQ(db.Find(kBox, nullptr, t).Get(), CMessageDB::Lookup::NotFound);
    EXPECT_EQ(t.GetTime(), 42);

    db.Close();
    EXPECT_EQ(db.Find(kBox, u"missing", t).Get(), CMessageDB::Lookup::Failed);
    CString list;
    EXPECT_EQ(db.Find(kBox, 1u, list).Get(), CMessageDB::Lookup::Failed);
    // A file without the tables (opened, never created): the query cannot
    // be made, which is not the same as a message never seen.
    CMessageDB bare;
    ASSERT_TRUE(bare.Open(dir.WideFile("bare.db").c_str()));
    EXPECT_EQ(bare.Find(kBox, u"missing", t).Get(), CMessageDB::Lookup::Failed);
    EXPECT_EQ(bare.Find(kBox, 1u, list).Get(), CMessageDB::Lookup::Failed);
    // Without a connection the empty id still needs no look-up.
    EXPECT_EQ(db.Find(kBox, u"", t).Get(), CMessageDB::Lookup::NotFound);
}

TEST_F(MessageDBTest, DeliveredListsFollowTheirHash) {
    CString list(u"untouched");
    // No row yet: Update stores nothing and still succeeds.
    EXPECT_TRUE(db.Update(kBox, 9, kDigest, u"a@x.example; "));
    EXPECT_EQ(db.Find(kBox, 9u, list).Get(), CMessageDB::Lookup::NotFound);
    EXPECT_EQ(db.Find(kBox, 9u, kDigest, list).Get(), CMessageDB::Lookup::NotFound);
    EXPECT_EQ(RawDb(path8()).Count("recips"), 0);

    // A record not yet delivered holds no digest: any message of its hash
    // finds it, with nobody to drop.
    ASSERT_TRUE(db.Add(kBox, u"uid-1", CTime(1), 9));
    ASSERT_TRUE(db.Find(kBox, 9u, list).IsFound());
    EXPECT_EQ(list, CString(u""));
    ASSERT_TRUE(db.Find(kBox, 9u, kOtherDigest, list).IsFound());
    EXPECT_EQ(list, CString(u""));

    const char16_t* stored = u"a@x.example; J\u00f6rg <j@x.example>; o'neil@x.example; ";
    ASSERT_TRUE(db.Update(kBox, 9, kDigest, stored));
    // A second unique id with the same hash keeps the list.
    ASSERT_TRUE(db.Add(kBox, u"uid-2", CTime(2), 9));
    ASSERT_TRUE(db.Find(kBox, 9u, list).IsFound());
    EXPECT_EQ(list, CString(stored));
    list = u"untouched";
    ASSERT_TRUE(db.Find(kBox, 9u, kDigest, list).IsFound());
    EXPECT_EQ(list, CString(stored));
    // Lists are per mailbox.
    EXPECT_FALSE(db.Find(kOtherBox, 9u, list));
    EXPECT_FALSE(db.Find(kOtherBox, 9u, kDigest, list));
    EXPECT_EQ(RawDb(path8()).Count("recips"), 1);

    // Another message of the same hash: not found, and no list of the
    // first reaches it. Its own delivery then makes the record its own.
    list = u"untouched";
    EXPECT_EQ(db.Find(kBox, 9u, kOtherDigest, list).Get(), CMessageDB::Lookup::OtherMessage);
    EXPECT_EQ(list, CString(u""));
    ASSERT_TRUE(db.Update(kBox, 9, kOtherDigest, u"b@x.example; "));
    ASSERT_TRUE(db.Find(kBox, 9u, kOtherDigest, list).IsFound());
    EXPECT_EQ(list, CString(u"b@x.example; "));
    EXPECT_EQ(db.Find(kBox, 9u, kDigest, list).Get(), CMessageDB::Lookup::OtherMessage);
    EXPECT_EQ(RawDb(path8()).Column("SELECT hex(msg_digest) FROM recips"),
              (std::vector<std::string>{"112234" + std::string(58, '0')}));
}

// A file written by an earlier version, without the digest column: the
// connector's open (Create) gives it the column, once however often it
// runs; its records count as before, for any message of their hash.
TEST_F(MessageDBTest, AnOlderFileGainsTheDigestColumnAndItsRecordsStillMatch) {
    db.Close();
    const std::string old = dir.File("kbo3.db");
    {
        RawDb raw(old);
        for (const char* sql : {"CREATE TABLE uidl (mailbox TEXT, msg_id TEXT, msg_time INTEGER, msg_sum INTEGER)",
                                "CREATE TABLE recips (mailbox TEXT, msg_sum INTEGER, msg_recips TEXT)",
                                "CREATE INDEX idx_uidl_id ON uidl (mailbox, msg_id)",
                                "CREATE INDEX idx_uidl_sum ON uidl (mailbox, msg_sum)",
                                "CREATE UNIQUE INDEX idx_recips ON recips (mailbox, msg_sum)",
                                "INSERT INTO uidl VALUES ('0123456789abcdef0123456789abcdef', 'uid-old', 1000, 5)",
                                "INSERT INTO recips VALUES ('0123456789abcdef0123456789abcdef', 5, 'old@x.example; ')"})
            ASSERT_EQ(raw.Exec(sql), SQLITE_OK) << sql;
    }
    const std::u16string path = plat::Utf8ToUtf16(old);
    for (int time : {1, 2}) {
        SCOPED_TRACE(time);
        CMessageDB opened;
        ASSERT_TRUE(opened.Create(path.c_str()));
        RawDb raw(old);
        EXPECT_EQ(raw.Column("SELECT name FROM pragma_table_info('recips')"),
                  (std::vector<std::string>{"mailbox", "msg_sum", "msg_recips", "msg_digest"}));
        EXPECT_EQ(raw.Column("SELECT msg_digest FROM recips"), (std::vector<std::string>{"<null>"}));
        CString list;
        ASSERT_TRUE(opened.Find(kBox, 5u, kDigest, list).IsFound());
        EXPECT_EQ(list, CString(u"old@x.example; "));
        ASSERT_TRUE(opened.Find(kBox, 5u, kOtherDigest, list).IsFound());
        EXPECT_EQ(list, CString(u"old@x.example; "));
        CTime t;
        EXPECT_TRUE(opened.Find(kBox, u"uid-old", t).IsFound());
    }
    // The upgraded file works as a new one for the threads' connections:
    // records, lists, digests, pack.
    CMessageDB opened;
    ASSERT_TRUE(opened.Open(path.c_str()));
    ASSERT_TRUE(opened.Add(kBox, u"uid-new", CTime::GetCurrentTime(), 6));
    ASSERT_TRUE(opened.Update(kBox, 6, kDigest, u"new@x.example; "));
    ASSERT_TRUE(opened.Update(kBox, 5, kDigest, u"old@x.example; more@x.example; "));
    CString list;
    EXPECT_EQ(opened.Find(kBox, 5u, kOtherDigest, list).Get(), CMessageDB::Lookup::OtherMessage);
    ASSERT_TRUE(opened.Find(kBox, 6u, kDigest, list).IsFound());
    EXPECT_EQ(list, CString(u"new@x.example; "));
    ASSERT_TRUE(opened.Pack(kBox, 7));
    EXPECT_FALSE(opened.Find(kBox, 5u, kDigest, list));
    EXPECT_TRUE(opened.Find(kBox, 6u, kDigest, list));
}

TEST(MessageDBList, MembershipComparesWholeAddresses) {
    const char16_t* list = u"bob@x.example; Carol@y.example; ";
    struct Case {
        const char16_t* address;
        bool listed;
    } cases[] = {
        {u"bob@x.example", true},
        {u"Carol@y.example", true},
        {u" bob@x.example ", true},
        {u"b@x.example", false},      // a tail of a listed address
        {u"bob@x.exam", false},       // a head of one
        {u"carol@y.example", false},  // compared as stored
        {u"x.example; Carol", false},
        {u"", false},
        {u";", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CMessageDB::ListHasAddress(list, c.address), c.listed) << plat::Utf16ToUtf8(c.address);
    }
    EXPECT_FALSE(CMessageDB::ListHasAddress(u"", u"bob@x.example"));
    EXPECT_TRUE(CMessageDB::ListHasAddress(u"bob@x.example", u"bob@x.example"));
    EXPECT_FALSE(CMessageDB::ListHasAddress(nullptr, u"bob@x.example"));
}

TEST_F(MessageDBTest, PackRemovesExactlyTheRecordsOlderThanTheHorizon) {
    const INT64 now = 1796911199;
    plat::test::SetClockOverride(now * 1000, true);
    const INT64 day = 86400;
    struct Row {
        const char16_t* box;
        const char16_t* id;
        INT64 age;
        DWORD hash;
        bool kept;
    } rows[] = {
        {kBox, u"new", 0, 1, true},
        {kBox, u"six-days", 6 * day, 2, true},
        {kBox, u"seven-days", 7 * day, 3, true},
        {kBox, u"one-second-more", 7 * day + 1, 4, false},
        {kBox, u"month", 30 * day, 5, false},
        {kBox, u"shared-hash-old", 30 * day, 6, false},
        {kOtherBox, u"other-old", 30 * day, 6, true},  // another mailbox: not packed
        {kOtherBox, u"other-old2", 30 * day, 7, true},
        {kBox, u"future", -day, 8, true},
    };
    for (const auto& r : rows) ASSERT_TRUE(db.Add(r.box, r.id, CTime(now - r.age), r.hash));
    ASSERT_TRUE(db.Update(kBox, 5, kDigest, u"gone@x.example; "));
    ASSERT_TRUE(db.Update(kBox, 6, kDigest, u"kept@x.example; "));

    ASSERT_TRUE(db.Pack(kBox, 7));
    for (const auto& r : rows) {
        CTime t;
        EXPECT_EQ(db.Find(r.box, r.id, t).IsFound(), r.kept) << plat::Utf16ToUtf8(r.id);
    }
    CString list;
    EXPECT_TRUE(db.Find(kBox, 3u, list));
    EXPECT_FALSE(db.Find(kBox, 4u, list));
    EXPECT_FALSE(db.Find(kBox, 5u, list));
    // Hash 6 survives: another mailbox's record still holds it.
    ASSERT_TRUE(db.Find(kBox, 6u, list));
    EXPECT_EQ(list, CString(u"kept@x.example; "));
    EXPECT_TRUE(db.Find(kOtherBox, 7u, list));
    EXPECT_TRUE(db.Find(kBox, 8u, list));
}

TEST_F(MessageDBTest, PackHorizonIsComputedIn64Bits) {
    const INT64 now = CTime::GetCurrentTime().GetTime();
    const INT64 day = 86400;
    // 50,000 days: the product overflows 32 bits; a record 100,000 days old
    // is beyond it, one 40,000 days old is not.
    ASSERT_TRUE(db.Add(kBox, u"ancient", CTime(now - 100000 * day), 1));
    ASSERT_TRUE(db.Add(kBox, u"old", CTime(now - 40000 * day), 2));
    ASSERT_TRUE(db.Pack(kBox, 50000));
    CTime t;
    EXPECT_FALSE(db.Find(kBox, u"ancient", t));
    EXPECT_TRUE(db.Find(kBox, u"old", t));
    // A negative age neither wraps into a huge horizon nor removes
    // everything: the shared rule counts it as 0, so 0 + 7 days, the same
    // horizon the connector's pack gives such a mailbox.
    ASSERT_EQ(PackHorizonDays(-1), 7u);
    ASSERT_TRUE(db.Add(kBox, u"five-days", CTime(now - 5 * day), 3));
    ASSERT_TRUE(db.Add(kBox, u"ten-days", CTime(now - 10 * day), 4));
    ASSERT_TRUE(db.Pack(kBox, -1));
    EXPECT_FALSE(db.Find(kBox, u"old", t));
    EXPECT_FALSE(db.Find(kBox, u"ten-days", t));
    EXPECT_TRUE(db.Find(kBox, u"five-days", t));
}

// The connector's threads each hold a connection: two write while a third
// reads, and every write lands once.
TEST_F(MessageDBTest, ThreadsWithOwnConnectionsShareTheFile) {
    db.Close();
    constexpr int kPerWriter = 40;
    std::atomic<int> failures{0};
    std::atomic<bool> writing{true};
    std::atomic<int> looked{0};
    auto writer = [&](const char16_t* box) {
        CMessageDB mine;
        if (!mine.Open(path16().c_str())) {
            ++failures;
            return;
        }
        // The writers start once the reader is looking, so reads and writes
        // overlap however the threads are scheduled.
        while (looked == 0) std::this_thread::yield();
        for (int i = 0; i < kPerWriter; ++i) {
            std::u16string id = u"uid-" + plat::Utf8ToUtf16(std::to_string(i));
            if (!mine.Add(box, id.c_str(), CTime(1000 + i), static_cast<DWORD>(i))) ++failures;
        }
    };
    auto reader = [&] {
        CMessageDB mine;
        bool opened = mine.Open(path16().c_str());
        if (!opened) ++failures;
        do {
            CTime t;
            if (opened && mine.Find(kBox, u"uid-0", t).IsFailed()) ++failures;
            ++looked;
        } while (writing);
    };
    std::thread r(reader);
    std::thread w1(writer, kBox), w2(writer, kOtherBox);
    w1.join();
    w2.join();
    writing = false;
    r.join();
    EXPECT_EQ(failures, 0);
    EXPECT_GT(looked, 0);
    RawDb raw(path8());
    EXPECT_EQ(raw.Count("uidl"), 2 * kPerWriter);
    EXPECT_EQ(raw.Count("recips"), 2 * kPerWriter);
    CMessageDB check;
    ASSERT_TRUE(check.Open(path16().c_str()));
    CTime t;
    EXPECT_TRUE(check.Find(kOtherBox, u"uid-39", t));
    EXPECT_EQ(t.GetTime(), 1039);
}

// Another connection holding a lock: the operation waits through the
// retries and succeeds once the lock goes, or fails after about 10 s.
TEST_F(MessageDBTest, BusyIsRetriedUntilTheLockGoes) {
    ASSERT_TRUE(db.Add(kBox, u"there", CTime(3), 1));
    RawDb holder(path8());
    ASSERT_EQ(holder.Exec("BEGIN EXCLUSIVE"), SQLITE_OK);
    // Taken before the releasing thread starts, so the lock is held for at
    // least 700 ms of the measured time however late that thread runs.
    auto start = std::chrono::steady_clock::now();
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        holder.Exec("COMMIT");
    });
    CTime t;
    EXPECT_TRUE(db.Find(kBox, u"there", t).IsFound());
    EXPECT_TRUE(db.Add(kBox, u"later", CTime(4), 2));
    release.join();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700));
}

// A lock that goes at once costs the waiting thread milliseconds, not a full
// pause per meeting: connections of one connector meet often under load.
TEST(MessageDBBusy, ShortLocksAreWaitedOutQuickly) {
    struct Probe : CSQLDatabase {
        static int Run(int busyTimes) {
            int calls = 0;
            return RetryWhileBusy([&] { return ++calls <= busyTimes ? SQLITE_BUSY : SQLITE_OK; }) == SQLITE_OK ? calls
                                                                                                               : -1;
        }
    };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Probe::Run(3), 4);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
}

TEST_F(MessageDBTest, BusyBeyondTheRetriesIsAReportedFailure) {
    ASSERT_TRUE(db.Add(kBox, u"there", CTime(3), 1));
    // In the write-ahead log a writer's transaction keeps no reader waiting;
    // a connection in exclusive locking mode, taken while no other is open,
    // still shuts every other out.
    db.Close();
    auto holder = std::make_unique<RawDb>(path8());
    ASSERT_EQ(holder->Exec("PRAGMA locking_mode=EXCLUSIVE"), SQLITE_OK);
    ASSERT_EQ(holder->Exec("BEGIN EXCLUSIVE"), SQLITE_OK);
    ASSERT_EQ(holder->Exec("INSERT INTO uidl (mailbox) VALUES ('x')"), SQLITE_OK);
    ASSERT_TRUE(db.Open(path16().c_str()));
    CMessageDB second;
    ASSERT_TRUE(second.Open(path16().c_str()));
    auto start = std::chrono::steady_clock::now();
    bool added = true;
    std::thread writer([&] { added = second.Add(kBox, u"blocked", CTime(4), 2); });
    CTime t;
    EXPECT_EQ(db.Find(kBox, u"there", t).Get(), CMessageDB::Lookup::Failed);
    writer.join();
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(added);
    EXPECT_GE(waited, std::chrono::seconds(9));
    // Pauses adding up to about 10 s, more on a loaded machine, but never an
    // unbounded wait.
    EXPECT_LT(waited, std::chrono::seconds(60));
    // The exclusive mode keeps its lock after the transaction: the holder goes.
    holder.reset();
    // The connection is usable again once the lock is gone.
    EXPECT_TRUE(db.Find(kBox, u"there", t).IsFound());
    EXPECT_FALSE(db.Find(kBox, u"blocked", t));
}

}  // namespace

namespace {

// With the trace on, each operation writes its entry line and an exit line
// with 0 for success and 1 for failure.
TEST(MessageDBTrace, OperationsWriteEntryAndExitLines) {
    kbo::test::TempFolder dir{"kbo-logs"};
    // The process-wide trace is turned off again however the test ends.
    struct TraceOn {
        explicit TraceOn(const std::filesystem::path& folder) {
            plat::test::SetModuleFileName((folder / "KboRelay").u16string());
            CDebugTrace::Instance().Enable();
        }
        ~TraceOn() {
            CDebugTrace::Instance().Close();
            plat::test::SetModuleFileName(u"");
        }
    } traceOn(dir.Path());
    ASSERT_TRUE(CDebugTrace::Instance().IsEnabled());
    {
        CMessageDB db;
        ASSERT_TRUE(db.Create(dir.WideFile("kbo7.db").c_str()));
        ASSERT_TRUE(db.Add(kBox, u"uid", CTime(1), 1));
        CTime t;
        EXPECT_FALSE(db.Find(kBox, u"other", t));
    }
    CDebugTrace::Instance().Close();
    std::string text;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
        if (e.path().extension() != ".log") continue;
        std::ifstream in(e.path(), std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    for (const char* expected :
         {"; CMessageDB::Create;\r\n", "; CMessageDB::Create; 0x00000000\r\n", "; CMessageDB::Add; 0x00000000\r\n",
          "; CMessageDB::InternalFind; 0x00000001\r\n", "; CMessageDB::Find; 0x00000001\r\n",
          "; CSQLDatabase::~CSQLDatabase;\r\n", "; CSQLDatabase::Close; 0x00000000\r\n"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    }
}

}  // namespace
