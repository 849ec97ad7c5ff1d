// The delivery thread's small decisions, as tables.
#include <gtest/gtest.h>

#include <string>

#include "Service/engine/DeliveryRules.h"
#include "platform/base/Utf.h"

namespace {

CString W(const std::string& s) { return CString(plat::Utf8ToUtf16(s).c_str()); }
std::string N(const CString& s) { return plat::Utf16ToUtf8(std::u16string_view(s.GetString(), s.GetLength())); }

const std::string kBox = "0123456789abcdef0123456789abcdef";

TEST(DeliveryRules, SpoolFileNamesMustFitTheLayout) {
    struct Row {
        std::string name;
        bool fits;
    } rows[] = {
        {"01-0badf00d-0001-" + kBox + ".eml", true},
        {"ff-FFFFFFFF-ffff-" + kBox + ".eml", true},
        {"01-0badf00d-0001-" + kBox + ".EML", false},
        {"01-0badf00d-0001-" + kBox + "x.eml", false},  // one character too many
        {"01-0badf00d-001-" + kBox + "0.eml", false},   // a dash out of place
        {"01-0badf00g-0001-" + kBox + ".eml", false},   // not hexadecimal
        {"01-0badf00d-0001-" + kBox.substr(1) + "-.eml", false},
        {"01-x-y-z.eml", false},
        {"", false},
    };
    for (const auto& row : rows) EXPECT_EQ(IsSpoolFileName(W(row.name)), row.fits) << row.name;

    const CString name = W("01-0badf00d-0001-" + kBox + ".eml");
    EXPECT_EQ(N(SpoolFileMailbox(name)), kBox);
    EXPECT_EQ(SpoolFileHash(name), 0x0badf00du);
    EXPECT_EQ(SpoolFileHash(W("01-zz")), 0u);
    EXPECT_EQ(N(WithUniquifier(W("/spool/BadMail/" + N(name)), 0x1a)),
              "/spool/BadMail/01-0badf00d-001a-" + kBox + ".eml");
    EXPECT_EQ(N(WithUniquifier(name, 0xffff)), "01-0badf00d-ffff-" + kBox + ".eml");
}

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
