/*
 * Defines the table and count that TransportStrings.h declares: one entry for each of its 22 ids,
 * each holding that id's UTF-16 template.
 */
#include "Service/transport/TransportStrings.h"

namespace kbo::transport {

// The first 15 entries belong to the POP3 client; the last 7 belong to the TLS layer, whose "%1"
// takes error details rather than a server response.
const plat::StringTableEntry kStrings[] = {
    {IDS_POP3_UNEXPECTED_RETR, u"Unexpected RETR response, Last Response: %1"},
    {IDS_POP3_UNEXPECTED_TOP, u"Unexpected TOP response, Last Response: %1"},
    {IDS_POP3_UNEXPECTED_LOGIN, u"Unexpected LOGIN response, Last Response: %1"},
    {IDS_POP3_UNEXPECTED_QUIT, u"Unexpected QUIT response, Last Response: %1"},
    {IDS_POP3_UNEXPECTED_NOOP, u"Unexpected NOOP response, Last Response: %1"},
    {IDS_POP3_UNEXPECTED_STAT, u"Unexpected STAT response, Last Response: %1"},
    {IDS_POP3_UNEXPECTED_DELE, u"Unexpected DELE response, Last Response: %1"},
    {IDS_POP3_UNEXPECTED_UIDL, u"Unexpected UIDL response, Last Response: %1"},
    {IDS_POP3_UNEXPECTED_RSET, u"Unexpected RSET response, Last Response: %1"},
    {IDS_POP3_UNEXPECTED_LIST, u"Unexpected LIST response, Last Response: %1"},
    {IDS_POP3_FAILED_RETR, u"Failed to receive RETR response"},
    {IDS_POP3_FAILED_LIST, u"Failed to receive LIST response"},
    {IDS_POP3_FAILED_UIDL, u"Failed to receive UIDL response"},
    {IDS_POP3_FAILED_STAT, u"Failed to receive STAT response"},
    {IDS_POP3_GRACEFUL_DISCONNECT, u"A graceful disconnect had occurred, Last Response: %1"},
    {IDS_SSL_CREATE_FAILED, u"Failed to create SSL socket, Details: %1"},
    {IDS_SSL_SOCKS4_FAILED, u"Failed to connect to Socks 4 proxy via SSL: Details:%1"},
    {IDS_SSL_SOCKS5_FAILED, u"Failed to connect to Socks 5 proxy via SSL: Details:%1"},
    {IDS_SSL_HTTP_FAILED, u"Failed to connect to HTTP proxy via SSL:Details:%1"},
    {IDS_SSL_CONNECT_FAILED, u"Failed to connect via SSL: Details:%1"},
    {IDS_SSL_SEND_FAILED, u"Failed to send data via SSL: Details:%1"},
    {IDS_SSL_RECEIVE_FAILED, u"Failed to receive data via SSL: Details:%1"},
};
// The array's size over one entry's size: 22, one per enum id, so the count follows any entry
// added or removed.
const size_t kStringCount = sizeof kStrings / sizeof kStrings[0];

}  // namespace kbo::transport
