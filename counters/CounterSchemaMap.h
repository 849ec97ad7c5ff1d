// CounterSchemaMap: the binary registry form of the counter schema ("Map"
// under the application's Performance key), written by Tallix when it is
// registered and copied by the service into block 000. Build() writes it;
// Parse() is the one reader, used by the service and by Tallix alike: it
// checks every size, count, kind, record size, offset and name against the
// bytes it was given and refuses the whole map on the first fault, so a
// broken map leaves the counters off instead of steering writes.
#pragma once

#include <vector>

#include "counters/CounterSchema.h"
#include "platform/base/WinTypes.h"

struct CounterMapHeader {
    DWORD dwTotalSize;
    DWORD dwEntryCount;
};
static_assert(sizeof(CounterMapHeader) == 8);

// Object entry: dwKind == 1.
struct CounterMapObjectEntry {
    DWORD dwKind;
    DWORD dwObjectId;
    DWORD dwDetailLevel;
    LONG lDefaultCounter;
    LONG lInstanceless;
    DWORD dwRecordSize;
    DWORD dwMaxInstanceNameChars;
    DWORD dwNameIndex;
    DWORD dwHelpIndex;
};
static_assert(sizeof(CounterMapObjectEntry) == 36);

// Counter entry: dwKind == 0.
struct CounterMapCounterEntry {
    DWORD dwKind;
    DWORD dwCounterId;
    DWORD dwDetailLevel;
    DWORD dwCounterType;
    DWORD dwMaxSize;
    DWORD dwOffset;
    LONG lDefaultScale;
    DWORD dwNameIndex;
    DWORD dwHelpIndex;
};
static_assert(sizeof(CounterMapCounterEntry) == 36);

class CounterSchemaMap {
public:
    static constexpr DWORD kEntrySize = 36;
    // The largest map accepted: block 000 must still hold the block number
    // and at least one end marker after it.
    static constexpr DWORD kMaxSize = 65536 - 64;

    // The registry form of the schema, names included; a schema without
    // any name (as read from a map without names) gives a map without
    // names, so what Parse accepted builds into a map that Parse accepts.
    static std::vector<BYTE> Build(const CounterSchema& schema);

    // Reads a map from the first `available` bytes at data. On success fills
    // schema (help texts stay empty) and totalSize and returns true; any
    // fault returns false and leaves schema empty.
    static bool Parse(const BYTE* data, size_t available, CounterSchema* schema, DWORD* totalSize);
};
