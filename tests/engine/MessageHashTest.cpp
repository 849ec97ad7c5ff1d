// The message hash: the CRC against zlib's, and which parts of a message
// change it at each duplicates filter level; the digest: the SHA-256 of
// exactly the bytes the CRC is computed over.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include "Service/engine/MessageHash.h"
#include "platform/com/Com.h"
#include "tests/engine/MessageSums.h"

namespace {

using kbo::test::SumsOf;
CComPtr<IMimeMessage> Load(const std::string& bytes) { return kbo::test::LoadMessage(bytes); }

DWORD Zlib(const std::string& text) {
    return static_cast<DWORD>(crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

MessageDigest Sha256(const std::string& text) {
    MessageDigest digest{};
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr), 1);
    return digest;
}

// The hash and the digest of a message are those of the same bytes fed.
void ExpectFed(const std::string& message, bool includeSource, const std::string& fed, const char* name) {
    const auto [hash, digest] = SumsOf(message, includeSource);
    EXPECT_EQ(hash, Zlib(fed)) << name;
    EXPECT_EQ(digest, Sha256(fed)) << name;
}

std::string Summary(const std::string& message) {
    CStringA s;
    EXPECT_TRUE(GetAttachmentSummary(Load(message), s));
    return s.GetString();
}

std::string WithAttachments(const std::string& first, const std::string& second) {
    return "From: a@example.com\r\nSubject: files\r\nContent-Type: multipart/mixed; boundary=\"B\"\r\n\r\n"
           "--B\r\nContent-Type: text/plain\r\n\r\nbody\r\n"
           "--B\r\nContent-Disposition: attachment; filename=\"" +
           first +
           "\"\r\n\r\n123456789\r\n"  // 9 bytes: the line end belongs to the boundary
           "--B\r\nContent-Disposition: attachment; filename=\"" +
           second + "\"\r\n\r\n1234567890123456789\r\n--B--\r\n";
}

TEST(MessageHash, CrcIsTheCommonCrc32) {
    DWORD crc = 0xFFFFFFFFu;
    Crc32Update(crc, "123456789");
    EXPECT_EQ(~crc, 0xCBF43926u);
    crc = 0xFFFFFFFFu;
    Crc32Update(crc, "1234");
    Crc32Update(crc, "56789\0ignored");
    EXPECT_EQ(~crc, 0xCBF43926u);
}

TEST(MessageHash, HeadersThenAttachmentSummaryThenMessageIdOrBody) {
    // From and Subject only: their texts, the "0" of no attachments and,
    // without a Message-ID, the body.
    const std::string m = "From: Ann <ann@example.com>\r\nSubject: hello\r\nX-Other: 1\r\n\r\nbody\r\n";
    EXPECT_EQ(HashMessage(Load(m), false), Zlib("Ann <ann@example.com>hello0body\r\n"));
    const std::string full =
        "Date: Tue, 2 Jan 2024 10:00:00 +0000\r\nSubject: s\r\nMessage-ID: <1@x>\r\nTo: b@example.org\r\n"
        "From: f\r\n\r\nx";
    EXPECT_EQ(HashMessage(Load(full), false), Zlib("fb@example.orgsTue, 2 Jan 2024 10:00:00 +00000<1@x>"));
}

// Level 1 tells distinct messages with equal headers apart by their
// Message-ID, or without one by their body (every byte after the header),
// while copies of one message (which share both, but not their trace
// headers) still hash alike.
TEST(MessageHash, LevelOneAddsTheMessageIdOrElseTheBody) {
    const std::string alert =
        "From: monitor@x\r\nTo: ops@y\r\nSubject: disk full\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n";
    const struct {
        const char* name;
        std::string a, b;
        bool equal;
    } pairs[] = {
        {"other Message-ID, same body", alert + "Message-ID: <1@x>\r\n\r\nfull\r\n",
         alert + "Message-ID: <2@x>\r\n\r\nfull\r\n", false},
        {"copies: same Message-ID, other trace headers",
         "Delivered-To: a@y\r\n" + alert + "Message-ID: <1@x>\r\n\r\nfull",
         "Delivered-To: b@y\r\nReceived: by mx\r\n" + alert + "Message-ID: <1@x>\r\n\r\nfull", true},
        {"no Message-ID, other body", alert + "\r\nsda1 full\r\n", alert + "\r\nsdb1 full\r\n", false},
        {"no Message-ID, copies", "Received: by a\r\n" + alert + "\r\nfull\r\n",
         "Received: by b\r\n" + alert + "\r\nfull\r\n", true},
        {"headerless, other body", "disk sda1 is full\r\n", "disk sdb1 is full\r\n", false},
        {"bodies differing after a zero byte", alert + "\r\nx" + std::string(1, '\0') + "1",
         alert + "\r\nx" + std::string(1, '\0') + "2", false},
    };
    for (const auto& p : pairs)
        EXPECT_EQ(HashMessage(Load(p.a), false) == HashMessage(Load(p.b), false), p.equal) << p.name;

    // Where the body begins: after the first empty line, or at the first
    // line that cannot be a header line; lines end in CR LF, LF or CR.
    const std::string longName(1200, 'N');
    const std::string longValue(100000, 'v');
    const struct {
        const char* name;
        std::string message, fed;
    } bodies[] = {
        {"no header at all", "disk full\r\nsda1\r\n", "0disk full\r\nsda1\r\n"},
        {"folded header", "X-A: 1\r\n 2\r\n\r\nbody", "0body"},
        {"blank before the colon", "X-A : 1\r\n\r\nbody", "0body"},
        {"LF lines", "X-A: 1\n\nbody\n", "0body\n"},
        {"CR lines", "X-A: 1\r\rbody\r", "0body\r"},
        {"a line without a colon begins the body", "X-A: 1\r\nno colon here\r\nX-B: 2\r\n",
         "0no colon here\r\nX-B: 2\r\n"},
        {"a blank first line is no continuation", " indented\r\n", "0 indented\r\n"},
        {"a name with a blank inside", "Not a: header\r\n", "0Not a: header\r\n"},
        {"a name longer than a line", longName + ": x\r\n\r\nbody", "0" + longName + ": x\r\n\r\nbody"},
        {"a header longer than one read", "X-Long: " + longValue + "\r\n\r\nbody", "0body"},
        {"header only", "Subject: s\r\n", "s0"},
        {"an empty Message-ID counts as none", "Message-ID:\r\n\r\nbody", "0body"},
    };
    for (const auto& b : bodies) ExpectFed(b.message, false, b.fed, b.name);
}

// Two distinct messages made to share their hash (their Message-IDs differ
// in letters chosen for it) differ in their digests; copies of one message
// share both.
TEST(MessageHash, DigestTellsMessagesOfOneHashApart) {
    const std::string alert =
        "From: monitor@x\r\nTo: ops@y\r\nSubject: disk full\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n";
    const std::string first = "<alert-1-hhhhhhhhhhhhhhhh@x>";
    std::string second = "<alert-2-hhhhhhhhhhhhhhhh@x>";
    ASSERT_TRUE(kbo::test::ForceCrc32(second, 9, 16, kbo::test::Crc32(first)));
    ASSERT_NE(second, first);
    const auto a = SumsOf(alert + "Message-ID: " + first + "\r\n\r\nfull\r\n");
    const auto b = SumsOf(alert + "Message-ID: " + second + "\r\n\r\nfull\r\n");
    const auto copy = SumsOf("Received: by mx\r\n" + alert + "Message-ID: " + first + "\r\n\r\nfull\r\n");
    EXPECT_EQ(a.first, b.first);
    EXPECT_NE(a.second, b.second);
    EXPECT_EQ(copy, a);
}

TEST(MessageHash, AttachmentNamesInByteOrderWithTotalSize) {
    // Each size is the content without the line end before the boundary.
    EXPECT_EQ(Summary(WithAttachments("b.txt", "a.txt")), "a.txtb.txt28");
    // Byte order, not a locale's: capitals first.
    EXPECT_EQ(Summary(WithAttachments("a.txt", "B.txt")), "B.txta.txt28");
    EXPECT_EQ(Summary("Subject: none\r\n\r\nbody"), "0");
}

// Level 2 stays as it was: the whole source in place of the Message-ID or
// the body.
TEST(MessageHash, LevelTwoAddsTheSource) {
    const std::string base = "From: f\r\nSubject: s\r\n";
    const struct {
        const char* name;
        std::string a, b;
        bool equalAtLevel1;
    } cases[] = {
        {"other header", base + "X-A: 1\r\n\r\nbody", base + "X-A: 2\r\n\r\nbody", true},
        {"Message-ID", base + "Message-ID: <1@x>\r\n\r\nbody", base + "Message-ID: <2@x>\r\n\r\nbody", false},
        {"body text", base + "\r\nbody one", base + "\r\nbody two", false},
        {"subject", base + "\r\nbody", "From: f\r\nSubject: t\r\n\r\nbody", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HashMessage(Load(c.a), false) == HashMessage(Load(c.b), false), c.equalAtLevel1) << c.name;
        EXPECT_NE(HashMessage(Load(c.a), true), HashMessage(Load(c.b), true)) << c.name;
    }
    const std::string m = base + "Message-ID: <1@x>\r\n\r\nbody";
    ExpectFed(m, true, "fs0" + m, "whole source");
}

TEST(MessageHash, SourceIsReadInPiecesOf4095CutAtZeroBytes) {
    std::string exact = "Subject: s\r\n\r\n";
    exact += std::string(4095 - exact.size(), 'x');
    ExpectFed(exact, true, "s0" + exact, "4095 bytes");
    // A zero byte cuts its piece; the next piece counts again.
    std::string cut = "Subject: s\r\n\r\nab";
    cut += '\0';
    cut += std::string(5000, 'y');
    std::string fed = "Subject: s\r\n\r\nab" + std::string(5000 - (4095 - 17), 'y');
    ExpectFed(cut, true, "s0" + fed, "zero byte");
}

}  // namespace
