#include "Service/transport/SafeLogText.h"

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

CString Escaped(const char16_t* text, size_t length, bool keepTabs) {
    CString out;
    for (size_t i = 0; i < length; ++i) {
        const char16_t c = text[i];
        if (IsLogControl(c) && !(keepTabs && c == u'\t'))
            AppendLogEscape(out, c);
        else
            out.AppendChar(c);
    }
    return out;
}

size_t LengthOf(const CString& text) { return static_cast<size_t>(text.GetLength()); }

}  // namespace

void AppendLogEscape(CString& out, char16_t c) {
    out += u"\\x";
    out.AppendChar(static_cast<char16_t>(kHex[(c >> 4) & 0xF]));
    out.AppendChar(static_cast<char16_t>(kHex[c & 0xF]));
}

CString SafeLogText(const CString& text) { return Escaped(text.GetString(), LengthOf(text), false); }

CString SafeLogText(LPCWSTR text) {
    return text ? Escaped(text, std::char_traits<char16_t>::length(text), false) : CString();
}

CString SafeLogColumns(const CString& line) { return Escaped(line.GetString(), LengthOf(line), true); }

std::string SafeLogText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (IsLogControl(c)) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}
