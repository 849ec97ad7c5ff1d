// The published counter values of every instance, read as the collector
// would, for tests that compare a connector's real events with the same
// events posted by hand to another instance.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "Service/engine/CPerfCounters.h"
#include "counters/CKBOTallixer.h"
#include "tests/counters/CountersTestSupport.h"

namespace kbo::test {

// Instance name -> (object, counter) -> value.
using CounterValues = std::map<std::u16string, std::map<std::pair<DWORD, std::u16string>, DWORD>>;

inline CounterValues ReadCounterValues() {
    CKBOTallixer reader;
    CounterValues v;
    if (!reader.OpenReaderBlocks()) return v;
    for (const ObjectDefinition& o : reader.Schema().objects)
        reader.ForEachInstance(o, [&](const BYTE* entry) {
            const std::u16string instance = CPerfMon::EntryName(entry, o);
            for (const CounterDefinition& c : o.counters) {
                DWORD value = 0;
                std::memcpy(&value, entry + c.offset, 4);
                v[instance][{o.id, c.name}] = value;
            }
        });
    return v;
}

// Registers the counter schema in this installation's registry and starts
// the service's counter writer afresh with the instances "_Total", "One"
// (connector 1, whose events are real) and "Two" (connector 2, for the
// same events posted by hand).
inline void StartComparedInstances() {
    ctest::WriteTallixMap();
    if (::testing::Test::HasFatalFailure()) return;
    CPerfCounters::ReleaseInstance();
    CPerfCounters& counters = CPerfCounters::Instance();
    ASSERT_TRUE(counters.IsStarted());
    ASSERT_EQ(counters.AddInstance(-5, u"_Total"), S_OK);
    ASSERT_EQ(counters.AddInstance(1, u"One"), S_OK);
    ASSERT_EQ(counters.AddInstance(2, u"Two"), S_OK);
}

}  // namespace kbo::test
