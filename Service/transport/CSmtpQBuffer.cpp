/*
 * Fills the buffer with one Q-encoded word built from bytes or zero-terminated text; an encoder
 * failure or lack of memory throws IDS_SMTP_Q_ENCODE through Produce.
 */
#include "Service/transport/CSmtpQBuffer.h"

#include <cstring>

#include "Service/transport/MimeEncoders.h"
#include "Service/transport/SmtpStrings.h"

using namespace kbo::transport;

void CSmtpQBuffer::Encode(const BYTE* bytes, size_t count, const char* charset) {
    Produce(IDS_SMTP_Q_ENCODE, [&](std::string& out) { return EncodeQWord(bytes, count, charset, out); });
}

void CSmtpQBuffer::Encode(const char* text, const char* charset) {
    // A null text is encoded as zero bytes rather than passed to strlen.
    Encode(reinterpret_cast<const BYTE*>(text), text ? std::strlen(text) : 0, charset);
}
