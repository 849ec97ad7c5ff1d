// The registry form of the counter schema: what Tallix writes reads back
// whole, and every kind of damage is refused by the one parser.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "counters/CKBOTallixer.h"
#include "counters/CounterSchemaMap.h"

namespace {

// Builds a map from the schema that Tallix defines for language 0x409, with name and help indices
// starting at 1848 and 1849. Each test starts from a fresh copy.
std::vector<BYTE> TallixMap() {
    CKBOTallixer t;
    EXPECT_EQ(t.DefineCounters(0x409, nullptr, nullptr), S_OK);
    t.Schema().AssignIndices(1848, 1849);
    return CounterSchemaMap::Build(t.Schema());
}

// Put and At write and read 4-byte values at any byte offset through memcpy, so the offset need
// not be aligned.
void Put(std::vector<BYTE>& m, size_t at, DWORD v) { std::memcpy(m.data() + at, &v, 4); }
DWORD At(const std::vector<BYTE>& m, size_t at) {
    DWORD v;
    std::memcpy(&v, m.data() + at, 4);
    return v;
}
// Offset of entry i (0: object 1; 1: its first counter ...).
size_t Entry(size_t i) { return 8 + 36 * i; }

TEST(CounterSchemaMap, TallixSchemaRoundTrips) {
    const std::vector<BYTE> map = TallixMap();
    CounterSchema s;
    DWORD total = 0;
    ASSERT_TRUE(CounterSchemaMap::Parse(map.data(), map.size(), &s, &total));
    EXPECT_EQ(total, map.size());
    // The header's second field counts entries: 3 objects + 25 + 10 + 9 counters = 47.
    EXPECT_EQ(At(map, 4), 47u);
    ASSERT_EQ(s.objects.size(), 3u);
    const DWORD records[] = {120, 60, 56};
    const size_t counts[] = {25, 10, 9};
    const char16_t* names[] = {u"Vantrel:KBO - Recieve", u"Vantrel:KBO - Send", u"Vantrel:KBO - Service"};
    for (size_t i = 0; i < 3; ++i) {
        const ObjectDefinition& o = s.objects[i];
        EXPECT_EQ(o.id, i + 1);
        EXPECT_EQ(o.recordSize, records[i]);
        // Each entry is the record plus 128 bytes of instance-name room (64 characters); for
        // receive, 120 + 128 = 248.
        EXPECT_EQ(o.EntrySize(), records[i] + 128);
        EXPECT_EQ(o.counters.size(), counts[i]);
        EXPECT_EQ(o.name, names[i]);
        EXPECT_EQ(o.detailLevel, 100u);
        EXPECT_EQ(o.defaultCounter, -1);
        EXPECT_EQ(o.maxInstanceNameChars, 64u);
        // Counters follow a 20-byte header at 4 bytes each. Receive therefore ends at 20 + 4 * 25
        // = 120, send at 60 and service at 56, matching the record sizes.
        for (size_t k = 0; k < o.counters.size(); ++k) EXPECT_EQ(o.counters[k].offset, 20 + 4 * k);
    }
    // Indices run through the schema in steps of two.
    EXPECT_EQ(s.objects[0].nameIndex, 1848u);
    EXPECT_EQ(s.objects[0].counters[0].nameIndex, 1850u);
    // Object 0 and its 25 counters use 26 index pairs, so the send object starts at 1848 + 52 =
    // 1900.
    EXPECT_EQ(s.objects[1].nameIndex, 1848u + 2 * 26);
    // The last service counter is entry 46 of 47, so its help index is 1849 + 92 = 1941.
    EXPECT_EQ(s.objects[2].counters.back().helpIndex, 1849u + 2 * 46);
    // Types as published: the send object's current connections is a rate.
    EXPECT_EQ(s.objects[0].counters[2].type, PERF_COUNTER_RAWCOUNT);
    EXPECT_EQ(s.objects[1].counters[2].type, PERF_COUNTER_COUNTER);
    EXPECT_EQ(s.objects[1].counters[4].name, u"Messages Sent/sec");
    EXPECT_EQ(s.objects[2].counters[7].name, u"Files in Inbox Folder Undeletable");
}

TEST(CounterSchemaMap, ValueWithoutNamesIsAccepted) {
    std::vector<BYTE> map = TallixMap();
    // Cutting at 8 + 36 * 47 = 1700 bytes drops everything after the fixed entries. The header
    // total is rewritten to match, or the cut value would count as names cut short.
    map.resize(8 + 36 * 47);
    Put(map, 0, static_cast<DWORD>(map.size()));
    CounterSchema s;
    ASSERT_TRUE(CounterSchemaMap::Parse(map.data(), map.size(), &s, nullptr));
    EXPECT_TRUE(s.objects[0].name.empty());
    EXPECT_EQ(s.EntryCount(), 47u);
    // Built again, it is the same value: no names are added.
    EXPECT_EQ(CounterSchemaMap::Build(s), map);
}

TEST(CounterSchemaMap, EveryDamageIsRefused) {
    const std::vector<BYTE> good = TallixMap();
    const size_t n = good.size();
    struct Case {
        const char* what;
        std::function<void(std::vector<BYTE>&)> damage;
        size_t available;  // 0: the whole value
    };
    // Entry(26) is the send object, coming after the receive object and its 25 counters, so giving
    // it id 1 repeats the receive object's id. Offset 120 for the first counter equals the receive
    // record size, so its cell would end at 124.
    const Case cases[] = {
        {"shorter than its header", [](auto& m) { m.resize(6); }, 0},
        {"total larger than the value", [n](auto& m) { Put(m, 0, static_cast<DWORD>(n + 4)); }, 0},
        {"total larger than a block",
         [](auto& m) {
             // 70000 is above a 65,536-byte block. The value is grown to match, so only the block
             // limit is at fault.
             Put(m, 0, 70000);
             m.resize(70000);
         },
         0},
        {"total not a multiple of 4", [n](auto& m) { Put(m, 0, static_cast<DWORD>(n - 2)); }, 0},
        {"no entries", [](auto& m) { Put(m, 4, 0); }, 0},
        {"more entries than fit", [](auto& m) { Put(m, 4, 0x10000000); }, 0},
        {"unknown entry kind", [](auto& m) { Put(m, Entry(3), 7); }, 0},
        {"counter before any object", [](auto& m) { Put(m, Entry(0), 0); }, 0},
        {"object id 0", [](auto& m) { Put(m, Entry(0) + 4, 0); }, 0},
        {"object id twice", [](auto& m) { Put(m, Entry(26) + 4, 1); }, 0},
        {"instanceless object", [](auto& m) { Put(m, Entry(0) + 16, static_cast<DWORD>(-1)); }, 0},
        {"record below its header", [](auto& m) { Put(m, Entry(0) + 20, 12); }, 0},
        {"record larger than a block", [](auto& m) { Put(m, Entry(0) + 20, 70000); }, 0},
        {"record size not aligned", [](auto& m) { Put(m, Entry(0) + 20, 122); }, 0},
        {"name length 0", [](auto& m) { Put(m, Entry(0) + 24, 0); }, 0},
        {"huge instance names", [](auto& m) { Put(m, Entry(0) + 24, 40000); }, 0},
        {"odd instance-name length", [](auto& m) { Put(m, Entry(0) + 24, 63); }, 0},
        {"counter offset in the header", [](auto& m) { Put(m, Entry(1) + 20, 16); }, 0},
        {"counter offset past its record", [](auto& m) { Put(m, Entry(1) + 20, 120); }, 0},
        {"counter offset not aligned", [](auto& m) { Put(m, Entry(1) + 20, 22); }, 0},
        {"64-bit counter", [](auto& m) { Put(m, Entry(1) + 12, 0x00010100); }, 0},
        {"name longer than the value", [](auto& m) { Put(m, 8 + 36 * 47, 0x7FFFFFFF); }, 0},
        {"names cut short", [](auto& m) { Put(m, 0, 8 + 36 * 47 + 8); }, 0},
        {"fewer bytes available than the total", [](auto&) {}, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<BYTE> map = good;
        c.damage(map);
        CounterSchema s;
        // The output is prefilled with one object, so the check below shows that a failed parse
        // clears it rather than leaving what was there.
        s.objects.resize(1);
        // available replaces the value's length only in the last case, which hands Parse 100 bytes
        // of a value whose total claims more.
        EXPECT_FALSE(CounterSchemaMap::Parse(map.data(), c.available ? c.available : map.size(), &s, nullptr));
        EXPECT_TRUE(s.objects.empty());
    }
}

}  // namespace
