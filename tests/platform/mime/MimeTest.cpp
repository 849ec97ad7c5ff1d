/*
 * Tests the mail component reached through COM by loading messages from raw bytes and reading them
 * back. LoadMessage copies the bytes into a movable global block, wraps it in a stream and loads a
 * message object from it. Prop, Format and Rows then read header properties, the formatted address
 * table and matching header rows. On failure they return placeholder strings or an empty list, so
 * a failed call shows up as a plain mismatch in the expected value. A final test opens the message
 * from a file stream and checks how that stream behaves with exclusive opens.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/com/Com.h"
#include "platform/files/Files.h"
#include "platform/mime/Mime.h"
#include "tests/support/TempFolder.h"

namespace {

// A message loaded through a global-memory stream, as the download does.
CComPtr<IMimeMessage> LoadMessage(const std::string& bytes) {
    // The copy is skipped for empty input, so an empty string still loads as a zero-length stream.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    if (!bytes.empty()) std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
    CComPtr<IStream> stream;
    // TRUE hands ownership of the block to the stream, so the block is freed with the stream and
    // never freed here.
    EXPECT_EQ(CreateStreamOnHGlobal(block, TRUE, &stream), S_OK);
    CComPtr<IMimeMessage> message;
    EXPECT_EQ(CoCreateInstance(CLSID_IMimeMessage, nullptr, CLSCTX_INPROC_SERVER, IID_IMimeMessage,
                               reinterpret_cast<void**>(&message)),
              S_OK);
    EXPECT_EQ(message->Load(stream), S_OK);
    // After HandsOffStorage the message no longer uses the stream, which the file test relies on
    // when it releases the stream and deletes the file.
    EXPECT_EQ(message->HandsOffStorage(), S_OK);
    return message;
}

std::string Prop(IMimeMessage* m, LPCSTR name) {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_LPSTR;
    if (FAILED(m->GetProp(name, 0, &v))) return "<none>";
    std::string s = v.pszVal;
    CoTaskMemFree(v.pszVal);
    return s;
}

std::string Format(IMimeMessage* m, DWORD types) {
    CComPtr<IMimeAddressTable> table;
    if (FAILED(m->BindToObject(HBODY_ROOT, IID_IMimeAddressTable, reinterpret_cast<void**>(&table)))) return "<bind>";
    LPSTR text = nullptr;
    // types is a mask of IAT_ flags, so several address fields come back joined into one string.
    if (FAILED(table->GetFormat(types, AFT_DISPLAY_EMAIL, &text))) return "<none>";
    std::string s = text;
    CoTaskMemFree(text);
    return s;
}

// Walks FindFirst and then FindNext until a call fails, keeping each row's data in the order
// found; a failed bind and a name with no rows both give an empty list.
std::vector<std::string> Rows(IMimeMessage* m, const char* name) {
    std::vector<std::string> out;
    CComPtr<IMimeHeaderTable> table;
    if (FAILED(m->BindToObject(HBODY_ROOT, IID_IMimeHeaderTable, reinterpret_cast<void**>(&table)))) return out;
    FINDHEADER find{name, 0};
    HHEADERROW row = nullptr;
    for (HRESULT hr = table->FindFirst(&find, &row); SUCCEEDED(hr); hr = table->FindNext(&find, &row)) {
        LPSTR data = nullptr;
        if (SUCCEEDED(table->GetRowData(row, 0, &data, nullptr))) {
            out.push_back(data);
            CoTaskMemFree(data);
        }
    }
    return out;
}

// Each test leans on one feature of this message: a folded Received header, a display name with
// escaped quotes, a Cc group, an encoded-word subject with a continuation line, a second
// "received" in lower case, and a body line that starts with two dots.
const std::string kPlain =
    "Received: from a.example by b.example\r\n"
    "\tfor <one@example.org>; Mon, 1 Jan 2024 00:00:00 +0000\r\n"
    "From: \"Ann \\\"Q\\\" Lee\" <ann@example.com>\r\n"
    "To: bob@example.org, Carl <carl@example.org>\r\n"
    "Cc: team: dan@example.org, eve@example.org;\r\n"
    "Subject: =?utf-8?q?Gr=C3=BC=C3=9Fe?=\r\n"
    " and more\r\n"
    "Date: Mon, 1 Jan 2024 00:00:00 +0000\r\n"
    "Message-ID: <id1@example.com>\r\n"
    "received: second\r\n"
    "\r\n"
    "..body with a dot\r\n";

TEST(MimeMessage, PropertiesAreRawUnfoldedValues) {
    auto m = LoadMessage(kPlain);
    // The subject comes back unfolded, with the CRLF removed and the continuation's leading space
    // kept, and the encoded word is left encoded.
    EXPECT_EQ(Prop(m, PIDTOSTR(PID_HDR_SUBJECT)), "=?utf-8?q?Gr=C3=BC=C3=9Fe?= and more");
    EXPECT_EQ(Prop(m, PIDTOSTR(PID_HDR_DATE)), "Mon, 1 Jan 2024 00:00:00 +0000");
    EXPECT_EQ(Prop(m, PIDTOSTR(PID_HDR_MESSAGEID)), "<id1@example.com>");
    EXPECT_EQ(Prop(m, PIDTOSTR(PID_HDR_TO)), "bob@example.org, Carl <carl@example.org>");
    // A lower-case name finds the same header as its PID.
    EXPECT_EQ(Prop(m, "message-id"), "<id1@example.com>");
    EXPECT_EQ(Prop(m, "X-Missing"), "<none>");
}

TEST(MimeMessage, AddressTableFormatsAndGroups) {
    auto m = LoadMessage(kPlain);
    // The escaped double quotes inside the display name come back as single quotes.
    EXPECT_EQ(Format(m, IAT_FROM), "\"Ann 'Q' Lee\" <ann@example.com>");
    // The group name "team" is dropped and its members are listed, and an address with no display
    // name gets bare angle brackets.
    EXPECT_EQ(Format(m, IAT_TO | IAT_CC | IAT_BCC),
              "<bob@example.org>, \"Carl\" <carl@example.org>, <dan@example.org>, <eve@example.org>");
    EXPECT_EQ(Format(m, IAT_BCC), "<none>");
}

TEST(MimeMessage, HeaderRowsInMessageOrderAnyCase) {
    auto m = LoadMessage(kPlain);
    // Both "Received" and "received" match, in message order; the fold's CRLF is removed but the
    // tab that began the continuation stays.
    EXPECT_EQ(Rows(m, "Received"),
              (std::vector<std::string>{
                  "from a.example by b.example\tfor <one@example.org>; Mon, 1 Jan 2024 00:00:00 +0000", "second"}));
    EXPECT_TRUE(Rows(m, "X-None").empty());
}

TEST(MimeMessage, AnyByteStringLoads) {
    // The explicit length 14 keeps the embedded NUL bytes in the second case; the cases also cover
    // no colon, 3000 colons and a header with no blank line after it.
    const std::string cases[] = {std::string(), std::string("\0\0\xff garbage\r\n", 14), "no colon here\r\n\r\n",
                                 std::string(3000, ':'), "Subject: x\r\n"};
    for (const auto& bytes : cases) {
        auto m = LoadMessage(bytes);
        ASSERT_TRUE(m) << bytes;
        ULONG n = 9;
        LPHBODY list = nullptr;
        EXPECT_EQ(m->GetAttachments(&n, &list), S_OK);
        CoTaskMemFree(list);
        // The source comes back byte for byte.
        CComPtr<IStream> source;
        ASSERT_EQ(m->GetMessageSource(&source, 0), S_OK);
        std::string back;
        char buf[4096];
        ULONG got = 0;
        while (SUCCEEDED(source->Read(buf, sizeof buf, &got)) && got) back.append(buf, got);
        EXPECT_EQ(back, bytes);
    }
}

// Each source stream reads the loaded bytes from its own position and
// cannot change them.
TEST(MimeMessage, SourceStreamsKeepTheirOwnPlaceAndAreReadOnly) {
    // The source is 20 bytes: 12 for the header line, 2 for the blank line and 6 for the body.
    auto m = LoadMessage("Subject: x\r\n\r\nbody\r\n");
    ASSERT_TRUE(m);
    CComPtr<IStream> a, b;
    ASSERT_EQ(m->GetMessageSource(&a, 0), S_OK);
    ASSERT_EQ(m->GetMessageSource(&b, 0), S_OK);
    char buf[16] = {};
    ULONG got = 0;
    ASSERT_EQ(a->Read(buf, 9, &got), S_OK);
    EXPECT_EQ(std::string(buf, got), "Subject: ");
    // b starts at 0 even though a has already read 9 bytes, so each stream keeps its own position.
    ASSERT_EQ(b->Read(buf, 4, &got), S_OK);
    EXPECT_EQ(std::string(buf, got), "Subj");
    LARGE_INTEGER back{};
    // Seeking -6 from the end of 20 bytes lands at 14, where "body\r\n" begins.
    back.QuadPart = -6;
    ULARGE_INTEGER at{};
    ASSERT_EQ(a->Seek(back, STREAM_SEEK_END, &at), S_OK);
    EXPECT_EQ(at.QuadPart, 14u);
    ASSERT_EQ(a->Read(buf, sizeof buf, &got), S_OK);
    EXPECT_EQ(std::string(buf, got), "body\r\n");
    // written starts at 7 so the test shows that the refused Write sets it to 0.
    ULONG written = 7;
    EXPECT_EQ(a->Write("x", 1, &written), STG_E_ACCESSDENIED);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(a->SetSize(ULARGE_INTEGER{}), STG_E_ACCESSDENIED);
    back.QuadPart = -1;
    // The rejected seek leaves b at offset 4, so the next 3 bytes are "ect" from "Subject".
    EXPECT_EQ(b->Seek(back, STREAM_SEEK_SET, nullptr), STG_E_INVALIDFUNCTION);
    ASSERT_EQ(b->Read(buf, 3, &got), S_OK);
    EXPECT_EQ(std::string(buf, got), "ect");
}

// Of the four parts, only the leading text/plain body is left out, so three attachments are
// expected.
TEST(MimeMessage, AttachmentsNamesEncodingsSizes) {
    const std::string msg =
        "From: a@example.com\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"XX\"\r\n"
        "\r\n"
        "--XX\r\n"
        "Content-Type: text/plain\r\n"
        "\r\n"
        "hello\r\n"
        "--XX\r\n"
        "Content-Type: text/plain; name=\"b.txt\"\r\n"
        "Content-Disposition: attachment; filename=\"b.txt\"\r\n"
        "\r\n"
        "0123456789\r\n"
        "--XX\r\n"
        "Content-Type: application/octet-stream; name=\"a.bin\"\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "\r\n"
        "QUJD\r\n"
        "--XX\r\n"
        "Content-Type: image/png\r\n"
        "\r\n"
        "png\r\n"
        "--XX--\r\n";
    auto m = LoadMessage(msg);
    ULONG n = 0;
    LPHBODY list = nullptr;
    ASSERT_EQ(m->GetAttachments(&n, &list), S_OK);
    ASSERT_EQ(n, 3u);
    std::vector<std::string> names;
    for (ULONG i = 0; i < n; ++i) {
        bool attached = m->IsBodyType(list[i], IBT_ATTACHMENT) == S_OK;
        CComPtr<IMimeBody> body;
        ASSERT_EQ(m->BindToObject(list[i], IID_IMimeBody, reinterpret_cast<void**>(&body)), S_OK);
        LPSTR name = nullptr;
        ENCODINGTYPE enc;
        ULONG size = 0;
        std::string entry = attached ? "A:" : "-:";
        if (SUCCEEDED(body->GetDisplayName(&name))) {
            entry += name;
            CoTaskMemFree(name);
        }
        ASSERT_EQ(body->GetCurrentEncoding(&enc), S_OK);
        ASSERT_EQ(body->GetEstimatedSize(enc, &size), S_OK);
        // Each entry reads flag:name:encoding:size, where the flag is A for a part that IsBodyType
        // reports as an attachment and - for any other.
        entry += ":" + std::to_string(enc) + ":" + std::to_string(size);
        names.push_back(entry);
    }
    CoTaskMemFree(list);
    // Only prefixes are compared: the flag, the name and the numeric ENCODINGTYPE; the unnamed png
    // gets an empty name.
    EXPECT_EQ(names[0].substr(0, 9), "A:b.txt:4");
    EXPECT_EQ(names[1].substr(0, 9), "A:a.bin:1");
    EXPECT_EQ(names[2].substr(0, 4), "-::4");
    // The encoded sizes: the content bytes the message holds for each part.
    EXPECT_NE(names[0].find(":4:1"), std::string::npos) << names[0];
}

TEST(MimeStreams, FileStreamHonoursExclusiveOpens) {
    kbo::test::TempFolder dir{"kbo-mime"};
    std::string path = dir.File("m.eml");
    // Each byte of the path becomes one UTF-16 unit.
    std::u16string wide(path.begin(), path.end());
    // A share mode of 0 holds the file exclusively, so the exclusive read open below must fail
    // with a sharing violation until this handle is closed.
    HANDLE writer = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    DWORD wrote = 0;
    ASSERT_TRUE(WriteFile(writer, kPlain.data(), static_cast<DWORD>(kPlain.size()), &wrote, nullptr));
    CComPtr<IStream> stream;
    EXPECT_EQ(SHCreateStreamOnFileW(wide.c_str(), STGM_READ | STGM_SHARE_EXCLUSIVE, &stream),
              HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
    CloseHandle(writer);
    ASSERT_EQ(SHCreateStreamOnFileW(wide.c_str(), STGM_READ | STGM_SHARE_EXCLUSIVE, &stream), S_OK);
    CComPtr<IMimeMessage> m;
    ASSERT_EQ(CoCreateInstance(CLSID_IMimeMessage, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&m)), S_OK);
    ASSERT_EQ(m->Load(stream), S_OK);
    ASSERT_EQ(m->HandsOffStorage(), S_OK);
    stream.Release();
    // Released: the file can go now.
    EXPECT_TRUE(DeleteFileW(wide.c_str()));
    EXPECT_EQ(Prop(m, PIDTOSTR(PID_HDR_MESSAGEID)), "<id1@example.com>");
    std::u16string missing = wide + u"x";
    // Appending "x" gives a name that does not exist, so the open reports ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(SHCreateStreamOnFileW(missing.c_str(), STGM_READ, &stream), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

}  // namespace
