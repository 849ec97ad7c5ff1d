// The registry's SQLite store: one connection per thread to the database the
// environment names, the schema, statements and transactions. Used only by
// the registry calls; SQLite failures come back as Win32 registry codes.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/UniqueFd.h"
#include "platform/base/WinTypes.h"

namespace plat {

// Ids of the predefined roots in the keys table.
constexpr std::int64_t kRegistryRootClasses = 1;
constexpr std::int64_t kRegistryRootCurrentUser = 2;
constexpr std::int64_t kRegistryRootLocalMachine = 3;
constexpr std::int64_t kRegistryRootUsers = 4;

// A SQLite result code as the Win32 code a registry call returns.
LONG RegistryErrorFromSqlite(int rc);

// How long a connection opened from now on lets SQLite wait out another
// connection's lock before a call fails with ERROR_BUSY (tests shorten it).
void SetRegistryBusyTimeout(int milliseconds);

class RegistryStatement {
public:
    RegistryStatement(sqlite3* db, const char* sql);
    ~RegistryStatement();
    RegistryStatement(const RegistryStatement&) = delete;
    RegistryStatement& operator=(const RegistryStatement&) = delete;

    // The prepare result; anything but SQLITE_OK makes every step fail.
    int Status() const { return status_; }
    RegistryStatement& Bind(int index, std::int64_t value);
    RegistryStatement& Bind(int index, std::string_view text);
    RegistryStatement& BindBlob(int index, const void* data, std::size_t size);
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step();
    std::int64_t Int(int column);
    std::string Text(int column);
    const void* Blob(int column);
    std::size_t Bytes(int column);

private:
    sqlite3_stmt* stmt_ = nullptr;
    int status_;
};

class RegistryDatabase {
public:
    // The calling thread's connection to the database of the current
    // environment, opened (and the file and schema created) on first use.
    // Null with the Win32 code in `error` when it cannot be opened.
    static RegistryDatabase* ForThisThread(LONG& error);

    ~RegistryDatabase();
    RegistryDatabase(const RegistryDatabase&) = delete;
    RegistryDatabase& operator=(const RegistryDatabase&) = delete;

    sqlite3* Handle() const { return db_; }
    const std::string& Path() const { return path_; }
    int Exec(const char* sql);

    // Writers queue here, across threads and processes, before they ask
    // SQLite for its write lock: the kernel wakes a waiter when the lock is
    // let go, where SQLite's own wait only polls now and then and can lose
    // every poll to writers that take the lock again at once. Without the
    // lock file (a folder that refuses it) writers rely on SQLite alone.
    void LockWriters();
    void UnlockWriters();

private:
    RegistryDatabase() = default;
    LONG Open(const std::string& path);

    sqlite3* db_ = nullptr;
    UniqueFd writersFd_;
    std::string path_;
    long pid_ = 0;
};

// One short transaction: writers queue for the writers' lock and take
// SQLite's write lock at once (BEGIN IMMEDIATE), readers see one consistent
// snapshot. Rolled back unless committed.
class RegistryTransaction {
public:
    RegistryTransaction(RegistryDatabase& db, bool write);
    ~RegistryTransaction();
    RegistryTransaction(const RegistryTransaction&) = delete;
    RegistryTransaction& operator=(const RegistryTransaction&) = delete;

    // ERROR_SUCCESS when the transaction began.
    LONG Status() const { return status_; }
    LONG Commit();

private:
    RegistryDatabase& db_;
    LONG status_;
    bool open_ = false;
    bool queued_ = false;
};

}  // namespace plat
