/*
 * Makes text fit for a log by writing each control character as "\xNN", for wide, narrow and
 * null-terminated input. One Escaped template does the work for every form, and Put chooses how to
 * append to each output type. Only SafeLogColumns keeps tabs.
 */
#include "Service/transport/SafeLogText.h"

#include <type_traits>

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

constexpr bool IsLogControl(char32_t c) { return c < 0x20 || c == 0x7F; }

void Put(CString& out, char16_t c) { out.AppendChar(c); }
void Put(std::string& out, char c) { out.push_back(c); }

// The text with every control character written as "\xNN"; tabs stay when
// keepTabs is set.
template <class Text, class Ch>
Text Escaped(const Ch* text, size_t length, bool keepTabs) {
    Text out;
    for (size_t i = 0; i < length; ++i) {
        const Ch ch = text[i];
        // Going through the unsigned type keeps bytes of 0x80 and up from turning negative and
        // counting as controls; for example, ESC (0x1B) becomes "\x1B".
        const auto c = static_cast<std::make_unsigned_t<Ch>>(ch);
        if (!IsLogControl(c) || (keepTabs && c == '\t')) {
            Put(out, ch);
            continue;
        }
        Put(out, Ch('\\'));
        Put(out, Ch('x'));
        Put(out, Ch(kHex[(c >> 4) & 0xF]));
        Put(out, Ch(kHex[c & 0xF]));
    }
    return out;
}

size_t LengthOf(const CString& text) { return static_cast<size_t>(text.GetLength()); }

}  // namespace

CString SafeLogText(const CString& text) { return Escaped<CString>(text.GetString(), LengthOf(text), false); }

CString SafeLogText(LPCWSTR text) {
    return text ? Escaped<CString>(text, std::char_traits<char16_t>::length(text), false) : CString();
}

CString SafeLogColumns(const CString& line) { return Escaped<CString>(line.GetString(), LengthOf(line), true); }

std::string SafeLogText(std::string_view text) { return Escaped<std::string>(text.data(), text.size(), false); }
