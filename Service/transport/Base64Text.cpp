/*
 * Converts bytes to and from single-line Base64 through OpenSSL's block coder: encoding sizes the
 * output itself, decoding strips foreign characters and restores the padding the coder needs.
 */
#include "Service/transport/Base64Text.h"

#include <openssl/evp.h>

namespace kbo::transport {

CStringA EncodeBase64(const void* bytes, size_t count) {
    CStringA text;
    if (count == 0) return text;
    // Four characters per started group of three bytes, so 4 bytes give 4 * 2 = 8.
    const size_t length = 4 * ((count + 2) / 3);
    // One more for the terminating NUL the coder writes.
    char* out = text.GetBuffer(static_cast<int>(length + 1));
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out), static_cast<const unsigned char*>(bytes),
                    static_cast<int>(count));
    text.ReleaseBuffer(static_cast<int>(length));
    return text;
}

bool DecodeBase64(const char* text, size_t length, std::string& bytes) {
    bytes.clear();
    std::string clean;
    clean.reserve(length);
    size_t padding = 0;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        const bool inAlphabet =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        // Alphabet characters after the first '=' are skipped.
        if (inAlphabet && padding == 0)
            clean += c;
        else if (c == '=')
            ++padding;
    }
    // Complete the last group with its padding, as the block coder needs.
    const size_t rest = clean.size() % 4;
    if (rest == 1)
        clean.pop_back();
    else if (rest)
        clean.append(4 - rest, '=');
    // The coder counts each padded group as three bytes: "QQ" becomes "QQ==", decodes to 3, and 1
    // is kept.
    const size_t dropped = rest == 2 ? 2 : rest == 3 ? 1 : 0;
    if (clean.empty()) return true;
    bytes.resize(clean.size() / 4 * 3);
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                  reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
    if (n < 0) {
        bytes.clear();
        return false;
    }
    bytes.resize(static_cast<size_t>(n) - dropped);
    return true;
}

}  // namespace kbo::transport
