/*
 * Fills the buffer with the quoted-printable form of bytes or zero-terminated text; a failure
 * throws IDS_SMTP_QP_ENCODE through Produce.
 */
#include "Service/transport/CSmtpQPBuffer.h"

#include <cstring>

#include "Service/transport/MimeEncoders.h"
#include "Service/transport/SmtpStrings.h"

using namespace kbo::transport;

// flags is not read here; both forms end in this call.
void CSmtpQPBuffer::Encode(const BYTE* bytes, size_t count, DWORD) {
    Produce(IDS_SMTP_QP_ENCODE, [&](std::string& out) { return EncodeQuotedPrintable(bytes, count, out); });
}

void CSmtpQPBuffer::Encode(const char* text, DWORD flags) {
    // A null text encodes as zero bytes.
    Encode(reinterpret_cast<const BYTE*>(text), text ? std::strlen(text) : 0, flags);
}
