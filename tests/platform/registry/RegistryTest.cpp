/*
 * Exercises the Win32-style registry calls against a fresh database for each test, checking
 * results and error codes: value types and sizes, name case folding, path walking, enumeration,
 * deletion, bad handles, and sharing between processes and threads. The fixture points
 * KBO_REGISTRY at a database below its own temporary folder. It records every handle that Create
 * and Open obtain in open_ and closes them all in TearDown, so a test that closes such a handle
 * itself must clear open_. Cross-process cases run the peer program through popen; its exit code
 * is the registry's Win32 code. The last tests cover the plat helpers: RegKey, RegReadValue,
 * RegReadDword and the multi-string conversions.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/LastError.h"
#include "platform/base/Utf.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryDatabase.h"
#include "tests/support/TempFolder.h"

namespace {

// Lets any data pointer be passed as RegSetValueExW's byte pointer. A null pointer stays null,
// which the "Empty" case relies on.
const BYTE* Bytes(const void* p) { return static_cast<const BYTE*>(p); }

// Each test gets its own database in its own folder (one level down, so
// the folder creation is exercised too).
class Registry : public ::testing::Test {
protected:
    // The last argument of setenv is 1, so each test overwrites the path a previous test left
    // behind. The variable is set before any registry call in the test body.
    void SetUp() override { setenv("KBO_REGISTRY", (dir_ + "/sub/registry.db").c_str(), 1); }
    // Each recorded handle is closed exactly once here. A test that closed one itself would close
    // it a second time, which is why the bad-handle test empties open_.
    void TearDown() override {
        for (HKEY k : open_) RegCloseKey(k);
    }

    // Creates the key, or opens it if it already exists, with full access. The optional
    // disposition receives REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY. A failure is only a
    // non-fatal expectation, so the caller gets null and the test goes on.
    HKEY Create(HKEY parent, const char16_t* path, DWORD* disposition = nullptr) {
        HKEY key = nullptr;
        LONG err = RegCreateKeyExW(parent, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, disposition);
        EXPECT_EQ(err, ERROR_SUCCESS);
        if (key) open_.push_back(key);
        return key;
    }
    // Opens read-only and returns the registry's code unchanged. The handle is recorded only on
    // success, so a failed open leaves nothing for TearDown.
    LONG Open(HKEY parent, const char16_t* path, HKEY& key) {
        LONG err = RegOpenKeyExW(parent, path, 0, KEY_READ, &key);
        if (err == ERROR_SUCCESS) open_.push_back(key);
        return err;
    }
    // The byte count includes the terminating NUL: "1" gives (1 + 1) * 2 = 4 bytes. The view's
    // data must therefore be NUL-terminated; every caller passes a literal.
    static LONG SetString(HKEY key, const char16_t* name, std::u16string_view text) {
        return RegSetValueExW(key, name, 0, REG_SZ, Bytes(text.data()), static_cast<DWORD>((text.size() + 1) * 2));
    }
    // Runs the peer process; returns its exit code and what it printed.
    static int Peer(const std::string& args, std::string* out = nullptr) {
        // The peer's path comes from the KBO_REGISTRY_PEER macro. The arguments go through the
        // shell, so callers wrap key paths containing backslashes in single quotes.
        std::string cmd = std::string(KBO_REGISTRY_PEER) + " " + args;
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) return -1;
        char buf[512];
        std::string text;
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
        int status = pclose(p);
        if (out) *out = text;
        // Returns -1 when popen fails or the child did not end through a normal exit, for example
        // when a signal killed it.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // temp_ is declared before dir_ so that it is constructed first; dir_'s initializer reads
    // temp_'s path.
    kbo::test::TempFolder temp_{"kbo-registry"};
    std::string dir_ = temp_.String();
    std::vector<HKEY> open_;
};

// Writes every case through one handle and reads it back through a second, read-only handle. Each
// read first asks for the size only, then fills a buffer 8 bytes larger than the value and checks
// the bytes and the sentinel after them.
TEST_F(Registry, ValuesRoundTripByTypeWithTheirExactBytes) {
    const char16_t sz[] = u"C:\\Spool";
    const char16_t expand[] = u"%SystemRoot%\\x";
    // sizeof counts the literal's own terminator as well: 8 units plus 1 makes 9 units, or 18
    // bytes.
    const char16_t multi[] = u"one\0two\0";  // two strings and the closing NUL
    DWORD dword = 0x01020304;
    ULONGLONG qword = 0x1122334455667788ULL;
    const BYTE binary[] = {0x00, 0xFF, 0x00, 0x7F, 0x80};
    struct Case {
        const char16_t* name;
        DWORD type;
        const void* data;
        DWORD size;
    } cases[] = {
        {u"Sz", REG_SZ, sz, sizeof(sz)},
        {u"Expand", REG_EXPAND_SZ, expand, sizeof(expand)},
        {u"Multi", REG_MULTI_SZ, multi, sizeof(multi)},
        {u"Dword", REG_DWORD, &dword, sizeof(dword)},
        {u"Qword", REG_QWORD, &qword, sizeof(qword)},
        {u"Binary", REG_BINARY, binary, sizeof(binary)},
        {u"Empty", REG_BINARY, nullptr, 0},
        {u"SzWithoutNul", REG_SZ, u"ab", 4},
    };
    HKEY key = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vantrel\\KBO");
    for (const Case& c : cases) ASSERT_EQ(RegSetValueExW(key, c.name, 0, c.type, Bytes(c.data), c.size), ERROR_SUCCESS);
    HKEY again = nullptr;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vantrel\\KBO", again), ERROR_SUCCESS);
    for (const Case& c : cases) {
        // Narrows each char16_t to char for the trace label; this works because every case name is
        // ASCII.
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        // type starts at 99 so that a call which left it untouched would fail the type check.
        DWORD type = 99, size = 0;
        // Passing null data with a size pointer asks for the stored size only.
        ASSERT_EQ(RegQueryValueExW(again, c.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(size, c.size);
        // For the Empty case this is an 8-byte buffer of 0xCC with a size of 0.
        std::vector<BYTE> buf(c.size + 8, 0xCC);
        size = static_cast<DWORD>(buf.size());
        ASSERT_EQ(RegQueryValueExW(again, c.name, nullptr, &type, buf.data(), &size), ERROR_SUCCESS);
        // The size read must equal the size written. For SzWithoutNul that is 4, so a REG_SZ
        // stored without a terminator comes back without one added.
        ASSERT_EQ(size, c.size);
        // memcmp is skipped for Empty because its data pointer is null.
        if (c.size) {
            EXPECT_EQ(std::memcmp(buf.data(), c.data, c.size), 0);
        }
        EXPECT_EQ(buf[c.size], 0xCC);  // nothing written past the value
    }
}

TEST_F(Registry, SizeQueriesAndShortBuffers) {
    // One key path with five levels, created in a single call.
    HKEY key = Create(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\KboRelay\\Parameters");
    ASSERT_EQ(SetString(key, u"One", u"1"), ERROR_SUCCESS);
    const BYTE eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(RegSetValueExW(key, u"Eight", 0, REG_BINARY, eight, 8), ERROR_SUCCESS);

    // A REG_SZ "1" read into a 4-byte integer is its two UTF-16 units: 49.
    DWORD value = 0, size = 4;
    // Passing null for the type is allowed when data is read.
    ASSERT_EQ(RegQueryValueExW(key, u"One", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
    EXPECT_EQ(value, 49u);

    // Eight bytes do not fit four: ERROR_MORE_DATA with the size needed and
    // the type reported.
    DWORD type = 0;
    // size is reset because the previous call may have rewritten it.
    size = 4;
    EXPECT_EQ(RegQueryValueExW(key, u"Eight", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(type, REG_BINARY);

    // Type only, no size at all.
    type = 0;
    // Both data and size may be null when only the type is wanted.
    EXPECT_EQ(RegQueryValueExW(key, u"Eight", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    // Data without a size is refused.
    EXPECT_EQ(RegQueryValueExW(key, u"Eight", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), nullptr),
              ERROR_INVALID_PARAMETER);

    // Reset because the ERROR_MORE_DATA call above left size at 8.
    size = 4;
    EXPECT_EQ(RegQueryValueExW(key, u"Missing", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueW(key, u"Missing"), ERROR_FILE_NOT_FOUND);
    // The lower-case "one" removes the value that was written as "One".
    EXPECT_EQ(RegDeleteValueW(key, u"one"), ERROR_SUCCESS);
    // Confirms the deletion by querying the original spelling.
    EXPECT_EQ(RegQueryValueExW(key, u"One", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
}

// Checks that key names and value names match regardless of case, but that listings show the
// spelling first stored.
TEST_F(Registry, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
    DWORD disposition = 0;
    HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\Vantrel\\KBO", &disposition);
    // The first call creates the key.
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    // A different spelling reaches the same key, so the disposition reports an existing key.
    Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\VANTREL\\kbo", &disposition);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);

    DWORD one = 1, two = 2;
    ASSERT_EQ(RegSetValueExW(key, u"DuplicatesFilterLevel", 0, REG_DWORD, Bytes(&one), 4), ERROR_SUCCESS);
    // This writes the same value as the previous call, so 2 replaces 1; the read below confirms
    // it.
    ASSERT_EQ(RegSetValueExW(key, u"DUPLICATESFILTERLEVEL", 0, REG_DWORD, Bytes(&two), 4), ERROR_SUCCESS);
    // Non-ASCII names fold too.
    ASSERT_EQ(SetString(key, u"Größe", u"x"), ERROR_SUCCESS);
    DWORD size = 0;
    // The fold maps ö to Ö but leaves ß as it is, so the spelling with SS does not match.
    EXPECT_EQ(RegQueryValueExW(key, u"GRÖSSE", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    // Only the letter case differs from "Größe", so this finds the value.
    EXPECT_EQ(RegQueryValueExW(key, u"GRÖßE", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);

    HKEY opened = nullptr;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"software\\vantrel\\kbo", opened), ERROR_SUCCESS);
    DWORD value = 0;
    size = 4;
    ASSERT_EQ(
        RegQueryValueExW(opened, u"duplicatesfilterlevel", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
        ERROR_SUCCESS);
    EXPECT_EQ(value, 2u);

    // One value, listed under the name it was first given.
    WCHAR name[64];
    DWORD chars = 64;
    // Index 0 is the only value on the key; its name keeps the spelling of the first write.
    ASSERT_EQ(RegEnumValueW(opened, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"DuplicatesFilterLevel");
    chars = 64;
    // HKEY_LOCAL_MACHINE's first sub-key comes from the first Create, so it is listed as
    // "Software", not "SOFTWARE".
    ASSERT_EQ(RegEnumKeyExW(HKEY_LOCAL_MACHINE, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"Software");

    // The default value: a null and an empty name are the same value.
    ASSERT_EQ(SetString(key, nullptr, u"default"), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(key, u"", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    // 16 bytes is "default" (7 units) plus the NUL, times 2 bytes per unit.
    EXPECT_EQ(size, 16u);
}

TEST_F(Registry, OpenAndCreateWalkBackslashPaths) {
    HKEY key = nullptr;
    // Opening a path that does not exist fails and leaves the handle null.
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vantrel\\KBO", key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
    // The trailing backslash is accepted, and A, B and C are all created on the way down.
    HKEY deep = Create(HKEY_LOCAL_MACHINE, u"A\\B\\C\\");
    ASSERT_NE(deep, nullptr);
    HKEY b = nullptr;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"A\\B", b), ERROR_SUCCESS);
    HKEY c = nullptr;
    // Relative opens start from any open key, not only from a root.
    EXPECT_EQ(Open(b, u"C", c), ERROR_SUCCESS);
    HKEY same = nullptr;
    // A null sub-key name opens a new handle to the key b itself.
    EXPECT_EQ(Open(b, nullptr, same), ERROR_SUCCESS);
    // A leading backslash is refused as a bad path, not reported as a missing key.
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"\\A", key), ERROR_BAD_PATHNAME);
    // The roots are separate trees.
    EXPECT_EQ(Open(HKEY_CLASSES_ROOT, u"A", key), ERROR_FILE_NOT_FOUND);
}

// Three sub-keys and three values are created, then listed by index until ERROR_NO_MORE_ITEMS.
TEST_F(Registry, EnumerationListsKeysByNameAndValuesInOrder) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, u"Perflib");
    Create(key, u"009");
    Create(key, u"beta");
    Create(key, u"Alpha");
    for (const char16_t* name : {u"Last Counter", u"Last Help", u"Version"}) {
        DWORD v = 7;
        ASSERT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, Bytes(&v), 4), ERROR_SUCCESS);
    }
    WCHAR name[32];
    std::vector<std::u16string> keys;
    for (DWORD i = 0;; ++i) {
        DWORD chars = 32;
        LONG err = RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (err == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(err, ERROR_SUCCESS);
        // The count returned excludes the terminating NUL.
        EXPECT_EQ(chars, std::char_traits<char16_t>::length(name));
        keys.push_back(name);
    }
    // The sub-keys come back in this order, not in the order they were created.
    EXPECT_EQ(keys, (std::vector<std::u16string>{u"009", u"Alpha", u"beta"}));

    std::vector<std::u16string> values;
    for (DWORD i = 0;; ++i) {
        DWORD chars = 32, type = 0, data = 0, size = 4;
        LONG err = RegEnumValueW(key, i, name, &chars, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
        if (err == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(err, ERROR_SUCCESS);
        EXPECT_EQ(type, REG_DWORD);
        EXPECT_EQ(data, 7u);
        values.push_back(name);
    }
    EXPECT_EQ(values, (std::vector<std::u16string>{u"Last Counter", u"Last Help", u"Version"}));

    DWORD chars = 5;  // "Alpha" needs six with its NUL
    EXPECT_EQ(RegEnumKeyExW(key, 1, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);

    DWORD subKeys = 0, maxSubKey = 0, valueCount = 0, maxName = 0, maxData = 0;
    FILETIME written{};
    ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr, &valueCount, &maxName,
                               &maxData, nullptr, &written),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 3u);
    // 5 is the length of "Alpha", the longest sub-key name ("beta" has 4, "009" has 3), without
    // its NUL.
    EXPECT_EQ(maxSubKey, 5u);
    EXPECT_EQ(valueCount, 3u);
    // 12 is the length of "Last Counter", the longest value name.
    EXPECT_EQ(maxName, 12u);
    // Every value is a 4-byte DWORD.
    EXPECT_EQ(maxData, 4u);
    // A nonzero high part shows that a last-write time was stored.
    EXPECT_NE(written.dwHighDateTime, 0u);
}

TEST_F(Registry, DeleteRules) {
    HKEY services = Create(HKEY_LOCAL_MACHINE, u"SYSTEM\\Services");
    HKEY perf = Create(services, u"KboRelay\\Performance\\Deep");
    // Only leaf keys go with RegDeleteKeyW.
    EXPECT_EQ(RegDeleteKeyW(services, u"KboRelay"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(services, u"Nothing"), ERROR_FILE_NOT_FOUND);
    // An empty sub-key name on a root is refused rather than deleting the root.
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u""), ERROR_ACCESS_DENIED);
    // A path with several levels may name the leaf to delete.
    EXPECT_EQ(RegDeleteKeyW(services, u"KboRelay\\Performance\\Deep"), ERROR_SUCCESS);

    // A handle to a deleted key: every use reports ERROR_KEY_DELETED, also
    // after a key of the same name exists again.
    DWORD size = 0;
    // perf was opened on Deep before the deletion; it now fails on every call.
    EXPECT_EQ(RegQueryValueExW(perf, u"x", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    EXPECT_EQ(SetString(perf, u"x", u"y"), ERROR_KEY_DELETED);
    HKEY sub = nullptr;
    EXPECT_EQ(RegCreateKeyExW(perf, u"Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              ERROR_KEY_DELETED);
    // Recreates a key with the same path; the old handle still does not reach it.
    Create(services, u"KboRelay\\Performance\\Deep");
    EXPECT_EQ(SetString(perf, u"x", u"y"), ERROR_KEY_DELETED);

    // A whole subtree goes with RegDeleteTreeW / SHDeleteKeyW.
    HKEY perfKey = Create(services, u"KboRelay\\Performance");
    ASSERT_EQ(SetString(perfKey, u"Library", u"/opt/kbo/libTallix.so"), ERROR_SUCCESS);
    // The whole subtree goes, Deep and the Library value included.
    EXPECT_EQ(SHDeleteKeyW(services, u"KboRelay\\Performance"), ERROR_SUCCESS);
    HKEY gone = nullptr;
    EXPECT_EQ(Open(services, u"KboRelay\\Performance", gone), ERROR_FILE_NOT_FOUND);
    // Only the named key goes; its parent stays.
    EXPECT_EQ(Open(services, u"KboRelay", gone), ERROR_SUCCESS);
    // A second deletion finds nothing.
    EXPECT_EQ(SHDeleteKeyW(services, u"KboRelay\\Performance"), ERROR_FILE_NOT_FOUND);

    // With no sub-key, the key is emptied and stays.
    Create(services, u"KboRelay\\A\\B");
    ASSERT_EQ(SetString(services, u"Kept?", u"no"), ERROR_SUCCESS);
    // With a null sub-key name, every sub-key of services and its "Kept?" value are removed, but
    // the services key itself stays.
    EXPECT_EQ(RegDeleteTreeW(services, nullptr), ERROR_SUCCESS);
    // The outputs start at 9 so that a query which left them unset would show.
    DWORD subKeys = 9, values = 9;
    ASSERT_EQ(RegQueryInfoKeyW(services, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 0u);
    EXPECT_EQ(values, 0u);
}

TEST_F(Registry, BadHandlesAndAnUnusableDatabaseFailCleanly) {
    DWORD size = 0;
    // Stores a sentinel that the registry calls below must leave as it is.
    SetLastError(1234);
    EXPECT_EQ(RegQueryValueExW(nullptr, u"x", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
    HKEY key = Create(HKEY_CURRENT_USER, u"Software");
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // The key is already closed, so it is removed from the list to keep TearDown from closing it
    // again.
    open_.clear();
    // A closed handle is rejected like a null one.
    EXPECT_EQ(RegQueryValueExW(key, u"x", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    // Closing a predefined root handle is accepted.
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), 1234u);  // registry calls leave the last error alone

    // /dev/null is not a folder, so no database can be created under it. The open must then fail
    // with something other than "not found" and leave the handle null.
    setenv("KBO_REGISTRY", "/dev/null/registry.db", 1);
    HKEY none = nullptr;
    LONG err = RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, &none);
    EXPECT_NE(err, ERROR_SUCCESS);
    EXPECT_NE(err, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(none, nullptr);
}

TEST_F(Registry, TwoProcessesSeeEachOthersWrites) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Shared");
    ASSERT_EQ(SetString(key, u"FromParent", u"hello ä"), ERROR_SUCCESS);
    std::string out;
    // The peer spells both the key and the value name in other cases and must still find them.
    ASSERT_EQ(Peer("get 'software\\shared' FROMPARENT", &out), 0);
    // The peer prints the value as UTF-8, so the non-ASCII character arrives as it was written.
    EXPECT_EQ(out, "hello ä");

    // The parent's open handle sees the child's write at once.
    ASSERT_EQ(Peer("set 'SOFTWARE\\Shared' FromChild 'written by the peer'"), 0);
    WCHAR text[64];
    // The size is in bytes: 64 units make 128 bytes.
    DWORD size = sizeof(text);
    ASSERT_EQ(RegQueryValueExW(key, u"FromChild", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(text), u"written by the peer");

    // And a key deleted by another process is deleted for this handle too.
    ASSERT_EQ(Peer("set 'SOFTWARE\\Shared\\Doomed' v 1"), 0);
    HKEY doomed = nullptr;
    ASSERT_EQ(Open(key, u"Doomed", doomed), ERROR_SUCCESS);
    // This process deletes the key while doomed is still open on it.
    ASSERT_EQ(RegDeleteKeyW(key, u"Doomed"), ERROR_SUCCESS);
    // The peer opens keys with RegCreateKeyExW, so it recreates an empty Doomed. The query for v
    // then fails, and ERROR_FILE_NOT_FOUND becomes its exit code.
    EXPECT_EQ(Peer("get 'SOFTWARE\\Shared\\Doomed' v"), static_cast<int>(ERROR_FILE_NOT_FOUND));
}

// Two peer processes and two threads each create 40 sub-keys under SOFTWARE\Busy at the same time.
// Their prefixes p0_, p1_, t2_ and t3_ differ, so all 160 names are distinct.
TEST_F(Registry, ConcurrentWritersFromProcessesAndThreadsAllSucceed) {
    constexpr int kPerWriter = 40;
    std::vector<std::thread> threads;
    std::vector<int> codes(4, -1);
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            // Runs, for example, "fill 'SOFTWARE\Busy' p0_ 40".
            codes[i] = Peer("fill 'SOFTWARE\\Busy' p" + std::to_string(i) + "_ " + std::to_string(kPerWriter));
        });
    for (int i = 2; i < 4; ++i)
        threads.emplace_back([&, i] {
            HKEY base = nullptr;
            LONG err = RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Busy", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                       &base, nullptr);
            for (int n = 0; n < kPerWriter && err == ERROR_SUCCESS; ++n) {
                // std::to_string is narrow, so the digits are appended one unit at a time: thread
                // 2 with n = 17 gives "t2_17".
                std::u16string name = u"t" + std::u16string(1, static_cast<char16_t>(u'0' + i)) + u"_";
                for (char c : std::to_string(n)) name += static_cast<char16_t>(c);
                HKEY sub = nullptr;
                err = RegCreateKeyExW(base, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr);
                if (err == ERROR_SUCCESS) RegCloseKey(sub);
            }
            RegCloseKey(base);
            // Each thread writes only its own slot, so codes needs no lock.
            codes[i] = static_cast<int>(err);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(codes, (std::vector<int>{0, 0, 0, 0}));
    HKEY busy = nullptr;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Busy", busy), ERROR_SUCCESS);
    DWORD subKeys = 0;
    ASSERT_EQ(RegQueryInfoKeyW(busy, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    // 4 writers times 40 sub-keys makes 160.
    EXPECT_EQ(subKeys, 4u * kPerWriter);
}

// Writers that find the database taken queue for it: however long the
// queue, none gives up while the others keep writing. SQLite's own wait
// polls, so a busy writer could lose every poll to writers that take the
// lock again at once; its time-out is shortened here so that would show.
TEST_F(Registry, BusyWritersQueueInsteadOfFailing) {
    // Shortens the wait that the existing comment describes, before any writer starts.
    plat::SetRegistryBusyTimeout(100);
    constexpr int kThreads = 8, kPerThread = 60;
    HKEY base = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Queue");
    ASSERT_NE(base, nullptr);
    std::vector<std::thread> threads;
    std::vector<LONG> codes(kThreads, -1);
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            LONG err = ERROR_SUCCESS;
            for (int n = 0; n < kPerThread && err == ERROR_SUCCESS; ++n) {
                // Each thread rewrites its own value name, "va" through "vh", 60 times, and all
                // threads share the one handle base.
                std::u16string name = u"v" + std::u16string(1, static_cast<char16_t>(u'a' + i));
                DWORD value = static_cast<DWORD>(n);
                err = RegSetValueExW(base, name.c_str(), 0, REG_DWORD, Bytes(&value), sizeof value);
            }
            codes[i] = err;
        });
    for (auto& t : threads) t.join();
    // Every writer has to finish all 60 writes without an error.
    EXPECT_EQ(codes, std::vector<LONG>(kThreads, ERROR_SUCCESS));
}

}  // namespace

TEST_F(Registry, KeyHolderClosesOnEveryPathAndHandsTheKeyOn) {
    HKEY seen = nullptr;
    {
        plat::RegKey key;
        ASSERT_EQ(key.Create(HKEY_CURRENT_USER, u"Software\\Holder", KEY_ALL_ACCESS), ERROR_SUCCESS);
        // RegKey converts to HKEY implicitly.
        seen = key;
        // A move leaves the source empty, so only the moved-to holder closes the key.
        plat::RegKey moved = std::move(key);
        EXPECT_EQ(key.Get(), nullptr);
        EXPECT_EQ(moved.Get(), seen);
    }
    DWORD size = 0;
    // The handle that moved still held was closed at the end of the block, so it is now invalid.
    EXPECT_EQ(RegQueryValueExW(seen, u"x", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);

    plat::RegKey key;
    // A failed Open leaves the holder empty.
    EXPECT_EQ(key.Open(HKEY_CURRENT_USER, u"Software\\Missing", KEY_READ), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key.Get(), nullptr);
    ASSERT_EQ(key.Open(HKEY_CURRENT_USER, u"Software\\Holder", KEY_READ), ERROR_SUCCESS);
    // Release hands the handle over without closing it; from then on the caller must close it.
    HKEY kept = key.Release();
    EXPECT_EQ(key.Get(), nullptr);
    EXPECT_EQ(RegCloseKey(kept), ERROR_SUCCESS);
}

TEST_F(Registry, ValueReaderRefusesAValueAboveItsCapAndReadsTheRest) {
    HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Values");
    ASSERT_EQ(SetString(key, u"Name", u"abc"), ERROR_SUCCESS);
    std::vector<BYTE> data{1, 2, 3};
    DWORD type = 0;
    // "abc" plus its NUL is 4 units, or 8 bytes, which is above a cap of 7. The read is refused,
    // and the output vector is emptied rather than left with its old contents.
    EXPECT_EQ(plat::RegReadValue(key, u"Name", 7, &type, &data), ERROR_INVALID_DATA);
    EXPECT_TRUE(data.empty());
    // A cap of exactly 8 admits the value.
    ASSERT_EQ(plat::RegReadValue(key, u"Name", 8, &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(data.size(), 8u);
    // The conversion drops the trailing NUL.
    EXPECT_EQ(plat::RegStringFromBytes(data.data(), data.size()), u"abc");
    EXPECT_EQ(plat::RegReadValue(key, u"Missing", 8, &type, &data), ERROR_FILE_NOT_FOUND);

    // Multi-strings: the empty string ends the list, a last string without
    // its NUL still counts, and the bytes written read back as they were.
    const std::vector<std::u16string> list = {u"one", u"two"};
    const std::vector<BYTE> bytes = plat::RegMultiStringBytes(list);
    // "one" and "two" take 4 units each with their NULs, plus one more NUL ends the list: 9 units
    // make 18 bytes.
    EXPECT_EQ(bytes.size(), (4u + 4u + 1u) * 2);
    EXPECT_EQ(plat::RegMultiStringFromBytes(bytes.data(), bytes.size()), list);
    const char16_t cut[] = {u'a', 0, 0, u'b', 0};
    // The empty string after "a" ends the list, so "b" is dropped.
    EXPECT_EQ(plat::RegMultiStringFromBytes(Bytes(cut), sizeof cut), std::vector<std::u16string>{u"a"});
    const char16_t open[] = {u'a', 0, u'b'};
    // "b" has no NUL but is still returned.
    EXPECT_EQ(plat::RegMultiStringFromBytes(Bytes(open), sizeof open), (std::vector<std::u16string>{u"a", u"b"}));
}

TEST_F(Registry, DwordReaderTakesOnlyAFourByteDword) {
    HKEY key = Create(HKEY_CURRENT_USER, u"Software\Dwords");
    const DWORD number = 0x01020304;
    const unsigned long long wide = 7;
    ASSERT_EQ(RegSetValueExW(key, u"Dword", 0, REG_DWORD, Bytes(&number), sizeof number), ERROR_SUCCESS);
    // A REG_DWORD value only 2 bytes long.
    ASSERT_EQ(RegSetValueExW(key, u"Short", 0, REG_DWORD, Bytes(&number), 2), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, u"Binary", 0, REG_BINARY, Bytes(&number), sizeof number), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, u"Qword", 0, REG_QWORD, Bytes(&wide), sizeof wide), ERROR_SUCCESS);
    ASSERT_EQ(SetString(key, u"Text", u"4"), ERROR_SUCCESS);
    const struct {
        const char16_t* name;
        LONG result;
    } cases[] = {
        {u"Dword", ERROR_SUCCESS},      {u"Short", ERROR_INVALID_DATA}, {u"Binary", ERROR_INVALID_DATA},
        {u"Qword", ERROR_INVALID_DATA}, {u"Text", ERROR_INVALID_DATA},  {u"Missing", ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        DWORD value = 99;
        // On failure the value name is printed in UTF-8 to show which case failed.
        EXPECT_EQ(plat::RegReadDword(key, c.name, &value), c.result) << plat::Utf16ToUtf8(c.name);
        // On failure the output is left at its starting 99.
        EXPECT_EQ(value, c.result == ERROR_SUCCESS ? number : 99u) << plat::Utf16ToUtf8(c.name);
    }
}
