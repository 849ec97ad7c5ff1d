// The one owner of an open registry key and the one reader of a value's
// bytes, for every module that reads or writes the registry. A key held by
// RegKey is closed on every path; RegReadValue asks for the size first and
// refuses a value above the caller's cap before it allocates anything.
#pragma once

#include <string>
#include <vector>

#include "platform/base/UniqueHandle.h"
#include "platform/base/WinError.h"
#include "platform/base/WinTypes.h"

struct HKEY__;
using HKEY = HKEY__*;
using REGSAM = DWORD;

LONG RegCloseKey(HKEY hKey);

namespace plat {

// A registry key holder that opens and creates the key it holds.
class RegKey : public UniqueHandle<HKEY, RegCloseKey, static_cast<LONG>(ERROR_SUCCESS)> {
public:
    using UniqueHandle::UniqueHandle;

    // Open and Create close the key held first; on failure the holder is
    // empty and the Win32 code is returned.
    LONG Open(HKEY parent, LPCWSTR path, REGSAM access);
    LONG Create(HKEY parent, LPCWSTR path, REGSAM access, DWORD* disposition = nullptr);
    LONG Open(HKEY parent, const std::u16string& path, REGSAM access) { return Open(parent, path.c_str(), access); }
    LONG Create(HKEY parent, const std::u16string& path, REGSAM access, DWORD* disposition = nullptr) {
        return Create(parent, path.c_str(), access, disposition);
    }
};

// Reads a value's type and bytes. A value larger than cap bytes is refused
// with ERROR_INVALID_DATA before anything is read; a value that grows between
// the size query and the read fails with the registry's code.
LONG RegReadValue(HKEY key, LPCWSTR name, DWORD cap, DWORD* type, std::vector<BYTE>* data);

// Reads a REG_DWORD value. A value of another type or size is refused with
// ERROR_INVALID_DATA and value is left as it was; any other failure returns
// the registry's code.
LONG RegReadDword(HKEY key, LPCWSTR name, DWORD* value);

// A REG_SZ value's text: the characters before the first NUL (a trailing odd
// byte is dropped).
std::u16string RegStringFromBytes(const BYTE* data, size_t bytes);
// A REG_MULTI_SZ value's strings: the empty string ends the list; a last
// string without its NUL still counts.
std::vector<std::u16string> RegMultiStringFromBytes(const BYTE* data, size_t bytes);
// The bytes of a REG_MULTI_SZ value: every string with its NUL, then one more.
std::vector<BYTE> RegMultiStringBytes(const std::vector<std::u16string>& strings);

}  // namespace plat
