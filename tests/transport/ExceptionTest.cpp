/*
 * Checks the transport exceptions: a zero code filled from the thread's last socket error, message
 * text taken from the string table or the system, freeing through a CException* catcher,
 * truncation to the caller's buffer, and TLS detail text built from the OpenSSL error queue.
 */
#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "Service/transport/CHUXPOP3Connection.h"
#include "Service/transport/CHUXPOP3Exception.h"
#include "Service/transport/CWSocketException.h"
#include "Service/transport/TransportStrings.h"
#include "tests/transport/Caught.h"

using namespace kbo::transport;

TEST(TransportException, ACodeOfZeroTakesTheThreadsLastSocketError) {
    // The thread's last socket error is set first, so the zero code below has a value to take.
    WSASetLastError(WSAECONNRESET);
    auto s = Caught<CWSocketException>([] { ThrowWSocketException(0); });
    ASSERT_TRUE(s);
    EXPECT_EQ(s->m_nError, WSAECONNRESET);

    WSASetLastError(WSAETIMEDOUT);
    auto p = Caught<CHUXPOP3Exception>([] { ThrowPop3Exception(0, FACILITY_WIN32, CString()); });
    ASSERT_TRUE(p);
    // The expected value is HRESULT_FROM_WIN32 of WSAETIMEDOUT: the Win32 facility's 0x8007 high
    // half with 10060, which is 0x274C, as the low word.
    EXPECT_EQ(static_cast<DWORD>(p->m_hr), 0x8007274Cu);

    // An HRESULT passed whole is kept as given, together with the response text.
    auto ready = Caught<CHUXPOP3Exception>([] { ThrowPop3Exception(static_cast<HRESULT>(0x8004026Bu), u"-ERR x"); });
    ASSERT_TRUE(ready);
    EXPECT_EQ(static_cast<DWORD>(ready->m_hr), 0x8004026Bu);
    EXPECT_EQ(ready->m_sLastResponse, CString(u"-ERR x"));
}

TEST(TransportException, MessagesComeFromTheStringTableOrTheSystem) {
    // result is what GetErrorMessage returns. Code 999 is an id with no string, so it reports TRUE
    // with empty text. Code 65000 is a Win32 code with no system message, so it reports FALSE.
    struct Case {
        DWORD code, facility;
        const char16_t* response;
        BOOL result;
        const char16_t* text;
    } cases[] = {
        {IDS_POP3_UNEXPECTED_QUIT, FACILITY_ITF, u"-ERR not now", TRUE,
         u"Unexpected QUIT response, Last Response: -ERR not now"},
        // A server text is inserted, never read as a format.
        {IDS_POP3_UNEXPECTED_LOGIN, FACILITY_ITF, u"-ERR %1 %s %d", TRUE,
         u"Unexpected LOGIN response, Last Response: -ERR %1 %s %d"},
        {IDS_POP3_FAILED_RETR, FACILITY_ITF, u"ignored", TRUE, u"Failed to receive RETR response"},
        // A command that got no reply says so; empty TLS details stay empty.
        {IDS_POP3_UNEXPECTED_RETR, FACILITY_ITF, u"", TRUE, u"Unexpected RETR response, Last Response: (no reply)"},
        {IDS_POP3_GRACEFUL_DISCONNECT, FACILITY_ITF, u"", TRUE,
         u"A graceful disconnect had occurred, Last Response: (no reply)"},
        {IDS_SSL_CONNECT_FAILED, FACILITY_ITF, u"error:1\r\n", TRUE, u"Failed to connect via SSL: Details:error:1\r\n"},
        {IDS_SSL_CREATE_FAILED, FACILITY_ITF, u"", TRUE, u"Failed to create SSL socket, Details: "},
        {999, FACILITY_ITF, u"x", TRUE, u""},
        {10061, FACILITY_WIN32, u"", TRUE,
         u"No connection could be made because the target machine actively refused it.\r\n"},
        {14, FACILITY_WIN32, u"", TRUE, u"Not enough storage is available to complete this operation.\r\n"},
        {65000, FACILITY_WIN32, u"", FALSE, u""},
    };
    for (const auto& c : cases) {
        CHUXPOP3Exception e(c.code, c.facility, c.response);
        WCHAR buffer[512];
        // help starts nonzero, so the check below shows GetErrorMessage resets it to 0.
        UINT help = 77;
        EXPECT_EQ(e.GetErrorMessage(buffer, 512, &help), c.result) << c.code;
        EXPECT_EQ(help, 0u);
        EXPECT_EQ(CString(buffer), CString(c.text)) << c.code;
        // The CString overload must give the same text as the buffer form.
        EXPECT_EQ(e.GetErrorMessage(), CString(c.text)) << c.code;
    }
    // Only the first 30 characters are compared, so the rest of the system text may differ.
    CWSocketException s(WSAETIMEDOUT);
    EXPECT_EQ(s.GetErrorMessage().Left(30), CString(u"A connection attempt failed be"));
}

// Transport exceptions are the class library's exceptions: a catcher of
// CException* takes them, reads their own text and frees them.
TEST(TransportException, ACatcherOfTheLibraryBaseTakesAndFreesThem) {
    // Catches through the base CException* pointer, copies the text into a local buffer, then
    // frees the exception with Delete. If nothing is thrown, it returns "(nothing thrown)".
    const auto textOf = [](auto thrower) {
        try {
            thrower();
        } catch (CException* e) {
            WCHAR buffer[256];
            const BOOL ok = e->GetErrorMessage(buffer, 256);
            // The text is already in buffer, so the exception can be freed before the CString is
            // built.
            e->Delete();
            return ok ? CString(buffer) : CString(u"(no text)");
        }
        return CString(u"(nothing thrown)");
    };
    EXPECT_EQ(textOf([] { ThrowPop3Exception(IDS_POP3_UNEXPECTED_DELE, FACILITY_ITF, u"-ERR gone"); }),
              CString(u"Unexpected DELE response, Last Response: -ERR gone"));
    EXPECT_EQ(textOf([] { ThrowWSocketException(WSAECONNREFUSED); }).Left(20), CString(u"No connection could "));
}

TEST(TransportException, TextIsCutToTheCallersBuffer) {
    CHUXPOP3Exception e(IDS_POP3_UNEXPECTED_LIST, FACILITY_ITF, u"-ERR");
    // 11 WCHARs hold 10 characters and the terminator, which gives "Unexpected".
    WCHAR buffer[11];
    EXPECT_TRUE(e.GetErrorMessage(buffer, 11, nullptr));
    EXPECT_EQ(CString(buffer), CString(u"Unexpected"));
    CWSocketException s(WSAECONNRESET);
    // A size of 4 leaves room for 3 characters: "An ".
    EXPECT_TRUE(s.GetErrorMessage(buffer, 4, nullptr));
    EXPECT_EQ(CString(buffer), CString(u"An "));
}

namespace {
// The using-declaration makes GetSSLErrorText callable through a default-constructed connection.
struct TlsErrorProbe : CHUXPOP3Connection {
    using CHUXPOP3Connection::GetSSLErrorText;
};
}  // namespace

// The TLS details of the IDS_SSL_* ids: one line per queued OpenSSL error, each
// ended by CR LF; the walk empties the thread's queue.
TEST(TransportException, TlsErrorTextHoldsOneLinePerQueuedError) {
    TlsErrorProbe probe;
    // Clears the thread's queue, so errors left by earlier code on this thread are not counted.
    ERR_clear_error();
    EXPECT_EQ(probe.GetSSLErrorText(), CString());
    ERR_raise(ERR_LIB_SSL, SSL_R_UNEXPECTED_EOF_WHILE_READING);
    ERR_raise(ERR_LIB_SSL, SSL_R_WRONG_VERSION_NUMBER);
    const CString text = probe.GetSSLErrorText();
    int lines = 0;
    // Counts CR LF pairs. Each search starts at p + 2, just past the pair found.
    for (int p = text.Find(u"\r\n"); p >= 0; p = text.Find(u"\r\n", p + 2)) ++lines;
    EXPECT_EQ(lines, 2);
    EXPECT_EQ(text.Right(2), CString(u"\r\n"));
    // ERR_peek_error returns 0 only when the queue is empty.
    EXPECT_EQ(ERR_peek_error(), 0ul);
}
