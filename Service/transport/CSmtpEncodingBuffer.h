// The result an encoding buffer of the message builder owns: 8-bit text,
// zero-terminated, and its length (a decoded result may hold zero bytes).
// Each operation of a buffer replaces the previous result; a failure throws
// CHUXSMTPException with the buffer's string id and an empty response and
// leaves the buffer empty.
#pragma once

#include <cstddef>
#include <new>
#include <string>

#include "Service/transport/CHUXSMTPException.h"

class CSmtpEncodingBuffer {
public:
    const char* GetText() const { return m_text.c_str(); }
    size_t GetLength() const { return m_text.size(); }
    const std::string& Str() const { return m_text; }

protected:
    CSmtpEncodingBuffer() = default;
    ~CSmtpEncodingBuffer() = default;
    CSmtpEncodingBuffer(const CSmtpEncodingBuffer&) = default;
    CSmtpEncodingBuffer& operator=(const CSmtpEncodingBuffer&) = default;

    // Runs encode(result) and throws failureId when it returns false or
    // memory runs out.
    template <class F>
    void Produce(UINT failureId, F&& encode) {
        bool done = false;
        try {
            done = encode(m_text);
        } catch (const std::bad_alloc&) {}
        if (!done) {
            std::string().swap(m_text);
            ThrowSmtpException(failureId, FACILITY_ITF, CString());
        }
    }

private:
    std::string m_text;
};
