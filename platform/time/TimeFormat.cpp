/*
 * Formats a struct tm with strftime after rewriting the UTF-16, Windows-style format into glibc's
 * spelling. "%#" before a numeric field becomes glibc's "%-" no-padding flag, "%#x" and "%#c"
 * expand to fixed long patterns, and all other directives pass through unchanged.
 */
#include "platform/time/TimeFormat.h"

#include <vector>

#include "platform/base/Utf.h"

namespace plat {
namespace {

// The Windows spelling of a format, in glibc's.
std::string Translate(std::u16string_view format) {
    std::string in = Utf16ToUtf8(format);
    std::string out;
    out.reserve(in.size() + 8);
    for (size_t i = 0; i < in.size(); ++i) {
        // A '%' at the very end is copied as plain text.
        if (in[i] != '%' || i + 1 >= in.size()) {
            out += in[i];
            continue;
        }
        char c = in[++i];
        if (c != '#') {
            out += '%';
            out += c;
            continue;
        }
        if (i + 1 >= in.size()) break;  // a lone "%#" at the end says nothing
        c = in[++i];
        switch (c) {
            case 'd':
            case 'H':
            case 'I':
            case 'j':
            case 'm':
            case 'M':
            case 'S':
            case 'y':
            case 'U':
            case 'w':
            case 'W':
                out += "%-";
                out += c;
                break;
            case 'x': out += "%A, %B %-d, %Y"; break;
            case 'c': out += "%A, %B %-d, %Y %H:%M:%S"; break;
            default: out += '%'; out += c;
        }
    }
    return out;
}

}  // namespace

std::u16string FormatTm(const struct tm& time, std::u16string_view format) {
    if (format.empty()) return {};
    const std::string fmt = Translate(format);
    // strftime returns 0 both when the buffer is too small and when the result is empty. The
    // buffer therefore doubles from 256 up to 65536 bytes before the function gives up with empty
    // text.
    for (size_t size = 256; size <= 65536; size *= 2) {
        std::vector<char> buffer(size);
        const size_t n = strftime(buffer.data(), buffer.size(), fmt.c_str(), &time);
        if (n > 0) return Utf8ToUtf16(std::string_view(buffer.data(), n));
    }
    return {};
}

}  // namespace plat
