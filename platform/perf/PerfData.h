// The structures and constants of the Windows performance library's
// extensible-counter interface, as a counter provider fills them into the
// collector's buffer. They hold data, so they keep their 32-bit Windows byte
// layout; the reserved title pointers are 32-bit cells, as in the 64-bit
// Windows headers, and are always written as 0.
#pragma once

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

static_assert(sizeof(PERF_OBJECT_TYPE) == 64);
static_assert(offsetof(PERF_OBJECT_TYPE, PerfTime) == 48);
static_assert(sizeof(PERF_COUNTER_DEFINITION) == 40);
static_assert(sizeof(PERF_INSTANCE_DEFINITION) == 24);
static_assert(sizeof(PERF_COUNTER_BLOCK) == 4);

// The collection functions a provider exports, as the collector calls them.
using PM_OPEN_PROC = DWORD (*)(LPWSTR deviceNames);
using PM_COLLECT_PROC = DWORD (*)(LPWSTR valueName, LPVOID* data, LPDWORD totalBytes, LPDWORD numObjectTypes);
using PM_CLOSE_PROC = DWORD (*)();
