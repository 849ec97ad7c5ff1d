// The registry's SQLite store.
#include "platform/registry/RegistryDatabase.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <memory>

#include "platform/base/WinError.h"
#include "platform/registry/Registry.h"

namespace plat {

namespace {

constexpr const char* kDefaultRegistryPath = "/var/lib/korbano/registry.db";
// A connection waits this long for another one's lock to go.
std::atomic<int> g_busyTimeoutMs{15000};

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " parent INTEGER NOT NULL,"
    " name TEXT NOT NULL,"
    " fold TEXT NOT NULL,"
    " written INTEGER NOT NULL DEFAULT 0,"
    " UNIQUE(parent, fold));"
    "CREATE TABLE IF NOT EXISTS vals("
    " key INTEGER NOT NULL,"
    " name TEXT NOT NULL,"
    " fold TEXT NOT NULL,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " UNIQUE(key, fold));"
    "INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES"
    " (1, 0, 'HKEY_CLASSES_ROOT', 'HKEY_CLASSES_ROOT'),"
    " (2, 0, 'HKEY_CURRENT_USER', 'HKEY_CURRENT_USER'),"
    " (3, 0, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE'),"
    " (4, 0, 'HKEY_USERS', 'HKEY_USERS');";

// mkdir -p of the folder that holds `path`.
void MakeParentFolders(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return;
    std::string dir = path.substr(0, slash);
    for (std::size_t i = 1; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') {
            std::string part = dir.substr(0, i);
            if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return;
        }
    }
}

thread_local std::unique_ptr<RegistryDatabase> t_connection;

}  // namespace

std::string RegistryPath() {
    const char* env = std::getenv("KBO_REGISTRY");
    return env && *env ? std::string(env) : std::string(kDefaultRegistryPath);
}

void SetRegistryBusyTimeout(int milliseconds) { g_busyTimeoutMs.store(milliseconds); }

LONG RegistryErrorFromSqlite(int rc) {
    switch (rc & 0xFF) {
        case SQLITE_OK:
        case SQLITE_ROW:
        case SQLITE_DONE: return ERROR_SUCCESS;
        case SQLITE_NOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case SQLITE_FULL: return ERROR_DISK_FULL;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB: return ERROR_REGISTRY_CORRUPT;
        case SQLITE_BUSY:
        case SQLITE_LOCKED: return ERROR_BUSY;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH: return ERROR_ACCESS_DENIED;
        default: return ERROR_REGISTRY_IO_FAILED;
    }
}

// ---- statements ------------------------------------------------------------

RegistryStatement::RegistryStatement(sqlite3* db, const char* sql)
    : status_(sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr)) {}

RegistryStatement::~RegistryStatement() { sqlite3_finalize(stmt_); }

RegistryStatement& RegistryStatement::Bind(int index, std::int64_t value) {
    if (status_ == SQLITE_OK) status_ = sqlite3_bind_int64(stmt_, index, value);
    return *this;
}

RegistryStatement& RegistryStatement::Bind(int index, std::string_view text) {
    if (status_ == SQLITE_OK)
        status_ = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    return *this;
}

RegistryStatement& RegistryStatement::BindBlob(int index, const void* data, std::size_t size) {
    // A zero-length blob is still a blob (never NULL), so the column's NOT
    // NULL holds for empty values.
    static const char empty = 0;
    if (status_ == SQLITE_OK) status_ = sqlite3_bind_blob64(stmt_, index, size ? data : &empty, size, SQLITE_TRANSIENT);
    return *this;
}

int RegistryStatement::Step() {
    if (status_ != SQLITE_OK) return status_;
    return sqlite3_step(stmt_);
}

std::int64_t RegistryStatement::Int(int column) { return sqlite3_column_int64(stmt_, column); }

std::string RegistryStatement::Text(int column) {
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    int n = sqlite3_column_bytes(stmt_, column);
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(n)) : std::string();
}

const void* RegistryStatement::Blob(int column) { return sqlite3_column_blob(stmt_, column); }

std::size_t RegistryStatement::Bytes(int column) {
    return static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
}

// ---- connection ------------------------------------------------------------

RegistryDatabase* RegistryDatabase::ForThisThread(LONG& error) {
    std::string path = RegistryPath();
    long pid = static_cast<long>(::getpid());
    // A connection is never carried across fork() or a change of the
    // environment's database.
    if (t_connection && (t_connection->path_ != path || t_connection->pid_ != pid)) {
        // The parent's: leave the connection to the parent; closing our copy
        // of the lock file's descriptor leaves the parent's lock alone.
        if (t_connection->pid_ != pid) t_connection->db_ = nullptr;
        t_connection.reset();
    }
    if (!t_connection) {
        std::unique_ptr<RegistryDatabase> db(new RegistryDatabase);
        error = db->Open(path);
        if (error != ERROR_SUCCESS) return nullptr;
        db->pid_ = pid;
        t_connection = std::move(db);
    }
    error = ERROR_SUCCESS;
    return t_connection.get();
}

RegistryDatabase::~RegistryDatabase() {
    if (db_) sqlite3_close_v2(db_);
}

void RegistryDatabase::LockWriters() {
    if (!writersFd_) return;
    while (::flock(writersFd_.get(), LOCK_EX) != 0 && errno == EINTR) {}
}

void RegistryDatabase::UnlockWriters() {
    if (writersFd_) ::flock(writersFd_.get(), LOCK_UN);
}

int RegistryDatabase::Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

LONG RegistryDatabase::Open(const std::string& path) {
    path_ = path;
    MakeParentFolders(path);
    int rc =
        sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) return RegistryErrorFromSqlite(rc);
    // Each connection has its own open file, so threads queue too.
    writersFd_.reset(::open((path + ".writers").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    const int busyMs = g_busyTimeoutMs.load();
    sqlite3_busy_timeout(db_, busyMs);
    // WAL lets readers go on while a writer commits; FULL makes every commit
    // durable when the call returns. The schema is created under the write
    // lock, in the writers' queue like any write. Connections that open a new
    // database together may see SQLITE_BUSY here without the busy handler
    // (switching to WAL needs the file to themselves), so the setup is
    // retried until the busy time-out.
    LockWriters();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyMs);
    for (int attempt = 0;; ++attempt) {
        rc = Exec("PRAGMA journal_mode=WAL");
        if (rc == SQLITE_OK) rc = Exec("PRAGMA synchronous=FULL");
        if (rc == SQLITE_OK) rc = Exec("BEGIN IMMEDIATE");
        if (rc == SQLITE_OK) {
            rc = Exec(kSchema);
            rc = rc == SQLITE_OK ? Exec("COMMIT") : rc;
            if (rc != SQLITE_OK) Exec("ROLLBACK");
        }
        int primary = rc & 0xFF;
        if ((primary != SQLITE_BUSY && primary != SQLITE_LOCKED) || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2 + (attempt % 8) * 3));
    }
    UnlockWriters();
    return RegistryErrorFromSqlite(rc);
}

// ---- transactions ----------------------------------------------------------

RegistryTransaction::RegistryTransaction(RegistryDatabase& db, bool write) : db_(db) {
    if (write) {
        db_.LockWriters();
        queued_ = true;
    }
    int rc = db_.Exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
    status_ = RegistryErrorFromSqlite(rc);
    open_ = rc == SQLITE_OK;
}

RegistryTransaction::~RegistryTransaction() {
    if (open_) db_.Exec("ROLLBACK");
    if (queued_) db_.UnlockWriters();
}

LONG RegistryTransaction::Commit() {
    if (!open_) return status_;
    int rc = db_.Exec("COMMIT");
    if (rc != SQLITE_OK) return RegistryErrorFromSqlite(rc);
    open_ = false;
    if (queued_) db_.UnlockWriters();
    queued_ = false;
    return ERROR_SUCCESS;
}

}  // namespace plat
