// The byte buffer of POP3 replies and retrieved messages: a byte array of
// the class library that adds no fields. The download thread keeps one per
// retrieved message and writes it to the spool file.
#pragma once

#include "platform/collections/Collections.h"

class CHUXPOP3Buffer : public CByteArray {
public:
    CHUXPOP3Buffer() = default;
    CHUXPOP3Buffer(const CHUXPOP3Buffer& other) : CByteArray() { Copy(other); }
    CHUXPOP3Buffer& operator=(const CHUXPOP3Buffer& other) {
        Copy(other);
        return *this;
    }
    ~CHUXPOP3Buffer() = default;
};
