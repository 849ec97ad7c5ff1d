// Code-page conversions. The ANSI and OEM code pages are ISO-8859-1: every
// byte converts to the character of the same value and back exactly, and a
// character above U+00FF becomes the default character ("?"). CP_UTF8 is
// real UTF-8. Failures return 0 with the last error set, as on Windows.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/WinTypes.h"

constexpr UINT CP_ACP = 0;
constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_THREAD_ACP = 3;
constexpr UINT CP_LATIN1 = 28591;  // ISO-8859-1 by its own number
constexpr UINT CP_UTF8 = 65001;

constexpr DWORD MB_PRECOMPOSED = 0x00000001;
constexpr DWORD MB_COMPOSITE = 0x00000002;
constexpr DWORD MB_USEGLYPHCHARS = 0x00000004;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;

constexpr DWORD WC_COMPOSITECHECK = 0x00000200;
constexpr DWORD WC_DISCARDNS = 0x00000010;
constexpr DWORD WC_SEPCHARS = 0x00000020;
constexpr DWORD WC_DEFAULTCHAR = 0x00000040;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080;
constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x00000400;

// cbMultiByte / cchWideChar of -1 means NUL-terminated, and the count then
// includes the NUL. An output size of 0 asks for the size needed.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int cbMultiByte, LPWSTR wide, int cchWide);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int cchWide, LPSTR multiByte, int cbMultiByte,
                        LPCSTR defaultChar, LPBOOL usedDefaultChar);

namespace plat {
// The ANSI code page's rule itself, for the string classes, formatting and
// file names: a byte becomes the character of the same value, and a
// character above U+00FF becomes "?".
std::u16string AnsiToWide(std::string_view text);
std::string WideToAnsi(std::u16string_view text);
}  // namespace plat
