// A connector's message database: which POP3 messages of which mailbox were
// downloaded and when (uidl), and to whom each message hash was delivered
// (recips). Each thread opens its own CMessageDB; failures are false results.
// The file runs in SQLite's write-ahead-log mode.
#pragma once

#include "Service/engine/CSQLDatabase.h"
#include "platform/strings/Strings.h"
#include "platform/time/Time.h"

class CMessageDB : public CSQLDatabase {
public:
    // The outcome of a look-up. It tests true only when a row was found, so
    // "if (db.Find(...))" reads as before; Failed() tells a look-up that
    // could not be made (still busy after the retries, an error) apart from
    // one that found nothing.
    class Lookup {
    public:
        enum Outcome { NotFound, Found, Failed };
        Lookup(Outcome outcome) : m_outcome(outcome) {}  // NOLINT: implicit by design
        explicit operator bool() const { return m_outcome == Found; }
        bool IsFound() const { return m_outcome == Found; }
        bool IsFailed() const { return m_outcome == Failed; }
        Outcome Get() const { return m_outcome; }

    private:
        Outcome m_outcome;
    };

    CMessageDB() = default;
    ~CMessageDB() override;

    using CSQLDatabase::Open;
    // Opens the file and creates the tables and indexes that are missing.
    bool Create(LPCWSTR path);
    bool Open(LPCWSTR path);

    // Records a downloaded message, and an empty delivered list for its hash
    // unless the mailbox already has one.
    bool Add(LPCWSTR mailbox, LPCWSTR uniqueId, const CTime& downloaded, DWORD hash);
    bool Delete(LPCWSTR mailbox, LPCWSTR uniqueId);
    // Stores the delivered list of a hash; without a row for it nothing is
    // stored and the result is still true.
    bool Update(LPCWSTR mailbox, DWORD hash, LPCWSTR list);
    // The download time of a message; an empty unique id is never found.
    Lookup Find(LPCWSTR mailbox, LPCWSTR uniqueId, CTime& downloaded);
    // The delivered list of a hash ("addr; addr; "), empty until the first
    // delivery.
    Lookup Find(LPCWSTR mailbox, DWORD hash, CString& list);
    // Removes the mailbox's records older than the given number of days, then
    // the delivered lists whose hash no record holds any more.
    bool Pack(LPCWSTR mailbox, int days);

    // True when the address is one of the whole entries of a delivered list
    // ("addr; addr; "); case-sensitive, never a part of a longer address.
    static bool ListHasAddress(LPCWSTR list, LPCWSTR address);

private:
    // Write-ahead log with synchronous=NORMAL: readers never wait for a
    // writer, a commit costs one append to the log and survives a crash of
    // the process (the mail itself is safe in the flushed spool files).
    // False when the file stays in its rollback journal.
    bool UseWriteAheadLog();
    Lookup InternalFind(const std::string& statement, INT64* time, CString* text);
};
