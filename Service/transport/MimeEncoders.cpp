/*
 * Encodes bytes as Base64, as quoted-printable and as RFC 2047 Q encoded words, each into a
 * std::string that is cleared first. Each encoder checks its input size against size_t overflow,
 * reserves space and then appends. AppendHex writes the "=XX" form shared by quoted-printable and
 * Q. QEncodedSize decides which bytes stay literal in a Q word, so EncodeQWord and any caller
 * measuring words with it agree.
 */
#include "Service/transport/MimeEncoders.h"

#include <openssl/evp.h>

#include <cstring>
#include <limits>

namespace kbo::transport {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";
// 57 bytes make one line of 76 Base64 characters.
constexpr size_t kBase64LineBytes = 57;
constexpr size_t kMaxLineLength = 76;

// Uses uppercase hex; for example, byte 0xE9 becomes "=E9".
void AppendHex(std::string& out, unsigned char byte) {
    out += '=';
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
}

bool IsTokenChar(char c) {
    // RFC 2045's token: printable ASCII except space and the tspecials.
    return c > 0x20 && c < 0x7F && !std::strchr("()<>@,;:\\\"/[]?=", c);
}

}  // namespace

bool EncodeBase64Text(const void* bytes, size_t count, bool lineBreaks, std::string& out) {
    out.clear();
    // Each group of 3 input bytes, rounded up, makes 4 characters; for example, 58 bytes make 20
    // groups, or 80 characters.
    const size_t groups = count / 3 + (count % 3 != 0);
    if (groups > (std::numeric_limits<size_t>::max() - 2) / 6) return false;
    const size_t lines = count / kBase64LineBytes + 1;
    // The reserve holds 4 characters per group, a CR LF per line and one spare.
    out.reserve(groups * 4 + (lineBreaks ? 2 * lines : 0) + 1);
    const auto* in = static_cast<const unsigned char*>(bytes);
    // EVP_EncodeBlock writes a NUL after its output, so a 57-byte chunk needs 76 + 1 bytes.
    unsigned char line[kMaxLineLength + 1];
    // Each 57-byte chunk is one whole 76-character line, and only the last chunk can carry
    // padding. For example, 60 bytes give a 76-character line, CR LF, then 4 characters. An empty
    // input gives an empty string and true.
    for (size_t done = 0; done < count; done += kBase64LineBytes) {
        const size_t take = count - done < kBase64LineBytes ? count - done : kBase64LineBytes;
        if (lineBreaks && done > 0) out += "\r\n";
        const int n = EVP_EncodeBlock(line, in + done, static_cast<int>(take));
        out.append(reinterpret_cast<const char*>(line), static_cast<size_t>(n));
    }
    return true;
}

bool EncodeQuotedPrintable(const void* bytes, size_t count, std::string& out) {
    out.clear();
    // Inputs above a quarter of size_t's range are refused before anything is reserved.
    if (count > std::numeric_limits<size_t>::max() / 4) return false;
    const auto* in = static_cast<const unsigned char*>(bytes);
    out.reserve(count + count / 8 + 16);
    size_t lineLength = 0;
    for (size_t i = 0; i < count; ++i) {
        const unsigned char b = in[i];
        // A CR LF pair is copied as a hard break and resets the line length; both bytes are
        // consumed.
        if (b == '\r' && i + 1 < count && in[i + 1] == '\n') {
            out += "\r\n";
            lineLength = 0;
            ++i;
            continue;
        }
        // A byte ends its line when it is the last byte or when a CR LF pair follows it. A space
        // or tab there becomes "=20" or "=09".
        const bool endsLine = i + 1 == count || (in[i + 1] == '\r' && i + 2 < count && in[i + 2] == '\n');
        const bool literal = (b > 0x20 && b < 0x7F && b != '=') || ((b == ' ' || b == '\t') && !endsLine);
        const size_t size = literal ? 1 : 3;
        // Room for the soft break's "=" stays on every line.
        if (lineLength + size > kMaxLineLength - 1) {
            out += "=\r\n";
            lineLength = 0;
        }
        if (literal)
            out += static_cast<char>(b);
        else
            AppendHex(out, b);
        // For example, after 74 literal characters a 3-character "=XX" gives 77, which exceeds 75,
        // so "=" CR LF comes first.
        lineLength += size;
    }
    return true;
}

// A space is not literal here, so it takes 3 characters as "=20".
size_t QEncodedSize(unsigned char b) {
    const bool literal = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '!' ||
                         b == '*' || b == '+' || b == '-' || b == '/';
    return literal ? 1 : 3;
}

bool EncodeQWord(const void* bytes, size_t count, const char* charset, std::string& out) {
    out.clear();
    // A null charset counts as empty and is refused.
    const size_t charsetLength = charset ? std::strlen(charset) : 0;
    if (charsetLength == 0 || charsetLength > kMaxQCharsetLength) return false;
    for (size_t i = 0; i < charsetLength; ++i)
        if (!IsTokenChar(charset[i])) return false;
    if (count > (std::numeric_limits<size_t>::max() - 64) / 3) return false;
    // The reserve holds the charset, 3 characters per byte, the 7 fixed characters and one spare.
    out.reserve(charsetLength + 3 * count + 8);
    out += "=?";
    out += charset;
    out += "?Q?";
    const auto* in = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < count; ++i) {
        if (QEncodedSize(in[i]) == 1)
            out += static_cast<char>(in[i]);
        else
            AppendHex(out, in[i]);
    }
    out += "?=";
    return true;
}

}  // namespace kbo::transport
