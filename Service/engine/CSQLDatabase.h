// One SQLite connection owned by one thread. The message database builds on
// it; every failure is a false result, and SQLITE_BUSY (another connection
// holds a lock) is retried for about 10 seconds before it counts as one.
#pragma once

#include "platform/base/Base.h"

struct sqlite3;

class CSQLDatabase {
public:
    // How long busy results are tried again in all, and the longest pause
    // before a try. The first pauses are shorter: another connection of the
    // connector (a download recording its message, the delivery its
    // recipients) holds the write lock for well under a millisecond, and a
    // full pause at each meeting would stall every thread that meets it.
    static constexpr DWORD kBusyWaitMs = 10000;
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
    // Calls attempt() until it returns something other than SQLITE_BUSY or
    // the pauses after busy results add up to kBusyWaitMs (1, 2, 5, 10, 20
    // and 50 ms, then kBusyPauseMs each). Returns the last result.
    template <class F>
    static int RetryWhileBusy(F attempt);
    // Pauses after the busy result of try number `tries` (from 0) and
    // returns the milliseconds paused.
    static DWORD PauseAfterBusy(int tries);

    sqlite3* m_db;
};

template <class F>
int CSQLDatabase::RetryWhileBusy(F attempt) {
    int rc = 0;
    DWORD paused = 0;
    for (int i = 0;; ++i) {
        rc = attempt();
        if (rc != 5 /* SQLITE_BUSY */ || paused >= kBusyWaitMs) break;
        paused += PauseAfterBusy(i);
    }
    return rc;
}
