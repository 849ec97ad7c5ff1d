// The message builder: its output read back by GMime part by part, sent
// to a real SMTP receiver and saved to a file; part headers, body
// selection, index operations, the date line and the failures of files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Service/transport/CHUXSMTPMessage.h"
#include "Service/transport/MimeText.h"
#include "Service/transport/SmtpStrings.h"
#include "platform/time/TimeSeams.h"
#include "tests/peers/scripted/ScriptedPeer.h"
#include "tests/peers/smtp/SmtpReceiver.h"
#include "tests/transport/MimeTestSupport.h"
#include "tests/transport/SmtpTestSupport.h"

using kbo::test::ScriptedPeer;
using kbo::test::SmtpReceiver;
using namespace mimetest;
using namespace smtptest;

namespace {

const auto* const g_gmime = ::testing::AddGlobalTestEnvironment(new GMimeEnvironment);
const auto* const g_winsock = ::testing::AddGlobalTestEnvironment(new WinsockEnvironment);

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A long UTF-8 subject that needs folding.
const char16_t kSubject[] =
    u"Gr\u00fc\u00dfe aus K\u00f6ln \u2013 \u65e5\u672c\u8a9e\u306e\u4ef6\u540d \U0001F600 und ein langer "
    u"Betreff, der auf mehrere Zeilen gefaltet werden muss";
const char kSubjectUtf8[] =
    "Grüße aus Köln – 日本語の件名 😀 und ein langer Betreff, der auf mehrere Zeilen gefaltet werden muss";

// A plain text with a lone "." line and lines that begin with dots.
const char16_t kPlainText[] = u"Hello,\r\n.\r\n.leading dot\r\n..two dots\r\n\u00e4\u00f6\u00fc end";
const char kPlainTextUtf8[] = "Hello,\r\n.\r\n.leading dot\r\n..two dots\r\näöü end";

// Binary attachment bytes: a NUL early on, CR LF and dot lines inside.
const std::string kAttachment = std::string("PK\x03\x04\x00\x01", 6) + "\r\n.\r\n.x\n\xff\xfe" + std::string(300, 'z');

struct Fixture {
    TempDir dir;
    std::string attachmentPath = dir.Write("report \"Q1\".bin", kAttachment);
};

// From, To, Cc, Bcc, a folded UTF-8 subject, a text part, an HTML part, a
// quoted-printable part and a file attachment.
CHUXSMTPMessage BuildSample(const std::string& attachmentPath) {
    CHUXSMTPMessage m;
    m.SetCharset(u"UTF-8");
    m.m_bEncodeNames = true;
    m.m_From = CHUXSMTPAddress(u"Zo\u00eb M\u00fcller", u"zoe@example.org");
    m.m_To.Add(CHUXSMTPAddress(u"Doe, John", u"john@example.org"));
    m.m_To.Add(CHUXSMTPAddress(CString(), u"plain@example.org"));
    m.m_Cc.Add(CHUXSMTPAddress(u"Carl", u"carl@example.org"));
    m.m_Bcc.Add(CHUXSMTPAddress(u"Hidden", u"hidden@example.org"));
    m.m_sSubject = kSubject;
    m.SetMultipart(true);
    m.SetPlainTextBody(kPlainText);
    CHUXSMTPBodyPart qp;
    qp.SetCharset(u"UTF-8");
    qp.SetBodyText(u"a=b \u00e9t\u00e9\r\n.dot after encoding\r\n" + CString(std::u16string(120, u'x').c_str()));
    qp.SetEncoding(CHUXSMTPBodyPart::kEncodingQuotedPrintable);
    m.AddPart(qp);
    EXPECT_EQ(m.AttachFiles(Wide(attachmentPath) + u" ; ,"), 1);
    m.AddCustomHeader(u"X-Test: yes");
    return m;
}

void ExpectSampleParts(const std::string& bytes) {
    const MessagePtr parsed = Parse(bytes);
    ASSERT_TRUE(parsed);
    GMimeMessage* m = parsed.get();
    EXPECT_EQ(g_mime_message_get_subject(m), std::string(kSubjectUtf8));
    EXPECT_EQ(Mailbox(g_mime_message_get_from(m), 0),
              std::make_pair(std::string("Zoë Müller"), std::string("zoe@example.org")));
    InternetAddressList* to = g_mime_message_get_to(m);
    ASSERT_EQ(internet_address_list_length(to), 2);
    EXPECT_EQ(Mailbox(to, 0), std::make_pair(std::string("Doe, John"), std::string("john@example.org")));
    EXPECT_EQ(Mailbox(to, 1), std::make_pair(std::string(), std::string("plain@example.org")));
    EXPECT_EQ(Mailbox(g_mime_message_get_cc(m), 0),
              std::make_pair(std::string("Carl"), std::string("carl@example.org")));
    EXPECT_EQ(bytes.find("hidden@example.org"), std::string::npos);
    EXPECT_STREQ(g_mime_object_get_header(GMIME_OBJECT(m), "X-Test"), "yes");

    GMimeObject* root = g_mime_message_get_mime_part(m);
    EXPECT_EQ(MimeType(root), "multipart/mixed");
    std::vector<GMimeObject*> leaves;
    Leaves(root, leaves);
    ASSERT_EQ(leaves.size(), 3u);
    EXPECT_EQ(MimeType(leaves[0]), "text/plain");
    EXPECT_EQ(Content(leaves[0]), kPlainTextUtf8);
    EXPECT_EQ(MimeType(leaves[1]), "text/plain");
    EXPECT_EQ(Content(leaves[1]), "a=b été\r\n.dot after encoding\r\n" + std::string(120, 'x'));
    EXPECT_EQ(MimeType(leaves[2]), "application/octet-stream");
    EXPECT_STREQ(g_mime_part_get_filename(GMIME_PART(leaves[2])), "report \"Q1\".bin");
    EXPECT_EQ(Content(leaves[2]), kAttachment);
}

class FrozenClock {
public:
    FrozenClock() { plat::test::SetClockOverride(1796562309000LL, true); }  // Sun, 6 Dec 2026 13:05:09 UTC
    ~FrozenClock() { plat::test::ClearClockOverride(); }
};

}  // namespace

TEST(MimeBuilder, SavedMessageReadsBackPartByPart) {
    Fixture f;
    const CHUXSMTPMessage m = BuildSample(f.attachmentPath);
    const std::string path = f.dir.File("saved.eml");
    f.dir.Write("saved.eml", std::string(100000, '#'));  // replaced, not overwritten in place
    m.SaveAsFile(Wide(path));
    const std::string saved = ReadAll(path);
    ExpectSampleParts(saved);
    // The file holds the message as built: no transparency dots.
    EXPECT_NE(saved.find("\r\n.\r\n.leading dot\r\n"), std::string::npos);
    // Header lines keep within 78 characters, encoded words within 75.
    const std::string header = saved.substr(0, saved.find("\r\n\r\n") + 2);
    for (size_t start = 0, end; start < header.size(); start = end + 2) {
        end = header.find("\r\n", start);
        EXPECT_LE(end - start, 78u) << header.substr(start, end - start);
    }
    EXPECT_EQ(header.find("\"=?"), std::string::npos) << "an encoded word inside quotes";
}

// Sent to a real receiver, the message arrives as the saved file holds it:
// every line that begins with "." was doubled on the way and undone there.
TEST(MimeBuilder, SentMessageArrivesAsBuilt) {
    const FrozenClock clock;
    Fixture f;
    CHUXSMTPMessage m = BuildSample(f.attachmentPath);
    SmtpReceiver receiver;
    receiver.Start();
    CHUXSMTPConnection smtp;
    Connect(smtp, receiver);
    auto failure = Caught<CHUXSMTPException>([&] { smtp.SendMessage(m); });
    ASSERT_FALSE(failure) << Narrow(failure->GetErrorMessage());
    // A non-MIME message in the root charset on the same session.
    CHUXSMTPMessage plain;
    plain.SetCharset(u"utf-8");
    plain.m_From = CHUXSMTPAddress(CString(), u"a@example.org");
    plain.m_To.Add(CHUXSMTPAddress(CString(), u"b@example.org"));
    plain.m_sSubject = u"plain";
    plain.SetPlainTextBody(u".Gr\u00fc\u00dfe\n.\nend");
    failure = Caught<CHUXSMTPException>([&] { smtp.SendMessage(plain); });
    ASSERT_FALSE(failure) << Narrow(failure->GetErrorMessage());
    smtp.Disconnect(true);

    ASSERT_TRUE(receiver.WaitForMessages(2, 5000)) << receiver.Log();
    const auto got = receiver.GetMessage(0);
    EXPECT_EQ(got.mailFrom, "zoe@example.org");
    EXPECT_EQ(got.rcptTo, (std::vector<std::string>{"john@example.org", "plain@example.org", "carl@example.org",
                                                    "hidden@example.org"}));
    m.SaveAsFile(Wide(f.dir.File("saved.eml")));
    EXPECT_EQ(got.data, ReadAll(f.dir.File("saved.eml")) + "\r\n");
    ExpectSampleParts(got.data);

    const auto second = receiver.GetMessage(1);
    const size_t body = second.data.find("\r\n\r\n");
    EXPECT_NE(second.data.find("Content-Type: text/plain;\r\n\tcharset=utf-8\r\n"), std::string::npos);
    EXPECT_EQ(second.data.substr(body + 4), ".Grüße\r\n.\r\nend\r\n");
    EXPECT_EQ(Content(g_mime_message_get_mime_part(Parse(second.data).get())), ".Grüße\r\n.\r\nend\r\n");
}

// A part whose file cannot be read fails the send before any command (the
// session stays usable) and a save before the file is touched.
TEST(MimeBuilder, UnreadableAttachmentFailsBeforeAnythingIsWritten) {
    Fixture f;
    CHUXSMTPMessage m = BuildSample(f.attachmentPath);
    m.AttachFiles(Wide(f.dir.File("missing.bin")));
    SmtpReceiver receiver;
    receiver.Start();
    CHUXSMTPConnection smtp;
    Connect(smtp, receiver);
    auto failure = Caught<CHUXSMTPException>([&] { smtp.SendMessage(m); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(Facility(failure), FACILITY_WIN32);
    EXPECT_EQ(Id(failure), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(m.RemovePart(m.GetNumberOfParts() - 1));
    failure = Caught<CHUXSMTPException>([&] { smtp.SendMessage(m); });
    EXPECT_FALSE(failure) << Narrow(failure->GetErrorMessage());
    smtp.Disconnect(true);
    ASSERT_TRUE(receiver.WaitForMessages(1, 5000));
    EXPECT_EQ(receiver.MessageCount(), 1u);

    m.AttachFiles(Wide(f.dir.File("missing.bin")));
    const std::string kept = f.dir.Write("kept.eml", "earlier contents");
    failure = Caught<CHUXSMTPException>([&] { m.SaveAsFile(Wide(kept)); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(Id(failure), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(ReadAll(kept), "earlier contents");
    // A file that cannot be created: its Win32 error as an HRESULT.
    m.RemovePart(m.GetNumberOfParts() - 1);
    failure = Caught<CHUXSMTPException>([&] { m.SaveAsFile(Wide(f.dir.File("no/such/folder.eml"))); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->m_hr, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
}

namespace {

// Records every part SendMimePart is given, and removes a file just before
// the part whose body it is goes out.
class PartRecorder : public CHUXSMTPConnection {
public:
    std::vector<std::pair<std::string, bool>> parts;
    std::string removeBefore;

protected:
    void SendMimePart(const CHUXSMTPBodyPart& part, bool isRoot) override {
        parts.emplace_back(Narrow(part.GetContentType()), isRoot);
        if (!removeBefore.empty() && Narrow(part.GetFilePath()) == removeBefore) std::remove(removeBefore.c_str());
        CHUXSMTPConnection::SendMimePart(part, isRoot);
    }
};

}  // namespace

// A built message goes out part by part through SendMimePart: a subclass
// sees every part, nested ones included, in order, the root flagged alone,
// and the receiver gets the message as built. A part that fails inside the
// data delivers nothing.
TEST(MimeBuilder, EveryPartGoesOutThroughSendMimePart) {
    const FrozenClock clock;
    Fixture f;
    CHUXSMTPMessage m;
    m.m_From = CHUXSMTPAddress(CString(), u"a@example.org");
    m.m_To.Add(CHUXSMTPAddress(CString(), u"b@example.org"));
    m.SetMultipart(true);
    m.SetPlainTextBody(u".first\r\n.\r\n");
    CHUXSMTPBodyPart alternative;
    alternative.SetContentType(u"multipart/alternative");
    CHUXSMTPBodyPart text;
    text.SetBodyText(u"plain\r\n.");
    alternative.AddChildPart(text);
    CHUXSMTPBodyPart html;
    html.SetBodyText(u"<p>.</p>");
    html.SetContentType(u"text/html");
    alternative.AddChildPart(html);
    m.AddPart(alternative);
    ASSERT_EQ(m.AttachFiles(Wide(f.attachmentPath)), 1);

    SmtpReceiver receiver;
    receiver.Start();
    PartRecorder smtp;
    Connect(smtp, receiver);
    auto failure = Caught<CHUXSMTPException>([&] { smtp.SendMessage(m); });
    ASSERT_FALSE(failure) << Narrow(failure->GetErrorMessage());
    EXPECT_EQ(smtp.parts, (std::vector<std::pair<std::string, bool>>{{"multipart/mixed", true},
                                                                     {"text/plain", false},
                                                                     {"multipart/alternative", false},
                                                                     {"text/plain", false},
                                                                     {"text/html", false},
                                                                     {"application/octet-stream", false}}));
    ASSERT_TRUE(receiver.WaitForMessages(1, 5000)) << receiver.Log();
    m.SaveAsFile(Wide(f.dir.File("saved.eml")));
    EXPECT_EQ(receiver.GetMessage(0).data, ReadAll(f.dir.File("saved.eml")) + "\r\n");

    // A body that is only the root's text goes out without SendMimePart.
    CHUXSMTPMessage plain;
    plain.m_From = m.m_From;
    plain.m_To.Add(CHUXSMTPAddress(CString(), u"c@example.org"));
    plain.SetPlainTextBody(u"plain");
    smtp.parts.clear();
    EXPECT_FALSE(Caught<CHUXSMTPException>([&] { smtp.SendMessage(plain); }));
    EXPECT_TRUE(smtp.parts.empty());

    // The attachment disappears after the check before MAIL FROM.
    smtp.removeBefore = f.attachmentPath;
    failure = Caught<CHUXSMTPException>([&] { smtp.SendMessage(m); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(Id(failure), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(Caught<CHUXSMTPException>([&] { smtp.Disconnect(true); }));
    Connect(smtp, receiver);
    EXPECT_FALSE(Caught<CHUXSMTPException>([&] { smtp.SendMessage(plain); }));
    smtp.Disconnect(true);
    ASSERT_TRUE(receiver.WaitForMessages(3, 5000)) << receiver.Log();
    EXPECT_EQ(receiver.GetMessage(2).rcptTo, std::vector<std::string>{"c@example.org"});
}

// A part whose file is missing fails the send before MAIL FROM: the peer
// sees no command between HELO and QUIT.
TEST(MimeBuilder, MissingAttachmentSendsNoCommand) {
    Fixture f;
    CHUXSMTPMessage m = BuildSample(f.attachmentPath);
    CHUXSMTPBodyPart nested;
    nested.SetContentType(u"multipart/mixed");
    CHUXSMTPBodyPart missing;
    missing.AttachFile(Wide(f.dir.File("missing.bin")));
    nested.AddChildPart(missing);
    m.AddPart(nested);
    ScriptedPeer peer;
    peer.Send("220 peer ready\r\n").ExpectLine("HELO client.test").Send("250 hello\r\n");
    peer.ExpectLine("QUIT").Send("221 bye\r\n");
    peer.Start();
    CHUXSMTPConnection smtp;
    Connect(smtp, peer);
    auto failure = Caught<CHUXSMTPException>([&] { smtp.SendMessage(m); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(Facility(failure), FACILITY_WIN32);
    EXPECT_EQ(Id(failure), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(Caught<CHUXSMTPException>([&] { smtp.Disconnect(true); }));
    EXPECT_TRUE(peer.WaitDone(5000));
    EXPECT_EQ(peer.Error(), "");
}

// Bodies: a file with encoding 0 is its bytes, all of them; a raw body is
// itself; text is in the part's charset; each dot-stuffed when asked.
TEST(MimeBuilder, PartBodies) {
    Fixture f;
    CHUXSMTPBodyPart file;
    file.AttachFile(Wide(f.attachmentPath));
    file.SetEncoding(CHUXSMTPBodyPart::kEncodingNone);
    EXPECT_EQ(file.BuildPartBody(false), kAttachment);
    EXPECT_EQ(file.BuildPartBody(true), StuffTransparencyDots(kAttachment));
    CHUXSMTPBodyPart empty;
    empty.AttachFile(Wide(f.dir.Write("empty", "")));
    EXPECT_EQ(empty.BuildPartBody(true), "");

    CHUXSMTPBodyPart raw;
    raw.SetRawBody(".raw\r\nbody");
    raw.SetEncoding(CHUXSMTPBodyPart::kEncodingBase64);
    EXPECT_EQ(raw.BuildPartBody(false), ".raw\r\nbody");
    EXPECT_EQ(raw.BuildPartBody(true), "..raw\r\nbody");

    CHUXSMTPBodyPart text;
    text.SetBodyText(u"a\nb\rc\r\n\u00e9");
    EXPECT_EQ(text.GetText(), CString(u"a\r\nb\r\nc\r\n\u00e9"));
    EXPECT_EQ(text.BuildPartBody(false), "a\r\nb\r\nc\r\n\xe9");
    text.SetCharset(u"Utf-8");
    EXPECT_EQ(text.BuildPartBody(false), "a\r\nb\r\nc\r\n\xc3\xa9");
    text.SetEncoding(CHUXSMTPBodyPart::kEncodingBase64);
    EXPECT_EQ(text.BuildPartBody(false), "YQ0KYg0KYw0Kw6k=");
}

TEST(MimeBuilder, PartHeaders) {
    CHUXSMTPBodyPart parent;
    CHUXSMTPBodyPart* leaf = parent.AddChildPart(CHUXSMTPBodyPart());
    const std::string b = Narrow(parent.GetBoundary());
    EXPECT_EQ(leaf->BuildPartHeader(), "\r\n--" + b + "\r\nContent-Type: text/plain; charset=iso-8859-1\r\n\r\n");

    leaf->SetContentLocation(u"loc");
    leaf->SetContentID(u"<id@x>");  // replaces the location
    leaf->SetContentBase(u"http://x/");
    leaf->SetEncoding(CHUXSMTPBodyPart::kEncodingQuotedPrintable);
    EXPECT_EQ(leaf->BuildPartHeader(), "\r\n--" + b +
                                           "\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
                                           "Content-Transfer-Encoding: quoted-printable\r\n"
                                           "Content-Base: http://x/\r\nContent-ID: <id@x>\r\n\r\n");

    CHUXSMTPBodyPart* nested = parent.AddChildPart(CHUXSMTPBodyPart());
    nested->SetContentType(u"multipart/alternative");
    nested->AddChildPart(CHUXSMTPBodyPart());
    EXPECT_EQ(nested->BuildPartHeader(), "\r\n--" + b +
                                             "\r\nContent-Type: multipart/alternative; charset=iso-8859-1; "
                                             "Boundary=\"" +
                                             Narrow(nested->GetBoundary()) + "\"\r\n\r\n");
    EXPECT_EQ(nested->BuildPartFooter(), "\r\n--" + Narrow(nested->GetBoundary()) + "--");

    // A file name's quotes are escaped, its line ends left out.
    CHUXSMTPBodyPart* file = parent.AddChildPart(CHUXSMTPBodyPart());
    file->AttachFile(u"C:\\in/a \"b\"\r\nX-Evil: 1.txt");
    EXPECT_EQ(file->GetFileTitle(), CString(u"a \"b\"\r\nX-Evil: 1.txt"));
    EXPECT_EQ(file->BuildPartHeader(), "\r\n--" + b +
                                           "\r\nContent-Type: application/octet-stream; "
                                           "name=\"a \\\"b\\\"X-Evil: 1.txt\"\r\n"
                                           "Content-Transfer-Encoding: base64\r\n"
                                           "Content-Disposition: attachment; filename=\"a \\\"b\\\"X-Evil: 1.txt\"\r\n"
                                           "\r\n");
}

// The header of a message: line order, address lists, the content type of
// each body form, priority and the mailer's folding.
TEST(MimeBuilder, MessageHeader) {
    const FrozenClock clock;
    CHUXSMTPMessage m;
    m.m_From = CHUXSMTPAddress(u"Say \"hi\" \\ now", u"f@example.org");
    m.m_sSubject = u"Hi";
    m.m_nPriority = CHUXSMTPMessage::kPriorityHigh;
    m.m_ReplyTo = CHUXSMTPAddress(CString(), u"r@example.org");
    m.m_ReadReceiptAddresses.Add(u"a@example.org");
    m.m_ReadReceiptAddresses.Add(u"b@example.org");
    m.m_sXMailer = CString(std::u16string(78, u'm').c_str()) + CString(std::u16string(80, u'n').c_str());
    m.SetPlainTextBody(u"x");
    EXPECT_EQ(m.BuildHeader(),
              "From: \"Say \\\"hi\\\" \\\\ now\" <f@example.org>\r\n"
              "To: \r\n"
              "Subject: =?iso-8859-1?Q?Hi?=\r\n"
              "X-Mailer: " +
                  std::string(78, 'm') + "\r\n " + std::string(77, 'n') +
                  "\r\n nnn\r\n"
                  "Disposition-Notification-To: a@example.org,\r\n b@example.org\r\n"
                  "Content-Type: text/plain;\r\n\tcharset=iso-8859-1\r\n"
                  "Reply-To: r@example.org\r\n"
                  "Date: Sun, 6 Dec 2026 13:05:09 +0000\r\n"
                  "X-Priority: 1\r\n");
    const MessagePtr parsed = Parse(m.BuildMessage());
    EXPECT_EQ(Mailbox(g_mime_message_get_from(parsed.get()), 0).first, "Say \"hi\" \\ now");

    // MIME without children names no boundary; with children it does.
    CHUXSMTPMessage empty;
    empty.SetMultipart(true);
    EXPECT_EQ(empty.GetNumberOfParts(), 0);
    EXPECT_NE(empty.BuildHeader().find("MIME-Version: 1.0\r\nContent-Type: multipart/mixed\r\n"), std::string::npos);
    m.SetMultipart(true);
    EXPECT_NE(m.BuildHeader().find("MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"" +
                                   Narrow(m.GetRootPart().GetBoundary()) + "\"\r\n"),
              std::string::npos);
}

TEST(MimeBuilder, DateLineZones) {
    const FrozenClock clock;  // 2026-12-06 13:05:09 UTC
    struct Case {
        const char* zone;
        const char* date;
    } cases[] = {
        {"UTC0", "Date: Sun, 6 Dec 2026 13:05:09 +0000\r\n"},
        {"XXX+0:30", "Date: Sun, 6 Dec 2026 12:35:09 -0030\r\n"},
        {"XXX-5:45", "Date: Sun, 6 Dec 2026 18:50:09 +0545\r\n"},
        {"XXX+12", "Date: Sun, 6 Dec 2026 01:05:09 -1200\r\n"},
        {"XXX-14", "Date: Mon, 7 Dec 2026 03:05:09 +1400\r\n"},
        // Southern summer: daylight time in force in December.
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", "Date: Mon, 7 Dec 2026 00:05:09 +1100\r\n"},
    };
    const std::string saved = getenv("TZ") ? getenv("TZ") : "";
    for (const auto& c : cases) {
        setenv("TZ", c.zone, 1);
        tzset();
        EXPECT_EQ(CHUXSMTPMessage().BuildDateHeader(), c.date) << c.zone;
    }
    setenv("TZ", saved.c_str(), 1);
    tzset();
}

// Body selection: switching MIME, plain and HTML bodies, the HTML part
// wherever it lies, and index operations out of range.
TEST(MimeBuilder, BodySelectionAndIndexes) {
    CHUXSMTPMessage m;
    m.SetPlainTextBody(u"kept text");
    m.SetMultipart(true);
    ASSERT_EQ(m.GetNumberOfParts(), 1);
    EXPECT_EQ(m.GetPart(0)->GetText(), CString(u"kept text"));
    EXPECT_EQ(m.GetPlainTextBody(), CString(u"This is a multi-part message in MIME format"));
    m.AddPart(CHUXSMTPBodyPart());
    m.AddPart(CHUXSMTPBodyPart());
    // Switching off removes every part; the text comes back to the root,
    // so switching again neither loses it nor makes a part of the preamble.
    m.SetMultipart(false);
    EXPECT_EQ(m.GetNumberOfParts(), 0);
    EXPECT_EQ(m.GetPlainTextBody(), CString(u"kept text"));
    EXPECT_EQ(m.GetRootPart().GetContentType(), CString(u"text/plain"));
    m.SetMultipart(true);
    ASSERT_EQ(m.GetNumberOfParts(), 1);
    EXPECT_EQ(m.GetPart(0)->GetText(), CString(u"kept text"));

    // HTML: turns MIME on, keeps the plain text as its own part.
    CHUXSMTPMessage h;
    h.SetPlainTextBody(u"plain");
    h.SetHtmlBody(u"<p>one</p>");
    ASSERT_EQ(h.GetNumberOfParts(), 2);
    EXPECT_EQ(h.GetRootPart().GetContentType(), CString(u"multipart/alternative"));
    EXPECT_EQ(h.GetHtmlPartText(), CString(u"<p>one</p>"));
    h.SetHtmlBody(u"<p>two</p>");
    EXPECT_EQ(h.GetNumberOfParts(), 2);
    EXPECT_EQ(h.GetPart(1)->GetContentType(), CString(u"text/html"));
    EXPECT_EQ(h.GetHtmlPartText(), CString(u"<p>two</p>"));
    std::vector<GMimeObject*> leaves;
    const MessagePtr parsed = Parse(h.BuildMessage());
    Leaves(g_mime_message_get_mime_part(parsed.get()), leaves);
    ASSERT_EQ(leaves.size(), 2u);
    EXPECT_EQ(Content(leaves[0]), "plain");
    EXPECT_EQ(Content(leaves[1]), "<p>two</p>");

    // An HTML part below a nested multipart is found.
    CHUXSMTPMessage nested;
    CHUXSMTPBodyPart alternative;
    alternative.SetContentType(u"multipart/alternative");
    CHUXSMTPBodyPart html;
    html.SetBodyText(u"<b>deep</b>");
    html.SetContentType(u"text/html");
    alternative.AddChildPart(CHUXSMTPBodyPart());
    alternative.AddChildPart(html);
    nested.AddPart(alternative);
    EXPECT_EQ(nested.GetHtmlPartText(), CString(u"<b>deep</b>"));
    EXPECT_EQ(nested.GetPart(0)->GetChildPart(1)->GetParentPart(), nested.GetPart(0));

    // Copies are deep and their children belong to them.
    const CHUXSMTPMessage copy(nested);
    EXPECT_NE(copy.GetPart(0), nested.GetPart(0));
    EXPECT_EQ(copy.GetPart(0)->GetChildPart(0)->GetParentPart(), copy.GetPart(0));

    // Out of range: nothing happens, nothing is touched.
    for (INT_PTR bad : {INT_PTR(-1), INT_PTR(1), INT_PTR(1000)}) {
        EXPECT_EQ(nested.GetPart(bad), nullptr);
        EXPECT_FALSE(nested.RemovePart(bad));
        EXPECT_EQ(nested.GetPart(0)->GetChildPart(bad + 1 == 0 ? -1 : bad + 1), nullptr);
        EXPECT_EQ(nested.GetCustomHeader(bad), CString());
        EXPECT_FALSE(nested.RemoveCustomHeader(bad));
    }
    EXPECT_EQ(nested.GetNumberOfParts(), 1);
}

TEST(MimeBuilder, StripHtmlToText) {
    struct Case {
        const char16_t* html;
        const char16_t* text;
    } cases[] = {
        {u"<html><head><title>T</title></head><body bgcolor=x><p>Hello <b>you</b></p></body></html>", u"Hello you"},
        {u"<html><head>H</head><p> no body tag </p>", u"H no body tag"},
        {u"a < b", u"a < b"},
        {u"<BODY>x</Body>after", u"x"},
        // Without the closing tag the whole input is the text, head included.
        {u"<html><head><title>T</title></head><body>x <b>y</b>", u"Tx y"},
    };
    for (const auto& c : cases) EXPECT_EQ(StripHtmlToText(c.html), CString(c.text)) << Narrow(CString(c.html));
}
