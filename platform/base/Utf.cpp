/*
 * Converts between UTF-16 and UTF-8 one code point at a time. NextUtf8 decodes a UTF-8 sequence,
 * checking the lead byte, the continuation bytes, overlong forms, the range and surrogates.
 * PutUtf8 encodes a code point in one to four bytes. Utf16ToUtf8 joins surrogate pairs before
 * encoding, and Utf8ToUtf16 splits code points above U+FFFF into pairs. IsValidUtf8 reuses the
 * decoder and stops at the first bad sequence.
 */
#include "platform/base/Utf.h"

namespace plat {
namespace {
void PutUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        // Example: U+1F600 gives the bytes F0 9F 98 80.
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Decodes one UTF-8 sequence at text[i]; advances i; returns U+FFFD for an
// invalid sequence (consuming one byte) so decoding always progresses.
char32_t NextUtf8(std::string_view text, size_t& i, bool& ok) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    ok = true;
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len;
    char32_t c;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, c = b0 & 0x07, min = 0x10000;
    } else {
        ++i;
        ok = false;
        return 0xFFFD;
    }
    // A lead byte that claims more bytes than remain is rejected before any continuation byte is
    // read.
    if (i + len > text.size()) {
        ++i;
        ok = false;
        return 0xFFFD;
    }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            ok = false;
            return 0xFFFD;
        }
        c = (c << 6) | (b & 0x3F);
    }
    // Rejects overlong forms, values past U+10FFFF and surrogate code points; for example C0 80
    // decodes to 0, which is below min 0x80.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        ok = false;
        return 0xFFFD;
    }
    i += len;
    return c;
}
}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A lone high or low surrogate becomes U+FFFD rather than being encoded.
            c = 0xFFFD;
        }
        PutUtf8(out, c);
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // One unit per input byte is the most the output can need, since every unit comes from at
    // least one byte.
    out.reserve(text.size());
    size_t i = 0;
    bool ok;
    while (i < text.size()) {
        char32_t c = NextUtf8(text, i, ok);
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

bool IsValidUtf8(std::string_view text) {
    size_t i = 0;
    bool ok = true;
    while (i < text.size() && ok) NextUtf8(text, i, ok);
    // Empty text is valid; ok turns false on the first bad sequence and ends the loop.
    return ok;
}
}  // namespace plat
