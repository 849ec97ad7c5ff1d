// The counter schema in memory: performance objects with their counters, as
// Tallix defines it and as both sides load it from the registry form
// (CounterSchemaMap). Plain data; validation happens when a map is parsed.
#pragma once

#include <string>
#include <vector>

#include "platform/base/WinTypes.h"
#include "platform/perf/PerfData.h"

struct CounterDefinition {
    DWORD id = 0;
    DWORD detailLevel = PERF_DETAIL_NOVICE;
    DWORD type = PERF_COUNTER_RAWCOUNT;
    DWORD maxSize = 0;
    DWORD offset = 0;  // in the object's record
    LONG defaultScale = 0;
    DWORD nameIndex = 0;
    DWORD helpIndex = 0;
    std::u16string name;
    std::u16string help;  // defined by Tallix only; not part of the map
};

struct ObjectDefinition {
    DWORD id = 0;
    DWORD detailLevel = PERF_DETAIL_NOVICE;
    LONG defaultCounter = -1;
    LONG instanceless = 0;
    DWORD recordSize = 0;
    DWORD maxInstanceNameChars = 64;
    DWORD nameIndex = 0;
    DWORD helpIndex = 0;
    std::u16string name;
    std::u16string help;
    std::vector<CounterDefinition> counters;

    // Bytes of one instance entry in a counter block.
    DWORD EntrySize() const { return recordSize + 2 * maxInstanceNameChars; }
};

struct CounterSchema {
    std::vector<ObjectDefinition> objects;

    void Clear() { objects.clear(); }
    // Objects plus counters: the entries of the registry form.
    DWORD EntryCount() const;
    const ObjectDefinition* FindObject(DWORD id) const;
    // Gives the entries, in schema order, name indices first, first + 2, ...
    // and help indices likewise.
    void AssignIndices(DWORD firstCounter, DWORD firstHelp);
};
