// Quoted-printable (RFC 2045) for the message builder's parts: CR LF pairs
// stay line breaks, lines keep within 76 characters. Fails with id 549.
#pragma once

#include "Service/transport/CSmtpEncodingBuffer.h"

class CSmtpQPBuffer : public CSmtpEncodingBuffer {
public:
    // flags: none are defined; the builder passes 0.
    void Encode(const BYTE* bytes, size_t count, DWORD flags);
    // A zero-terminated text.
    void Encode(const char* text, DWORD flags);
};
