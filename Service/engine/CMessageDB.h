// A connector's message database: which POP3 messages of which mailbox were
// downloaded and when (uidl), and to whom each message hash was delivered,
// with the digest of the message so delivered (recips). Each thread opens
// its own CMessageDB; failures are false results. The file runs in SQLite's
// write-ahead-log mode; a file of an earlier version gains the digest column
// when the connector opens it with Create, before any thread opens it.
#pragma once

#include "Service/engine/CSQLDatabase.h"
#include "Service/engine/MessageDigest.h"
#include "platform/strings/Strings.h"
#include "platform/time/Time.h"

class CMessageDB : public CSQLDatabase {
public:
    // The outcome of a look-up. It tests true only when a row was found, so
    // "if (db.Find(...))" reads as before; Failed() tells a look-up that
    // could not be made (still busy after the retries, an error) apart from
    // one that found nothing. OtherMessage: the hash has a record, but of
    // another message (another digest).
    class Lookup {
    public:
        enum Outcome { NotFound, Found, Failed, OtherMessage };
        Lookup(Outcome outcome) : m_outcome(outcome) {}  // NOLINT: implicit by design
        explicit operator bool() const { return m_outcome == Found; }
        bool IsFound() const { return m_outcome == Found; }
        bool IsFailed() const { return m_outcome == Failed; }
        bool IsOtherMessage() const { return m_outcome == OtherMessage; }
        Outcome Get() const { return m_outcome; }

    private:
        Outcome m_outcome;
    };

    CMessageDB() = default;
    ~CMessageDB() override;

    using CSQLDatabase::Open;
    // Opens the file and creates the tables, columns and indexes that are
    // missing: an earlier version's file gains the digest column here.
    bool Create(LPCWSTR path);
    // Opens the file with its schema as it is: the schema is Create's, which
    // the connector runs before any of its threads opens the file, so a
    // thread's open never waits on a lock to change it.
    bool Open(LPCWSTR path);

    // Records a downloaded message, and an empty delivered list for its hash
    // unless the mailbox already has one.
    bool Add(LPCWSTR mailbox, LPCWSTR uniqueId, const CTime& downloaded, DWORD hash);
    bool Delete(LPCWSTR mailbox, LPCWSTR uniqueId);
    // Stores the delivered list of a hash and the digest of the message it
    // was delivered for, both replacing what was there; without a row for
    // the hash nothing is stored and the result is still true. A record
    // describes one message: after another message of the same hash (Find
    // gives OtherMessage) the caller passes that message's list alone, so
    // the record then describes the newer message. A later copy of the
    // earlier one then goes to all its recipients again: a copy too many at
    // worst, never a message cut by another's list.
    bool Update(LPCWSTR mailbox, DWORD hash, const MessageDigest& digest, LPCWSTR list);
    // The download time of a message; an empty unique id is never found.
    Lookup Find(LPCWSTR mailbox, LPCWSTR uniqueId, CTime& downloaded);
    // The delivered list of a hash ("addr; addr; "), empty until the first
    // delivery.
    Lookup Find(LPCWSTR mailbox, DWORD hash, CString& list);
    // The delivered list of one message: Found only when the record is of
    // this message (its digest, or none: written before digests were kept);
    // OtherMessage when a message of the same hash but another digest was
    // delivered under it. The list is empty unless Found.
    Lookup Find(LPCWSTR mailbox, DWORD hash, const MessageDigest& digest, CString& list);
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
    // Adds the digest column to the delivered lists of an earlier version's
    // file (its rows have none). True when the column is there afterwards.
    bool AddDigestColumn();
    // Column 0 into time or text, and column 1 into second when given.
    Lookup InternalFind(const std::string& statement, INT64* time, CString* text, INT64* second = nullptr);
};
