#include "Service/engine/CMessageDB.h"

#include <sqlite3.h>

#include <memory>
#include <string>

#include "Service/engine/CDebugTrace.h"
#include "common/MailboxAgeLimit.h"
#include "platform/files/Files.h"

namespace {

// Every text value of every statement goes through Quoted (and so through
// Utf8), so a value is written and looked up as the same UTF-8 bytes.
std::string Utf8(LPCWSTR text) { return text ? plat::Utf16ToUtf8(text) : std::string(); }

// A text value as an SQL literal: UTF-8 between apostrophes, each apostrophe
// doubled, so no value can end the literal early.
std::string Quoted(LPCWSTR value) {
    std::string utf8 = Utf8(value);
    std::string out;
    out.reserve(utf8.size() + 8);
    out += '\'';
    for (char c : utf8) {
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}

struct StatementDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

constexpr INT64 kSecondsPerDay = 86400;

// Seconds of age beyond which Pack removes a record, in 64 bits. A negative
// number of days is a negative age limit, whose horizon the shared rule
// decides, as for the connector's pack.
INT64 HorizonSeconds(int days) {
    INT64 d = days >= 0 ? days : static_cast<INT64>(PackHorizonDays(days));
    return d * kSecondsPerDay;
}

bool IsSpace(WCHAR c) { return c == u' ' || c == u'\t'; }

// A digest as an SQL blob literal: X'' and two hexadecimal digits a byte.
std::string BlobLiteral(const MessageDigest& digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "X'";
    for (BYTE b : digest) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    out += '\'';
    return out;
}

}  // namespace

CMessageDB::~CMessageDB() {
    // CSQLDatabase's destructor closes the connection.
}

bool CMessageDB::Create(LPCWSTR path) {
    CDebugTrace::Scope trace("CMessageDB::Create");
    if (!CSQLDatabase::Open(plat::NativePath(path).c_str())) return trace.Result(false);
    UseWriteAheadLog();
    if (!Execute("CREATE TABLE IF NOT EXISTS uidl (mailbox TEXT, msg_id TEXT, msg_time INTEGER, msg_sum INTEGER)"))
        return trace.Result(false);
    // The delivered lists as every version made them; the digest column is
    // added as it is to an earlier version's file, so both end alike.
    if (!Execute("CREATE TABLE IF NOT EXISTS recips (mailbox TEXT, msg_sum INTEGER, msg_recips TEXT)") ||
        !AddDigestColumn())
        return trace.Result(false);
    // The indexes only speed look-ups up; a database without them still works.
    Execute("CREATE INDEX IF NOT EXISTS idx_uidl_id ON uidl (mailbox, msg_id)");
    Execute("CREATE INDEX IF NOT EXISTS idx_uidl_sum ON uidl (mailbox, msg_sum)");
    Execute("CREATE UNIQUE INDEX IF NOT EXISTS idx_recips ON recips (mailbox, msg_sum)");
    return trace.Result(true);
}

bool CMessageDB::Open(LPCWSTR path) {
    CDebugTrace::Scope trace("CMessageDB::Open");
    if (!CSQLDatabase::Open(plat::NativePath(path).c_str())) return trace.Result(false);
    UseWriteAheadLog();
    return trace.Result(true);
}

bool CMessageDB::AddDigestColumn() {
    static const std::string kHasColumn = "SELECT COUNT(*) FROM pragma_table_info('recips') WHERE name = 'msg_digest'";
    INT64 has = 0;
    if (InternalFind(kHasColumn, &has, nullptr).IsFound() && has) return true;
    // Its rows keep NULL there: records of an earlier version, which count
    // as a match for any digest, as they did before.
    Execute("ALTER TABLE recips ADD COLUMN msg_digest BLOB");
    // Another connection may have added it in between: it need only be there.
    has = 0;
    return InternalFind(kHasColumn, &has, nullptr).IsFound() && has;
}

bool CMessageDB::UseWriteAheadLog() {
    // Tried once: a file that is busy now is normally in the log's mode
    // already (set when the connector created it); this connection then
    // keeps the default full syncs, which is slower but as safe.
    std::string mode;
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(m_db, "PRAGMA journal_mode=WAL", -1, &raw, nullptr);
    Statement statement(raw);
    if (rc == SQLITE_OK && sqlite3_step(raw) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(raw, 0);
        if (text) mode = reinterpret_cast<const char*>(text);
    }
    // Outside the log's mode (a file system without shared memory, say) the
    // rollback journal keeps its full syncs: NORMAL is safe only with the log.
    if (mode != "wal") return false;
    return Execute("PRAGMA synchronous=NORMAL");
}

bool CMessageDB::Add(LPCWSTR mailbox, LPCWSTR uniqueId, const CTime& downloaded, DWORD hash) {
    CDebugTrace::Scope trace("CMessageDB::Add");
    const std::string box = Quoted(mailbox);
    const std::string sum = std::to_string(hash);
    std::string insert = "INSERT INTO uidl (mailbox, msg_id, msg_time, msg_sum) VALUES (" + box + ", " +
                         Quoted(uniqueId) + ", " + std::to_string(downloaded.GetTime()) + ", " + sum + ")";
    if (!Execute(insert.c_str())) return trace.Result(false);
    std::string recips = "INSERT OR IGNORE INTO recips (mailbox, msg_sum) VALUES (" + box + ", " + sum + ")";
    return trace.Result(Execute(recips.c_str()));
}

bool CMessageDB::Delete(LPCWSTR mailbox, LPCWSTR uniqueId) {
    CDebugTrace::Scope trace("CMessageDB::Delete");
    std::string statement =
        "DELETE FROM uidl WHERE (mailbox=" + Quoted(mailbox) + " AND msg_id=" + Quoted(uniqueId) + ")";
    return trace.Result(Execute(statement.c_str()));
}

bool CMessageDB::Update(LPCWSTR mailbox, DWORD hash, const MessageDigest& digest, LPCWSTR list) {
    CDebugTrace::Scope trace("CMessageDB::Update");
    std::string statement = "UPDATE recips SET msg_recips=" + Quoted(list) + ", msg_digest=" + BlobLiteral(digest) +
                            " WHERE mailbox=" + Quoted(mailbox) + " AND msg_sum=" + std::to_string(hash);
    return trace.Result(Execute(statement.c_str()));
}

CMessageDB::Lookup CMessageDB::Find(LPCWSTR mailbox, LPCWSTR uniqueId, CTime& downloaded) {
    CDebugTrace::Scope trace("CMessageDB::Find");
    // A server without unique ids gives every message the empty one; it must
    // never match an earlier message.
    if (!uniqueId || !*uniqueId) {
        trace.SetResult(1);
        return Lookup::NotFound;
    }
    std::string statement =
        "SELECT msg_time FROM uidl WHERE mailbox=" + Quoted(mailbox) + " AND msg_id=" + Quoted(uniqueId);
    INT64 time = 0;
    Lookup result = InternalFind(statement, &time, nullptr);
    if (result.IsFound()) downloaded = CTime(time);
    trace.Result(result.IsFound());
    return result;
}

CMessageDB::Lookup CMessageDB::Find(LPCWSTR mailbox, DWORD hash, CString& list) {
    CDebugTrace::Scope trace("CMessageDB::Find");
    std::string statement =
        "SELECT msg_recips FROM recips WHERE mailbox=" + Quoted(mailbox) + " AND msg_sum=" + std::to_string(hash);
    CString text;
    Lookup result = InternalFind(statement, nullptr, &text);
    if (result.IsFound()) list = text;
    trace.Result(result.IsFound());
    return result;
}

CMessageDB::Lookup CMessageDB::Find(LPCWSTR mailbox, DWORD hash, const MessageDigest& digest, CString& list) {
    CDebugTrace::Scope trace("CMessageDB::Find");
    std::string statement = "SELECT msg_recips, msg_digest IS NULL OR msg_digest=" + BlobLiteral(digest) +
                            " FROM recips WHERE mailbox=" + Quoted(mailbox) + " AND msg_sum=" + std::to_string(hash);
    CString text;
    INT64 same = 0;
    Lookup result = InternalFind(statement, nullptr, &text, &same);
    if (result.IsFound() && !same) result = Lookup::OtherMessage;
    list = result.IsFound() ? text : CString();
    trace.Result(result.IsFound());
    return result;
}

CMessageDB::Lookup CMessageDB::InternalFind(const std::string& statement, INT64* time, CString* text, INT64* second) {
    CDebugTrace::Scope trace("CMessageDB::InternalFind");
    if (!m_db) return Lookup::Failed;
    // Preparing reads the schema on a fresh connection, which needs the same
    // shared lock as the query: busy is retried here too, or a writer of
    // another thread would make a look-up fail at once.
    Statement stmt;
    int rc = RetryWhileBusy([&] {
        sqlite3_stmt* raw = nullptr;
        int r = sqlite3_prepare_v2(m_db, statement.c_str(), static_cast<int>(statement.size()), &raw, nullptr);
        stmt.reset(raw);
        return r;
    });
    if (rc != SQLITE_OK || !stmt) return Lookup::Failed;
    rc = RetryWhileBusy([&stmt] { return sqlite3_step(stmt.get()); });
    if (rc == SQLITE_ROW) {
        if (time) {
            *time = sqlite3_column_int64(stmt.get(), 0);
        } else if (text) {
            // A NULL column (no delivery yet) reads as the empty list.
            const unsigned char* value = sqlite3_column_text(stmt.get(), 0);
            int bytes = sqlite3_column_bytes(stmt.get(), 0);
            std::u16string wide = value
                                      ? plat::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(value), bytes))
                                      : std::u16string();
            *text = CString(wide.c_str());
        }
        if (second) *second = sqlite3_column_int64(stmt.get(), 1);
        trace.Result(true);
        return Lookup::Found;
    }
    if (rc == SQLITE_DONE) {
        trace.SetResult(1);
        return Lookup::NotFound;
    }
    return Lookup::Failed;
}

bool CMessageDB::Pack(LPCWSTR mailbox, int days) {
    CDebugTrace::Scope trace("CMessageDB::Pack");
    const INT64 now = CTime::GetCurrentTime().GetTime();
    std::string uidl = "DELETE FROM uidl WHERE (mailbox=" + Quoted(mailbox) + " AND ((" + std::to_string(now) +
                       " - msg_time) > " + std::to_string(HorizonSeconds(days)) + "))";
    if (!Execute(uidl.c_str())) return trace.Result(false);
    return trace.Result(
        Execute("DELETE FROM recips WHERE mailbox NOT IN (SELECT mailbox FROM uidl) OR msg_sum NOT IN (SELECT msg_sum "
                "FROM uidl)"));
}

bool CMessageDB::ListHasAddress(LPCWSTR list, LPCWSTR address) {
    if (!list || !address) return false;
    std::u16string_view want(address);
    while (!want.empty() && IsSpace(want.front())) want.remove_prefix(1);
    while (!want.empty() && IsSpace(want.back())) want.remove_suffix(1);
    if (want.empty()) return false;
    std::u16string_view rest(list);
    while (!rest.empty()) {
        size_t end = rest.find(u';');
        std::u16string_view entry = rest.substr(0, end);
        while (!entry.empty() && IsSpace(entry.front())) entry.remove_prefix(1);
        while (!entry.empty() && IsSpace(entry.back())) entry.remove_suffix(1);
        if (entry == want) return true;
        if (end == std::u16string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return false;
}
