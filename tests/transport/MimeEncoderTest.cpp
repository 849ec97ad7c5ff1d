// The message builder's encoders as tables: Base64 (RFC 4648's vectors,
// 76-character lines), quoted-printable and Q-encoded words (RFC 2045 and
// 2047), each checked against GMime's decoding too; and header text cut
// into encoded words at character boundaries.
#include <gtest/gtest.h>

#include <string>

#include "Service/transport/CSmtpBase64Buffer.h"
#include "Service/transport/CSmtpQBuffer.h"
#include "Service/transport/CSmtpQPBuffer.h"
#include "Service/transport/MimeText.h"
#include "Service/transport/SmtpStrings.h"
#include "tests/transport/Caught.h"
#include "tests/transport/MimeTestSupport.h"

using namespace mimetest;
using namespace kbo::transport;

namespace {

const auto* const g_gmime = ::testing::AddGlobalTestEnvironment(new GMimeEnvironment);

const BYTE* Bytes(const std::string& s) { return reinterpret_cast<const BYTE*>(s.data()); }

DWORD FailureId(const ExceptionPtr<CHUXSMTPException>& e) { return e ? HRESULT_CODE(e->m_hr) : 0; }

}  // namespace

TEST(MimeEncoders, Base64) {
    struct Case {
        std::string in;
        DWORD flags;
        std::string out;
    } cases[] = {
        // RFC 4648, section 10.
        {"", ATL_BASE64_FLAG_NOCRLF, ""},
        {"f", ATL_BASE64_FLAG_NOCRLF, "Zg=="},
        {"fo", ATL_BASE64_FLAG_NOCRLF, "Zm8="},
        {"foo", ATL_BASE64_FLAG_NOCRLF, "Zm9v"},
        {"foob", ATL_BASE64_FLAG_NOCRLF, "Zm9vYg=="},
        {"fooba", ATL_BASE64_FLAG_NOCRLF, "Zm9vYmE="},
        {"foobar", ATL_BASE64_FLAG_NOCRLF, "Zm9vYmFy"},
        // 57 bytes fill one line of 76; the 58th starts a new line.
        {std::string(57, '\0'), ATL_BASE64_FLAG_NONE, std::string(76, 'A')},
        {std::string(58, '\0'), ATL_BASE64_FLAG_NONE, std::string(76, 'A') + "\r\nAA=="},
        {std::string(114, '\xff'), ATL_BASE64_FLAG_NONE, std::string(76, '/') + "\r\n" + std::string(76, '/')},
        {std::string(58, '\0'), ATL_BASE64_FLAG_NOCRLF, std::string(76, 'A') + "AA=="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in.size());
        CSmtpBase64Buffer b;
        b.Encode(Bytes(c.in), c.in.size(), c.flags);
        EXPECT_EQ(b.Str(), c.out);
        EXPECT_EQ(b.GetText()[b.GetLength()], '\0');
        EXPECT_EQ(DecodeBody("base64", b.Str()), c.in);
        CSmtpBase64Buffer back;
        back.Decode(b.GetText(), b.GetLength());
        EXPECT_EQ(back.Str(), c.in);
    }
    // Decoding skips what lies outside the alphabet: line ends, spaces.
    CSmtpBase64Buffer d;
    d.Decode("Zm9v\r\n YmFy\r\n");
    EXPECT_EQ(d.Str(), "foobar");
    d.Decode("Zm9vYg==");
    EXPECT_EQ(d.Str(), "foob");
}

TEST(MimeEncoders, QuotedPrintable) {
    const std::string longLine(100, 'a');
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain text", "plain text"},
        {"a=b", "a=3Db"},
        {"caf\xe9 \x01\x7f", "caf=E9 =01=7F"},
        // A space or tab that ends a line or the text is encoded.
        {"end \r\nnext\t", "end=20\r\nnext=09"},
        {"line\r\n", "line\r\n"},
        // A lone LF or CR is a byte like any other.
        {"x\ny\rz", "x=0Ay=0Dz"},
        {longLine, std::string(75, 'a') + "=\r\n" + std::string(25, 'a')},
        // "=XX" is never split by a soft break.
        {std::string(74, 'a') + "\xff" + "b", std::string(74, 'a') + "=\r\n=FFb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        CSmtpQPBuffer q;
        q.Encode(Bytes(c.in), c.in.size(), 0);
        EXPECT_EQ(q.Str(), c.out);
        EXPECT_EQ(DecodeBody("quoted-printable", q.Str()), c.in);
    }
    // Every line of a long mixed text stays within 76 characters.
    std::string mixed;
    for (int i = 0; i < 2000; ++i) mixed += static_cast<char>(i * 37 % 256);
    CSmtpQPBuffer q;
    q.Encode(mixed.c_str(), 0);  // text form: up to the first zero byte
    for (size_t start = 0, end; start < q.Str().size(); start = end + 2) {
        end = q.Str().find("\r\n", start);
        if (end == std::string::npos) end = q.Str().size();
        EXPECT_LE(end - start, 76u);
    }
    EXPECT_EQ(DecodeBody("quoted-printable", q.Str()), std::string(mixed.c_str()));
}

TEST(MimeEncoders, QEncodedWord) {
    struct Case {
        std::string in;
        const char* charset;
        std::string out;
        std::string decoded;  // by GMime, in UTF-8
    } cases[] = {
        // RFC 2047's example name (its "_" for a space written as "=20").
        {"Keld J\xf8rn Simonsen", "ISO-8859-1", "=?ISO-8859-1?Q?Keld=20J=F8rn=20Simonsen?=", "Keld Jørn Simonsen"},
        {"a_b?c=d", "utf-8", "=?utf-8?Q?a=5Fb=3Fc=3Dd?=", "a_b?c=d"},
        // What would end a phrase or a quoted string is encoded too.
        {"Doe, \"J\" <x>", "us-ascii", "=?us-ascii?Q?Doe=2C=20=22J=22=20=3Cx=3E?=", "Doe, \"J\" <x>"},
        {"Gr\xc3\xbc\xc3\x9f"
         "e",
         "UTF-8", "=?UTF-8?Q?Gr=C3=BC=C3=9Fe?=", "Grüße"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        CSmtpQBuffer q;
        q.Encode(c.in.c_str(), c.charset);
        EXPECT_EQ(q.Str(), c.out);
        EXPECT_EQ(DecodeHeaderText(q.Str()), c.decoded);
    }
    // Charset names: at most 50 characters, MIME token characters only.
    const std::string fifty(50, 'x');
    CSmtpQBuffer q;
    q.Encode("a", fifty.c_str());
    EXPECT_EQ(q.Str(), "=?" + fifty + "?Q?a?=");
    for (const std::string& bad : {std::string(51, 'x'), std::string(), std::string("utf-8?Q?x"), std::string("a b"),
                                   std::string("x\r\nBcc: y")}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(FailureId(Caught<CHUXSMTPException>([&] { q.Encode("a", bad.c_str()); })), IDS_SMTP_Q_ENCODE);
        EXPECT_EQ(q.GetLength(), 0u);
    }
}

// Header text becomes words of at most 75 characters (the first also fits
// the room its line leaves), cut only between characters, so every word
// decodes alone to whole characters and the words together to the text.
TEST(MimeEncoders, HeaderWordsCutBetweenCharacters) {
    struct Case {
        const char* name;
        std::u16string text;
        const char16_t* charset;
    } cases[] = {
        {"ASCII", std::u16string(200, u'a'), u"UTF-8"},
        {"two-byte",
         u"Gr\u00fc\u00dfe aus K\u00f6ln, \u00fcberall \u00e4\u00f6\u00fc \u00e4\u00f6\u00fc \u00e4\u00f6\u00fc "
         u"\u00e4\u00f6\u00fc \u00e4\u00f6\u00fc \u00e4\u00f6\u00fc",
         u"utf-8"},
        {"three-byte",
         u"\u65e5\u672c\u8a9e\u306e\u4ef6\u540d\u65e5\u672c\u8a9e\u306e\u4ef6\u540d\u65e5\u672c\u8a9e"
         u"\u306e\u4ef6\u540d\u65e5\u672c\u8a9e\u306e\u4ef6\u540d",
         u"UTF-8"},
        {"four-byte",
         u"\U0001F600\U0001F601\U0001F602\U0001F603\U0001F604\U0001F605\U0001F606\U0001F607"
         u"\U0001F608\U0001F609",
         u"UTF-8"},
        {"Latin-1",
         u"Fa\u00e7ade \u00e9t\u00e9 \u00e0 la fen\u00eatre, tr\u00e8s \u00e9l\u00e9gante "
         u"\u00e0 l'\u00e9glise",
         u"iso-8859-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string words = EncodeHeaderWords(CString(c.text.c_str()), CString(c.charset), 67, "\r\n ");
        std::string joined;
        size_t index = 0;
        for (size_t start = 0, end; start <= words.size(); start = end + 3, ++index) {
            end = words.find("\r\n ", start);
            if (end == std::string::npos) end = words.size();
            const std::string word = words.substr(start, end - start);
            EXPECT_LE(word.size(), index == 0 ? 67u : 75u) << word;
            const std::string decoded = DecodeHeaderText(word);
            EXPECT_TRUE(g_utf8_validate(decoded.data(), static_cast<gssize>(decoded.size()), nullptr)) << word;
            EXPECT_EQ(decoded.find("\xef\xbf\xbd"), std::string::npos) << "a character was cut: " << word;
            joined += decoded;
        }
        EXPECT_GT(index, 1u);
        gchar* expected = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(c.text.c_str()),
                                          static_cast<glong>(c.text.size()), nullptr, nullptr, nullptr);
        EXPECT_EQ(joined, Owned(expected));
    }
    EXPECT_EQ(EncodeHeaderWords(CString(), u"UTF-8", 67, "\r\n "), "");
}

TEST(MimeEncoders, DotStuffing) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {".", ".."},
        {".first\r\nsecond\r\n.third\r\n.\r\nend.", "..first\r\nsecond\r\n..third\r\n..\r\nend."},
        {"no.dots\r\n", "no.dots\r\n"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StuffTransparencyDots(std::string_view(c.in)), c.out) << c.in;
        EXPECT_EQ(StuffTransparencyDots(CString(c.in.c_str())), CString(c.out.c_str())) << c.in;
    }
}
