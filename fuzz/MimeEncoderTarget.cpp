// The message builder's encoders on arbitrary caller text: what each writes
// decodes back to its input and keeps the form its readers need (line
// lengths, the characters allowed). The first byte chooses the encoder.
#include <string>

#include "Service/transport/Base64Text.h"
#include "Service/transport/MimeEncoders.h"
#include "Service/transport/MimeText.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/FuzzTargets.h"

using namespace kbo::transport;

namespace kbofuzz {
namespace {

// Only uppercase hex counts: a lowercase digit gives -1, so a decoded escape must be in uppercase
// form.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "=XX" escapes back to their bytes, "=" CR LF (soft breaks) dropped when
// soft, everything else as it is; false for a broken escape.
bool DecodeEscapes(const std::string& text, bool softBreaks, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '=') {
            out += text[i];
            continue;
        }
        // A soft break "=" CR LF adds nothing; near the end the compare simply fails, since i + 1
        // is at most the size.
        if (softBreaks && text.compare(i + 1, 2, "\r\n") == 0) {
            i += 2;
            continue;
        }
        // An escape needs two characters after the '=', so "ab=4" ends too early and fails.
        if (i + 2 >= text.size()) return false;
        const int high = HexValue(text[i + 1]), low = HexValue(text[i + 2]);
        if (high < 0 || low < 0) return false;
        // For example "=3D" gives 3 * 16 + 13 = 61, the byte '='.
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

// The longest line of text (lines end with CR LF).
size_t LongestLine(const std::string& text) {
    size_t longest = 0;
    for (size_t start = 0;;) {
        const size_t end = text.find("\r\n", start);
        // With no further CR LF, the rest of the text is the last line: "ab\r\ncde" measures 2,
        // then 3.
        const size_t length = (end == std::string::npos ? text.size() : end) - start;
        if (length > longest) longest = length;
        if (end == std::string::npos) return longest;
        start = end + 2;
    }
}

// A byte the Q encoding writes as one character stands for itself; any other byte needs an escape.
bool IsQLiteral(char c) { return QEncodedSize(static_cast<unsigned char>(c)) == 1; }

void Base64(const std::string& bytes, bool lineBreaks) {
    std::string text, back;
    FuzzCheck(EncodeBase64Text(bytes.data(), bytes.size(), lineBreaks, text), "Base64 encodes");
    FuzzCheck(DecodeBase64(text.data(), text.size(), back) && back == bytes, "Base64 decodes to its input");
    if (lineBreaks)
        FuzzCheck(LongestLine(text) <= 76, "Base64 lines keep to 76 characters");
    else
        FuzzCheck(text.find_first_of("\r\n") == std::string::npos, "one-line Base64 has no line end");
}

void QuotedPrintable(const std::string& bytes) {
    std::string text, back;
    FuzzCheck(EncodeQuotedPrintable(bytes.data(), bytes.size(), text), "quoted-printable encodes");
    // Soft breaks are dropped on decoding, because the encoder may insert them to keep lines
    // short.
    FuzzCheck(DecodeEscapes(text, true, back) && back == bytes, "quoted-printable decodes to its input");
    FuzzCheck(LongestLine(text) <= 76, "quoted-printable lines keep to 76 characters");
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Both characters of a CR LF pair count as a line end; the LF is recognized by looking
        // back at its CR.
        const bool lineEnd = text.compare(i, 2, "\r\n") == 0 || (c == '\n' && i > 0 && text[i - 1] == '\r');
        FuzzCheck(lineEnd || (c >= 0x20 && c < 0x7F) || c == '\t', "quoted-printable is printable ASCII");
        // A space or tab may be neither the last character nor the one before a CR.
        if (c == ' ' || c == '\t')
            FuzzCheck(i + 1 < text.size() && text[i + 1] != '\r', "no line of quoted-printable ends in a space");
    }
}

// One word "=?charset?Q?...?=" back to its bytes; false when it is not one.
bool DecodeQWord(const std::string& word, std::string& charset, std::string& bytes) {
    // Seven characters is the least possible: "=?", "?Q?" and "?=" with an empty charset and
    // payload.
    if (word.size() < 7 || word.compare(0, 2, "=?") != 0 || word.compare(word.size() - 2, 2, "?=") != 0) return false;
    const size_t q = word.find("?Q?", 2);
    // The "?Q?" must end at or before the closing "?=".
    if (q == std::string::npos || q + 3 > word.size() - 2) return false;
    charset = word.substr(2, q - 2);
    const std::string payload = word.substr(q + 3, word.size() - 2 - (q + 3));
    // The payload may hold only literal characters, '=' and hex digits.
    for (char c : payload)
        if (!IsQLiteral(c) && c != '=' && HexValue(c) < 0) return false;
    return DecodeEscapes(payload, false, bytes);
}

void QWord(FuzzInput& in) {
    // The charset is a C string: it ends at a NUL.
    const std::string charset = in.ShortBytes().c_str();
    const std::string bytes = in.Rest();
    std::string word, name, back;
    // When the encoder refuses the charset or the bytes, nothing is checked; an accepted word must
    // have a token charset and decode back.
    if (!EncodeQWord(bytes.data(), bytes.size(), charset.c_str(), word)) return;
    FuzzCheck(!charset.empty() && charset.size() <= kMaxQCharsetLength &&
                  charset.find_first_of("?= \r\n\t") == std::string::npos,
              "an encoded word's charset is a token");
    FuzzCheck(DecodeQWord(word, name, back) && name == charset && back == bytes, "an encoded word decodes");
}

void HeaderWords(FuzzInput& in) {
    // The first word's room ranges from 0 to 255 characters.
    const size_t firstRoom = in.Take<uint8_t>();
    const bool utf8 = (in.Take<uint8_t>() & 1) != 0;
    const std::u16string wide = in.Wide(512);
    const CString text(wide.data(), static_cast<int>(wide.size()));
    const CString charset(utf8 ? u"UTF-8" : u"ISO-8859-1");
    const std::string words = EncodeHeaderWords(text, charset, firstRoom, "\r\n ");
    // This is the text in the chosen charset: the byte string the decoded words must join up to.
    const std::string expected = ConvertText(text, charset);
    std::string joined, name, bytes;
    bool first = true;
    for (const std::string& word : Split(reinterpret_cast<const uint8_t*>(words.data()), words.size(), "\r\n ")) {
        // When nothing is written there is no word to check, and the final comparison alone
        // decides.
        if (words.empty()) break;
        FuzzCheck(DecodeQWord(word, name, bytes), "a header word is an encoded word");
        FuzzCheck(word.size() <= 75, "an encoded word keeps to 75 characters");
        // A word holds at least one character, whatever room the first has.
        FuzzCheck(!first || word.size() <= firstRoom || bytes.size() <= 4, "the first word fits its room");
        first = false;
        joined += bytes;
    }
    FuzzCheck(joined == expected, "the header words decode to the text");
}

void QuotedText(FuzzInput& in) {
    const std::u16string wide = in.Wide(512);
    const CString quoted = QuotedHeaderText(CString(wide.data(), static_cast<int>(wide.size())));
    const std::u16string q(quoted.GetString(), static_cast<size_t>(quoted.GetLength()));
    FuzzCheck(q.size() >= 2 && q.front() == u'"' && q.back() == u'"', "quoted text is in quotes");
    // The loop walks only the characters between the outer quotes.
    for (size_t i = 1; i + 1 < q.size(); ++i) {
        FuzzCheck(q[i] != u'\r' && q[i] != u'\n', "quoted text has no line end");
        if (q[i] == u'\\') {
            // A backslash marks the next character as escaped, so that character is skipped.
            ++i;
            FuzzCheck(i + 1 < q.size(), "an escape does not take the closing quote");
        } else {
            FuzzCheck(q[i] != u'"', "a quote inside is escaped");
        }
    }
}

}  // namespace

void MimeEncoders(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    // The first byte modulo 6 picks the encoder: 7 gives case 1, one-line Base64 of the remaining
    // bytes.
    switch (in.Take<uint8_t>() % 6) {
        case 0: Base64(in.Rest(), true); break;
        case 1: Base64(in.Rest(), false); break;
        case 2: QuotedPrintable(in.Rest()); break;
        case 3: QWord(in); break;
        case 4: HeaderWords(in); break;
        case 5: QuotedText(in); break;
    }
}

}  // namespace kbofuzz
