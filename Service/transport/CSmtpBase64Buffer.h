// Base64 (RFC 2045) for the message builder and the SMTP logins: encoding
// into lines of 76 characters or, with ATL_BASE64_FLAG_NOCRLF, one line;
// decoding that skips every character outside the Base64 alphabet. Fails
// with id 540 (encoding) or 539 (decoding).
#pragma once

#include "Service/transport/CSmtpEncodingBuffer.h"

constexpr DWORD ATL_BASE64_FLAG_NONE = 0;
constexpr DWORD ATL_BASE64_FLAG_NOCRLF = 2;

class CSmtpBase64Buffer : public CSmtpEncodingBuffer {
public:
    void Encode(const BYTE* bytes, size_t count, DWORD flags);
    // A zero-terminated text.
    void Encode(const char* text, DWORD flags);
    // The decoded bytes; text that is not Base64 once the characters outside
    // its alphabet are skipped fails.
    void Decode(const char* text, size_t count);
    void Decode(const char* text);
};
