/*
 * Builds an Internet mail message from a root body part and its children: the setters keep the
 * root either a single plain-text body or a multipart container, and BuildHeader, AppendMimePart
 * and BuildMessage turn that tree into header and body text. m_bMime and the root's children move
 * together, since SetMultipart, SetPlainTextBody and SetHtmlBody rewrite the root's type and text
 * whenever parts are added or dropped. BuildMessage yields the whole message without SMTP dot
 * stuffing for SaveAsFile to write to disk, while the SMTP send path builds the same header and
 * stuffs bodies itself.
 */
#include "Service/transport/CHUXSMTPMessage.h"

#include <cstdio>

#include "Service/transport/CHUXSMTPException.h"
#include "Service/transport/FileHandleHolder.h"
#include "Service/transport/MimeText.h"
#include "platform/time/Time.h"

using namespace kbo::transport;

namespace {

constexpr char16_t kMultipartPreamble[] = u"This is a multi-part message in MIME format";

// "Subject: " leaves this much of a 76-character line to its first word.
constexpr size_t kSubjectFirstRoom = 76 - 9;

// Joins addresses with a comma and a folded line break (CRLF plus space), so each address after
// the first starts a continuation line; an empty array gives an empty string.
std::string AddressList(const CArray<CHUXSMTPAddress>& addresses, bool encodeNames, const CString& charset) {
    std::string out;
    for (INT_PTR i = 0; i < addresses.GetSize(); ++i) {
        if (i > 0) out += ",\r\n ";
        out += AnsiText(addresses[i].FormatForHeader(encodeNames, charset));
    }
    return out;
}

// Reads GetLastError straight away, before any other call can overwrite it, and throws it as an
// HRESULT with no server response.
[[noreturn]] void ThrowFileError() { ThrowSmtpException(HRESULT_FROM_WIN32(GetLastError()), CString()); }

}  // namespace

CHUXSMTPMessage::CHUXSMTPMessage() = default;
CHUXSMTPMessage::CHUXSMTPMessage(const CHUXSMTPMessage& other) = default;
CHUXSMTPMessage& CHUXSMTPMessage::operator=(const CHUXSMTPMessage& other) = default;
CHUXSMTPMessage::~CHUXSMTPMessage() = default;

// Adding a part always switches the message to multipart first, which moves any plain root text
// into a text/plain child before the new part is appended.
CHUXSMTPBodyPart* CHUXSMTPMessage::AddPart(const CHUXSMTPBodyPart& part) {
    SetMultipart(true);
    return m_RootPart.AddChildPart(part);
}

// An out-of-range index gives an empty string instead of reaching the array.
CString CHUXSMTPMessage::GetCustomHeader(INT_PTR index) const {
    if (index < 0 || index >= m_CustomHeaders.GetSize()) return CString();
    return m_CustomHeaders[index];
}

// An out-of-range index returns false and leaves the list unchanged.
bool CHUXSMTPMessage::RemoveCustomHeader(INT_PTR index) {
    if (index < 0 || index >= m_CustomHeaders.GetSize()) return false;
    m_CustomHeaders.RemoveAt(index);
    return true;
}

// Splits at commas and semicolons and trims each entry; the loop runs one past the end so the
// final entry is handled, and blank entries are skipped. "a.txt; ;b.pdf" attaches two files and
// returns 2.
int CHUXSMTPMessage::AttachFiles(const CString& list) {
    int added = 0;
    int start = 0;
    for (int i = 0; i <= list.GetLength(); ++i) {
        if (i < list.GetLength() && list[i] != u',' && list[i] != u';') continue;
        CString entry = list.Mid(start, i - start);
        entry.Trim();
        start = i + 1;
        if (entry.IsEmpty()) continue;
        CHUXSMTPBodyPart part;
        part.AttachFile(entry);
        AddPart(part);
        ++added;
    }
    return added;
}

// Replaces the root's text with the preamble and sets its type; existing children stay.
void CHUXSMTPMessage::MakeRootMultipart(const CString& rootType) {
    m_RootPart.m_sText = kMultipartPreamble;
    m_RootPart.m_sContentType = rootType;
}

// Switching on moves the root's current text into a new text/plain child under multipart/mixed;
// switching off keeps only the found text/plain child's text as the root body and drops every
// other part, HTML and attachments included.
void CHUXSMTPMessage::SetMultipart(bool on) {
    if (m_bMime == on) return;
    m_bMime = on;
    // Switching off gives the root its plain text back, so a plain message
    // does not go out as a multipart without parts and its preamble.
    const CHUXSMTPBodyPart* plain = on ? nullptr : m_RootPart.FindChildByType(u"text/plain");
    // The text is copied out before the loop below empties the child list that plain points into.
    const CString kept = on ? m_RootPart.m_sText : plain ? plain->m_sText : CString();
    while (m_RootPart.RemoveChildPart(0)) {}
    if (!on) {
        m_RootPart.m_sText = kept;
        m_RootPart.m_sContentType = u"text/plain";
        return;
    }
    MakeRootMultipart(u"multipart/mixed");
    // m_bMime is already true here, so SetPlainTextBody takes its multipart branch and adds the
    // kept text as a child; an empty text adds no child.
    if (!kept.IsEmpty()) SetPlainTextBody(kept, u"multipart/mixed");
}

// Without MIME the text becomes the root body. With MIME an existing text/plain child is updated
// in place; otherwise the root is reset to rootType with the preamble and a new child takes the
// root's charset.
void CHUXSMTPMessage::SetPlainTextBody(const CString& text, const CString& rootType) {
    if (!m_bMime) {
        m_RootPart.SetBodyText(text);
        return;
    }
    if (CHUXSMTPBodyPart* plain = m_RootPart.FindChildByType(u"text/plain")) {
        plain->SetBodyText(text);
        return;
    }
    MakeRootMultipart(rootType);
    CHUXSMTPBodyPart part;
    part.SetCharset(m_RootPart.GetCharset());
    part.SetBodyText(text);
    m_RootPart.AddChildPart(part);
}

void CHUXSMTPMessage::SetHtmlBody(const CString& html, const CString& contentBase, const CString& rootType) {
    // Without MIME the HTML part would go out under a header that names no
    // boundary, and a later plain text would replace the root's preamble.
    SetMultipart(true);
    // An existing HTML child is updated in place rather than a second one added.
    if (CHUXSMTPBodyPart* existing = m_RootPart.FindChildByType(u"text/html")) {
        existing->SetBodyText(html);
        existing->SetContentType(u"text/html");
        return;
    }
    MakeRootMultipart(rootType);
    CHUXSMTPBodyPart part;
    part.SetCharset(m_RootPart.GetCharset());
    part.SetBodyText(html);
    part.SetContentType(u"text/html");
    part.SetContentBase(contentBase);
    m_RootPart.AddChildPart(part);
}

CString CHUXSMTPMessage::GetHtmlPartText() const {
    // Searches all descendants, so HTML nested in a deeper multipart is found; with none, the
    // result is an empty string.
    const CHUXSMTPBodyPart* html = m_RootPart.FindDescendantByType(u"text/html");
    return html ? html->GetText() : CString();
}

// Fields come out in a fixed order, each ending in CRLF; the blank line that ends the header is
// not included, and callers append it. Cc, X-Mailer, read receipts, Reply-To and X-Priority appear
// only when set.
std::string CHUXSMTPMessage::BuildHeader() const {
    const CString charset = m_RootPart.GetCharset();
    std::string header = "From: " + AnsiText(m_From.FormatForHeader(m_bEncodeNames, charset)) + "\r\n";
    header += "To: " + AddressList(m_To, m_bEncodeNames, charset) + "\r\n";
    if (m_Cc.GetSize() > 0) header += "Cc: " + AddressList(m_Cc, m_bEncodeNames, charset) + "\r\n";
    header += "Subject: " + EncodeHeaderWords(m_sSubject, charset, kSubjectFirstRoom, "\r\n ") + "\r\n";

    if (!m_sXMailer.IsEmpty()) {
        // The first 78 characters, then pieces of 77 on continuation lines.
        const std::string mailer = AnsiText(m_sXMailer);
        header += "X-Mailer: ";
        size_t at = 0;
        size_t piece = 78;
        // Splits only while at least 79 characters remain, so no continuation line is ever empty:
        // a 200-character value gives pieces of 78 and 77, then the last 45.
        while (mailer.size() - at >= 79) {
            header += mailer.substr(at, piece) + "\r\n ";
            at += piece;
            piece = 77;
        }
        header += mailer.substr(at) + "\r\n";
    }

    if (m_ReadReceiptAddresses.GetSize() > 0) {
        header += "Disposition-Notification-To: ";
        for (INT_PTR i = 0; i < m_ReadReceiptAddresses.GetSize(); ++i) {
            if (i > 0) header += ",\r\n ";
            header += AnsiText(m_ReadReceiptAddresses[i]);
        }
        header += "\r\n";
    }

    const std::string rootType = AnsiText(m_RootPart.GetContentType());
    // Three forms: a non-MIME body names its charset on a folded line, a MIME root with children
    // names its boundary, and a MIME root without children has neither.
    if (!HasMimeBody()) {
        header += "Content-Type: " + rootType + ";\r\n\tcharset=" + AnsiText(charset) + "\r\n";
    } else if (m_RootPart.GetChildCount() > 0) {
        header += "MIME-Version: 1.0\r\nContent-Type: " + rootType + "; boundary=\"" +
                  AnsiText(m_RootPart.GetBoundary()) + "\"\r\n";
    } else {
        header += "MIME-Version: 1.0\r\nContent-Type: " + rootType + "\r\n";
    }

    if (!m_ReplyTo.m_sAddress.IsEmpty())
        header += "Reply-To: " + AnsiText(m_ReplyTo.FormatForHeader(m_bEncodeNames, charset)) + "\r\n";
    header += BuildDateHeader();
    // Only the three named priorities emit X-Priority; any other value leaves the field out.
    switch (m_nPriority) {
        case kPriorityLow: header += "X-Priority: 5\r\n"; break;
        case kPriorityNormal: header += "X-Priority: 3\r\n"; break;
        case kPriorityHigh: header += "X-Priority: 1\r\n"; break;
        default: break;
    }
    // Custom headers go out verbatim after all built fields, with only the line end added.
    for (INT_PTR i = 0; i < m_CustomHeaders.GetSize(); ++i) header += AnsiText(m_CustomHeaders[i]) + "\r\n";
    return header;
}

std::string CHUXSMTPMessage::BuildDateHeader() const {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    SYSTEMTIME now{};
    GetLocalTime(&now);
    TIME_ZONE_INFORMATION zone{};
    const DWORD state = GetTimeZoneInformation(&zone);
    // Bias is the minutes to add to local time to reach UTC, so its negation is the offset: Bias
    // -60 in standard time gives +0100, and a DaylightBias of -60 during daylight time makes -120,
    // giving +0200. Standard and unknown states use the plain Bias.
    const LONG bias = state == TIME_ZONE_ID_DAYLIGHT ? zone.Bias + zone.DaylightBias : zone.Bias;
    const LONG offset = -bias;
    const LONG minutes = offset < 0 ? -offset : offset;
    char line[96];
    // wDayOfWeek counts from Sunday as 0 and wMonth from 1, so month 1 maps to (1 + 11) % 12 = 0,
    // "Jan"; the modulo keeps both indexes inside their tables.
    std::snprintf(line, sizeof line, "Date: %s, %d %s %04d %02d:%02d:%02d %c%02ld%02ld\r\n", kDays[now.wDayOfWeek % 7],
                  now.wDay, kMonths[(now.wMonth + 11) % 12], now.wYear, now.wHour, now.wMinute, now.wSecond,
                  offset < 0 ? '-' : '+', static_cast<long>(minutes / 60), static_cast<long>(minutes % 60));
    return line;
}

// Depth first: a non-root part gets its own header, then its body, its children and, only when it
// has children, its closing footer. The root's header is the message header, so it is skipped.
// Bodies are built unstuffed (false), unlike SendMimePart, which passes true for SMTP.
void CHUXSMTPMessage::AppendMimePart(const CHUXSMTPBodyPart& part, bool isRoot, std::string& out) const {
    if (!isRoot) out += part.BuildPartHeader();
    out += part.BuildPartBody(false);
    for (INT_PTR i = 0; i < part.GetChildCount(); ++i) AppendMimePart(*part.GetChildPart(i), false, out);
    if (part.GetChildCount() > 0) out += part.BuildPartFooter();
}

std::string CHUXSMTPMessage::BuildMessage() const {
    std::string message = BuildHeader() + "\r\n";
    if (HasMimeBody()) {
        AppendMimePart(m_RootPart, true, message);
        // The last line ends too: a reader may otherwise take the line end
        // before the closing delimiter into the last part.
        if (m_RootPart.GetChildCount() > 0) message += "\r\n";
    } else
        // The body is written in the charset its header names.
        message += ConvertText(m_RootPart.GetText(), m_RootPart.GetCharset());
    return message;
}

// The whole text is built before the file is touched, so a build failure leaves any existing file
// as it was.
void CHUXSMTPMessage::SaveAsFile(const CString& path) const {
    const std::string message = BuildMessage();
    // OPEN_ALWAYS opens an existing file or creates one, and sharing mode 0 keeps others out while
    // writing; SetEndOfFile at the starting position then cuts off old content, so the file holds
    // only this message.
    const FileHandleHolder file(
        CreateFileW(path.GetString(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.Get() == INVALID_HANDLE_VALUE) ThrowFileError();
    if (!SetEndOfFile(file.Get())) ThrowFileError();
    for (size_t done = 0; done < message.size();) {
        const size_t left = message.size() - done;
        // WriteFile takes a DWORD count, so writes go in pieces of at most 2^30 bytes, and done
        // advances by what was actually written.
        const DWORD piece = left < (1u << 30) ? static_cast<DWORD>(left) : (1u << 30);
        DWORD written = 0;
        if (!WriteFile(file.Get(), message.data() + done, piece, &written, nullptr)) ThrowFileError();
        done += written;
    }
}
