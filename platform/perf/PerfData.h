// The structures and constants of the Windows performance library's
// extensible-counter interface, as a counter provider fills them into the
// collector's buffer. They hold data, so they keep their 32-bit Windows byte
// layout; the reserved title pointers are 32-bit cells, as in the 64-bit
// Windows headers, and are always written as 0.
#pragma once

#include <cstddef>

#include "platform/base/WinTypes.h"

constexpr DWORD PERF_DETAIL_NOVICE = 100;
constexpr DWORD PERF_DETAIL_ADVANCED = 200;
constexpr DWORD PERF_DETAIL_EXPERT = 300;
constexpr DWORD PERF_DETAIL_WIZARD = 400;

// A plain count shown as it is, and a count shown by the collector as its
// growth per second.
constexpr DWORD PERF_COUNTER_RAWCOUNT = 0x00010000u;
constexpr DWORD PERF_COUNTER_COUNTER = 0x10410400u;

constexpr LONG PERF_NO_INSTANCES = -1;
constexpr LONG PERF_NO_UNIQUE_ID = -1;

struct PERF_OBJECT_TYPE {
    DWORD TotalByteLength;
    DWORD DefinitionLength;
    DWORD HeaderLength;
    DWORD ObjectNameTitleIndex;
    DWORD ObjectNameTitle;  // reserved, 0
    DWORD ObjectHelpTitleIndex;
    DWORD ObjectHelpTitle;  // reserved, 0
    DWORD DetailLevel;
    DWORD NumCounters;
    LONG DefaultCounter;
    LONG NumInstances;
    DWORD CodePage;
    LARGE_INTEGER PerfTime;
    LARGE_INTEGER PerfFreq;
};

struct PERF_COUNTER_DEFINITION {
    DWORD ByteLength;
    DWORD CounterNameTitleIndex;
    DWORD CounterNameTitle;  // reserved, 0
    DWORD CounterHelpTitleIndex;
    DWORD CounterHelpTitle;  // reserved, 0
    LONG DefaultScale;
    DWORD DetailLevel;
    DWORD CounterType;
    DWORD CounterSize;
    DWORD CounterOffset;
};

struct PERF_INSTANCE_DEFINITION {
    DWORD ByteLength;
    DWORD ParentObjectTitleIndex;
    DWORD ParentObjectInstance;
    LONG UniqueID;
    DWORD NameOffset;
    DWORD NameLength;
};

struct PERF_COUNTER_BLOCK {
    DWORD ByteLength;
};

// The collector reads these by offset: every field where Windows has it.
static_assert(sizeof(PERF_OBJECT_TYPE) == 64);
static_assert(offsetof(PERF_OBJECT_TYPE, DefinitionLength) == 4 && offsetof(PERF_OBJECT_TYPE, HeaderLength) == 8 &&
              offsetof(PERF_OBJECT_TYPE, ObjectNameTitleIndex) == 12 &&
              offsetof(PERF_OBJECT_TYPE, ObjectHelpTitleIndex) == 20 && offsetof(PERF_OBJECT_TYPE, DetailLevel) == 28 &&
              offsetof(PERF_OBJECT_TYPE, NumCounters) == 32 && offsetof(PERF_OBJECT_TYPE, DefaultCounter) == 36 &&
              offsetof(PERF_OBJECT_TYPE, NumInstances) == 40 && offsetof(PERF_OBJECT_TYPE, CodePage) == 44 &&
              offsetof(PERF_OBJECT_TYPE, PerfTime) == 48 && offsetof(PERF_OBJECT_TYPE, PerfFreq) == 56);
static_assert(sizeof(PERF_COUNTER_DEFINITION) == 40);
static_assert(offsetof(PERF_COUNTER_DEFINITION, CounterNameTitleIndex) == 4 &&
              offsetof(PERF_COUNTER_DEFINITION, CounterHelpTitleIndex) == 12 &&
              offsetof(PERF_COUNTER_DEFINITION, DefaultScale) == 20 &&
              offsetof(PERF_COUNTER_DEFINITION, DetailLevel) == 24 &&
              offsetof(PERF_COUNTER_DEFINITION, CounterType) == 28 &&
              offsetof(PERF_COUNTER_DEFINITION, CounterSize) == 32 &&
              offsetof(PERF_COUNTER_DEFINITION, CounterOffset) == 36);
static_assert(sizeof(PERF_INSTANCE_DEFINITION) == 24);
static_assert(offsetof(PERF_INSTANCE_DEFINITION, ParentObjectTitleIndex) == 4 &&
              offsetof(PERF_INSTANCE_DEFINITION, ParentObjectInstance) == 8 &&
              offsetof(PERF_INSTANCE_DEFINITION, UniqueID) == 12 &&
              offsetof(PERF_INSTANCE_DEFINITION, NameOffset) == 16 &&
              offsetof(PERF_INSTANCE_DEFINITION, NameLength) == 20);
static_assert(sizeof(PERF_COUNTER_BLOCK) == 4);

// The collection functions a provider exports, as the collector calls them.
using PM_OPEN_PROC = DWORD (*)(LPWSTR deviceNames);
using PM_COLLECT_PROC = DWORD (*)(LPWSTR valueName, LPVOID* data, LPDWORD totalBytes, LPDWORD numObjectTypes);
using PM_CLOSE_PROC = DWORD (*)();
