// One RFC 2047 encoded word in the Q encoding ("=?charset?Q?...?="), for
// header text of the message builder: the subject and display names. Fails
// with id 550, also for a charset name that is empty, longer than 50
// characters or not a MIME token.
#pragma once

#include "Service/transport/CSmtpEncodingBuffer.h"

class CSmtpQBuffer : public CSmtpEncodingBuffer {
public:
    void Encode(const BYTE* bytes, size_t count, const char* charset);
    // A zero-terminated text.
    void Encode(const char* text, const char* charset);
};
