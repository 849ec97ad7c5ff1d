// The delivery thread's small decisions, as tables.
#include <gtest/gtest.h>
#include <ldap.h>

#include <string>

#include "Service/engine/DeliveryRules.h"
#include "Service/transport/SmtpStrings.h"
#include "platform/adsi/Adsi.h"
#include "platform/base/Utf.h"

namespace {

// Converts a UTF-8 test string to the CString the rules take, going through UTF-16.
CString W(const std::string& s) { return CString(plat::Utf8ToUtf16(s).c_str()); }
// Converts a CString back to UTF-8, passing its length explicitly so the result holds exactly
// GetLength() characters.
std::string N(const CString& s) { return plat::Utf16ToUtf8(std::u16string_view(s.GetString(), s.GetLength())); }

// Only a bare local@domain passes. The failing rows cover an empty string, a missing part, two
// '@', space or tab, either angle bracket, a CR LF that would add an SMTP command, a non-ASCII
// byte and the 0x7f control character.
TEST(DeliveryRules, OnlyPlausibleFromAddressesBecomeTheSender) {
    struct Row {
        const char* address;
        bool plausible;
    } rows[] = {
        {"bob@x.example", true},
        {"a.b+c@sub.x.example", true},
        {"", false},
        {"bob", false},
        {"@x.example", false},
        {"bob@", false},
        {"a@b@c", false},
        {"bob @x.example", false},
        {"bob@x.example>", false},
        {"<bob@x.example", false},
        {"bob@x.example\r\nRCPT TO:<e@vil>", false},
        {"bob\t@x.example", false},
        {"b\xc3\xb6"
         "b@x.example",
         false},  // not ASCII
        {"bob@x.example\x7f", false},
    };
    // The address is streamed into the failure message so the failing row is named.
    for (const auto& row : rows) EXPECT_EQ(IsPlausibleSender(W(row.address)), row.plausible) << row.address;
}

// The rows pin the rule down. With stopped set the result is Transient whatever the code. Local
// refusals (empty file, too large, unusable address) are Unsendable whatever the reply. A command
// failure is Closing on 421, Refused on other 5xx, and Transient on other 4xx, 0, 2xx or
// out-of-range codes. Disconnects, resets, time-outs and non-SMTP codes are Transient even after a
// 550 or 421.
TEST(DeliveryRules, OnlyRefusalsForGoodAreBadMail) {
    using namespace kbo::transport;
    // Builds a failure HRESULT with the interface facility, the string id in the low bits, and the
    // severity bit set.
    const auto itf = [](UINT id) { return static_cast<HRESULT>(0x80040000u | id); };
    // Wraps a Win32 or Winsock error code in an HRESULT, as the transport reports socket failures.
    const auto win32 = [](DWORD code) { return HRESULT_FROM_WIN32(code); };
    // One-letter aliases keep each table row on one line.
    constexpr auto T = SendFailure::Transient;
    constexpr auto C = SendFailure::Closing;
    constexpr auto R = SendFailure::Refused;
    constexpr auto U = SendFailure::Unsendable;
    struct Row {
        const char* what;
        HRESULT failure;
        // The last reply code seen; 0 stands for no reply at all.
        int reply;
        // True when the service was told to stop during the send.
        bool stopped;
        SendFailure expected;
    } rows[] = {
        // A reply failed the command: its code decides.
        {"RCPT TO 550", itf(IDS_SMTP_UNEXPECTED_RCPT_TO), 550, false, R},
        {"MAIL FROM 553", itf(IDS_SMTP_UNEXPECTED_MAIL_FROM), 553, false, R},
        {"DATA 554", itf(IDS_SMTP_UNEXPECTED_DATA), 554, false, R},
        {"end of data 552", itf(IDS_SMTP_UNEXPECTED_END_OF_MESSAGE), 552, false, R},
        {"reply during data 554", itf(IDS_SMTP_REPLY_DURING_DATA), 554, false, R},
        {"end of data 451", itf(IDS_SMTP_UNEXPECTED_END_OF_MESSAGE), 451, false, T},
        {"RCPT TO 452", itf(IDS_SMTP_UNEXPECTED_RCPT_TO), 452, false, T},
        // The server is closing the channel, at whichever command.
        {"MAIL FROM 421", itf(IDS_SMTP_UNEXPECTED_MAIL_FROM), 421, false, C},
        {"RCPT TO 421", itf(IDS_SMTP_UNEXPECTED_RCPT_TO), 421, false, C},
        {"DATA 421", itf(IDS_SMTP_UNEXPECTED_DATA), 421, false, C},
        {"end of data 421", itf(IDS_SMTP_UNEXPECTED_END_OF_MESSAGE), 421, false, C},
        {"reply during data 421", itf(IDS_SMTP_REPLY_DURING_DATA), 421, false, C},
        {"no reply in time", itf(IDS_SMTP_UNEXPECTED_END_OF_MESSAGE), 0, false, T},
        {"a 2xx where 354 was due", itf(IDS_SMTP_UNEXPECTED_DATA), 250, false, T},
        {"a code out of range", itf(IDS_SMTP_UNEXPECTED_RCPT_TO), 600, false, T},
        // This side refuses: the code left from the HELO never counts.
        {"empty file", itf(IDS_SMTP_EMPTY_FILE), 250, false, U},
        {"file of 4 GiB", itf(IDS_SMTP_FILE_TOO_LARGE), 250, false, U},
        {"address no path can hold", itf(IDS_SMTP_INVALID_ADDRESS), 250, false, U},
        // The connection went, or the server misbehaved.
        {"closed by the server", itf(IDS_SMTP_GRACEFUL_DISCONNECT), 550, false, T},
        {"closed after an earlier 421", itf(IDS_SMTP_GRACEFUL_DISCONNECT), 421, false, T},
        {"reset after an earlier 421", win32(WSAECONNRESET), 421, false, T},
        {"reply too long", itf(IDS_SMTP_REPLY_TOO_LONG), 0, false, T},
        {"connection reset", win32(WSAECONNRESET), 550, false, T},
        {"time-out", win32(WSAETIMEDOUT), 0, false, T},
        {"file vanished", win32(ERROR_FILE_NOT_FOUND), 250, false, T},
        {"no SMTP failure at all", E_UNEXPECTED, 550, false, T},
        // A stop keeps even what would be refused.
        {"stopped during a 550", itf(IDS_SMTP_UNEXPECTED_RCPT_TO), 550, true, T},
        {"stopped during a 421", itf(IDS_SMTP_UNEXPECTED_END_OF_MESSAGE), 421, true, T},
        {"stopped with an empty file", itf(IDS_SMTP_EMPTY_FILE), 0, true, T},
    };
    // The row's label names the failing case in the message.
    for (const auto& row : rows)
        EXPECT_EQ(ClassifySendFailure(row.failure, row.reply, row.stopped), row.expected) << row.what;
}

// Only a directory that gave no answer at all ends the pass; the codes are
// those the directory layer makes of the LDAP results.
TEST(DeliveryRules, OnlyADirectoryThatDoesNotAnswerEndsThePass) {
    using plat::adsi::HresultFromLdap;
    // The rows put unreachable servers, time-outs, busy or unavailable directories and every bind
    // or authentication failure on the true side. Errors returned for one look-up, codes from
    // outside the LDAP mapping, and S_OK are on the false side.
    struct Row {
        const char* what;
        HRESULT failure;
        bool noAnswer;
    } rows[] = {
        {"server down", HresultFromLdap(LDAP_SERVER_DOWN), true},
        {"connection refused", HresultFromLdap(LDAP_CONNECT_ERROR), true},
        {"time-out", HresultFromLdap(LDAP_TIMEOUT), true},
        {"busy", HresultFromLdap(LDAP_BUSY), true},
        {"unavailable", HresultFromLdap(LDAP_UNAVAILABLE), true},
        {"bind: wrong password", HresultFromLdap(LDAP_INVALID_CREDENTIALS), true},
        {"bind: inappropriate", HresultFromLdap(LDAP_INAPPROPRIATE_AUTH), true},
        {"bind: mechanism unknown", HresultFromLdap(LDAP_AUTH_UNKNOWN), true},
        {"bind: method not supported", HresultFromLdap(LDAP_AUTH_METHOD_NOT_SUPPORTED), true},
        {"bind: strong authentication", HresultFromLdap(LDAP_STRONG_AUTH_REQUIRED), true},
        // The directory answered: this look-up alone failed.
        {"no such object", HresultFromLdap(LDAP_NO_SUCH_OBJECT), false},
        {"filter refused", HresultFromLdap(LDAP_FILTER_ERROR), false},
        {"no access", HresultFromLdap(LDAP_INSUFFICIENT_ACCESS), false},
        {"unwilling", HresultFromLdap(LDAP_UNWILLING_TO_PERFORM), false},
        {"admin limit", HresultFromLdap(LDAP_ADMINLIMIT_EXCEEDED), false},
        {"other", HresultFromLdap(LDAP_OTHER), false},
        {"value of another type", E_ADS_CANT_CONVERT_DATATYPE, false},
        {"no memory", E_OUTOFMEMORY, false},
        {"not a directory code", E_FAIL, false},
        {"success", S_OK, false},
    };
    // The label shows which LDAP result was misjudged.
    for (const auto& row : rows) EXPECT_EQ(DirectoryDidNotAnswer(row.failure), row.noAnswer) << row.what;
}

TEST(DeliveryRules, DeliveredListLeavesTheAdministratorOut) {
    CArray<CHUXSMTPAddress> sent;
    for (const char* a : {"bob@x.example", "admin@x.example", "Admin@x.example"}) sent.Add(CHUXSMTPAddress(W(a)));
    EXPECT_EQ(N(DeliveredList(u"alice@x.example; ", sent, u"admin@x.example")),
              "alice@x.example; bob@x.example; Admin@x.example; ");
    // No earlier text and no sent addresses give an empty list, not a lone separator.
    EXPECT_EQ(N(DeliveredList(u"", CArray<CHUXSMTPAddress>(), u"admin@x.example")), "");
}

}  // namespace
