#include "Service/transport/CSmtpDataConverter.h"

#include <cstring>

size_t CSmtpDataConverter::Convert(const char* in, size_t count, char* out) {
    size_t n = 0;
    for (size_t i = 0; i < count; ++i) {
        const char b = in[i];
        if (m_bPendingCR) {
            m_bPendingCR = false;
            out[n++] = '\r';
            out[n++] = '\n';
            m_bLineStart = true;
            if (b == '\n') {
                m_bMadeLineEnd = false;
                continue;
            }
            m_bMadeLineEnd = true;  // a bare CR
        }
        if (m_bPendingDot) {
            // A line of a lone "." would end the data: double its dot. A
            // longer line that began after a real CR LF keeps its dots as
            // the spool file holds them.
            m_bPendingDot = false;
            out[n++] = '.';
            if (b == '\r' || b == '\n') out[n++] = '.';
        }
        if (m_bLineStart) {
            m_bLineStart = false;
            if (b == '.') {
                if (m_bMadeLineEnd) {
                    out[n++] = '.';
                    out[n++] = '.';
                } else {
                    m_bPendingDot = true;
                }
                continue;
            }
        }
        if (b == '\r') {
            m_bPendingCR = true;
        } else if (b == '\n') {
            out[n++] = '\r';
            out[n++] = '\n';
            m_bLineStart = true;
            m_bMadeLineEnd = true;
        } else {
            out[n++] = b;
        }
    }
    return n;
}

size_t CSmtpDataConverter::Finish(char* out) {
    size_t n = 0;
    if (m_bPendingCR) {
        out[n++] = '\r';
        out[n++] = '\n';
    }
    if (m_bPendingDot) {
        // The data's last line is a lone "."; the end of data completes it.
        out[n++] = '.';
        out[n++] = '.';
    }
    m_bPendingCR = m_bPendingDot = false;
    m_bLineStart = true;
    m_bMadeLineEnd = false;
    std::memcpy(out + n, "\r\n.\r\n", 5);
    return n + 5;
}
