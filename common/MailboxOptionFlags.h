// The mailbox's "options" (MailboxOptionFlags): download, recipient and
// logging choices. Each console page changes only its own bits; the
// download thread, the delivery loop and the protocol adapters read them.
#pragma once

#include "platform/base/WinTypes.h"

enum MailboxOptionFlags : DWORD {
    MBO_SINGLE_RECIPIENT = 0x00000001,        // every message to "targetAddress" only
    MBO_LEAVE_ON_SERVER = 0x00000002,         // keep messages on the POP3 server
    MBO_DELETE_AFTER_AGE_LIMIT = 0x00000004,  // with LEAVE_ON_SERVER: delete after the age limit
    MBO_SIZE_LIMIT = 0x00000008,              // skip messages above "messageSizeLimit" KB
    MBO_DELETE_OVERSIZED = 0x00000010,        // with SIZE_LIMIT: delete the skipped ones
    MBO_SMALLEST_FIRST = 0x00000020,          // download in ascending size
    MBO_SESSION_MAXIMUM = 0x00000040,         // at most SESSION_COUNT messages per session
    MBO_RECEIVED_FOR = 0x00000080,            // recipients from Received "for" clauses
    MBO_SESSION_COUNT = 0x0000FF00,           // bits 8-15: the per-session maximum
    MBO_LOG_LEVEL = 0x00030000,               // bits 16-17: 0 none, 1 errors, 2 normal, 3 full
    MBO_RECEIVED_TOP_N = 0x00040000,          // with RECEIVED_FOR: only the top RECEIVED_COUNT headers
    MBO_RECEIVED_COUNT = 0x00780000,          // bits 19-22: 0 to 15, 0 = all
};
constexpr int MBO_SESSION_COUNT_SHIFT = 8;
constexpr int MBO_LOG_LEVEL_SHIFT = 16;
constexpr int MBO_RECEIVED_COUNT_SHIFT = 19;
constexpr DWORD MBO_RECEIVED_COUNT_MAX = 15;

constexpr DWORD MailboxSessionCount(LONG options) {
    return (static_cast<DWORD>(options) & MBO_SESSION_COUNT) >> MBO_SESSION_COUNT_SHIFT;
}
constexpr DWORD MailboxLogLevel(LONG options) {
    return (static_cast<DWORD>(options) & MBO_LOG_LEVEL) >> MBO_LOG_LEVEL_SHIFT;
}
constexpr DWORD MailboxReceivedCount(LONG options) {
    return (static_cast<DWORD>(options) & MBO_RECEIVED_COUNT) >> MBO_RECEIVED_COUNT_SHIFT;
}
// The options with one field replaced; the value is cut to the field.
constexpr LONG WithMailboxField(LONG options, DWORD mask, int shift, DWORD value) {
    return static_cast<LONG>((static_cast<DWORD>(options) & ~mask) | ((value << shift) & mask));
}
