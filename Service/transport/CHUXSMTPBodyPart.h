// One body part of a message the builder forms: a text, a file or raw
// bytes as its body, its MIME header fields, and its child parts (a part
// with children is a multipart whose boundary is its own). The builder
// (CHUXSMTPMessage) owns the root part; a part owns its children. Building
// a body throws CHUXSMTPException: a file that cannot be opened or read
// (its Win32 error, facility 7), one of 4 GiB or more (id 522), and the
// encoders' failures.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/strings/Strings.h"

class CHUXSMTPMessage;

class CHUXSMTPBodyPart {
public:
    // Encodings of a part's body.
    enum Encoding : int { kEncodingNone = 0, kEncodingBase64 = 1, kEncodingQuotedPrintable = 2 };

    // "text/plain", "iso-8859-1", no encoding, a new boundary.
    CHUXSMTPBodyPart();
    // Copies every field; children are copied deeply and belong to the copy.
    CHUXSMTPBodyPart(const CHUXSMTPBodyPart& other);
    CHUXSMTPBodyPart& operator=(const CHUXSMTPBodyPart& other);
    virtual ~CHUXSMTPBodyPart();

    // The body becomes the file at path, as an attachment of type
    // "application/octet-stream" in Base64 named by the file's name.
    BOOL AttachFile(const CString& path);
    // The text with every line end made CR LF; the type "text/plain".
    void SetBodyText(const CString& text);
    CString GetText() const { return m_sText; }

    // Setting the content ID empties the content location, and setting the
    // content location empties the content ID.
    void SetContentID(const CString& id);
    CString GetContentID() const { return m_sContentID; }
    void SetContentLocation(const CString& location);
    CString GetContentLocation() const { return m_sContentLocation; }
    void SetContentType(const CString& type) { m_sContentType = type; }
    CString GetContentType() const { return m_sContentType; }
    void SetCharset(const CString& charset) { m_sCharset = charset; }
    CString GetCharset() const { return m_sCharset; }
    void SetContentBase(const CString& base) { m_sContentBase = base; }
    CString GetContentBase() const { return m_sContentBase; }
    // Raw body: zero-terminated 8-bit text that is the body unchanged; not
    // owned, it must outlive the part and its copies.
    void SetRawBody(const char* raw) { m_pszRawBody = raw; }
    const char* GetRawBody() const { return m_pszRawBody; }
    void SetEncoding(int encoding) { m_nEncoding = encoding; }
    int GetEncoding() const { return m_nEncoding; }
    // True also makes the encoding Base64.
    void SetAttachment(bool attachment);
    bool GetAttachment() const { return m_bAttachment; }
    CString GetFilePath() const { return m_sFilePath; }
    CString GetFileTitle() const { return m_sFileTitle; }
    CString GetBoundary() const { return m_sBoundary; }
    CHUXSMTPBodyPart* GetParentPart() const { return m_pParent; }

    // Appends a copy of part as the last child and returns it.
    CHUXSMTPBodyPart* AddChildPart(const CHUXSMTPBodyPart& part);
    // False (and nothing removed) for an index out of range.
    bool RemoveChildPart(INT_PTR index);
    // Null for an index out of range.
    CHUXSMTPBodyPart* GetChildPart(INT_PTR index) const;
    INT_PTR GetChildCount() const { return static_cast<INT_PTR>(m_children.size()); }
    // The first direct child of exactly this type, or null.
    CHUXSMTPBodyPart* FindChildByType(const CString& contentType) const;
    // The first part of exactly this type among all descendants, depth
    // first in order, or null.
    CHUXSMTPBodyPart* FindDescendantByType(const CString& contentType) const;

    // The header that opens this part inside its parent (ANSI code page).
    std::string BuildPartHeader() const;
    // The body: the raw body, the file or the text in the part's charset,
    // encoded as the encoding says; dot-stuffed when asked.
    std::string BuildPartBody(bool stuffDots) const;
    // The closing delimiter of this part's own children.
    std::string BuildPartFooter() const;
    // Opens the file of this part and of every part below it whose body is
    // a file, as building their bodies would, and throws what building
    // would throw there (a file that cannot be opened, or of 4 GiB or
    // more); nothing is read.
    void CheckFiles() const;

private:
    friend class CHUXSMTPMessage;

    // The part's file, opened for reading, and its size.
    HANDLE OpenFileBody(DWORD& size) const;
    std::string ReadFileBody() const;
    std::string Encoded(const std::string& bytes) const;
    void CopyFrom(const CHUXSMTPBodyPart& other);

    CString m_sFilePath;
    CString m_sFileTitle;
    CString m_sContentType = u"text/plain";
    CString m_sCharset = u"iso-8859-1";
    CString m_sContentBase;
    CString m_sContentID;
    CString m_sContentLocation;
    CString m_sText;
    std::vector<std::unique_ptr<CHUXSMTPBodyPart>> m_children;
    CHUXSMTPBodyPart* m_pParent = nullptr;
    CString m_sBoundary;
    bool m_bAttachment = false;
    const char* m_pszRawBody = nullptr;
    int m_nEncoding = kEncodingNone;
};
