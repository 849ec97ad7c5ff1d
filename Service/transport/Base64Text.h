// Base64 without line breaks for the transport's own exchanges (proxy
// authorisation, SMTP authentication), over OpenSSL's block coder. Buffers
// that held credentials are wiped by the callers.
#pragma once

#include <cstddef>
#include <string>

#include "platform/strings/Strings.h"

namespace kbo::transport {

// The standard encoding of count bytes, in one line.
CStringA EncodeBase64(const void* bytes, size_t count);
// Decodes text, skipping every character outside the Base64 alphabet (line
// ends, spaces); a trailing incomplete group is dropped. False when what is
// left is not Base64.
bool DecodeBase64(const char* text, size_t length, std::string& bytes);

}  // namespace kbo::transport
