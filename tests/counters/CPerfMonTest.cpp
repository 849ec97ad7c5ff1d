// The counter blocks as the writer makes them and the reader walks them:
// shared entries, name cuts, new ids, and damage that must stop both walks.
#include <cstring>
#include <string>

#include "CountersTestSupport.h"
#include "counters/CKBOTallixer.h"
#include "counters/CounterSchemaMap.h"
#include "platform/base/Base.h"
#include "platform/perf/Perf.h"
#include "platform/registry/Registry.h"

namespace {

// Only the counter map is written in set-up. Each test makes its own CKBOTallixer writer and
// checks the result through a second CKBOTallixer opened as a reader.
class PerfMon : public ctest::Installation {
protected:
    void SetUp() override {
        ctest::Installation::SetUp();
        ctest::WriteTallixMap();
        if (HasFatalFailure()) return;
    }

    // (instance id, name) of every live entry of the object, as a reader sees them.
    std::vector<std::pair<DWORD, std::u16string>> Read(DWORD objectId) {
        CKBOTallixer reader;
        std::vector<std::pair<DWORD, std::u16string>> out;
        // Unopened blocks and an unknown object id both yield an empty list.
        if (!reader.OpenReaderBlocks()) return out;
        const ObjectDefinition* o = reader.Schema().FindObject(objectId);
        if (!o) return out;
        reader.ForEachInstance(*o, [&](const BYTE* entry) {
            CounterInstanceHeader h;
            // The header is copied out rather than cast, so the entry pointer need not be aligned
            // for CounterInstanceHeader.
            std::memcpy(&h, entry, sizeof h);
            out.emplace_back(h.dwInstanceId, CPerfMon::EntryName(entry, *o));
        });
        return out;
    }
};

TEST_F(PerfMon, SameIdSharesTheEntryWithItsCounts) {
    CKBOTallixer writer;
    ASSERT_EQ(writer.Initialize(), S_OK);
    CounterInstanceHeader* first = nullptr;
    CounterInstanceHeader* second = nullptr;
    ASSERT_EQ(writer.CreateInstance(1, 7, u"Seven", &first), S_OK);
    reinterpret_cast<CReceiveCounters*>(first)->StatTotal = 41;
    // The same object and id returns the one existing entry with its count raised to 2. Its
    // counters, such as StatTotal 41, survive, and the reader still sees the first name, not
    // "Other name".
    ASSERT_EQ(writer.CreateInstance(1, 7, u"Other name", &second), S_OK);
    EXPECT_EQ(first, second);
    EXPECT_EQ(second->dwRefCount, 2u);
    EXPECT_EQ(reinterpret_cast<CReceiveCounters*>(second)->StatTotal, 41u);
    // The same id in another object is an entry of its own.
    CounterInstanceHeader* send = nullptr;
    ASSERT_EQ(writer.CreateInstance(2, 7, u"Seven", &send), S_OK);
    EXPECT_NE(send, first);
    // A send entry is its 60-byte record plus 128 bytes of name room (64 UTF-16 characters): 188.
    EXPECT_EQ(send->dwSize, 188u);
    // Object 1 lists id 7 once, although it was created twice and the send object also has an id
    // 7.
    EXPECT_EQ(Read(1), (std::vector<std::pair<DWORD, std::u16string>>{{7, u"Seven"}}));
}

TEST_F(PerfMon, LongNamesAreCutAndIdZeroTakesTheNext) {
    CKBOTallixer writer;
    ASSERT_EQ(writer.Initialize(), S_OK);
    const std::u16string longName(70, u'x');
    CounterInstanceHeader* h = nullptr;
    ASSERT_EQ(writer.CreateInstance(3, 5, longName.c_str(), &h), S_OK);
    // A service entry is its 56-byte record + 128 = 184 bytes. The name area is the last 128
    // bytes, so it starts at 184 - 128 = 56.
    EXPECT_EQ(h->dwSize, 184u);
    EXPECT_EQ(h->dwNameOffset, 184u - 2 * 64);
    // Id 0 asks for a fresh id; with 5 in use the writer gives 6.
    ASSERT_EQ(writer.CreateInstance(3, 0, u"next", &h), S_OK);
    EXPECT_EQ(h->dwInstanceId, 6u);
    const auto seen = Read(3);
    ASSERT_EQ(seen.size(), 2u);
    // Of the 70 characters only the first 63 come back, one short of the 64-character name area.
    EXPECT_EQ(seen[0].second, longName.substr(0, 63));
    EXPECT_EQ(seen[1], (std::pair<DWORD, std::u16string>{6, u"next"}));
}

TEST_F(PerfMon, IdZeroAtTheTopOfTheRangeTakesAnUnusedIdInsteadOfWrapping) {
    CKBOTallixer writer;
    ASSERT_EQ(writer.Initialize(), S_OK);
    // Each row creates one instance; 0 asks for a new id.
    const struct {
        DWORD requested;
        DWORD got;
    } steps[] = {
        {0x7FFFFFFF, 0x7FFFFFFF}, {0, 0x80000000}, {0, 0x80000001}, {0xFFFFFFFF, 0xFFFFFFFF}, {0, 1}, {0, 2},
    };
    for (const auto& s : steps) {
        CounterInstanceHeader* h = nullptr;
        ASSERT_EQ(writer.CreateInstance(3, s.requested, u"i", &h), S_OK) << s.requested;
        EXPECT_EQ(h->dwInstanceId, s.got) << s.requested;
    }
    // All six ids, including both requested extremes, are distinct live entries.
    EXPECT_EQ(Read(3).size(), std::size(steps));
}

TEST_F(PerfMon, ReleasedEntriesAreNotReported) {
    CKBOTallixer writer;
    ASSERT_EQ(writer.Initialize(), S_OK);
    CounterInstanceHeader* a = nullptr;
    CounterInstanceHeader* b = nullptr;
    ASSERT_EQ(writer.CreateInstance(2, 1, u"a", &a), S_OK);
    ASSERT_EQ(writer.CreateInstance(2, 2, u"b", &b), S_OK);
    // Releasing a's only reference hides it from the reader while b stays listed.
    ASSERT_EQ(writer.ReleaseInstance(a), S_OK);
    EXPECT_EQ(Read(2), (std::vector<std::pair<DWORD, std::u16string>>{{2, u"b"}}));
}

TEST_F(PerfMon, DamagedEntriesStopBothWalks) {
    CKBOTallixer writer;
    ASSERT_EQ(writer.Initialize(), S_OK);
    CounterInstanceHeader* a = nullptr;
    CounterInstanceHeader* b = nullptr;
    ASSERT_EQ(writer.CreateInstance(1, 1, u"a", &a), S_OK);
    ASSERT_EQ(writer.CreateInstance(1, 2, u"b", &b), S_OK);
    // A receive entry is 248 bytes, and each of these sizes differs from that. With any of them on
    // the first entry, the reader reports no entries at all, and the writer refuses to add one and
    // leaves the out pointer null.
    const DWORD bad[] = {1000, 3, 0xFFF0, 248 + 4};
    for (DWORD size : bad) {
        SCOPED_TRACE(size);
        a->dwSize = size;
        EXPECT_TRUE(Read(1).empty());
        CounterInstanceHeader* c = nullptr;
        EXPECT_TRUE(FAILED(writer.CreateInstance(1, 3, u"c", &c)));
        EXPECT_EQ(c, nullptr);
    }
    // Restoring 248 brings both entries back, so neither walk keeps any record of the damage.
    a->dwSize = 248;
    EXPECT_EQ(Read(1).size(), 2u);
    // A name offset outside the entry reads as no name.
    b->dwNameOffset = 4000;
    const auto seen = Read(1);
    ASSERT_EQ(seen.size(), 2u);
    // The bad offset costs only the name: b is still listed.
    EXPECT_EQ(seen[1].second, u"");
}

// 300 receive entries of 248 bytes need 74,400 bytes, more than one 65,536-byte block, so the
// writer must go on into block 001.
TEST_F(PerfMon, BlocksLeftUnfinishedByADeadWriterAreFinished) {
    // Blocks as a writer that died right after making them leaves them while
    // someone (here this test) still holds them: no map in block 000, no
    // number in block 001.
    HANDLE h0 =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536, u"Global\\ATLPERF_KboRelay_000");
    HANDLE h1 =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536, u"Global\\ATLPERF_KboRelay_001");
    // Both mappings exist and are held before the writer starts, so it meets existing, unfinished
    // blocks rather than making fresh ones.
    ASSERT_TRUE(h0 && h1);
    {
        CKBOTallixer writer;
        ASSERT_EQ(writer.Initialize(), S_OK);
        // Enough receive entries to spill over into block 001.
        for (DWORD id = 1; id <= 300; ++id) {
            CounterInstanceHeader* h = nullptr;
            ASSERT_EQ(writer.CreateInstance(1, id, u"r", &h), S_OK) << id;
        }
        EXPECT_EQ(writer.BlockCount(), 2u);
        EXPECT_EQ(Read(1).size(), 300u);
    }
    // The handles are closed only after the writer has gone out of scope.
    CloseHandle(h0);
    CloseHandle(h1);
}

TEST_F(PerfMon, WithoutMapTheWriterStaysOffAndLeavesNothing) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\KboRelay\\Performance", 0,
                            KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    // Removing the Map value leaves the writer with no schema. Initialize must fail, and no shared
    // file may be left behind.
    ASSERT_EQ(RegDeleteValueW(key, u"Map"), ERROR_SUCCESS);
    RegCloseKey(key);
    CKBOTallixer writer;
    EXPECT_TRUE(FAILED(writer.Initialize()));
    EXPECT_FALSE(writer.IsInitialized());
    EXPECT_TRUE(SharedFiles().empty());
}

}  // namespace
