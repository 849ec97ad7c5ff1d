// The connector's "options" (ConnectorOptionFlags): protocol-log rotation
// and size limit in the low word, recipient search scope and envelope
// sender above. Written whole by the console's connector Advanced page,
// read by the connector, its protocol log and the delivery loop.
#pragma once

#include "platform/base/WinTypes.h"

enum ConnectorOptionFlags : DWORD {
    CO_LOG_ROTATION = 0x00000007,         // bits 0-2: rotation mode (below)
    CO_LOG_SIZE_MB = 0x0000FFF8,          // bits 3-15: size limit in MB for mode 2
    CO_SENDER_FROM_MESSAGE = 0x00010000,  // envelope sender = the message's first From
    CO_SEARCH_FOREST = 0x00020000,        // resolve recipients in every domain
    CO_SEARCH_SUBDOMAINS = 0x00040000,    // ... in the own domain and its children
};
constexpr int CO_LOG_SIZE_SHIFT = 3;
constexpr DWORD CO_LOG_SIZE_MAX = 8191;

// Rotation modes (7 is written by nobody; the protocol log treats it as 1).
enum ConnectorLogRotation : DWORD {
    CO_LOG_NONE = 0,
    CO_LOG_SINGLE_FILE = 1,
    CO_LOG_BY_SIZE = 2,
    CO_LOG_HOURLY = 3,
    CO_LOG_DAILY = 4,
    CO_LOG_WEEKLY = 5,
    CO_LOG_MONTHLY = 6,
};

// The service reads the low word: mode = low word AND 7, size = low word >> 3.
constexpr DWORD ConnectorLogMode(LONG options) { return LOWORD(options) & CO_LOG_ROTATION; }
constexpr DWORD ConnectorLogSizeMB(LONG options) { return static_cast<DWORD>(LOWORD(options)) >> CO_LOG_SIZE_SHIFT; }
// A value from its parts; sizes above 8191 MB are cut to 13 bits.
constexpr LONG MakeConnectorOptions(DWORD mode, DWORD sizeMB, DWORD flags) {
    return static_cast<LONG>((mode & CO_LOG_ROTATION) | ((sizeMB << CO_LOG_SIZE_SHIFT) & CO_LOG_SIZE_MB) |
                             (flags & (CO_SENDER_FROM_MESSAGE | CO_SEARCH_FOREST | CO_SEARCH_SUBDOMAINS)));
}
