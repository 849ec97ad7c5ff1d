/*
 * Win32 C string helpers over UTF-16 and narrow strings: comparisons go through CString, and
 * lengths and copies treat a null string as empty.
 */
#include "platform/strings/WideChar.h"

#include <cstring>
#include <string_view>

#include "platform/strings/CStringT.h"

int lstrlenW(LPCWSTR s) { return s ? static_cast<int>(std::u16string_view(s).size()) : 0; }
int lstrlenA(LPCSTR s) { return s ? static_cast<int>(std::strlen(s)) : 0; }

int lstrcmpW(LPCWSTR a, LPCWSTR b) { return CString(a).Compare(b); }
int lstrcmpiW(LPCWSTR a, LPCWSTR b) { return CString(a).CompareNoCase(b); }

LPWSTR lstrcpynW(LPWSTR dest, LPCWSTR src, int maxChars) {
    // With maxChars of 0 or less, dest is not written at all.
    if (!dest || maxChars <= 0) return dest;
    int i = 0;
    if (src)
        for (; i < maxChars - 1 && src[i]; ++i) dest[i] = src[i];
    dest[i] = 0;
    return dest;
}
