/*
 * Pairs each failure of the SMTP client (protocol replies, body parts, file size, authentication,
 * encodings and the TLS layer) with the English message template for its string id. Entries whose
 * text holds "%1" take one argument when formatted: the last server response, or, for the TLS
 * entries, the error details. The table and its count are constants and nothing here changes at
 * run time.
 */
#include "Service/transport/SmtpStrings.h"

namespace kbo::transport {

// One entry per id: the id first, then a UTF-16 template. The TLS and graceful-disconnect texts
// match the POP3 table's word for word, but they are separate entries under the SMTP client's own
// ids, so either client's text can be changed without touching the other.
const plat::StringTableEntry kSmtpStrings[] = {
    {IDS_SMTP_UNEXPECTED_LOGIN, u"Unexpected SMTP Login response, Last Response: %1"},
    {IDS_SMTP_BODY_PART_HEADER, u"Failed to get header of body part"},
    {IDS_SMTP_BODY_PART_BODY, u"Failed to get body of body part"},
    {IDS_SMTP_BODY_PART_FOOTER, u"Failed to ger footer of body part"},
    {IDS_SMTP_UNEXPECTED_EHLO, u"Unexpected EHLO response, Last Response: %1"},
    {IDS_SMTP_UNEXPECTED_HELO, u"Unexpected HELO response, Last Response: %1"},
    {IDS_SMTP_UNEXPECTED_QUIT, u"Unexpected QUIT response, Last Response: %1"},
    {IDS_SMTP_UNEXPECTED_MAIL_FROM, u"Unexpected MAIL FROM response, Last Response: %1"},
    {IDS_SMTP_UNEXPECTED_DATA, u"Unexpected DATA response, Last Response: %1"},
    {IDS_SMTP_UNEXPECTED_END_OF_MESSAGE, u"Unexpected End of Message response, Last Response: %1"},
    {IDS_SMTP_FILE_TOO_LARGE, u"File too large to mail"},
    {IDS_SMTP_EMPTY_FILE, u"Cannot mail 0 byte length file"},
    {IDS_SMTP_UNEXPECTED_RCPT_TO, u"Unexpected RCPT TO response, Last Response: %1"},
    {IDS_SMTP_UNEXPECTED_AUTH_LOGIN, u"Unexpected AUTH LOGIN response, Last Response: %1"},
    {IDS_SMTP_AUTH_LOGIN_USER_REQUEST, u"Unexpected AUTH LOGIN username request, Last Response: %1"},
    {IDS_SMTP_AUTH_LOGIN_USER_RESPONSE, u"Unexpected AUTH LOGIN username response, Last Response: %1"},
    {IDS_SMTP_AUTH_LOGIN_PASSWORD_REQUEST, u"Unexpected AUTH LOGIN password request, Last Response: %1"},
    {IDS_SMTP_AUTH_LOGIN_PASSWORD_RESPONSE, u"Unexpected AUTH LOGIN password response, Last Response: %1"},
    {IDS_SMTP_UNEXPECTED_AUTH_PLAIN, u"Unexpected AUTH PLAIN response, Last Response: %1"},
    {IDS_SMTP_AUTH_PLAIN_USER_REQUEST, u"Unexpected AUTH PLAIN username request, Last Response: %1"},
    {IDS_SMTP_AUTH_PLAIN_USER_RESPONSE, u"Unexpected AUTH PLAIN username response, Last Response: %1"},
    {IDS_SMTP_AUTH_PLAIN_PASSWORD_REQUEST, u"Unexpected AUTH PLAIN password request, Last Response: %1"},
    {IDS_SMTP_AUTH_PLAIN_PASSWORD_RESPONSE, u"Unexpected AUTH PLAIN password response, Last Response: %1"},
    {IDS_SMTP_UNEXPECTED_CRAM_MD5, u"Unexpected CRAM-MD5 response, Last Response: %1"},
    {IDS_SMTP_UNEXPECTED_CRAM_MD5_DIGEST, u"Unexpected CRAM-MD5 digest response, Last Response: %1"},
    {IDS_SMTP_NTLM_FAILED, u"Failed to perform NTLM authentication"},
    {IDS_SMTP_UNEXPECTED_AUTH_NTLM, u"Unexpected AUTH NTLM response, Last Response: %1"},
    {IDS_SMTP_BASE64_DECODE, u"Failed to base64 decode data"},
    {IDS_SMTP_BASE64_ENCODE, u"Failed to base64 encode data"},
    {IDS_SMTP_SSL_CREATE_FAILED, u"Failed to create SSL socket, Details: %1"},
    {IDS_SMTP_SSL_SOCKS4_FAILED, u"Failed to connect to Socks 4 proxy via SSL: Details:%1"},
    {IDS_SMTP_SSL_SOCKS5_FAILED, u"Failed to connect to Socks 5 proxy via SSL: Details:%1"},
    {IDS_SMTP_SSL_HTTP_FAILED, u"Failed to connect to HTTP proxy via SSL:Details:%1"},
    {IDS_SMTP_SSL_CONNECT_FAILED, u"Failed to connect via SSL: Details:%1"},
    {IDS_SMTP_SSL_SEND_FAILED, u"Failed to send data via SSL: Details:%1"},
    {IDS_SMTP_SSL_RECEIVE_FAILED, u"Failed to receive data via SSL: Details:%1"},
    {IDS_SMTP_GRACEFUL_DISCONNECT, u"A graceful disconnect had occurred, Last Response: %1"},
    {IDS_SMTP_QP_ENCODE, u"Failed to QP encode data"},
    {IDS_SMTP_Q_ENCODE, u"Failed to Q encode data"},
};
// The number of entries, from the array's byte size over one entry's: 39 here. A line added to or
// removed from the table changes it with no other edit, as the array's bound is known in this file
// at compile time.
const size_t kSmtpStringCount = sizeof kSmtpStrings / sizeof kSmtpStrings[0];

}  // namespace kbo::transport
