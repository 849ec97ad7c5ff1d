// Public header of the version family: a module's version resource, read
// from the module's file as GetFileVersionInfoW and VerQueryValueW do. The
// resource is a text resource of type VERSION, id 1 (platform/resources),
// declared once in the module with KBO_VERSION_RESOURCE:
//     FILEVERSION 2.6.0.0          PRODUCTVERSION 2.6.0.0
//     FILEOS 0x40004               FILETYPE 0x2
//     TRANSLATION 0x0409 0x04B0    (any number of pairs)
//     BLOCK 040904B0               (a string table, then Key=Value lines)
//     END
// One item a line. A file without the section has no version resource
// (GetFileVersionInfoSizeW gives 0 with ERROR_RESOURCE_TYPE_NOT_FOUND); a
// malformed text is ERROR_INVALID_DATA. Sub-block names and keys match
// without regard to case.
#pragma once

#include "platform/base/WinTypes.h"
#include "platform/resources/Resources.h"

#define KBO_VERSION_RESOURCE(text) KBO_RESOURCE(kboVersionText, VERSION, 1, text)

struct VS_FIXEDFILEINFO {
    DWORD dwSignature;  // 0xFEEF04BD
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

constexpr DWORD VOS_NT_WINDOWS32 = 0x00040004;
constexpr DWORD VFT_DLL = 0x00000002;

DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle);
BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD handle, DWORD size, LPVOID data);
// "\" the fixed record; "\VarFileInfo\Translation" the (language, code
// page) pairs, length in bytes; "\StringFileInfo\LLLLCCCC\Key" a string,
// length in characters with its zero. FALSE when absent.
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length);

// The ANSI forms: the file name is 8-bit text as the file system holds it
// (UTF-8); only the root block "\\" is asked for by name.
DWORD GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle);
BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD handle, DWORD size, LPVOID data);
BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, UINT* length);
