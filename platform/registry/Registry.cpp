// The registry calls over the shared SQLite store. A key handle holds only
// the key's row id; every call checks that the row still exists, so a key
// deleted elsewhere gives ERROR_KEY_DELETED (ids are never reused).
#include "platform/registry/Registry.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Handle.h"
#include "platform/base/LastError.h"
#include "platform/base/Utf.h"
#include "platform/registry/RegistryDatabase.h"

namespace {

using plat::RegistryDatabase;
using plat::RegistryStatement;
using plat::RegistryTransaction;
using KeyId = std::int64_t;

// Longest key name component, in characters, as on Windows.
constexpr std::size_t kMaxKeyNameChars = 255;

// Handle-table object that holds only the key's row id. The row can be deleted while the handle
// stays open; Call catches that through KeyAlive.
class RegistryKey : public plat::KernelObject {
public:
    explicit RegistryKey(KeyId id) : id(id) {}
    const KeyId id;
};

// Case folding for names: upper case per UTF-16 unit, Unicode-aware where
// the C library's UTF-8 locale is present, ASCII otherwise.
std::string Fold(std::u16string_view name) {
    // Created once, on the first call, and kept for the process's life. It is null where C.UTF-8
    // is absent, and then only ASCII letters are folded.
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    std::u16string folded(name);
    for (char16_t& c : folded) {
        // ASCII fast path: 'a'..'z' minus 32 gives 'A'..'Z'.
        if (c < 0x80) {
            if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
        } else if (utf8 && (c < 0xD800 || c > 0xDFFF)) {
            wint_t up = towupper_l(static_cast<wint_t>(c), utf8);
            if (up <= 0xFFFF && (up < 0xD800 || up > 0xDFFF)) c = static_cast<char16_t>(up);
        }
    }
    // Folded names are stored and compared as UTF-8 text in the fold columns, so "Foo" and "FOO"
    // match.
    return plat::Utf16ToUtf8(folded);
}

// A null name becomes empty, so a null value name and "" reach the same row.
std::u16string_view View(LPCWSTR text) { return text ? std::u16string_view(text) : std::u16string_view(); }

std::int64_t NowFileTime() {
    using namespace std::chrono;
    // 100 ns ticks from 1601-01-01 to 1970-01-01.
    constexpr std::int64_t kEpochDelta = 116444736000000000LL;
    // Example: at Unix time 0 this returns kEpochDelta exactly; one second later it adds
    // 10,000,000 ticks.
    auto since = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    return kEpochDelta + since / 100;
}

void ToFileTime(std::int64_t value, PFILETIME out) {
    if (!out) return;
    // The 64-bit tick count is split into its low and high 32-bit halves. A null out is skipped,
    // so callers pass the optional pointer straight through.
    out->dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(value) & 0xFFFFFFFFu);
    out->dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(value) >> 32);
}

// Splits a "\"-separated path; empty components (doubled or trailing
// separators) are skipped. A path that starts with "\" is refused, as on
// Windows.
LONG SplitPath(LPCWSTR path, std::vector<std::u16string_view>& parts) {
    parts.clear();
    std::u16string_view rest = View(path);
    // Example: "a\\b\" splits into "a" and "b", while a leading "\" fails.
    if (!rest.empty() && rest.front() == u'\\') return ERROR_BAD_PATHNAME;
    while (!rest.empty()) {
        auto sep = rest.find(u'\\');
        std::u16string_view part = rest.substr(0, sep);
        if (!part.empty()) parts.push_back(part);
        // The last component has no separator after it.
        if (sep == std::u16string_view::npos) break;
        rest.remove_prefix(sep + 1);
    }
    return ERROR_SUCCESS;
}

// The row id behind a handle: a predefined root or an opened key. The
// last error is left as it was.
LONG ResolveHandle(HKEY key, KeyId& id) {
    auto raw = reinterpret_cast<ULONG_PTR>(key);
    // Predefined roots are matched before the null check and the handle lookup, and each maps to
    // its fixed row id.
    if (raw == reinterpret_cast<ULONG_PTR>(HKEY_CLASSES_ROOT)) return id = plat::kRegistryRootClasses, ERROR_SUCCESS;
    if (raw == reinterpret_cast<ULONG_PTR>(HKEY_CURRENT_USER))
        return id = plat::kRegistryRootCurrentUser, ERROR_SUCCESS;
    if (raw == reinterpret_cast<ULONG_PTR>(HKEY_LOCAL_MACHINE))
        return id = plat::kRegistryRootLocalMachine, ERROR_SUCCESS;
    if (raw == reinterpret_cast<ULONG_PTR>(HKEY_USERS)) return id = plat::kRegistryRootUsers, ERROR_SUCCESS;
    if (!key) return ERROR_INVALID_HANDLE;
    // LookupHandle may change the last error; it is restored so registry calls report only by
    // return value.
    DWORD saved = GetLastError();
    auto object = std::dynamic_pointer_cast<RegistryKey>(plat::LookupHandle(key));
    SetLastError(saved);
    if (!object) return ERROR_INVALID_HANDLE;
    id = object->id;
    return ERROR_SUCCESS;
}

// Relies on the four root ids being contiguous from Classes to Users.
bool IsRoot(KeyId id) { return id >= plat::kRegistryRootClasses && id <= plat::kRegistryRootUsers; }

// ERROR_SUCCESS when the key's row exists, ERROR_KEY_DELETED when not.
LONG KeyAlive(RegistryDatabase& db, KeyId id) {
    RegistryStatement s(db.Handle(), "SELECT 1 FROM keys WHERE id = ?1");
    int rc = s.Bind(1, id).Step();
    if (rc == SQLITE_ROW) return ERROR_SUCCESS;
    if (rc == SQLITE_DONE) return ERROR_KEY_DELETED;
    return plat::RegistryErrorFromSqlite(rc);
}

LONG FindChild(RegistryDatabase& db, KeyId parent, std::u16string_view name, KeyId& child) {
    // Matching on the folded name makes lookup case-insensitive while the stored name keeps its
    // case.
    RegistryStatement s(db.Handle(), "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2");
    int rc = s.Bind(1, parent).Bind(2, Fold(name)).Step();
    if (rc == SQLITE_ROW) return child = s.Int(0), ERROR_SUCCESS;
    if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
    return plat::RegistryErrorFromSqlite(rc);
}

// Sets the key's last-write time to now; the step's code is mapped to a Win32 code.
LONG Touch(RegistryDatabase& db, KeyId id) {
    RegistryStatement s(db.Handle(), "UPDATE keys SET written = ?2 WHERE id = ?1");
    return plat::RegistryErrorFromSqlite(s.Bind(1, id).Bind(2, NowFileTime()).Step());
}

// Walks from a live key down the path; optionally creates what is missing.
LONG Walk(RegistryDatabase& db, KeyId start, LPCWSTR path, bool create, KeyId& found, bool* created = nullptr) {
    std::vector<std::u16string_view> parts;
    LONG err = SplitPath(path, parts);
    if (err != ERROR_SUCCESS) return err;
    if (created) *created = false;
    // An empty path leaves at on start, so the start key itself is found.
    KeyId at = start;
    for (auto part : parts) {
        KeyId next = 0;
        err = FindChild(db, at, part, next);
        if (err == ERROR_FILE_NOT_FOUND && create) {
            // Length is checked only when a component has to be made.
            if (part.size() > kMaxKeyNameChars) return ERROR_INVALID_PARAMETER;
            RegistryStatement ins(db.Handle(), "INSERT INTO keys(parent, name, fold, written) VALUES(?1, ?2, ?3, ?4)");
            int rc = ins.Bind(1, at).Bind(2, plat::Utf16ToUtf8(part)).Bind(3, Fold(part)).Bind(4, NowFileTime()).Step();
            if (rc != SQLITE_DONE) return plat::RegistryErrorFromSqlite(rc);
            next = sqlite3_last_insert_rowid(db.Handle());
            // Adding a child also counts as a write to its parent.
            if ((err = Touch(db, at)) != ERROR_SUCCESS) return err;
            // Set when any component is new, even if the earlier ones already existed.
            if (created) *created = true;
        } else if (err != ERROR_SUCCESS) {
            return err;
        }
        at = next;
    }
    found = at;
    return ERROR_SUCCESS;
}

// The common frame of every call: the thread's connection, one
// transaction, and the live key behind the handle.
class Call {
public:
    // The order matters. A bad handle fails before any database work. ForThisThread fills status_
    // when it fails. Liveness is then checked inside the transaction, so the check and the call's
    // work see the same state.
    Call(HKEY key, bool write) {
        status_ = ResolveHandle(key, id_);
        if (status_ != ERROR_SUCCESS) return;
        db_ = RegistryDatabase::ForThisThread(status_);
        if (!db_) return;
        tx_ = std::make_unique<RegistryTransaction>(*db_, write);
        status_ = tx_->Status();
        if (status_ == ERROR_SUCCESS) status_ = KeyAlive(*db_, id_);
    }
    LONG Status() const { return status_; }
    RegistryDatabase& Db() { return *db_; }
    KeyId Id() const { return id_; }
    // Write calls commit only after every step has succeeded; each early return skips it.
    LONG Commit() { return tx_->Commit(); }

private:
    LONG status_ = ERROR_SUCCESS;
    KeyId id_ = 0;
    RegistryDatabase* db_ = nullptr;
    std::unique_ptr<RegistryTransaction> tx_;
};

// The new handle owns a shared RegistryKey carrying only the id.
HKEY NewKeyHandle(KeyId id) { return static_cast<HKEY>(plat::NewHandle(std::make_shared<RegistryKey>(id))); }

// Deletes a key with everything below it (the key itself unless keepSelf).
LONG DeleteTree(RegistryDatabase& db, KeyId top, bool keepSelf) {
    // The recursive CTE collects top and all its descendants. Values go first, then keys.
    const char* deleteValues =
        "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN t ON k.parent = t.id)"
        " DELETE FROM vals WHERE key IN t";
    const char* deleteKeys =
        "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN t ON k.parent = t.id)"
        " DELETE FROM keys WHERE id IN t AND id <> ?2";
    RegistryStatement values(db.Handle(), deleteValues);
    int rc = values.Bind(1, top).Step();
    if (rc != SQLITE_DONE) return plat::RegistryErrorFromSqlite(rc);
    RegistryStatement keys(db.Handle(), deleteKeys);
    // With keepSelf, ?2 is top, so its row stays with its values gone; otherwise ?2 is -1 and the
    // whole tree goes.
    rc = keys.Bind(1, top).Bind(2, keepSelf ? top : -1).Step();
    if (rc != SQLITE_DONE) return plat::RegistryErrorFromSqlite(rc);
    return ERROR_SUCCESS;
}

LONG ParentOf(RegistryDatabase& db, KeyId id, KeyId& parent) {
    RegistryStatement s(db.Handle(), "SELECT parent FROM keys WHERE id = ?1");
    int rc = s.Bind(1, id).Step();
    if (rc == SQLITE_ROW) return parent = s.Int(0), ERROR_SUCCESS;
    // A missing row means the key was deleted.
    return rc == SQLITE_DONE ? ERROR_KEY_DELETED : plat::RegistryErrorFromSqlite(rc);
}

// Copies a name into a caller's character buffer of *count characters
// (NUL included); on success *count is the length without the NUL.
LONG CopyName(const std::u16string& name, LPWSTR buffer, LPDWORD count) {
    if (!buffer || !count) return ERROR_INVALID_PARAMETER;
    // Example: "abc" needs *count of at least 4. With 3 this fails with ERROR_MORE_DATA, and both
    // the buffer and *count are left as they were.
    if (name.size() + 1 > *count) return ERROR_MORE_DATA;
    std::memcpy(buffer, name.data(), name.size() * sizeof(char16_t));
    buffer[name.size()] = 0;
    *count = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// Hands a value's bytes to a caller's (lpData, lpcbData) pair.
LONG CopyData(const void* data, std::size_t size, LPBYTE out, LPDWORD count) {
    // With count but no out, this only reports the size. When out is too small, *count gets the
    // needed size. Example: a 10-byte value into *count 8 sets 10 and returns ERROR_MORE_DATA.
    if (out && !count) return ERROR_INVALID_PARAMETER;
    if (!count) return ERROR_SUCCESS;
    if (out) {
        if (size > *count) {
            *count = static_cast<DWORD>(size);
            return ERROR_MORE_DATA;
        }
        if (size) std::memcpy(out, data, size);
    }
    *count = static_cast<DWORD>(size);
    return ERROR_SUCCESS;
}

}  // namespace

// Options and access rights are ignored. The walk runs in a read transaction, and an empty sub-key
// opens a new handle to hKey's own key.
LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD /*ulOptions*/, REGSAM /*samDesired*/, PHKEY phkResult) {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    Call call(hKey, false);
    if (call.Status() != ERROR_SUCCESS) return call.Status();
    KeyId found = 0;
    LONG err = Walk(call.Db(), call.Id(), lpSubKey, false, found);
    if (err != ERROR_SUCCESS) return err;
    *phkResult = NewKeyHandle(found);
    return ERROR_SUCCESS;
}

LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD /*Reserved*/, LPCWSTR /*lpClass*/, DWORD /*dwOptions*/,
                     REGSAM /*samDesired*/, const SECURITY_ATTRIBUTES* /*lpSecurityAttributes*/, PHKEY phkResult,
                     LPDWORD lpdwDisposition) {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    Call call(hKey, true);
    if (call.Status() != ERROR_SUCCESS) return call.Status();
    KeyId found = 0;
    bool created = false;
    LONG err = Walk(call.Db(), call.Id(), lpSubKey, true, found, &created);
    // Commits only after the walk succeeded; on any failure no handle is made and *phkResult stays
    // null.
    if (err == ERROR_SUCCESS) err = call.Commit();
    if (err != ERROR_SUCCESS) return err;
    *phkResult = NewKeyHandle(found);
    if (lpdwDisposition) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY hKey) {
    KeyId id = 0;
    LONG err = ResolveHandle(hKey, id);
    if (err != ERROR_SUCCESS) return err;
    // Predefined roots (handle values from 0x80000000 up) are not in the handle table, so closing
    // one just succeeds.
    if (IsRoot(id) && reinterpret_cast<ULONG_PTR>(hKey) >= 0x80000000u) return ERROR_SUCCESS;
    DWORD saved = GetLastError();
    // The last error is saved and restored around CloseHandle, so the result travels only through
    // the return value.
    BOOL ok = CloseHandle(hKey);
    SetLastError(saved);
    return ok ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegFlushKey(HKEY hKey) {
    KeyId id = 0;
    // Only checks the handle. Each write call has already committed its own transaction, so there
    // is nothing left to flush.
    return ResolveHandle(hKey, id);
}

LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData) {
    if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
    Call call(hKey, false);
    if (call.Status() != ERROR_SUCCESS) return call.Status();
    RegistryStatement s(call.Db().Handle(), "SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2");
    int rc = s.Bind(1, call.Id()).Bind(2, Fold(View(lpValueName))).Step();
    if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
    if (rc != SQLITE_ROW) return plat::RegistryErrorFromSqlite(rc);
    // The type is written even when the data copy then reports ERROR_MORE_DATA.
    if (lpType) *lpType = static_cast<DWORD>(s.Int(0));
    return CopyData(s.Blob(1), s.Bytes(1), lpData, lpcbData);
}

LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD /*Reserved*/, DWORD dwType, const BYTE* lpData,
                    DWORD cbData) {
    // A null buffer with a nonzero size is refused, while a null buffer with size 0 stores an
    // empty value.
    if (!lpData && cbData) return ERROR_NOACCESS;
    Call call(hKey, true);
    if (call.Status() != ERROR_SUCCESS) return call.Status();
    // A value set again keeps its place in the enumeration and the case of
    // its first name.
    RegistryStatement s(call.Db().Handle(),
                        "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
                        " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
    std::u16string_view name = View(lpValueName);
    int rc = s.Bind(1, call.Id())
                 .Bind(2, plat::Utf16ToUtf8(name))
                 .Bind(3, Fold(name))
                 .Bind(4, static_cast<std::int64_t>(dwType))
                 .BindBlob(5, lpData, cbData)
                 .Step();
    if (rc != SQLITE_DONE) return plat::RegistryErrorFromSqlite(rc);
    LONG err = Touch(call.Db(), call.Id());
    return err == ERROR_SUCCESS ? call.Commit() : err;
}

LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    Call call(hKey, true);
    if (call.Status() != ERROR_SUCCESS) return call.Status();
    RegistryStatement s(call.Db().Handle(), "DELETE FROM vals WHERE key = ?1 AND fold = ?2");
    int rc = s.Bind(1, call.Id()).Bind(2, Fold(View(lpValueName))).Step();
    if (rc != SQLITE_DONE) return plat::RegistryErrorFromSqlite(rc);
    // No row removed means the value did not exist.
    if (sqlite3_changes(call.Db().Handle()) == 0) return ERROR_FILE_NOT_FOUND;
    LONG err = Touch(call.Db(), call.Id());
    return err == ERROR_SUCCESS ? call.Commit() : err;
}

LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
    if (!lpSubKey) return ERROR_INVALID_PARAMETER;
    Call call(hKey, true);
    if (call.Status() != ERROR_SUCCESS) return call.Status();
    KeyId doomed = 0;
    LONG err = Walk(call.Db(), call.Id(), lpSubKey, false, doomed);
    if (err != ERROR_SUCCESS) return err;
    // Root keys cannot be deleted.
    if (IsRoot(doomed)) return ERROR_ACCESS_DENIED;
    {
        RegistryStatement children(call.Db().Handle(), "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
        int rc = children.Bind(1, doomed).Step();
        // A key that still has sub-keys is refused; RegDeleteTreeW removes whole trees.
        if (rc == SQLITE_ROW) return ERROR_ACCESS_DENIED;
        if (rc != SQLITE_DONE) return plat::RegistryErrorFromSqlite(rc);
    }
    KeyId parent = 0;
    // The parent is read before the delete removes the row it is stored in.
    if ((err = ParentOf(call.Db(), doomed, parent)) != ERROR_SUCCESS) return err;
    if ((err = DeleteTree(call.Db(), doomed, false)) != ERROR_SUCCESS) return err;
    if ((err = Touch(call.Db(), parent)) != ERROR_SUCCESS) return err;
    return call.Commit();
}

LONG RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
    Call call(hKey, true);
    if (call.Status() != ERROR_SUCCESS) return call.Status();
    KeyId top = call.Id();
    // A null sub-key means hKey's own key, which is emptied but kept.
    bool keepSelf = !lpSubKey;
    LONG err = ERROR_SUCCESS;
    if (lpSubKey) {
        err = Walk(call.Db(), call.Id(), lpSubKey, false, top);
        if (err != ERROR_SUCCESS) return err;
        // An empty sub-key names the key itself; a root is only emptied.
        keepSelf = top == call.Id() || IsRoot(top);
    }
    if (IsRoot(top) && !keepSelf) return ERROR_ACCESS_DENIED;
    // The write time goes on top when it is only emptied, and on its parent when it is removed.
    KeyId touched = top;
    if (!keepSelf && (err = ParentOf(call.Db(), top, touched)) != ERROR_SUCCESS) return err;
    if ((err = DeleteTree(call.Db(), top, keepSelf)) != ERROR_SUCCESS) return err;
    if ((err = Touch(call.Db(), touched)) != ERROR_SUCCESS) return err;
    return call.Commit();
}

LSTATUS SHDeleteKeyW(HKEY hKey, LPCWSTR pszSubKey) {
    // Unlike RegDeleteTreeW, a null sub-key is refused here; an empty one still empties hKey's
    // key.
    if (!pszSubKey) return ERROR_INVALID_PARAMETER;
    return RegDeleteTreeW(hKey, pszSubKey);
}

LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPWSTR lpClass,
                   LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    if (lpReserved || !lpName || !lpcchName) return ERROR_INVALID_PARAMETER;
    Call call(hKey, false);
    if (call.Status() != ERROR_SUCCESS) return call.Status();
    RegistryStatement s(call.Db().Handle(),
                        "SELECT name, written FROM keys WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2");
    int rc = s.Bind(1, call.Id()).Bind(2, static_cast<std::int64_t>(dwIndex)).Step();
    if (rc == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
    if (rc != SQLITE_ROW) return plat::RegistryErrorFromSqlite(rc);
    // Stored names are UTF-8; the copy checks *lpcchName in UTF-16 units.
    LONG err = CopyName(plat::Utf8ToUtf16(s.Text(0)), lpName, lpcchName);
    if (err != ERROR_SUCCESS) return err;
    if (lpcchClass) {
        // No class is stored, so an empty class is reported.
        if (lpClass && *lpcchClass) lpClass[0] = 0;
        *lpcchClass = 0;
    }
    ToFileTime(s.Int(1), lpftLastWriteTime);
    return ERROR_SUCCESS;
}

LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (lpReserved || !lpValueName || !lpcchValueName || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
    Call call(hKey, false);
    if (call.Status() != ERROR_SUCCESS) return call.Status();
    RegistryStatement s(call.Db().Handle(),
                        "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY rowid LIMIT 1 OFFSET ?2");
    int rc = s.Bind(1, call.Id()).Bind(2, static_cast<std::int64_t>(dwIndex)).Step();
    if (rc == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
    if (rc != SQLITE_ROW) return plat::RegistryErrorFromSqlite(rc);
    LONG err = CopyName(plat::Utf8ToUtf16(s.Text(0)), lpValueName, lpcchValueName);
    if (err != ERROR_SUCCESS) return err;
    if (lpType) *lpType = static_cast<DWORD>(s.Int(1));
    return CopyData(s.Blob(2), s.Bytes(2), lpData, lpcbData);
}

LONG RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                      LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen,
                      LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
    if (lpReserved) return ERROR_INVALID_PARAMETER;
    Call call(hKey, false);
    if (call.Status() != ERROR_SUCCESS) return call.Status();
    DWORD subKeys = 0, maxSubKey = 0, values = 0, maxValueName = 0, maxValue = 0;
    {
        RegistryStatement s(call.Db().Handle(), "SELECT name FROM keys WHERE parent = ?1");
        s.Bind(1, call.Id());
        int rc;
        while ((rc = s.Step()) == SQLITE_ROW) {
            ++subKeys;
            // Name lengths are counted in UTF-16 units, the same unit CopyName checks.
            maxSubKey = std::max<DWORD>(maxSubKey, static_cast<DWORD>(plat::Utf8ToUtf16(s.Text(0)).size()));
        }
        if (rc != SQLITE_DONE) return plat::RegistryErrorFromSqlite(rc);
    }
    {
        RegistryStatement s(call.Db().Handle(), "SELECT name, length(data) FROM vals WHERE key = ?1");
        s.Bind(1, call.Id());
        int rc;
        while ((rc = s.Step()) == SQLITE_ROW) {
            ++values;
            maxValueName = std::max<DWORD>(maxValueName, static_cast<DWORD>(plat::Utf8ToUtf16(s.Text(0)).size()));
            // length() of a blob is its byte count.
            maxValue = std::max<DWORD>(maxValue, static_cast<DWORD>(s.Int(1)));
        }
        if (rc != SQLITE_DONE) return plat::RegistryErrorFromSqlite(rc);
    }
    std::int64_t written = 0;
    {
        RegistryStatement s(call.Db().Handle(), "SELECT written FROM keys WHERE id = ?1");
        // If the row cannot be read, written stays 0 and the reported time is zero.
        if (s.Bind(1, call.Id()).Step() == SQLITE_ROW) written = s.Int(0);
    }
    if (lpcchClass) {
        if (lpClass && *lpcchClass) lpClass[0] = 0;
        *lpcchClass = 0;
    }
    if (lpcSubKeys) *lpcSubKeys = subKeys;
    if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = maxSubKey;
    if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
    if (lpcValues) *lpcValues = values;
    if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = maxValueName;
    if (lpcbMaxValueLen) *lpcbMaxValueLen = maxValue;
    // No security descriptor is stored, so its size is 0.
    if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
    ToFileTime(written, lpftLastWriteTime);
    return ERROR_SUCCESS;
}
