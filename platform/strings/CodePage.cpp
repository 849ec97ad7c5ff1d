/*
 * Implements the Windows MultiByteToWideChar and WideCharToMultiByte calls for the ISO-8859-1 code
 * pages and UTF-8. Each call first checks its parameters and turns the input into a view, where a
 * count of -1 takes the text up to and including its NUL. It then converts the whole text into a
 * temporary string. Deliver copies that string out under the Windows size rules. Every failure
 * goes through Fail, which sets the last error and returns 0.
 */
#include "platform/strings/CodePage.h"

#include <cstring>
#include <string>
#include <string_view>

#include "platform/base/LastError.h"
#include "platform/base/Utf.h"
#include "platform/base/WinError.h"

namespace {
bool IsLatin1(UINT cp) { return cp == CP_ACP || cp == CP_OEMCP || cp == CP_THREAD_ACP || cp == CP_LATIN1; }

int Fail(DWORD code) {
    SetLastError(code);
    return 0;
}

// Copies the result out under the Windows size rules.
template <class Ch>
int Deliver(const std::basic_string<Ch>& result, Ch* out, int outSize) {
    // The count is returned as an int, so a result longer than 0x7FFFFFFF units cannot be
    // reported.
    if (result.size() > 0x7FFFFFFF) return Fail(ERROR_ARITHMETIC_OVERFLOW);
    const int n = static_cast<int>(result.size());
    // A size of 0 is a size query: the callers reject a null buffer only when a nonzero size is
    // given, so out may be null here.
    if (outSize == 0) return n;
    // Nothing is copied on a short buffer: a 5-unit result with outSize 4 fails and leaves out
    // untouched.
    if (n > outSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(out, result.data(), result.size() * sizeof(Ch));
    return n;
}

// A high surrogate counts as paired only when a low surrogate follows it directly. D800 0041 is
// unpaired, and so is a lone DC00 or a D800 at the end.
bool HasUnpairedSurrogate(std::u16string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
                ++i;
                continue;
            }
            return true;
        }
        if (c >= 0xDC00 && c <= 0xDFFF) return true;
    }
    return false;
}
}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int cbMultiByte, LPWSTR wide, int cchWide) {
    if (!multiByte || cbMultiByte == 0 || cbMultiByte < -1 || cchWide < 0 || (cchWide > 0 && !wide) ||
        (wide && static_cast<const void*>(wide) == static_cast<const void*>(multiByte)))
        return Fail(ERROR_INVALID_PARAMETER);
    // With -1 the NUL is part of the input, so "ab" converts to 3 units, the last of them 0.
    const std::string_view in = cbMultiByte == -1 ? std::string_view(multiByte, std::strlen(multiByte) + 1)
                                                  : std::string_view(multiByte, static_cast<size_t>(cbMultiByte));
    std::u16string result;
    if (IsLatin1(codePage)) {
        if (flags & ~(MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS))
            return Fail(ERROR_INVALID_FLAGS);
        result = plat::AnsiToWide(in);
    } else if (codePage == CP_UTF8) {
        if (flags & ~MB_ERR_INVALID_CHARS) return Fail(ERROR_INVALID_FLAGS);
        if ((flags & MB_ERR_INVALID_CHARS) && !plat::IsValidUtf8(in)) return Fail(ERROR_NO_UNICODE_TRANSLATION);
        result = plat::Utf8ToUtf16(in);
    } else {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    return Deliver(result, wide, cchWide);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int cchWide, LPSTR multiByte, int cbMultiByte,
                        LPCSTR defaultChar, LPBOOL usedDefaultChar) {
    if (!wide || cchWide == 0 || cchWide < -1 || cbMultiByte < 0 || (cbMultiByte > 0 && !multiByte) ||
        (multiByte && static_cast<const void*>(wide) == static_cast<const void*>(multiByte)))
        return Fail(ERROR_INVALID_PARAMETER);
    // The view's length stops at the first NUL; the + 1 keeps that NUL in the input.
    const std::u16string_view in = cchWide == -1 ? std::u16string_view(wide, std::u16string_view(wide).size() + 1)
                                                 : std::u16string_view(wide, static_cast<size_t>(cchWide));
    std::string result;
    if (IsLatin1(codePage)) {
        if (flags & ~(WC_COMPOSITECHECK | WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR | WC_NO_BEST_FIT_CHARS))
            return Fail(ERROR_INVALID_FLAGS);
        // Only the first byte of defaultChar is used.
        const char replacement = defaultChar ? defaultChar[0] : '?';
        bool used = false;
        result.resize(in.size());
        for (size_t i = 0; i < in.size(); ++i) {
            if (in[i] <= 0xFF) {
                result[i] = static_cast<char>(in[i]);
            } else {
                result[i] = replacement;
                used = true;
            }
        }
        if (usedDefaultChar) *usedDefaultChar = used ? TRUE : FALSE;
    } else if (codePage == CP_UTF8) {
        // UTF-8 has no default character, so passing either pointer is an error even when no flags
        // are set.
        if (defaultChar || usedDefaultChar) return Fail(ERROR_INVALID_PARAMETER);
        if (flags & ~WC_ERR_INVALID_CHARS) return Fail(ERROR_INVALID_FLAGS);
        if ((flags & WC_ERR_INVALID_CHARS) && HasUnpairedSurrogate(in)) return Fail(ERROR_NO_UNICODE_TRANSLATION);
        result = plat::Utf16ToUtf8(in);
    } else {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    return Deliver(result, multiByte, cbMultiByte);
}

namespace plat {

std::u16string AnsiToWide(std::string_view text) {
    std::u16string wide(text.size(), u'\0');
    // The unsigned char cast maps byte 0xE9 to U+00E9 instead of a sign-extended value.
    for (size_t i = 0; i < text.size(); ++i) wide[i] = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
    return wide;
}

std::string WideToAnsi(std::u16string_view text) {
    std::string narrow(text.size(), '\0');
    for (size_t i = 0; i < text.size(); ++i) narrow[i] = text[i] <= 0xFF ? static_cast<char>(text[i]) : '?';
    return narrow;
}

}  // namespace plat
