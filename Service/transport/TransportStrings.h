// The transport clients' messages, by string id: POP3 and TLS failures whose
// "%1" takes the last server response (or the TLS error text). Part of the
// program's string table; the POP3 exception renders them.
#pragma once

#include "platform/base/WinTypes.h"
#include "platform/strings/Strings.h"

namespace kbo::transport {

// Ids of the POP3 client and its TLS layer.
enum : UINT {
    IDS_POP3_UNEXPECTED_RETR = 616,
    IDS_POP3_UNEXPECTED_TOP = 617,
    IDS_POP3_UNEXPECTED_LOGIN = 618,
    IDS_POP3_UNEXPECTED_QUIT = 619,
    IDS_POP3_UNEXPECTED_NOOP = 620,
    IDS_POP3_UNEXPECTED_STAT = 621,
    IDS_POP3_UNEXPECTED_DELE = 622,
    IDS_POP3_UNEXPECTED_UIDL = 623,
    IDS_POP3_UNEXPECTED_RSET = 624,
    IDS_POP3_UNEXPECTED_LIST = 625,
    IDS_POP3_FAILED_RETR = 626,
    IDS_POP3_FAILED_LIST = 627,
    IDS_POP3_FAILED_UIDL = 628,
    IDS_POP3_FAILED_STAT = 629,
    IDS_POP3_GRACEFUL_DISCONNECT = 630,
    IDS_SSL_CREATE_FAILED = 641,
    IDS_SSL_SOCKS4_FAILED = 642,
    IDS_SSL_SOCKS5_FAILED = 643,
    IDS_SSL_HTTP_FAILED = 644,
    IDS_SSL_CONNECT_FAILED = 645,
    IDS_SSL_SEND_FAILED = 646,
    IDS_SSL_RECEIVE_FAILED = 647,
};

// The table, and its number of entries; registered as the program's
// strings by the POP3 exception's source.
extern const plat::StringTableEntry kStrings[];
extern const size_t kStringCount;

}  // namespace kbo::transport
