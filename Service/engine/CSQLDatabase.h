// One SQLite connection owned by one thread. The message database builds on
// it; every failure is a false result, and SQLITE_BUSY (another connection
// holds a lock) is retried 100 times, 100 ms apart, before it counts as one.
#pragma once

#include "platform/base/Base.h"

struct sqlite3;

class CSQLDatabase {
public:
    // How often a busy result is tried again, and the pause before each try.
    static constexpr int kBusyTries = 100;
    static constexpr DWORD kBusyPauseMs = 100;

    CSQLDatabase();
    virtual ~CSQLDatabase();
    CSQLDatabase(const CSQLDatabase&) = delete;
    CSQLDatabase& operator=(const CSQLDatabase&) = delete;

    // Opens (and creates when missing) the database file, path in UTF-8.
    // Fails for an empty path, and when this object already holds a
    // connection; that one stays.
    virtual bool Open(LPCSTR path);
    // Closes the connection; the object holds none afterwards in every case.
    void Close();
    // Runs one statement (UTF-8) that returns no rows.
    bool Execute(LPCSTR statement);
    // Compacts the file ("VACUUM").
    void Purge();

    bool IsOpen() const { return m_db != nullptr; }

protected:
    // Calls attempt() until it returns something other than SQLITE_BUSY, at
    // most kBusyTries times, pausing kBusyPauseMs after each busy result.
    // Returns the last result.
    template <class F>
    static int RetryWhileBusy(F attempt);
    static void PauseAfterBusy();

    sqlite3* m_db;
};

template <class F>
int CSQLDatabase::RetryWhileBusy(F attempt) {
    int rc = 0;
    for (int i = 0; i < kBusyTries; ++i) {
        rc = attempt();
        if (rc != 5 /* SQLITE_BUSY */) break;
        PauseAfterBusy();
    }
    return rc;
}
