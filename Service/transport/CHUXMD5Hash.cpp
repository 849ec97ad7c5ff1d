/*
 * Writes each digest byte as two hexadecimal digits: 0xA5 gives "a5", or "A5" in upper case.
 */
#include "Service/transport/CHUXMD5Hash.h"

CString CHUXMD5Hash::Format(bool upperCase) const {
    const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    CString text;
    for (BYTE b : m_bytes) {
        text.AppendChar(static_cast<WCHAR>(digits[b >> 4]));
        text.AppendChar(static_cast<WCHAR>(digits[b & 0x0F]));
    }
    return text;
}
