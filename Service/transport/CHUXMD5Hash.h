// One 16-byte MD5 digest, as filled by CHUXMD5, and its hexadecimal text
// (APOP sends it in lower case). Cannot fail.
#pragma once

#include "platform/base/WinTypes.h"
#include "platform/strings/Strings.h"

class CHUXMD5Hash {
public:
    CHUXMD5Hash() = default;

    // The 32 hexadecimal digits of the bytes in order, high nibble first.
    CString Format(bool upperCase) const;

    BYTE m_bytes[16] = {};
};
