/*
 * Runs the Base64 encoder and decoder through Produce, which reports the given string id on
 * failure. The char overloads measure up to the terminator and treat null as zero length.
 */
#include "Service/transport/CSmtpBase64Buffer.h"

#include <cstring>

#include "Service/transport/Base64Text.h"
#include "Service/transport/MimeEncoders.h"
#include "Service/transport/SmtpStrings.h"

using namespace kbo::transport;

void CSmtpBase64Buffer::Encode(const BYTE* bytes, size_t count, DWORD flags) {
    Produce(IDS_SMTP_BASE64_ENCODE, [&](std::string& out) {
        // Lines are broken unless the NOCRLF bit is set in flags; other bits are ignored.
        return EncodeBase64Text(bytes, count, (flags & ATL_BASE64_FLAG_NOCRLF) == 0, out);
    });
}

void CSmtpBase64Buffer::Encode(const char* text, DWORD flags) {
    Encode(reinterpret_cast<const BYTE*>(text), text ? std::strlen(text) : 0, flags);
}

void CSmtpBase64Buffer::Decode(const char* text, size_t count) {
    Produce(IDS_SMTP_BASE64_DECODE, [&](std::string& out) { return DecodeBase64(text, count, out); });
}

void CSmtpBase64Buffer::Decode(const char* text) { Decode(text, text ? std::strlen(text) : 0); }
