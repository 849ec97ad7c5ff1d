// The SMTP client sends a message the builder formed.
#include "Service/transport/CHUXSMTPConnection.h"
#include "Service/transport/CHUXSMTPMessage.h"
#include "Service/transport/MimeText.h"
#include "Service/transport/SmtpStrings.h"

using namespace kbo::transport;

namespace {
// The pieces the built message goes out in.
constexpr int kMessageChunkBytes = 64 * 1024;
}  // namespace

void CHUXSMTPConnection::SendMessage(CHUXSMTPMessage& message) {
    m_nLastReplyCode = 0;
    CArray<CHUXSMTPAddress> recipients;
    recipients.Append(message.m_To);
    recipients.Append(message.m_Cc);
    recipients.Append(message.m_Bcc);
    // Every body is stuffed, raw and file bodies included: any of them may
    // hold a line that begins with ".".
    const std::string data = StuffTransparencyDots(message.BuildMessage());
    if (data.size() > 0xFFFFFFFFu) ThrowSmtpException(IDS_SMTP_FILE_TOO_LARGE, FACILITY_ITF, CString());
    SendMessage(reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()), recipients, message.m_From,
                message.m_sEnvelopeId, kMessageChunkBytes, message.m_nDsnFlags, message.m_bReturnFullMessage);
}
