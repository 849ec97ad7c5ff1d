// Public header of the resources family: a module's resources that are
// texts compiled into its file (a type library, a manifest), each in an ELF
// section of its own, named after the resource's type and id and declared
// once in the module:
//     KBO_RESOURCE(kboManifest, 24, 2, "<?xml ...");   // RT_MANIFEST, id 2
//     KBO_RESOURCE(kboTypeLib, TYPELIB, 1, "...");     // type "TYPELIB", id 1
// FindResourceW finds one in a loaded module, ReadResourceText in a file by
// its path (as the version and type-library readers do; the version
// resource is type VERSION, id 1). A resource is at
// most kMaxResource bytes; the text ends at its first zero. Failures set
// the last error: ERROR_FILE_NOT_FOUND for a file that cannot be opened,
// ERROR_RESOURCE_TYPE_NOT_FOUND for a resource that is not there (also in
// a file that is not a 64-bit ELF file), ERROR_INVALID_DATA for a section
// too large or unreadable.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/WinTypes.h"

#define KBO_RESOURCE(symbol, type, id, text)                                                                         \
    extern "C" __attribute__((section(".kbo_res." #type "." #id), used, visibility("hidden"))) const char symbol[] = \
        text

#ifndef MAKEINTRESOURCEW
#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#endif
#define RT_MANIFEST MAKEINTRESOURCEW(24)

struct HRSRC__;
using HRSRC = HRSRC__*;
using HGLOBAL = void*;

// A resource of the module (null: the program) by name and type, each an
// integer (MAKEINTRESOURCEW) or a string of letters and digits; null when
// absent. The handle stays valid for the process's life.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
DWORD SizeofResource(HMODULE module, HRSRC resource);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);

namespace plat {

constexpr std::size_t kMaxResource = 64 * 1024;

// The text of an ELF file's section with that name (at most kMaxResource
// bytes, up to its first zero); false with the last error set.
bool ReadFileSection(LPCWSTR path, const char* section, std::string& text);
// The text of a resource of a module's file by type and id ("TYPELIB", 1).
bool ReadResourceText(LPCWSTR path, std::string_view type, unsigned id, std::string& text);

// One line of a resource text: blanks (and a carriage return) around it
// dropped, its first word, and the rest after the blank that ends it.
struct ResourceLine {
    std::string_view line;
    std::string_view word;
    std::string_view rest;
};
// The next line that is not blank, from at on (at moves past it); false at
// the end of the text.
bool NextResourceLine(std::string_view text, std::size_t& at, ResourceLine& out);

}  // namespace plat
