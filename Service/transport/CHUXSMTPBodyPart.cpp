/*
 * Builds one MIME part of an outgoing message as a tree: each part owns its children and points to
 * its parent, whose boundary opens the part's header, while the part's own boundary closes its
 * children's run in the footer. A body comes from raw bytes, a file or text converted to the
 * charset, in that order of precedence, then is encoded as m_nEncoding says and optionally
 * dot-stuffed. CheckFiles opens every file the tree's bodies would read, throwing the same errors
 * without reading them. Copies and assignments are deep, and each copied child is re-pointed to
 * its new parent.
 */
#include "Service/transport/CHUXSMTPBodyPart.h"

#include <cstring>
#include <limits>

#include "Service/transport/CHUXSMTPException.h"
#include "Service/transport/FileHandleHolder.h"
#include "Service/transport/CSmtpBase64Buffer.h"
#include "Service/transport/CSmtpQPBuffer.h"
#include "Service/transport/MimeText.h"
#include "Service/transport/SmtpStrings.h"

using namespace kbo::transport;

namespace {

// Throws the thread's last Win32 error with facility 7 and no reply text.
[[noreturn]] void ThrowLastError() { ThrowSmtpException(GetLastError(), FACILITY_WIN32, CString()); }

// The largest piece one ReadFile call is asked for.
constexpr DWORD kReadPiece = 1u << 20;

}  // namespace

// Each new part gets its own boundary text from CreateUuidString.
CHUXSMTPBodyPart::CHUXSMTPBodyPart() : m_sBoundary(CreateUuidString()) {}

// Deep copy; the copy keeps other's parent pointer until a caller such as AddChildPart re-points
// it.
CHUXSMTPBodyPart::CHUXSMTPBodyPart(const CHUXSMTPBodyPart& other) { CopyFrom(other); }

CHUXSMTPBodyPart& CHUXSMTPBodyPart::operator=(const CHUXSMTPBodyPart& other) {
    if (this != &other) {
        // Copied first: other may be a descendant of this part.
        CHUXSMTPBodyPart copy(other);
        CHUXSMTPBodyPart* const parent = m_pParent;
        m_children.clear();
        CopyFrom(copy);
        // A part keeps its place in its own tree.
        m_pParent = parent;
    }
    return *this;
}

CHUXSMTPBodyPart::~CHUXSMTPBodyPart() = default;

// The raw body pointer is copied as it stands, while children are rebuilt one by one through
// AddChildPart.
void CHUXSMTPBodyPart::CopyFrom(const CHUXSMTPBodyPart& other) {
    m_sFilePath = other.m_sFilePath;
    m_sFileTitle = other.m_sFileTitle;
    m_sContentType = other.m_sContentType;
    m_sCharset = other.m_sCharset;
    m_sContentBase = other.m_sContentBase;
    m_sContentID = other.m_sContentID;
    m_sContentLocation = other.m_sContentLocation;
    m_sText = other.m_sText;
    m_pParent = other.m_pParent;
    m_sBoundary = other.m_sBoundary;
    m_bAttachment = other.m_bAttachment;
    m_pszRawBody = other.m_pszRawBody;
    m_nEncoding = other.m_nEncoding;
    m_children.clear();
    for (const auto& child : other.m_children) AddChildPart(*child);
}

// With no slash or backslash in the path, slash is -1 and the title is the whole path;
// "C:\a/b.txt" gives "b.txt". The file is not opened here, so this always returns TRUE.
BOOL CHUXSMTPBodyPart::AttachFile(const CString& path) {
    m_sFilePath = path;
    const int slash = [&] {
        const int back = path.ReverseFind(u'\\');
        const int forward = path.ReverseFind(u'/');
        return back > forward ? back : forward;
    }();
    m_sFileTitle = path.Mid(slash + 1);
    m_sContentType = u"application/octet-stream";
    SetAttachment(true);
    return TRUE;
}

// CR LF pairs are folded to LF first so they are not doubled; "a\rb\r\nc" becomes "a\r\nb\r\nc".
void CHUXSMTPBodyPart::SetBodyText(const CString& text) {
    CString lf(text);
    lf.Replace(u"\r\n", u"\n");
    lf.Replace(u'\r', u'\n');
    lf.Replace(u"\n", u"\r\n");
    m_sText = lf;
    m_sContentType = u"text/plain";
}

// A part carries a Content-ID or a Content-Location, never both: setting one empties the other.
void CHUXSMTPBodyPart::SetContentID(const CString& id) {
    m_sContentID = id;
    m_sContentLocation.Empty();
}

void CHUXSMTPBodyPart::SetContentLocation(const CString& location) {
    m_sContentLocation = location;
    m_sContentID.Empty();
}

// Marking an attachment forces base64; clearing the mark leaves the encoding as it was.
void CHUXSMTPBodyPart::SetAttachment(bool attachment) {
    m_bAttachment = attachment;
    if (attachment) m_nEncoding = kEncodingBase64;
}

// The returned pointer is owned by this part and lives until that child is removed or the children
// are replaced.
CHUXSMTPBodyPart* CHUXSMTPBodyPart::AddChildPart(const CHUXSMTPBodyPart& part) {
    auto child = std::make_unique<CHUXSMTPBodyPart>(part);
    child->m_pParent = this;
    m_children.push_back(std::move(child));
    return m_children.back().get();
}

bool CHUXSMTPBodyPart::RemoveChildPart(INT_PTR index) {
    if (index < 0 || index >= GetChildCount()) return false;
    m_children.erase(m_children.begin() + index);
    return true;
}

CHUXSMTPBodyPart* CHUXSMTPBodyPart::GetChildPart(INT_PTR index) const {
    if (index < 0 || index >= GetChildCount()) return nullptr;
    return m_children[static_cast<size_t>(index)].get();
}

CHUXSMTPBodyPart* CHUXSMTPBodyPart::FindChildByType(const CString& contentType) const {
    for (const auto& child : m_children)
        if (child->m_sContentType == contentType) return child.get();
    return nullptr;
}

// Depth-first in order: a match anywhere under the first child wins over a later sibling that
// matches.
CHUXSMTPBodyPart* CHUXSMTPBodyPart::FindDescendantByType(const CString& contentType) const {
    for (const auto& child : m_children) {
        if (child->m_sContentType == contentType) return child.get();
        if (CHUXSMTPBodyPart* found = child->FindDescendantByType(contentType)) return found;
    }
    return nullptr;
}

// The header opens with the parent's delimiter; a root part has no parent, so its delimiter is
// "\r\n--" followed by an empty boundary. A part with children announces its own boundary, which
// BuildPartFooter later closes.
std::string CHUXSMTPBodyPart::BuildPartHeader() const {
    const std::string parentBoundary = m_pParent ? AnsiText(m_pParent->m_sBoundary) : std::string();
    const std::string boundary = AnsiText(m_sBoundary);
    std::string header = "\r\n--" + parentBoundary + "\r\nContent-Type: " + AnsiText(m_sContentType);
    if (m_bAttachment) {
        header += "; name=" + AnsiText(QuotedHeaderText(m_sFileTitle));
    } else {
        header += "; charset=" + AnsiText(m_sCharset);
    }
    if (!m_children.empty()) header += "; Boundary=\"" + boundary + "\"";
    header += "\r\n";
    if (m_nEncoding == kEncodingBase64)
        header += "Content-Transfer-Encoding: base64\r\n";
    else if (m_nEncoding == kEncodingQuotedPrintable)
        header += "Content-Transfer-Encoding: quoted-printable\r\n";
    if (m_bAttachment)
        header += "Content-Disposition: attachment; filename=" + AnsiText(QuotedHeaderText(m_sFileTitle)) + "\r\n";
    if (!m_sContentBase.IsEmpty()) header += "Content-Base: " + AnsiText(m_sContentBase) + "\r\n";
    if (!m_sContentID.IsEmpty()) header += "Content-ID: " + AnsiText(m_sContentID) + "\r\n";
    if (!m_sContentLocation.IsEmpty()) header += "Content-Location: " + AnsiText(m_sContentLocation) + "\r\n";
    header += "\r\n";
    return header;
}

// Any encoding other than base64 or quoted-printable passes the bytes through unchanged.
std::string CHUXSMTPBodyPart::Encoded(const std::string& bytes) const {
    if (m_nEncoding == kEncodingBase64) {
        CSmtpBase64Buffer base64;
        base64.Encode(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), ATL_BASE64_FLAG_NONE);
        return base64.Str();
    }
    if (m_nEncoding == kEncodingQuotedPrintable) {
        CSmtpQPBuffer qp;
        qp.Encode(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), 0);
        return qp.Str();
    }
    return bytes;
}

// The caller owns the returned handle. A file of 4 GiB or more throws IDS_SMTP_FILE_TOO_LARGE,
// since size holds only the low 32 bits.
HANDLE CHUXSMTPBodyPart::OpenFileBody(DWORD& size) const {
    FileHandleHolder file(CreateFileW(m_sFilePath.GetString(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.Get() == INVALID_HANDLE_VALUE) ThrowLastError();
    DWORD high = 0;
    size = GetFileSize(file.Get(), &high);
    // A low half of 0xFFFFFFFF is a real size when the call reports no error.
    if (size == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) ThrowLastError();
    if (high != 0) ThrowSmtpException(IDS_SMTP_FILE_TOO_LARGE, FACILITY_ITF, CString());
    return file.Release();
}

void CHUXSMTPBodyPart::CheckFiles() const {
    // A raw body comes before the file, as in BuildPartBody.
    if (!m_pszRawBody && !m_sFilePath.IsEmpty()) {
        DWORD size = 0;
        const FileHandleHolder file(OpenFileBody(size));
    }
    for (const auto& child : m_children) child->CheckFiles();
}

// Reads at most the size taken at open time, so a file that grew is cut at that size, and one that
// shrank gives only its current bytes.
std::string CHUXSMTPBodyPart::ReadFileBody() const {
    DWORD size = 0;
    const FileHandleHolder file(OpenFileBody(size));
    std::string bytes(size, '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        const size_t left = bytes.size() - done;
        DWORD read = 0;
        if (!ReadFile(file.Get(), bytes.data() + done, left < kReadPiece ? static_cast<DWORD>(left) : kReadPiece, &read,
                      nullptr))
            ThrowLastError();
        if (read == 0) break;  // the file shrank: what it holds now
        done += read;
    }
    bytes.resize(done);
    return bytes;
}

// Dot-stuffing is applied after encoding, to the exact bytes that go on the wire.
std::string CHUXSMTPBodyPart::BuildPartBody(bool stuffDots) const {
    std::string body;
    if (m_pszRawBody)
        body = m_pszRawBody;
    else if (!m_sFilePath.IsEmpty())
        body = Encoded(ReadFileBody());
    else
        body = Encoded(ConvertText(m_sText, m_sCharset));
    return stuffDots ? StuffTransparencyDots(body) : body;
}

// The closing delimiter of this part's own boundary, with no line end after it.
std::string CHUXSMTPBodyPart::BuildPartFooter() const { return "\r\n--" + AnsiText(m_sBoundary) + "--"; }
