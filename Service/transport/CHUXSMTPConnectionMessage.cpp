// The SMTP client sends a message the builder formed, part by part.
#include "Service/transport/CHUXSMTPConnection.h"
#include "Service/transport/CHUXSMTPMessage.h"
#include "Service/transport/FailureMark.h"
#include "Service/transport/MimeText.h"
#include "Service/transport/SmtpStrings.h"

#include <algorithm>
#include <vector>

using namespace kbo::transport;

namespace {
// The pieces the built message goes through the converter in.
constexpr size_t kMessageChunkBytes = 64 * 1024;
}  // namespace

void CHUXSMTPConnection::SendMessage(CHUXSMTPMessage& message) {
    const FailureMark mark(m_bFailed);
    CArray<CHUXSMTPAddress> recipients;
    recipients.Append(message.m_To);
    recipients.Append(message.m_Cc);
    recipients.Append(message.m_Bcc);
    CheckEnvelope(recipients, message.m_From, message.m_sEnvelopeId, 1);
    // What can fail is done before MAIL FROM, while the session is in step.
    const std::string header = message.BuildHeader() + "\r\n";
    const CHUXSMTPBodyPart& root = message.GetRootPart();
    const bool mime = message.HasMimeBody();
    if (mime) root.CheckFiles();

    SendEnvelope(recipients, message.m_From, message.m_sEnvelopeId, message.m_nDsnFlags, message.m_bReturnFullMessage);
    m_messageData = CSmtpDataConverter();
    try {
        SendMessageText(StuffTransparencyDots(header));
        if (mime) {
            SendMimePart(root, true);
            // The last line ends too: a reader may otherwise take the line
            // end before the closing delimiter into the last part.
            if (root.GetChildCount() > 0) SendMessageText("\r\n");
        } else {
            // The body is written in the charset its header names.
            SendMessageText(StuffTransparencyDots(ConvertText(root.GetText(), root.GetCharset())));
        }
    } catch (...) {
        // The data phase cannot be ended in step with the server.
        m_bBroken = true;
        throw;
    }
    char end[8];
    EndData(m_messageData, end, 0);
}

void CHUXSMTPConnection::SendMimePart(const CHUXSMTPBodyPart& part, bool isRoot) {
    if (!isRoot) SendMessageText(part.BuildPartHeader());
    // Every body is stuffed, raw and file bodies included: any of them may
    // hold a line that begins with ".".
    SendMessageText(part.BuildPartBody(true));
    for (INT_PTR i = 0; i < part.GetChildCount(); ++i) SendMimePart(*part.GetChildPart(i), false);
    if (part.GetChildCount() > 0) SendMessageText(part.BuildPartFooter());
}

void CHUXSMTPConnection::SendMessageText(const std::string& bytes) {
    std::vector<char> out(CSmtpDataConverter::MaxOutput(std::min(bytes.size(), kMessageChunkBytes)));
    for (size_t done = 0; done < bytes.size();) {
        const size_t piece = std::min(bytes.size() - done, kMessageChunkBytes);
        SendData(out.data(), m_messageData.Convert(bytes.data() + done, piece, out.data()));
        done += piece;
    }
}
