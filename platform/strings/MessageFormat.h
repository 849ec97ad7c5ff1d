// FormatMessageW/A and the "%1"-style insert formatting of MFC
// (AfxFormatString1/2, CString::FormatMessage). Texts come from a string
// given by the caller, from a module's string table, or from the system's
// message texts (plat::SystemErrorText, ending with "\r\n" as on Windows).
// An inserted text is never expanded again, so a server reply holding
// "%1" stays as it came. Failures return 0 with the last error set.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "platform/base/WinTypes.h"
#include "platform/strings/CStringT.h"

constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
constexpr DWORD FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x00002000;
constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x000000FF;

#ifndef MAKELANGID
#define MAKELANGID(p, s) ((static_cast<WORD>(s) << 10) | static_cast<WORD>(p))
#endif
#ifndef LANG_NEUTRAL
#define LANG_NEUTRAL 0x00
#endif
#ifndef LANG_ENGLISH
#define LANG_ENGLISH 0x09
#endif
#ifndef SUBLANG_NEUTRAL
#define SUBLANG_NEUTRAL 0x00
#endif
#ifndef SUBLANG_DEFAULT
#define SUBLANG_DEFAULT 0x01
#endif
#ifndef SUBLANG_SYS_DEFAULT
#define SUBLANG_SYS_DEFAULT 0x02
#endif
#ifndef SUBLANG_ENGLISH_US
#define SUBLANG_ENGLISH_US 0x01
#endif

// Sources: FROM_STRING (source is the text), FROM_HMODULE (the string table
// of the module `source`, null = the program), FROM_SYSTEM (the system
// texts; an HRESULT of facility 7 finds the text of its Win32 code); with
// both HMODULE and SYSTEM the module is tried first. The language is not
// used (one language). Escapes: "%0" ends the text, "%n" is CR LF, "%r"
// CR, "%t" TAB, "%%" "% " "%." "%!" the character; "%1".."%99" with an
// optional "!printf spec!" (default "!s!") are inserts. Inserts need
// FORMAT_MESSAGE_ARGUMENT_ARRAY (arguments is then a DWORD_PTR array) or
// FORMAT_MESSAGE_IGNORE_INSERTS (inserts are copied unchanged); a va_list
// is not supported (ERROR_INVALID_PARAMETER): use CString::FormatMessage.
// A maximum line width is not applied; the text keeps its own line breaks.
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer, DWORD size,
                     va_list* arguments);
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                     va_list* arguments);

// MFC's one- and two-insert formatting of a string-table text of the
// caller's module: "%1".."%9" take the inserts, an insert number beyond
// those given becomes "?", every other character (also "%%") is copied.
// The template is cut to 255 characters; a missing id gives an empty text.
void AfxFormatString1(CString& out, UINT id, LPCWSTR insert1, const void* moduleAnchor = &plat::kModuleAnchor);
void AfxFormatString2(CString& out, UINT id, LPCWSTR insert1, LPCWSTR insert2,
                      const void* moduleAnchor = &plat::kModuleAnchor);
// The same over a template given as text.
void AfxFormatStrings(CString& out, LPCWSTR format, const LPCWSTR* inserts, int count);
