/*
 * Expands Windows message texts. FormatMessageT finds the text in the caller's string, a module's
 * string table or the system error texts. ScanInserts then tells it how many DWORD_PTR arguments
 * to read and which of them are strings. MessageImpl rewrites escapes and passes each insert with
 * its printf spec to FormatCore. The result goes into the caller's buffer, or into a LocalAlloc
 * block whose address is stored in that buffer. AfxFormatStrings is a separate single-digit
 * expander that the MFC helpers run over a template looked up for the caller's module.
 */
#include "platform/strings/MessageFormat.h"

#include <cstring>

#include "platform/base/LastError.h"
#include "platform/base/WinError.h"
#include "platform/strings/CodePage.h"
#include "platform/strings/LocalMemory.h"
#include "platform/strings/StringTable.h"

namespace plat {
namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// One insert at text[i] == '%' followed by a digit: its number, its printf
// spec ("s" by default) and the end of the whole sequence.
template <class Ch>
struct Insert {
    int index = 0;
    std::basic_string_view<Ch> spec;
    // Index just past the spec's closing '!', or just past the digits when there is no spec;
    // scanning resumes here.
    size_t end = 0;
};

// Reads at most two digits, so "%123" is insert 12 followed by a literal '3'. A '!' with no
// closing '!' keeps the default spec and ends before that '!', which is then copied as text.
template <class Ch>
Insert<Ch> ParseInsert(std::basic_string_view<Ch> t, size_t i) {
    // Static, so the default spec view stays valid after the function returns.
    static const Ch kDefault[] = {Ch('s'), Ch()};
    Insert<Ch> in;
    size_t j = i + 1;
    in.index = t[j++] - Ch('0');
    if (j < t.size() && IsDigit(t[j])) in.index = in.index * 10 + (t[j++] - Ch('0'));
    in.spec = std::basic_string_view<Ch>(kDefault, 1);
    if (j < t.size() && t[j] == Ch('!')) {
        const size_t close = t.find(Ch('!'), j + 1);
        if (close != std::basic_string_view<Ch>::npos) {
            in.spec = t.substr(j + 1, close - j - 1);
            j = close + 1;
        }
    }
    in.end = j;
    return in;
}

// Appends the expansion to out; count is how many entries args holds, and insert n reads
// args[n-1].
template <class Ch>
void MessageImpl(std::basic_string<Ch>& out, std::basic_string_view<Ch> t, const FormatArg* args, size_t count,
                 bool ignoreInserts) {
    size_t i = 0;
    while (i < t.size()) {
        const Ch c = t[i];
        // A '%' as the last character is copied as it is.
        if (c != Ch('%') || i + 1 >= t.size()) {
            out.push_back(c);
            ++i;
            continue;
        }
        const Ch d = t[i + 1];
        if (d >= Ch('1') && d <= Ch('9')) {
            const Insert<Ch> in = ParseInsert(t, i);
            // An insert numbered beyond count is copied unchanged, so "%3!d!" with two arguments
            // stays "%3!d!".
            if (ignoreInserts || static_cast<size_t>(in.index) > count) {
                out.append(t.substr(i, in.end - i));
            } else {
                std::basic_string<Ch> spec(1, Ch('%'));
                spec.append(in.spec);
                // FormatCore gets this insert's spec and the arguments from its own onward:
                // "%2!x!" with count 3 passes "%x", args+1 and 2.
                const size_t first = static_cast<size_t>(in.index - 1);
                FormatCore(out, spec, args + first, count - first);
            }
            i = in.end;
            continue;
        }
        switch (d) {
            // Everything after "%0" is dropped, not only the escape.
            case '0': return;
            case 'n': out.push_back(Ch('\r')), out.push_back(Ch('\n')); break;
            case 'r': out.push_back(Ch('\r')); break;
            case 't': out.push_back(Ch('\t')); break;
            case '%':
            case ' ':
            case '.':
            case '!': out.push_back(d); break;
            // Any other pair, such as "%q", is copied as both characters.
            default: out.push_back(c), out.push_back(d); break;
        }
        i += 2;
    }
}

// Highest insert number in a text, and whether insert k takes a string.
template <class Ch>
int ScanInserts(std::basic_string_view<Ch> t, bool isString[100]) {
    int highest = 0;
    // Escape pairs are skipped as one unit, as MessageImpl consumes them, so in "%%1" the '1' is
    // not an insert.
    for (size_t i = 0; i + 1 < t.size(); ++i) {
        if (t[i] != Ch('%')) continue;
        if (t[i + 1] >= Ch('1') && t[i + 1] <= Ch('9')) {
            const Insert<Ch> in = ParseInsert(t, i);
            highest = std::max(highest, in.index);
            const Ch conv = in.spec.empty() ? Ch() : in.spec.back();
            // Only the spec's last character decides, so "!ls!" also marks a string. Two digits
            // cap the index at 99, which fits the 100-entry array.
            if (conv == Ch('s') || conv == Ch('S')) isString[in.index] = true;
            // The loop's own ++i then lands on in.end.
            i = in.end - 1;
        } else {
            ++i;  // an escape: skip its second character
        }
    }
    return highest;
}

template <class Ch>
std::basic_string<Ch> FromAscii(const char* s) {
    std::basic_string<Ch> r;
    // Each byte is zero-extended into one character, with no code-page conversion.
    for (; *s; ++s) r.push_back(static_cast<Ch>(static_cast<unsigned char>(*s)));
    return r;
}

template <class Ch>
std::basic_string<Ch> FromWide(std::u16string_view s) {
    if constexpr (std::is_same_v<Ch, char16_t>) {
        return std::u16string(s);
    } else {
        // The narrow form converts a module's UTF-16 table text with WideToAnsi.
        return plat::WideToAnsi(s);
    }
}

template <class Ch>
DWORD FormatMessageT(DWORD flags, LPCVOID source, DWORD messageId, Ch* buffer, DWORD size, va_list* arguments) {
    const bool ignoreInserts = (flags & FORMAT_MESSAGE_IGNORE_INSERTS) != 0;
    const bool allocate = (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0;
    // In allocate mode buffer receives the block's address, so it is required in both modes.
    if (!buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The text.
    std::basic_string<Ch> text;
    bool found = false;
    if (flags & FORMAT_MESSAGE_FROM_STRING) {
        if (!source) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        text = static_cast<const Ch*>(source);
        found = true;
    } else {
        if (flags & FORMAT_MESSAGE_FROM_HMODULE) {
            std::u16string_view s;
            if (FindString(const_cast<HINSTANCE>(source), messageId, s)) text = FromWide<Ch>(s), found = true;
        }
        if (!found && (flags & FORMAT_MESSAGE_FROM_SYSTEM)) {
            const char* s = SystemErrorText(messageId);
            // An 0x8007xxxx value with no text of its own falls back to its low 16 bits, so
            // 0x80070005 finds the text of 5.
            if (!s && (messageId & 0xFFFF0000u) == 0x80070000u) s = SystemErrorText(messageId & 0xFFFF);
            if (s) {
                text = FromAscii<Ch>(s);
                text.push_back(Ch('\r'));
                text.push_back(Ch('\n'));
                found = true;
            }
        }
        if (!found) {
            // A missing id gives ERROR_MR_MID_NOT_FOUND; flags that name no source at all give
            // ERROR_INVALID_PARAMETER.
            SetLastError((flags & (FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM))
                             ? ERROR_MR_MID_NOT_FOUND
                             : ERROR_INVALID_PARAMETER);
            return 0;
        }
    }
    // The arguments.
    bool isString[100] = {};
    // With inserts ignored nothing is scanned, highest stays 0, and arguments is never read.
    const int highest = ignoreInserts ? 0 : ScanInserts<Ch>(text, isString);
    FormatArg args[100];
    if (highest > 0) {
        if (!arguments || !(flags & FORMAT_MESSAGE_ARGUMENT_ARRAY)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        // Entries 0 to highest-1 are all read even when the text skips numbers: a text holding
        // only "%3" reads three entries.
        const auto* array = reinterpret_cast<const DWORD_PTR*>(arguments);
        for (int k = 0; k < highest; ++k) {
            const DWORD_PTR v = array[k];
            // isString is indexed by insert number, one above k. A string insert is a pointer to
            // text of this function's character width.
            if (isString[k + 1]) {
                if constexpr (std::is_same_v<Ch, char16_t>)
                    args[k].kind = FormatArg::WideStr, args[k].ws = reinterpret_cast<const char16_t*>(v);
                else
                    args[k].kind = FormatArg::NarrowStr, args[k].ns = reinterpret_cast<const char*>(v);
            } else {
                // Any other insert is the full pointer-sized value as unsigned; its printf spec
                // decides how it prints.
                args[k].kind = FormatArg::Unsigned, args[k].bytes = sizeof v, args[k].u = v;
            }
        }
    }
    std::basic_string<Ch> out;
    FormatMessageCore(out, std::basic_string_view<Ch>(text), args, static_cast<size_t>(highest), ignoreInserts);

    if (out.size() >= 0x7FFFFFFF) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    // The count returned leaves out the NUL.
    const auto n = static_cast<DWORD>(out.size());
    if (allocate) {
        // size acts as a minimum in characters: a 10-character result with size 64 allocates 64
        // zero-filled characters.
        const size_t chars = std::max<size_t>(out.size() + 1, size);
        auto* mem = static_cast<Ch*>(LocalAlloc(LMEM_ZEROINIT, chars * sizeof(Ch)));
        if (!mem) return 0;
        std::memcpy(mem, out.c_str(), (out.size() + 1) * sizeof(Ch));
        // In this mode buffer points to the caller's pointer variable; memcpy stores the block's
        // address there without relying on buffer's alignment.
        std::memcpy(buffer, &mem, sizeof mem);
        return n;
    }
    // The NUL must fit too, so a 5-character result needs size 6.
    if (out.size() + 1 > size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, out.c_str(), (out.size() + 1) * sizeof(Ch));
    return n;
}
}  // namespace

void FormatMessageCore(std::u16string& out, std::u16string_view text, const FormatArg* args, std::size_t count,
                       bool ignoreInserts) {
    MessageImpl(out, text, args, count, ignoreInserts);
}
void FormatMessageCore(std::string& out, std::string_view text, const FormatArg* args, std::size_t count,
                       bool ignoreInserts) {
    MessageImpl(out, text, args, count, ignoreInserts);
}

}  // namespace plat

// languageId is ignored; this form reads string inserts as UTF-16.
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD /*languageId*/, LPWSTR buffer, DWORD size,
                     va_list* arguments) {
    return plat::FormatMessageT<char16_t>(flags, source, messageId, buffer, size, arguments);
}

DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD /*languageId*/, LPSTR buffer, DWORD size,
                     va_list* arguments) {
    return plat::FormatMessageT<char>(flags, source, messageId, buffer, size, arguments);
}

// Reads only one digit, so "%12" is insert 1 followed by '2'. A null format gives an empty result,
// and a null insert adds nothing.
void AfxFormatStrings(CString& out, LPCWSTR format, const LPCWSTR* inserts, int count) {
    const std::u16string_view f = format ? std::u16string_view(format) : std::u16string_view();
    std::u16string r;
    for (size_t i = 0; i < f.size(); ++i) {
        const char16_t c = f[i];
        // A '%' not followed by 1-9 is copied alone, so in "%%1" the second '%' still starts an
        // insert and the result is "%" followed by insert 1.
        if (c == u'%' && i + 1 < f.size() && f[i + 1] >= u'1' && f[i + 1] <= u'9') {
            const int k = f[i + 1] - u'1';
            if (k >= count)
                r.push_back(u'?');
            else if (inserts[k])
                r.append(inserts[k]);
            ++i;
        } else {
            r.push_back(c);
        }
    }
    out = CString(std::move(r));
}

namespace {
void FormatStringsById(CString& out, const void* caller, UINT id, const LPCWSTR* inserts, int count) {
    std::u16string_view text;
    // Tries the module holding caller first, then the program; a missing id leaves out empty.
    if (!plat::FindStringFor(caller, id, text)) {
        out.Empty();
        return;
    }
    // The class library loads a template into a 256-character buffer.
    const std::u16string format(text.substr(0, 255));
    AfxFormatStrings(out, format.c_str(), inserts, count);
}
}  // namespace

void AfxFormatString1(CString& out, UINT id, LPCWSTR insert1, const void* moduleAnchor) {
    // The parameter's own address serves as a one-element insert array.
    FormatStringsById(out, moduleAnchor, id, &insert1, 1);
}

void AfxFormatString2(CString& out, UINT id, LPCWSTR insert1, LPCWSTR insert2, const void* moduleAnchor) {
    const LPCWSTR inserts[2] = {insert1, insert2};
    FormatStringsById(out, moduleAnchor, id, inserts, 2);
}
