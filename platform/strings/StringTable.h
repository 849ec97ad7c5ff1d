// Compiled-in string tables. Each module (the program, a shared library)
// owns the tables registered from its code; a table is found by the
// module's handle, which is the module's load address (see ModuleOf).
// LoadStringW keeps the Windows return conventions: 0 for a missing id.
//
// Registration: a namespace-scope registrar in a source file of the module,
//     static const plat::StringTableEntry kStrings[] = {{101, u"..."}, ...};
//     static plat::StringTableRegistrar kRegistrar(kStrings);
// Put it in a source file the module surely links (one that defines a class
// the module uses): an object file of a static library that nothing
// references is dropped by the linker together with its registrar.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/base/WinTypes.h"

namespace plat {

struct StringTableEntry {
    UINT id;
    const char16_t* text;
};

class StringTableRegistrar {
public:
    template <std::size_t N>
    explicit StringTableRegistrar(const StringTableEntry (&entries)[N]) : StringTableRegistrar(entries, N) {}
    // Registers the entries under the module that holds them; the entries
    // must outlive the registrar (static storage).
    StringTableRegistrar(const StringTableEntry* entries, std::size_t count);
    ~StringTableRegistrar();
    StringTableRegistrar(const StringTableRegistrar&) = delete;
    StringTableRegistrar& operator=(const StringTableRegistrar&) = delete;

private:
    const StringTableEntry* entries_;
    std::size_t count_;
};

// The handle of the module that contains an address (code or data), or
// null when the address belongs to no loaded module.
HINSTANCE ModuleOf(const void* address);
// The handle of the process's program file (what a null HINSTANCE means).
HINSTANCE MainModule();

// The text of an id in a module's tables (null module: the program's), or
// false. The view stays valid while the module stays loaded.
bool FindString(HINSTANCE module, UINT id, std::u16string_view& text);
// The text of an id for the module holding the given address (see
// ModuleAnchor.h): that module's tables first, then the program's.
bool FindStringFor(const void* moduleAddress, UINT id, std::u16string_view& text);

}  // namespace plat

// Copies the string with NUL into buffer, cut to bufferMax - 1 characters,
// and returns the characters copied; 0 (with an empty buffer) when the id
// is missing. With bufferMax 0, buffer receives a read-only pointer to the
// text itself (not NUL-terminated) and the result is its length.
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax);
