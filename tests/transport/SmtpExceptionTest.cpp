// The SMTP exception's codes and message texts.
#include <gtest/gtest.h>

#include "Service/transport/CHUXSMTPException.h"
#include "Service/transport/SmtpStrings.h"
#include "tests/transport/Caught.h"

using namespace kbo::transport;

// With 0 as its code the exception takes the thread's last socket error, set just above, under
// facility 7 with the failure bit: 0x80070000 | 0x2746 (WSAECONNRESET, 10054) gives 0x80072746.
TEST(SmtpException, CodesAndTheThreadsLastSocketError) {
    WSASetLastError(WSAECONNRESET);
    auto e = Caught<CHUXSMTPException>([] { ThrowSmtpException(0, FACILITY_WIN32, CString()); });
    ASSERT_TRUE(e);
    EXPECT_EQ(static_cast<DWORD>(e->m_hr), 0x80072746u);

    // An id under FACILITY_ITF becomes the failure bit, facility 4 and the id in the low word, and
    // the reply text is kept as the last response.
    auto id = Caught<CHUXSMTPException>([] { ThrowSmtpException(IDS_SMTP_UNEXPECTED_HELO, FACILITY_ITF, u"500 no"); });
    ASSERT_TRUE(id);
    EXPECT_EQ(static_cast<DWORD>(id->m_hr), 0x80040205u);
    EXPECT_EQ(id->m_sLastResponse, CString(u"500 no"));

    // The two-argument overload throws again with an existing HRESULT and response, and both
    // survive unchanged.
    auto again = Caught<CHUXSMTPException>([&] { ThrowSmtpException(id->m_hr, id->m_sLastResponse); });
    ASSERT_TRUE(again);
    EXPECT_EQ(again->m_hr, id->m_hr);
    EXPECT_EQ(again->m_sLastResponse, id->m_sLastResponse);
}

TEST(SmtpException, MessagesComeFromTheStringTableOrTheSystem) {
    struct Case {
        DWORD code, facility;
        const char16_t* response;
        BOOL result;
        const char16_t* text;
    } cases[] = {
        {512, FACILITY_ITF, u"554 go away\r\n", TRUE,
         u"Unexpected SMTP Login response, Last Response: 554 go away\r\n"},
        {521, FACILITY_ITF, u"451 later\r\n", TRUE,
         u"Unexpected End of Message response, Last Response: 451 later\r\n"},
        {524, FACILITY_ITF, u"550 %1 %s\r\n", TRUE, u"Unexpected RCPT TO response, Last Response: 550 %1 %s\r\n"},
        {548, FACILITY_ITF, u"25", TRUE, u"A graceful disconnect had occurred, Last Response: 25"},
        {515, FACILITY_ITF, u"", TRUE, u"Failed to ger footer of body part"},
        {522, FACILITY_ITF, u"ignored", TRUE, u"File too large to mail"},
        {523, FACILITY_ITF, u"", TRUE, u"Cannot mail 0 byte length file"},
        {545, FACILITY_ITF, u"x", TRUE, u"Failed to connect via SSL: Details:x"},
        {550, FACILITY_ITF, u"", TRUE, u"Failed to Q encode data"},
        {551, FACILITY_ITF, u"x", TRUE, u""},
        {14, FACILITY_WIN32, u"", TRUE, u"Not enough storage is available to complete this operation.\r\n"},
        {65000, FACILITY_WIN32, u"", FALSE, u""},
    };
    // The response is copied in literally, so "%1 %s" is not expanded as a format. Ids whose texts
    // end in "Last Response" append it and the others drop it. 551 yields an empty text though the
    // call still returns TRUE, and an unknown Win32 code gives FALSE and an empty buffer.
    for (const auto& c : cases) {
        CHUXSMTPException e(c.code, c.facility, c.response);
        WCHAR buffer[512];
        // Starts at 77 so the check below shows that GetErrorMessage writes 0 to the help context.
        UINT help = 77;
        EXPECT_EQ(e.GetErrorMessage(buffer, 512, &help), c.result) << c.code;
        EXPECT_EQ(help, 0u);
        EXPECT_EQ(CString(buffer), CString(c.text)) << c.code;
        // The overload without a buffer must give the same text.
        EXPECT_EQ(e.GetErrorMessage(), CString(c.text)) << c.code;
    }
}

TEST(SmtpException, TextIsCutToFit) {
    CHUXSMTPException e(IDS_SMTP_UNEXPECTED_DATA, FACILITY_ITF, CString(u'x', 10000));
    // Eleven characters hold ten plus the terminator, so the cut text is the first word.
    WCHAR buffer[11];
    EXPECT_TRUE(e.GetErrorMessage(buffer, 11, nullptr));
    EXPECT_EQ(CString(buffer), CString(u"Unexpected"));
    const CString text = e.GetErrorMessage();
    // The CString overload caps the text at 4095 characters. Its checked 43-character start is the
    // 41-character prefix "Unexpected DATA response, Last Response: " plus two of the x's.
    EXPECT_EQ(text.GetLength(), 4095);
    EXPECT_EQ(text.Left(43), CString(u"Unexpected DATA response, Last Response: xx"));
}
