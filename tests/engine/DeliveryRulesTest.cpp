// The delivery thread's small decisions, as tables.
#include <gtest/gtest.h>

#include <string>

#include "Service/engine/DeliveryRules.h"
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

TEST(DeliveryRules, OnlyPermanentRefusalsAreBadMail) {
    struct Row {
        int code;
        SendFailure failure;
    } rows[] = {
        {0, SendFailure::Transient},    // no reply: the connection went
        {250, SendFailure::Transient},  // the last reply was good, the next never came
        {421, SendFailure::Transient}, {451, SendFailure::Transient}, {452, SendFailure::Transient},
        {500, SendFailure::Permanent}, {550, SendFailure::Permanent}, {554, SendFailure::Permanent},
        {600, SendFailure::Transient},
    };
    for (const auto& row : rows) EXPECT_EQ(ClassifySendFailure(row.code), row.failure) << row.code;
}

TEST(DeliveryRules, DeliveredListLeavesTheAdministratorOut) {
    CArray<CHUXSMTPAddress> sent;
    for (const char* a : {"bob@x.example", "admin@x.example", "Admin@x.example"}) sent.Add(CHUXSMTPAddress(W(a)));
    EXPECT_EQ(N(DeliveredList(u"alice@x.example; ", sent, u"admin@x.example")),
              "alice@x.example; bob@x.example; Admin@x.example; ");
    EXPECT_EQ(N(DeliveredList(u"", CArray<CHUXSMTPAddress>(), u"admin@x.example")), "");
}

}  // namespace
