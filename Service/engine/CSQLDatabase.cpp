#include "Service/engine/CSQLDatabase.h"

#include <sqlite3.h>

#include "Service/engine/CDebugTrace.h"
#include "platform/files/Files.h"
#include "platform/threads/Threads.h"

static_assert(SQLITE_BUSY == 5, "RetryWhileBusy tests the value of SQLITE_BUSY");

CSQLDatabase::CSQLDatabase() : m_db(nullptr) {}

CSQLDatabase::~CSQLDatabase() {
    CDebugTrace::Scope trace("CSQLDatabase::~CSQLDatabase");
    if (m_db) Close();
    trace.Result(true);
}

DWORD CSQLDatabase::PauseAfterBusy(int tries) {
    static constexpr DWORD kFirstPauses[] = {1, 2, 5, 10, 20, 50};
    constexpr int kFirst = static_cast<int>(sizeof kFirstPauses / sizeof kFirstPauses[0]);
    const DWORD pause = tries >= 0 && tries < kFirst ? kFirstPauses[tries] : kBusyPauseMs;
    Sleep(pause);
    return pause;
}

bool CSQLDatabase::Open(LPCSTR path) {
    CDebugTrace::Scope trace("CSQLDatabase::Open");
    // SQLite takes an empty name for a private temporary database: every
    // record written there would be lost when the connection closes.
    if (m_db || !path || !*path) return trace.Result(false);
    // The database holds who received which message: a new one is made
    // private before SQLite opens it, and SQLite gives its write-ahead log
    // and shared-memory files the database file's mode. An existing file is
    // left as it is (and a failure here is SQLite's to report).
    plat::CreatePrivateFile(path);
    sqlite3* db = nullptr;
    if (sqlite3_open(path, &db) != SQLITE_OK) {
        // sqlite3_open hands out a handle even when it fails (to carry the
        // error text); it must still be closed.
        sqlite3_close(db);
        return trace.Result(false);
    }
    m_db = db;
    return trace.Result(true);
}

void CSQLDatabase::Close() {
    CDebugTrace::Scope trace("CSQLDatabase::Close");
    if (!m_db) {
        trace.Result(true);
        return;
    }
    sqlite3* db = m_db;
    m_db = nullptr;
    int rc = RetryWhileBusy([db] { return sqlite3_close(db); });
    if (rc == SQLITE_BUSY) {
        // A statement is still unfinished: let SQLite free the connection
        // once it is, instead of leaking it.
        sqlite3_close_v2(db);
    }
    trace.Result(rc == SQLITE_OK);
}

bool CSQLDatabase::Execute(LPCSTR statement) {
    CDebugTrace::Scope trace("CSQLDatabase::Execute");
    if (!m_db || !statement) return trace.Result(false);
    int rc = RetryWhileBusy([this, statement] {
        char* error = nullptr;
        int r = sqlite3_exec(m_db, statement, nullptr, nullptr, &error);
        sqlite3_free(error);
        return r;
    });
    return trace.Result(rc == SQLITE_OK);
}

void CSQLDatabase::Purge() {
    CDebugTrace::Scope trace("CSQLDatabase::Purge");
    trace.Result(Execute("VACUUM"));
}
