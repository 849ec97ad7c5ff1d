// The fixed formats that the service and the Tallix provider share through
// shared memory: the 20-byte head of every counter instance, the records of
// the three performance objects, and the layout constants of a counter
// block. Both sides compile these same definitions; a change here changes a
// published format.
#pragma once

#include <cstddef>

#include "platform/base/WinTypes.h"

// Size of every named counter block (the system's allocation granularity).
constexpr DWORD kCounterBlockSize = 65536;
// Instance names: at most this many characters, terminator included.
constexpr DWORD kInstanceNameChars = 64;
// Instance id of the "_Total" instance.
constexpr LONG kTotalInstanceId = -5;
// Entry sizes with a meaning of their own.
constexpr DWORD kEntryFree = 0;                  // free space to the end of the block
constexpr DWORD kEntryEndOfBlock = 0xFFFFFFFFu;  // continue in the next block

struct CounterInstanceHeader {
    DWORD dwSize;        // record size + 2 x kInstanceNameChars, or a marker above
    DWORD dwObjectId;    // written last when an entry is made
    DWORD dwInstanceId;  // connector number, or kTotalInstanceId
    DWORD dwRefCount;    // creators holding the entry; 0 = free for reuse
    DWORD dwNameOffset;  // from the start of the entry
};
static_assert(sizeof(CounterInstanceHeader) == 20);
static_assert(offsetof(CounterInstanceHeader, dwObjectId) == 4 && offsetof(CounterInstanceHeader, dwInstanceId) == 8 &&
              offsetof(CounterInstanceHeader, dwRefCount) == 12 && offsetof(CounterInstanceHeader, dwNameOffset) == 16);

// Where the first entry of a block lies, for a map of total size S: after the
// map copy (block 000) or the zeros standing in for it, and the block number.
constexpr DWORD FirstEntryOffset(DWORD mapSize) { return (mapSize + 4 + 15) & ~DWORD{15}; }

// The records of the three objects: the header and the counters in schema
// order. Every cell is an unsigned 32-bit counter changed only atomically.
struct CReceiveCounters {
    CounterInstanceHeader header;
    DWORD ConnectionsTotal, ConnectionsFailed, ConnectionsCurrent;
    DWORD StatTotal, StatFailures, StatRate;
    DWORD ListTotal, ListFailures, ListRate;
    DWORD UidlTotal, UidlFailures, UidlRate;
    DWORD DeleTotal, DeleFailures, DeleRate;
    DWORD RetrTotal, RetrFailures, RetrRate;
    DWORD MessagesTotal, MessagesFailures, MessagesRate;
    DWORD DuplicatesTotal, DuplicatesRate;
    DWORD BytesTotal, BytesPerSec;
};
static_assert(sizeof(CReceiveCounters) == 120);
static_assert(offsetof(CReceiveCounters, BytesPerSec) == 116);

struct CSendCounters {
    CounterInstanceHeader header;
    DWORD ConnectionsTotal, ConnectionsFailed, ConnectionsCurrent;
    DWORD MessagesSentTotal, MessagesSentPerSec, MessagesSentFailures;
    DWORD MessagesBadTotal, MessagesToUnknownTotal;
    DWORD BytesTotal, BytesPerSec;
};
static_assert(sizeof(CSendCounters) == 60);
static_assert(offsetof(CSendCounters, BytesPerSec) == 56);

struct CServiceCounters {
    CounterInstanceHeader header;
    DWORD ThreadsCountTotal;
    DWORD MailboxProcessTotal, MailboxProcessBusy, MailboxProcessRate;
    DWORD FilesTotal, FilesCurrent, FilesFailures, FilesUndeletable, FilesRate;
};
static_assert(sizeof(CServiceCounters) == 56);
static_assert(offsetof(CServiceCounters, FilesRate) == 52);

// Object ids of the schema.
constexpr DWORD kReceiveObjectId = 1;
constexpr DWORD kSendObjectId = 2;
constexpr DWORD kServiceObjectId = 3;
