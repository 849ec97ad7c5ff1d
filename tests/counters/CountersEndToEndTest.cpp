// The counters as a person sees them: Tallix registered with the
// registration tool, a service stand-in publishing in a process of its own,
// and the collector, a third process, reading the values back.
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>

#include "CountersTestSupport.h"
#include "counters/CounterInstanceHeader.h"
#include "platform/base/Base.h"
#include "platform/perf/Perf.h"
#include "platform/registry/Registry.h"
#include "platform/strings/Locale.h"

namespace {

using ctest::kRecv;
using ctest::kSend;
using ctest::kSvc;

// Fixture for the end-to-end tests; the base class gives each test its own registry database and
// shared-memory prefix, so registration, writers and the collector started here see only this
// test's installation.
class Counters : public ctest::Installation {
protected:
    // Registers the library silently with the registration tool; a failed ASSERT here returns from
    // this helper only, so the calling test carries on.
    void Register() {
        const auto r = ctest::Run({ctest::RegSvr(), "/s", ctest::Tallix()});
        ASSERT_EQ(r.exitCode, 0);
    }
    // Runs the collector once and parses its output; when the caller passes exitCode it checks the
    // code itself (used where ERROR_FILE_NOT_FOUND is expected), otherwise any non-zero exit is a
    // non-fatal failure and the output is still parsed.
    ctest::Collected Collect(int* exitCode = nullptr) {
        const auto r = ctest::Run({ctest::Collector()});
        if (exitCode)
            *exitCode = r.exitCode;
        else
            EXPECT_EQ(r.exitCode, 0);
        return ctest::Parse(r.out);
    }
    // Creates an instance through the writer; the id goes as decimal text and may be negative (-5
    // is used for "_Total"), and only the reply "add 0x00000000" counts as success.
    static void Add(ctest::Child& w, long id, const std::string& name) {
        ASSERT_EQ(w.Ask("add " + std::to_string(id) + " " + name), "add 0x00000000");
    }
};

// One writer publishes a fixed series of events on three connectors and "_Total", and the
// collector, a separate process, must read every value back.
TEST_F(Counters, PublishedEventsReadBackExactly) {
    Register();
    ctest::Child writer(ctest::WriterPeer());
    // "started 1" means the writer found a registration and switched its counters on; without one
    // it answers "started 0".
    ASSERT_EQ(writer.Ask("started"), "started 1");
    // "_Total" is created first with id -5; events sent to -5 are counted on "_Total" alone.
    Add(writer, -5, "_Total");
    Add(writer, 1, "Alpha");
    Add(writer, 2, "Beta");
    Add(writer, 3, "Gamma");
    // Each event is the object, the connector id, an event code and two further fields; the last
    // carries an amount, e.g. "recv 2 9 0 1000" gives Beta "Bytes Total" 1000, and "recv 3 0 0 0"
    // then "recv 3 1 0 0" leaves Gamma with Total 1 and Current 0.
    const char* events[] = {
        "recv 1 0 0 0",   "recv 1 0 1 0", "recv 1 1 1 0",  // a failed disconnect leaves the connection counted
        "recv 3 0 0 0",   "recv 3 1 0 0", "recv 2 9 0 1000", "recv 2 6 0 0", "recv 2 6 1 0",
        "recv 77 2 0 0",  // never added: nowhere
        "recv -5 2 0 0",  // "_Total" alone
        "recv 2 42 0 0",  // unknown code
        "send 3 0 0 0",   "send 3 1 0 0", "send 3 2 0 0",    "send 3 2 1 0", "send 1 4 0 0", "send 1 3 0 0",
        "send 1 5 0 700", "send 1 3 1 0", "svc 2 3 0 0",     "svc 2 3 0 0",  "svc 2 4 0 0",  "svc 2 4 1 0",
        "svc 1 2 1 0",    "svc 1 0 0 0",  "svc 3 0 0 0",     "svc 1 1 0 0",  "svc 3 2 0 0",
    };
    // Every event must be acknowledged "ok", even one for an id never added or with an unknown
    // code; the event text is streamed on failure.
    for (const char* e : events) ASSERT_EQ(writer.Ask(e), "ok") << e;

    const ctest::Collected c = Collect();
    // Four instances per object: "_Total" plus Alpha, Beta and Gamma; the event for id 77 creates
    // none.
    for (const char* object : {kRecv, kSend, kSvc}) EXPECT_EQ(c.instances.at(object), 4) << object;
    // Value returns 0xDEADBEEF for a missing triple, so a counter the collector did not report
    // fails here instead of reading as 0.
    struct Expect {
        const char* object;
        const char* instance;
        const char* counter;
        unsigned value;
    } const expected[] = {
        {kRecv, "Alpha", "Connections Total", 1},
        {kRecv, "Alpha", "Connections Failed", 1},
        {kRecv, "Alpha", "Connections Current", 1},
        {kRecv, "Gamma", "Connections Total", 1},
        {kRecv, "Gamma", "Connections Current", 0},
        {kRecv, "_Total", "Connections Total", 2},
        {kRecv, "_Total", "Connections Current", 1},
        {kRecv, "Beta", "Bytes Total", 1000},
        {kRecv, "Beta", "Bytes per sec", 1000},
        {kRecv, "Beta", "RETR Total", 1},
        {kRecv, "Beta", "RETR Rate", 1},
        {kRecv, "Beta", "RETR Failures", 1},
        {kRecv, "_Total", "STAT Total", 1},
        {kRecv, "Alpha", "STAT Total", 0},
        {kSend, "Gamma", "Connections Total", 1},
        {kSend, "Gamma", "Connections Current", 1},
        {kSend, "Gamma", "Messages Sent Total", 1},
        {kSend, "Gamma", "Messages Sent/sec", 1},
        {kSend, "Gamma", "Messages Sent Failures", 1},
        {kSend, "Alpha", "Messages Bad Total", 1},
        {kSend, "Alpha", "Messages To Unknown Total", 1},
        {kSend, "Alpha", "Bytes per sec", 700},
        {kSvc, "Beta", "Files in Inbox Folder Total", 2},
        {kSvc, "Beta", "Files in Inbox Folder Current", 1},
        {kSvc, "Beta", "Files in Inbox Folder Undeletable", 1},
        {kSvc, "Beta", "Files in Inbox Folder Rate", 2},
        {kSvc, "Alpha", "Mailbox process Busy", 1},
        {kSvc, "Alpha", "Mailbox process Total", 0},
        {kSvc, "Alpha", "Threads Count Total", 0},
        {kSvc, "Gamma", "Threads Count Total", 1},
        {kSvc, "Gamma", "Mailbox process Rate", 1},
        {kSvc, "_Total", "Threads Count Total", 1},
    };
    for (const auto& e : expected)
        EXPECT_EQ(c.Value(e.object, e.instance, e.counter), e.value)
            << e.object << " / " << e.instance << " / " << e.counter;
    // "_Total" is the sum of the connectors for every counter but those of
    // the event posted to it alone.
    std::map<std::pair<std::string, std::string>, unsigned> sums;
    // Adds up each counter over the connectors, keyed by object and counter, leaving "_Total" out.
    for (const auto& [key, value] : c.values) {
        const auto& [object, instance, counter] = key;
        if (instance != "_Total") sums[{object, counter}] += value;
    }
    // Only counters reported on at least one connector are checked; e.g. receive "Connections
    // Total" is 1 (Alpha) + 1 (Gamma) = 2 on "_Total".
    for (const auto& [key, sum] : sums) {
        // The "recv -5 2 0 0" event went to "_Total" alone, so its STAT counters sit one above the
        // connectors' sum (0 + 1 = 1).
        const bool direct = key.first == kRecv && (key.second == "STAT Total" || key.second == "STAT Rate");
        const unsigned extra = direct ? 1 : 0;
        EXPECT_EQ(c.Value(key.first, "_Total", key.second), sum + extra) << key.first << " / " << key.second;
    }
    // "exit" ends the writer normally and its exit code must be 0.
    EXPECT_EQ(writer.Finish("exit"), 0);
}

// With "_Total" and 99 connectors there are 100 instances per object, one more than fits in block
// 000, so the last entry must continue in block 001 and still be collected.
TEST_F(Counters, TheHundredthInstanceContinuesInBlockOne) {
    Register();
    ctest::Child writer(ctest::WriterPeer());
    ASSERT_EQ(writer.Ask("started"), "started 1");
    Add(writer, -5, "_Total");
    for (int id = 1; id <= 99; ++id) Add(writer, id, "Connector " + std::to_string(id));
    // Events on the last and the next-to-last connector check values on both sides of the block
    // boundary.
    ASSERT_EQ(writer.Ask("svc 99 3 0 0"), "ok");
    ASSERT_EQ(writer.Ask("recv 98 9 0 5"), "ok");

    // Block 000: the map, its number, then 99 whole triples and two entries
    // of the hundredth; the third goes first into block 001.
    HANDLE h0 = OpenFileMappingW(FILE_MAP_READ, FALSE, u"Global\\ATLPERF_KboRelay_000");
    // Both blocks are opened by name read-only, as a collector would; a missing block 001 fails
    // the test here.
    HANDLE h1 = OpenFileMappingW(FILE_MAP_READ, FALSE, u"Global\\ATLPERF_KboRelay_001");
    ASSERT_NE(h0, nullptr);
    ASSERT_NE(h1, nullptr);
    // A length of 0 maps the whole of each block.
    const BYTE* b0 = static_cast<const BYTE*>(MapViewOfFile(h0, FILE_MAP_READ, 0, 0, 0));
    const BYTE* b1 = static_cast<const BYTE*>(MapViewOfFile(h1, FILE_MAP_READ, 0, 0, 0));
    ASSERT_TRUE(b0 && b1);
    DWORD mapSize = 0, number = 0;
    // Block 000 starts with the size of the map; block 001 holds its own number at that same
    // offset, so every block reserves room for the map before its entries.
    std::memcpy(&mapSize, b0, 4);
    std::memcpy(&number, b1 + mapSize, 4);
    EXPECT_EQ(number, 1u);
    // FirstEntryOffset gives where entries start after the map and block number; the same offset
    // is used in both blocks.
    const DWORD first = FirstEntryOffset(mapSize);
    DWORD end = 0;
    // The entry sizes in a triple add up to 620 bytes; 100 triples run 62000 bytes past the first
    // entry, and 184 bytes before that, where the hundredth triple's third entry would begin,
    // block 000 must hold the end-of-block marker.
    std::memcpy(&end, b0 + first + 100 * (248 + 188 + 184) - 184, 4);
    EXPECT_EQ(end, kEntryEndOfBlock);
    // The first entry of block 001 must be that third entry: 184 bytes, for instance 99, the
    // hundredth one created since "_Total" took the first triple.
    CounterInstanceHeader h;
    std::memcpy(&h, b1 + first, sizeof h);
    EXPECT_EQ(h.dwSize, 184u);
    EXPECT_EQ(h.dwObjectId, 3u);
    EXPECT_EQ(h.dwInstanceId, 99u);
    EXPECT_EQ(h.dwRefCount, 1u);
    // The name offset is relative to the start of the entry and points at a NUL-terminated UTF-16
    // string.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(b1 + first + h.dwNameOffset)), u"Connector 99");
    // Views and handles are released before the collector runs and the writer exits; the final
    // check expects no files of this installation to be left.
    UnmapViewOfFile(b0);
    UnmapViewOfFile(b1);
    CloseHandle(h0);
    CloseHandle(h1);

    const ctest::Collected c = Collect();
    // All 100 instances per object must be found, including the one whose entry starts in block
    // 001.
    for (const char* object : {kRecv, kSend, kSvc}) EXPECT_EQ(c.instances.at(object), 100) << object;
    EXPECT_EQ(c.Value(kSvc, "Connector 99", "Files in Inbox Folder Total"), 1u);
    // "_Total" equals Connector 99's value, so the event posted to an entry in block 001 also
    // reaches the total.
    EXPECT_EQ(c.Value(kSvc, "_Total", "Files in Inbox Folder Total"), 1u);
    EXPECT_EQ(c.Value(kRecv, "Connector 98", "Bytes Total"), 5u);
    EXPECT_EQ(writer.Finish("exit"), 0);
    EXPECT_TRUE(SharedFiles().empty());
}

// This process loads the library and collects through it, so it holds the blocks while one writer
// crashes and a second one starts.
TEST_F(Counters, RestartedWriterFindsItsEntriesWhileACollectorHoldsThem) {
    Register();
    // This process holds the blocks as a running collector does.
    HMODULE tallix = LoadLibraryW(plat::Utf8ToUtf16(ctest::Tallix()).c_str());
    ASSERT_NE(tallix, nullptr);
    // The decorated export names are the ones registration writes as the "Collect" and "Close"
    // values.
    auto collect = reinterpret_cast<PM_COLLECT_PROC>(GetProcAddress(tallix, "_CollectTallix@16"));
    auto close = reinterpret_cast<PM_CLOSE_PROC>(GetProcAddress(tallix, "_CloseTallix@0"));
    ASSERT_TRUE(collect && close);
    {
        ctest::Child writer(ctest::WriterPeer());
        ASSERT_EQ(writer.Ask("started"), "started 1");
        Add(writer, -5, "_Total");
        Add(writer, 1, "Alpha");
        ASSERT_EQ(writer.Ask("recv 1 0 0 0"), "ok");
        // Collect takes the query, a buffer pointer and its size in bytes, and reports how many
        // objects it filled in; three are expected.
        std::vector<BYTE> buffer(65536);
        void* p = buffer.data();
        DWORD bytes = static_cast<DWORD>(buffer.size()), objects = 0;
        std::u16string query = u"Global";
        ASSERT_EQ(collect(query.data(), &p, &bytes, &objects), ERROR_SUCCESS);
        EXPECT_EQ(objects, 3u);
        // "crash" makes the writer leave without tidying up, so its entries stay in the blocks
        // this process holds.
        EXPECT_EQ(writer.Finish("crash"), 0);  // gone without tidying up
    }
    {
        // The second writer adds the same names and must find the first writer's entries: Alpha's
        // connections add up to 2 and "recv" still has only two instances, "_Total" and Alpha.
        ctest::Child writer(ctest::WriterPeer());
        ASSERT_EQ(writer.Ask("started"), "started 1");
        Add(writer, -5, "_Total");
        Add(writer, 1, "Alpha");
        ASSERT_EQ(writer.Ask("recv 1 0 0 0"), "ok");
        const ctest::Collected c = Collect();
        EXPECT_EQ(c.instances.at(kRecv), 2);
        EXPECT_EQ(c.Value(kRecv, "Alpha", "Connections Total"), 2u);
        EXPECT_EQ(c.Value(kRecv, "_Total", "Connections Current"), 2u);
        EXPECT_EQ(writer.Finish("exit"), 0);
    }
    // The blocks outlive both writers because this process still holds them through the collect
    // call.
    EXPECT_FALSE(SharedFiles().empty());
    // Closing and unloading the library drops the last hold; only then must the files be gone.
    close();
    FreeLibrary(tallix);
    EXPECT_TRUE(SharedFiles().empty()) << "the last holder removes the blocks";
}

// Two writers create instances at the same time; each of the 240 names must appear exactly once.
TEST_F(Counters, WritersInTwoProcessesNeverShareOrLoseAnEntry) {
    Register();
    ctest::Child a(ctest::WriterPeer());
    ctest::Child b(ctest::WriterPeer());
    ASSERT_EQ(a.Ask("started"), "started 1");
    ASSERT_EQ(b.Ask("started"), "started 1");
    // Both create at once; the named mutex serialises them across processes.
    ASSERT_TRUE(a.Send("addrange 1 120"));
    ASSERT_TRUE(b.Send("addrange 121 240"));
    // "added 0" is each writer's reply once its whole range is created.
    EXPECT_EQ(a.ReadLine(), "added 0");
    EXPECT_EQ(b.ReadLine(), "added 0");
    ASSERT_EQ(a.Ask("recv 120 0 0 0"), "ok");
    ASSERT_EQ(b.Ask("recv 121 0 0 0"), "ok");
    const ctest::Collected c = Collect();
    // No "_Total" is added here, so the 240 connectors are the only instances.
    for (const char* object : {kRecv, kSend, kSvc}) EXPECT_EQ(c.instances.at(object), 240) << object;
    std::set<std::string> names;
    // The set of instance names across all objects must also hold 240, so no two ids ended up
    // under the same name.
    for (const auto& [key, value] : c.values) names.insert(std::get<1>(key));
    EXPECT_EQ(names.size(), 240u);
    // Events on the last id of one range and the first id of the other each land on their own
    // instance.
    EXPECT_EQ(c.Value(kRecv, "Connector 120", "Connections Total"), 1u);
    EXPECT_EQ(c.Value(kRecv, "Connector 121", "Connections Total"), 1u);
    EXPECT_EQ(a.Finish("exit"), 0);
    EXPECT_EQ(b.Finish("exit"), 0);
}

// Without registration the writer keeps running: it reports counters off, refuses to add
// instances, still accepts events, and creates no shared memory.
TEST_F(Counters, WithoutRegistrationTheServiceRunsWithCountersOff) {
    ctest::Child writer(ctest::WriterPeer());
    EXPECT_EQ(writer.Ask("started"), "started 0");
    EXPECT_NE(writer.Ask("add -5 _Total"), "add 0x00000000");
    EXPECT_EQ(writer.Ask("svc -5 0 0 0"), "ok");
    EXPECT_TRUE(SharedFiles().empty());
    int exitCode = 0;
    EXPECT_TRUE(Collect(&exitCode).instances.empty());
    // The collector exits with ERROR_FILE_NOT_FOUND and reports no objects.
    EXPECT_EQ(exitCode, static_cast<int>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(writer.Finish("exit"), 0);
}

// Each case replaces the registered "Map" value with a damaged one; the writer must then start
// with counters off.
TEST_F(Counters, CorruptMapLeavesCountersOff) {
    Register();
    const std::u16string perfKey = u"SYSTEM\\CurrentControlSet\\Services\\KboRelay\\Performance";
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, perfKey.c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    // The first query reads only the size, the second reads the registered map into good.
    ASSERT_EQ(RegQueryValueExW(key, u"Map", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    std::vector<BYTE> good(size);
    ASSERT_EQ(RegQueryValueExW(key, u"Map", nullptr, &type, good.data(), &size), ERROR_SUCCESS);
    // Writes a DWORD in the machine's byte order at a byte offset of a copy of the map.
    auto put = [](std::vector<BYTE>& m, size_t at, DWORD v) { std::memcpy(m.data() + at, &v, 4); };
    struct Case {
        const char* what;
        std::vector<BYTE> map;
        DWORD type;
    };
    std::vector<Case> cases;
    cases.push_back({"cut to six bytes", std::vector<BYTE>(good.begin(), good.begin() + 6), REG_BINARY});
    cases.push_back({"all ones", std::vector<BYTE>(good.size(), 0xFF), REG_BINARY});
    cases.push_back({"count far too large", good, REG_BINARY});
    // The value at offset 4 is raised to 100000.
    put(cases.back().map, 4, 100000);
    cases.push_back({"counter beyond its record", good, REG_BINARY});
    put(cases.back().map, 8 + 36 + 20, 60000);
    cases.push_back({"record larger than a block", good, REG_BINARY});
    put(cases.back().map, 8 + 20, 0x7FFFFFF0);
    cases.push_back({"not binary", good, REG_SZ});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The map is rewritten before each writer starts; cases are not restored in between, since
        // each one overwrites the previous value.
        ASSERT_EQ(RegSetValueExW(key, u"Map", 0, c.type, c.map.data(), static_cast<DWORD>(c.map.size())),
                  ERROR_SUCCESS);
        ctest::Child writer(ctest::WriterPeer());
        EXPECT_EQ(writer.Ask("started"), "started 0");
        EXPECT_NE(writer.Ask("add -5 _Total"), "add 0x00000000");
        EXPECT_EQ(writer.Ask("recv -5 0 0 0"), "ok");
        int exitCode = -1;
        const ctest::Collected collected = Collect(&exitCode);
        // Unlike the unregistered case, the collector still exits 0 here but reports no instances.
        EXPECT_EQ(exitCode, 0);
        EXPECT_TRUE(collected.instances.empty());
        EXPECT_EQ(writer.Finish("exit"), 0);
        EXPECT_TRUE(SharedFiles().empty());
    }
    RegCloseKey(key);
}

// Registration must fail with exit code 5 when the "Map" value cannot be stored, and the writer
// must then start with counters off.
TEST_F(Counters, RegistrationFailsWhenTheMapCannotBeWritten) {
    // The registry refuses every write of "Map" (a trigger in this test's own
    // database); without the map the service could never publish.
    ASSERT_EQ(plat::SeedPerflibKeys(), ERROR_SUCCESS);
    sqlite3* db = nullptr;
    // KBO_REGISTRY points at this file, so the triggers affect only this test's registry.
    ASSERT_EQ(sqlite3_open((dir_ + "/registry.db").c_str(), &db), SQLITE_OK);
    // lower() makes both triggers refuse the name in any case, for new values and for updates
    // alike.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TRIGGER refuse_map_insert BEFORE INSERT ON vals WHEN lower(NEW.name) = 'map' "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END;"
                           "CREATE TRIGGER refuse_map_update BEFORE UPDATE ON vals WHEN lower(NEW.name) = 'map' "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(ctest::Run({ctest::RegSvr(), "/s", ctest::Tallix()}).exitCode, 5) << "the export's failure";
    ctest::Child writer(ctest::WriterPeer());
    EXPECT_EQ(writer.Ask("started"), "started 0");
    EXPECT_EQ(writer.Finish("exit"), 0);
}

// The locale setting for a scope: LC_ALL, LC_MESSAGES and LANG as given
// (null: unset), restored afterwards.
class LocaleSetting {
public:
    // Each variable's old value is copied before setenv or unsetenv runs, since those calls can
    // invalidate the pointer getenv returned.
    LocaleSetting(const char* all, const char* messages, const char* lang) {
        const char* values[] = {all, messages, lang};
        for (int i = 0; i < 3; ++i) {
            const char* was = std::getenv(kNames[i]);
            saved_[i] = was ? std::optional<std::string>(was) : std::nullopt;
            if (values[i])
                setenv(kNames[i], values[i], 1);
            else
                unsetenv(kNames[i]);
        }
    }
    // Restores each variable as it was: set to the saved text, or unset if it had no value.
    ~LocaleSetting() {
        for (int i = 0; i < 3; ++i)
            if (saved_[i])
                setenv(kNames[i], saved_[i]->c_str(), 1);
            else
                unsetenv(kNames[i]);
    }

private:
    static constexpr const char* kNames[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    // nullopt means the variable was unset when the setting began.
    std::optional<std::string> saved_[3];
};

// The system's user interface speaks the language of the locale setting,
// the first of LC_ALL, LC_MESSAGES and LANG that is set; its default
// language stays English (United States).
TEST(Languages, TheUserInterfaceFollowsTheLocaleSetting) {
    // Each case gives the three variables (null: unset) and the expected user interface language.
    struct Case {
        const char* all;
        const char* messages;
        const char* lang;
        LANGID ui;
    } const cases[] = {
        {nullptr, nullptr, nullptr, 0x0409},
        {nullptr, nullptr, "de_DE.UTF-8", 0x0407},
        {nullptr, nullptr, "fr", 0x040C},
        {nullptr, nullptr, "de_AT@euro", 0x0C07},
        {nullptr, nullptr, "pt_BR.UTF-8", 0x0416},
        {nullptr, nullptr, "ja_JP.eucJP", 0x0411},
        {nullptr, "fr_FR.UTF-8", "de_DE.UTF-8", 0x040C},
        {"it_IT", "fr_FR", "de_DE", 0x0410},
        {"", "", "de_DE", 0x0407},  // empty counts as unset
        {"C", nullptr, "de_DE", 0x0409},
        {"POSIX", nullptr, nullptr, 0x0409},
        {nullptr, nullptr, "C.UTF-8", 0x0409},
        {nullptr, nullptr, "xx_YY.UTF-8", 0x0409},
        {"xx", nullptr, "de_DE", 0x0409},  // LC_ALL decides, known or not
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.all ? c.all : "-") << " " << (c.messages ? c.messages : "-") << " "
                                        << (c.lang ? c.lang : "-"));
        // The setting lasts one iteration, so each case starts from the environment as it was
        // before the loop.
        LocaleSetting setting(c.all, c.messages, c.lang);
        EXPECT_EQ(GetSystemDefaultUILanguage(), c.ui);
        // Whatever the locale, the system default language stays 0x0409.
        EXPECT_EQ(GetSystemDefaultLangID(), 0x0409);
    }
}

// Registration puts the names and help texts under the Perflib key of the
// user interface's language, and under the default language's key ("009")
// when the system has no key for that language.
TEST_F(Counters, NamesGoUnderTheLanguageOfTheUserInterfaceOrTheDefaultOne) {
    // German stays the locale for the whole test.
    const LocaleSetting german(nullptr, nullptr, "de_DE.UTF-8");
    const std::u16string perflib = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib";
    // Returns the language key's "Counter" multi-string with its NULs, or an empty string when the
    // key or value is missing.
    auto names = [&](const char16_t* language) {
        std::u16string out;
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (perflib + u"\\" + language).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return out;
        DWORD type = 0, size = 0;
        if (RegQueryValueExW(key, u"Counter", nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
            out.resize(size / 2);
            RegQueryValueExW(key, u"Counter", nullptr, &type, reinterpret_cast<BYTE*>(out.data()), &size);
        }
        RegCloseKey(key);
        return out;
    };
    using namespace std::string_literals;
    // The leading NUL ties the match to the start of an entry, so "1848" cannot match the tail of
    // another number.
    const std::u16string ours =
        u"\0"
        u"1848\0Vantrel:KBO - Recieve\0"s;

    // Only the default language has a key.
    Register();
    EXPECT_NE(names(u"009").find(ours), std::u16string::npos);
    EXPECT_TRUE(names(u"007").empty());

    // A German key: registering again moves the names there.
    HKEY key = nullptr;
    // Creates a German key whose "Counter" already holds entries, so registering again has a key
    // for the user interface language.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (perflib + u"\\007").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    const std::u16string base =
        u"1\0"
        u"1847\0\0"s;
    ASSERT_EQ(RegSetValueExW(key, u"Counter", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(base.data()),
                             static_cast<DWORD>(base.size() * 2)),
              ERROR_SUCCESS);
    RegCloseKey(key);
    Register();
    EXPECT_NE(names(u"007").find(ours), std::u16string::npos);
    // The first seven characters, "1", NUL, "1847", NUL, must be left as they were.
    EXPECT_EQ(names(u"007").substr(0, 7), base.substr(0, 7));
    // The names are moved, not copied: the default language's key no longer has them.
    EXPECT_EQ(names(u"009").find(u"Vantrel"), std::u16string::npos);
}

// Registration twice in a row, then unregistration; the second round also checks that registering
// removes "Disable Performance Counters".
TEST_F(Counters, RegistrationKeepsItsRangeAndUnregistrationHandsItBack) {
    // Returns 0 when the key or value is missing, since v starts at 0 and errors are not checked.
    auto dword = [](const std::u16string& path, const char16_t* name) {
        HKEY key = nullptr;
        DWORD v = 0, type = 0, size = 4;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return DWORD{0};
        RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
        RegCloseKey(key);
        return v;
    };
    auto text = [](const std::u16string& path, const char16_t* name) {
        HKEY key = nullptr;
        std::u16string out;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return out;
        DWORD type = 0, size = 0;
        if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
            out.resize(size / 2);
            RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(out.data()), &size);
        }
        RegCloseKey(key);
        return out;  // multi-strings keep their NULs
    };
    const std::u16string perf = u"SYSTEM\\CurrentControlSet\\Services\\KboRelay\\Performance";
    const std::u16string perflib = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib";
    using namespace std::string_literals;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        if (round == 1) {
            // Registering switches the counters back on.
            HKEY key = nullptr;
            ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, perf.c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
            const DWORD one = 1;
            ASSERT_EQ(RegSetValueExW(key, u"Disable Performance Counters", 0, REG_DWORD,
                                     reinterpret_cast<const BYTE*>(&one), sizeof one),
                      ERROR_SUCCESS);
            RegCloseKey(key);
        }
        // Registering again must reuse the same range: 1848 to 1846 + 94 = 1940 for counters and
        // 1849 to 1941 for help.
        Register();
        EXPECT_EQ(dword(perf, u"Disable Performance Counters"), 0u) << "removed";
        EXPECT_EQ(dword(perf, u"First Counter"), 1848u);
        EXPECT_EQ(dword(perf, u"Last Counter"), 1846u + 94);
        EXPECT_EQ(dword(perf, u"First Help"), 1849u);
        EXPECT_EQ(dword(perf, u"Last Help"), 1847u + 94);
        EXPECT_EQ(dword(perflib, u"Last Counter"), 1846u + 94);
        EXPECT_EQ(text(perf, u"Open"), u"_OpenTallix@4\0"s);
        EXPECT_EQ(text(perf, u"Collect"), u"_CollectTallix@16\0"s);
        EXPECT_EQ(text(perf, u"Close"), u"_CloseTallix@0\0"s);
        // The value is "009" with a trailing space, stored with its terminating NUL.
        EXPECT_EQ(text(perf, u"Languages"), u"009 \0"s);
        EXPECT_NE(text(perf, u"Library").find(u"libTallix.so"), std::u16string::npos);
        const std::u16string names = text(perflib + u"\\009", u"Counter");
        EXPECT_NE(names.find(u"\0"
                             u"1848\0Vantrel:KBO - Recieve\0"s),
                  std::u16string::npos);
        EXPECT_NE(names.find(u"\0"
                             u"1940\0Files in Inbox Folder Rate\0"s),
                  std::u16string::npos);
        // find and rfind agree only when the entry appears once, so the second registration did
        // not add it again.
        EXPECT_EQ(names.find(u"1848\0Vantrel"s), names.rfind(u"1848\0Vantrel"s)) << "registered once";
        EXPECT_EQ(names.substr(0, 7),
                  u"1\0"
                  u"1847\0"s);
        const std::u16string help = text(perflib + u"\\009", u"Help");
        EXPECT_NE(help.find(u"\0"
                            u"1849\0Korbano receive events\0"s),
                  std::u16string::npos);
    }
    int exitCode = -1;
    // The collector lists all three objects even with no writer running.
    EXPECT_EQ(Collect(&exitCode).instances.size(), 3u);
    EXPECT_EQ(exitCode, 0);

    // "/u" unregisters: the Performance key goes and both Perflib "Last" values fall back to 1846
    // and 1847.
    ASSERT_EQ(ctest::Run({ctest::RegSvr(), "/s", "/u", ctest::Tallix()}).exitCode, 0);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, perf.c_str(), 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(dword(perflib, u"Last Counter"), 1846u);
    EXPECT_EQ(dword(perflib, u"Last Help"), 1847u);
    const std::u16string names = text(perflib + u"\\009", u"Counter");
    EXPECT_EQ(names.find(u"Vantrel"), std::u16string::npos);
    // Entries that were there before registration stay.
    EXPECT_NE(names.find(u"System"), std::u16string::npos);
    // After unregistration the collector prints nothing and exits with ERROR_FILE_NOT_FOUND.
    const auto none = ctest::Run({ctest::Collector()});
    EXPECT_EQ(none.exitCode, static_cast<int>(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(none.out.empty());
    // Unregistering again finds nothing to do.
    EXPECT_EQ(ctest::Run({ctest::RegSvr(), "/s", "/u", ctest::Tallix()}).exitCode, 0);
}

}  // namespace
