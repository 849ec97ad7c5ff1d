// The delivery thread's small decisions, as tables.
#include <gtest/gtest.h>

#include <string>

#include "Service/engine/DeliveryRules.h"
#include "Service/transport/SmtpStrings.h"
#include "platform/base/Utf.h"

namespace {

CString W(const std::string& s) { return CString(plat::Utf8ToUtf16(s).c_str()); }
std::string N(const CString& s) { return plat::Utf16ToUtf8(std::u16string_view(s.GetString(), s.GetLength())); }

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
    for (const auto& row : rows) EXPECT_EQ(IsPlausibleSender(W(row.address)), row.plausible) << row.address;
}

TEST(DeliveryRules, OnlyRefusalsForGoodAreBadMail) {
    using namespace kbo::transport;
    const auto itf = [](UINT id) { return static_cast<HRESULT>(0x80040000u | id); };
    const auto win32 = [](DWORD code) { return HRESULT_FROM_WIN32(code); };
    constexpr auto T = SendFailure::Transient;
    constexpr auto R = SendFailure::Refused;
    constexpr auto U = SendFailure::Unsendable;
    struct Row {
        const char* what;
        HRESULT failure;
        int reply;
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
        {"RCPT TO 421", itf(IDS_SMTP_UNEXPECTED_RCPT_TO), 421, false, T},
        {"no reply in time", itf(IDS_SMTP_UNEXPECTED_END_OF_MESSAGE), 0, false, T},
        {"a 2xx where 354 was due", itf(IDS_SMTP_UNEXPECTED_DATA), 250, false, T},
        {"a code out of range", itf(IDS_SMTP_UNEXPECTED_RCPT_TO), 600, false, T},
        // This side refuses: the code left from the HELO never counts.
        {"empty file", itf(IDS_SMTP_EMPTY_FILE), 250, false, U},
        {"file of 4 GiB", itf(IDS_SMTP_FILE_TOO_LARGE), 250, false, U},
        {"address no path can hold", itf(IDS_SMTP_INVALID_ADDRESS), 250, false, U},
        // The connection went, or the server misbehaved.
        {"closed by the server", itf(IDS_SMTP_GRACEFUL_DISCONNECT), 550, false, T},
        {"reply too long", itf(IDS_SMTP_REPLY_TOO_LONG), 0, false, T},
        {"connection reset", win32(WSAECONNRESET), 550, false, T},
        {"time-out", win32(WSAETIMEDOUT), 0, false, T},
        {"file vanished", win32(ERROR_FILE_NOT_FOUND), 250, false, T},
        {"no SMTP failure at all", E_UNEXPECTED, 550, false, T},
        // A stop keeps even what would be refused.
        {"stopped during a 550", itf(IDS_SMTP_UNEXPECTED_RCPT_TO), 550, true, T},
        {"stopped with an empty file", itf(IDS_SMTP_EMPTY_FILE), 0, true, T},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ClassifySendFailure(row.failure, row.reply, row.stopped), row.expected) << row.what;
}

TEST(DeliveryRules, DeliveredListLeavesTheAdministratorOut) {
    CArray<CHUXSMTPAddress> sent;
    for (const char* a : {"bob@x.example", "admin@x.example", "Admin@x.example"}) sent.Add(CHUXSMTPAddress(W(a)));
    EXPECT_EQ(N(DeliveredList(u"alice@x.example; ", sent, u"admin@x.example")),
              "alice@x.example; bob@x.example; Admin@x.example; ");
    EXPECT_EQ(N(DeliveredList(u"", CArray<CHUXSMTPAddress>(), u"admin@x.example")), "");
}

}  // namespace
