// A new message the SMTP client can send (CHUXSMTPConnection::SendMessage)
// or save as a file: its addresses, subject, header fields and a tree of
// body parts under an owned root part. With MIME the root is a multipart
// and its children are the parts; without it the root's text is the body.
// Building throws CHUXSMTPException (files of the parts, encoders); saving
// throws the file's Win32 error as an HRESULT. The service itself relays
// messages unchanged and never builds one.
#pragma once

#include <string>

#include "Service/transport/CHUXSMTPAddress.h"
#include "Service/transport/CHUXSMTPBodyPart.h"
#include "platform/collections/Collections.h"
#include "platform/strings/Strings.h"

class CHUXSMTPMessage {
public:
    enum Priority : int { kPriorityNone = 0, kPriorityLow = 1, kPriorityNormal = 2, kPriorityHigh = 3 };

    CHUXSMTPMessage();
    CHUXSMTPMessage(const CHUXSMTPMessage& other);
    CHUXSMTPMessage& operator=(const CHUXSMTPMessage& other);
    virtual ~CHUXSMTPMessage();

    // The header lines, each ending with CR LF (no empty line after them).
    virtual std::string BuildHeader() const;
    // "Date: Sun, 6 Dec 2026 13:05:09 +0100" and CR LF, in local time.
    virtual std::string BuildDateHeader() const;

    void SetCharset(const CString& charset) { m_RootPart.SetCharset(charset); }
    CString GetCharset() const { return m_RootPart.GetCharset(); }

    // Turns MIME on and appends a copy of the part to the root; returns it.
    CHUXSMTPBodyPart* AddPart(const CHUXSMTPBodyPart& part);
    // Index operations on the root's children: out of range, false or null.
    bool RemovePart(INT_PTR index) { return m_RootPart.RemoveChildPart(index); }
    CHUXSMTPBodyPart* GetPart(INT_PTR index) const { return m_RootPart.GetChildPart(index); }
    INT_PTR GetNumberOfParts() const { return m_RootPart.GetChildCount(); }
    CHUXSMTPBodyPart& GetRootPart() { return m_RootPart; }
    const CHUXSMTPBodyPart& GetRootPart() const { return m_RootPart; }

    // Header lines added as they are (without their CR LF).
    INT_PTR AddCustomHeader(const CString& line) { return m_CustomHeaders.Add(line); }
    // Out of range: empty, or false with nothing removed.
    CString GetCustomHeader(INT_PTR index) const;
    bool RemoveCustomHeader(INT_PTR index);
    INT_PTR GetNumberOfCustomHeaders() const { return m_CustomHeaders.GetSize(); }

    // Adds a file attachment for each entry of the list (separated by ","
    // or ";", trimmed, empty entries skipped); returns how many.
    int AttachFiles(const CString& list);

    // Body selection: without MIME the root's text; with it the first
    // "text/plain" child, or a new one after the root became rootType.
    void SetPlainTextBody(const CString& text, const CString& rootType = u"multipart/mixed");
    // The first "text/html" child gets the HTML, or a new one is added
    // after the root became rootType. MIME is turned on first (the text of
    // a plain root becomes its first part).
    void SetHtmlBody(const CString& html, const CString& contentBase = CString(),
                     const CString& rootType = u"multipart/alternative");
    CString GetPlainTextBody() const { return m_RootPart.GetText(); }
    // The text of the first "text/html" part anywhere below the root.
    CString GetHtmlPartText() const;
    // Switching removes every child of the root; on makes the root a
    // "multipart/mixed" whose former text becomes its first part, off gives
    // the root the text of its first "text/plain" part back.
    void SetMultipart(bool on);
    bool IsMultipart() const { return m_bMime; }

    // The whole message: header, empty line, body; not dot-stuffed.
    std::string BuildMessage() const;
    // Writes BuildMessage() to path, replacing what the file held. The
    // message is built first, so a failure leaves an existing file as it was.
    void SaveAsFile(const CString& path) const;

    CArray<CHUXSMTPAddress> m_To;
    CArray<CHUXSMTPAddress> m_Cc;
    CArray<CHUXSMTPAddress> m_Bcc;
    CHUXSMTPAddress m_From;
    CString m_sSubject;
    CString m_sXMailer = u"CHUXSMTPConnection v2.93";
    CHUXSMTPAddress m_ReplyTo;
    int m_nPriority = kPriorityNone;
    // DSN: the whole message returned (RET=FULL) rather than its headers.
    bool m_bReturnFullMessage = false;
    // DSN flags as CHUXSMTPConnection::SendMessage takes them; -1: no DSN.
    int m_nDsnFlags = -1;
    // The DSN envelope id; sending fills an empty one when DSN is asked for.
    CString m_sEnvelopeId;
    CStringArray m_ReadReceiptAddresses;
    // Display names in address headers as encoded words of the root charset.
    bool m_bEncodeNames = false;

    // Whether the body is the root's MIME tree rather than its text.
    bool HasMimeBody() const { return m_bMime || m_RootPart.GetChildCount() > 0; }

private:
    void AppendMimePart(const CHUXSMTPBodyPart& part, bool isRoot, std::string& out) const;
    // The root becomes a multipart of this type with the usual preamble.
    void MakeRootMultipart(const CString& rootType);

    CHUXSMTPBodyPart m_RootPart;
    CStringArray m_CustomHeaders;
    bool m_bMime = false;
};
