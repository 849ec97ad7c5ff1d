// The message database's locking: the file runs in write-ahead-log mode with
// normal syncs, so a reader is never kept waiting by a writer that holds its
// transaction.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Service/engine/CMessageDB.h"
#include "platform/strings/Strings.h"
#include "tests/support/TempFolder.h"

namespace {

std::string Pragma(sqlite3* db, const char* statement) {
    sqlite3_stmt* s = nullptr;
    std::string value;
    if (sqlite3_prepare_v2(db, statement, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        value = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
    return value;
}

// A message database with its own connection in view.
struct OwnConnection : CMessageDB {
    std::string Setting(const char* statement) { return Pragma(m_db, statement); }
};

// Every connection the connector makes, to a new file or to one it made
// before, runs in the log's mode with synchronous=NORMAL (1): a commit
// appends to the log without waiting for the database file's flush.
TEST(MessageDBLocking, EveryConnectionRunsInTheLogWithNormalSyncs) {
    kbo::test::TempFolder dir{"kbo-wal"};
    const std::u16string file = (dir.Path() / "kbo1.db").u16string();
    {
        OwnConnection created;
        ASSERT_TRUE(created.Create(file.c_str()));
        EXPECT_EQ(created.Setting("PRAGMA journal_mode"), "wal");
        EXPECT_EQ(created.Setting("PRAGMA synchronous"), "1");
    }
    OwnConnection opened;
    ASSERT_TRUE(opened.Open(file.c_str()));
    EXPECT_EQ(opened.Setting("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(opened.Setting("PRAGMA synchronous"), "1");
}

TEST(MessageDBLocking, WriteAheadLogAndReadersNeverWaitForTheWriter) {
    kbo::test::TempFolder dir{"kbo-wal"};
    const std::u16string file = (dir.Path() / "kbo1.db").u16string();
    CMessageDB writer;
    ASSERT_TRUE(writer.Create(file.c_str()));
    ASSERT_TRUE(writer.Add(u"box", u"uid-1", CTime(1700000000), 7));

    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((dir.Path() / "kbo1.db").c_str(), &raw), SQLITE_OK);
    EXPECT_EQ(Pragma(raw, "PRAGMA journal_mode"), "wal");
    sqlite3_close(raw);

    // A writer in the middle of an exclusive transaction.
    ASSERT_TRUE(writer.Execute("BEGIN EXCLUSIVE"));
    ASSERT_TRUE(writer.Add(u"box", u"uid-2", CTime(1700000001), 8));

    CMessageDB reader;
    ASSERT_TRUE(reader.Open(file.c_str()));
    auto start = std::chrono::steady_clock::now();
    CTime when;
    CMessageDB::Lookup committed = reader.Find(u"box", u"uid-1", when);
    CMessageDB::Lookup pending = reader.Find(u"box", u"uid-2", when);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(committed.IsFound());
    EXPECT_EQ(pending.Get(), CMessageDB::Lookup::NotFound);
    // No busy retries were needed (they would take seconds).
    EXPECT_LT(waited, std::chrono::seconds(2));

    ASSERT_TRUE(writer.Execute("COMMIT"));
    EXPECT_TRUE(reader.Find(u"box", u"uid-2", when).IsFound());
}

}  // namespace
