// The C string helpers the system calls on WCHAR (UTF-16) and 8-bit
// strings. A null string counts as empty; copies always end with a NUL
// inside the given size.
#pragma once

#include "platform/base/WinTypes.h"

int lstrlenW(LPCWSTR s);
int lstrlenA(LPCSTR s);
int lstrcmpW(LPCWSTR a, LPCWSTR b);
// Case-insensitive (simple Unicode case mapping).
int lstrcmpiW(LPCWSTR a, LPCWSTR b);
// Copies at most maxChars - 1 characters plus a NUL; returns dest.
LPWSTR lstrcpynW(LPWSTR dest, LPCWSTR src, int maxChars);
