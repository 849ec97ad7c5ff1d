/*
 * Converts wide text to the 8-bit bytes of a charset and builds message pieces from it: Q-encoded
 * header words, quoted header text, dot-stuffed DATA text, UUID strings and the plain text of an
 * HTML body. EncodeHeaderWords gets its bytes and charset name from ConvertText and AnsiText. It
 * measures each character with QEncodedSize before CSmtpQBuffer encodes a word, so the words keep
 * within their room.
 */
#include "Service/transport/MimeText.h"

#include <vector>

#include "Service/transport/CHUXSMTPException.h"
#include "Service/transport/CSmtpQBuffer.h"
#include "Service/transport/MimeEncoders.h"
#include "platform/rpc/Rpc.h"

namespace kbo::transport {

namespace {

// The longest encoded word RFC 2047 allows.
constexpr size_t kMaxEncodedWord = 75;

// A line starts at the beginning of the text and after each CR LF, but not after a lone LF. So
// "a\n.b" stays as it is, while "a\r\n.b" becomes "a\r\n..b".
template <class Text>
Text Stuffed(const Text& text) {
    Text out;
    using Ch = typename Text::value_type;
    bool lineStart = true;
    for (size_t i = 0; i < text.size(); ++i) {
        const Ch c = text[i];
        if (lineStart && c == Ch('.')) out += Ch('.');
        out += c;
        lineStart = c == Ch('\n') && i > 0 && text[i - 1] == Ch('\r');
    }
    return out;
}

}  // namespace

bool IsUtf8Charset(const CString& charset) { return charset.CompareNoCase(u"UTF-8") == 0; }

std::string AnsiText(const CString& text) { return plat::WideToAnsi(text.View()); }

std::string ConvertText(const CString& text, const CString& charset) {
    if (!IsUtf8Charset(charset)) return AnsiText(text);
    // Empty text returns before either conversion call.
    if (text.IsEmpty()) return std::string();
    // The first call measures the UTF-8 size and the second fills it. A measure of 0 gives an
    // empty string.
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.GetString(), text.GetLength(), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(length > 0 ? length : 0), '\0');
    if (length > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.GetString(), text.GetLength(), out.data(), length, nullptr, nullptr);
    return out;
}

std::string EncodeHeaderWords(const CString& text, const CString& charset, size_t firstRoom, const char* separator) {
    const std::string bytes = ConvertText(text, charset);
    const std::string name = AnsiText(charset);
    const bool utf8 = IsUtf8Charset(charset);
    // "=?" charset "?Q?" ... "?="
    const size_t overhead = name.size() + 7;
    std::string out;
    // The first word gets the smaller of the caller's room and 75.
    size_t room = firstRoom < kMaxEncodedWord ? firstRoom : kMaxEncodedWord;
    for (size_t start = 0; start < bytes.size();) {
        // Whole characters while the word fits; at least one per word.
        size_t end = start;
        size_t size = overhead;
        while (end < bytes.size()) {
            size_t next = end + 1;
            while (utf8 && next < bytes.size() && (static_cast<unsigned char>(bytes[next]) & 0xC0) == 0x80) ++next;
            size_t charSize = 0;
            for (size_t i = end; i < next; ++i) charSize += QEncodedSize(static_cast<unsigned char>(bytes[i]));
            // A character that does not fit ends the word, except the word's first character. That
            // one is always taken, even if the word then goes over room, so the loop always makes
            // progress.
            if (end > start && size + charSize > room) break;
            size += charSize;
            end = next;
        }
        CSmtpQBuffer word;
        word.Encode(reinterpret_cast<const BYTE*>(bytes.data() + start), end - start, name.c_str());
        if (!out.empty()) out += separator;
        out += word.Str();
        start = end;
        // Every later word may use the full 75 characters.
        room = kMaxEncodedWord;
    }
    return out;
}

CString QuotedHeaderText(const CString& text) {
    CString out(u"\"");
    for (int i = 0; i < text.GetLength(); ++i) {
        const char16_t c = text[i];
        if (c == u'\r' || c == u'\n') continue;
        if (c == u'"' || c == u'\\') out.AppendChar(u'\\');
        out.AppendChar(c);
    }
    out.AppendChar(u'"');
    return out;
}

}  // namespace kbo::transport

// The narrow text is copied into a std::string and stuffed as bytes.
std::string StuffTransparencyDots(std::string_view text) { return kbo::transport::Stuffed(std::string(text)); }

// The wide text goes through Str() and back into a CString.
CString StuffTransparencyDots(const CString& text) { return CString(kbo::transport::Stuffed(text.Str())); }

CString CreateUuidString() {
    UUID uuid{};
    RPC_STATUS status = UuidCreate(&uuid);
    // RPC_S_UUID_LOCAL_ONLY counts as success; any other status besides RPC_S_OK throws.
    if (status != RPC_S_OK && status != RPC_S_UUID_LOCAL_ONLY)
        ThrowSmtpException(static_cast<DWORD>(status), FACILITY_RPC, CString());
    RPC_WSTR text = nullptr;
    status = UuidToStringW(&uuid, &text);
    if (status != RPC_S_OK) ThrowSmtpException(static_cast<DWORD>(status), FACILITY_RPC, CString());
    // The text is copied into the CString before the RPC string is freed.
    CString result(text);
    RpcStringFreeW(&text);
    return result;
}

CString StripHtmlToText(const CString& html) {
    CString upper(html);
    // Tags are searched for in an uppercase copy, so their case does not matter; the positions
    // found are used on html.
    upper.MakeUpper();
    int begin = 0;
    int end = html.GetLength();
    const int body = upper.Find(u"<BODY");
    if (body >= 0) {
        const int close = upper.Find(u'>', body);
        // A "<BODY" with no closing ">" puts begin at the end of the input.
        begin = close >= 0 ? close + 1 : html.GetLength();
    }
    // Without the end tag the whole input is the text, head included.
    const int bodyEnd = upper.Find(u"</BODY", begin);
    if (bodyEnd >= 0)
        end = bodyEnd;
    else
        begin = 0;
    CString text = html.Mid(begin, end - begin);
    // Each pass removes the first "<...>" pair, until no complete tag is left; for example,
    // "a<b>c" becomes "ac". A "<" with no later ">" stays, with everything after it.
    for (;;) {
        const int open = text.Find(u'<');
        if (open < 0) break;
        const int close = text.Find(u'>', open);
        if (close < 0) break;
        text.Delete(open, close - open + 1);
    }
    text.Trim();
    return text;
}
