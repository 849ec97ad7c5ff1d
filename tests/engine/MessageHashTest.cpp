// The message hash: the CRC against zlib's, and which parts of a message
// change it at each duplicates filter level.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include "Service/engine/MessageHash.h"
#include "platform/com/Com.h"

namespace {

CComPtr<IMimeMessage> Load(const std::string& bytes) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    if (!bytes.empty()) std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
    CComPtr<IStream> stream;
    EXPECT_EQ(CreateStreamOnHGlobal(block, TRUE, &stream), S_OK);
    CComPtr<IMimeMessage> m;
    EXPECT_EQ(CoCreateInstance(CLSID_IMimeMessage, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&m)), S_OK);
    EXPECT_EQ(m->Load(stream), S_OK);
    return m;
}

DWORD Zlib(const std::string& text) {
    return static_cast<DWORD>(crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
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

TEST(MessageHash, HeadersThenAttachmentSummary) {
    // From and Subject only: their texts and the "0" of no attachments.
    const std::string m = "From: Ann <ann@example.com>\r\nSubject: hello\r\nX-Other: 1\r\n\r\nbody\r\n";
    EXPECT_EQ(HashMessage(Load(m), false), Zlib("Ann <ann@example.com>hello0"));
    const std::string full =
        "Date: Tue, 2 Jan 2024 10:00:00 +0000\r\nSubject: s\r\nTo: b@example.org\r\nFrom: f\r\n\r\nx";
    EXPECT_EQ(HashMessage(Load(full), false), Zlib("fb@example.orgsTue, 2 Jan 2024 10:00:00 +00000"));
}

TEST(MessageHash, AttachmentNamesInByteOrderWithTotalSize) {
    // Each size is the content without the line end before the boundary.
    EXPECT_EQ(Summary(WithAttachments("b.txt", "a.txt")), "a.txtb.txt28");
    // Byte order, not a locale's: capitals first.
    EXPECT_EQ(Summary(WithAttachments("a.txt", "B.txt")), "B.txta.txt28");
    EXPECT_EQ(Summary("Subject: none\r\n\r\nbody"), "0");
}

TEST(MessageHash, LevelTwoAddsTheSource) {
    const std::string base = "From: f\r\nSubject: s\r\n";
    const struct {
        const char* name;
        std::string a, b;
        bool equalAtLevel1;
    } cases[] = {
        {"other header", base + "X-A: 1\r\n\r\nbody", base + "X-A: 2\r\n\r\nbody", true},
        {"body text", base + "\r\nbody one", base + "\r\nbody two", true},
        {"subject", base + "\r\nbody", "From: f\r\nSubject: t\r\n\r\nbody", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HashMessage(Load(c.a), false) == HashMessage(Load(c.b), false), c.equalAtLevel1) << c.name;
        EXPECT_NE(HashMessage(Load(c.a), true), HashMessage(Load(c.b), true)) << c.name;
    }
    const std::string m = base + "\r\nbody";
    EXPECT_EQ(HashMessage(Load(m), true), Zlib("fs0" + m));
}

TEST(MessageHash, SourceIsReadInPiecesOf4095CutAtZeroBytes) {
    std::string exact = "Subject: s\r\n\r\n";
    exact += std::string(4095 - exact.size(), 'x');
    EXPECT_EQ(HashMessage(Load(exact), true), Zlib("s0" + exact));
    // A zero byte cuts its piece; the next piece counts again.
    std::string cut = "Subject: s\r\n\r\nab";
    cut += '\0';
    cut += std::string(5000, 'y');
    std::string fed = "Subject: s\r\n\r\nab" + std::string(5000 - (4095 - 17), 'y');
    EXPECT_EQ(HashMessage(Load(cut), true), Zlib("s0" + fed));
}

}  // namespace
