// Public header of the registry family: the Win32 registry calls over one
// SQLite database shared by every process of the installation (path from
// KBO_REGISTRY, default /var/lib/korbano/registry.db). Each call is its own
// short transaction and reads the database afresh, so one process sees
// another's writes at once; writers of every thread and process take turns
// instead of failing busy. Key and value names compare without regard to
// case; values are a type plus raw bytes. Calls return Win32 codes (LONG) and
// leave the last error alone, as on Windows.
#pragma once

#include <string>

#include "platform/base/WinError.h"
#include "platform/base/WinTypes.h"
#include "platform/registry/RegKey.h"

using PHKEY = HKEY*;
using LSTATUS = LONG;
using PFILETIME = FILETIME*;

// The predefined roots. They are always open; closing one does nothing.
#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000003u)))

// Access rights. They are accepted and not enforced: every process of the
// installation is trusted with its registry.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_EXECUTE = 0x20019;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_DWORD_LITTLE_ENDIAN = 4;
constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
constexpr DWORD REG_LINK = 6;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_OPTION_VOLATILE = 1;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Sub-key paths are separated by "\"; a null or empty path names the key
// itself. A handle whose key another handle or process deleted fails with
// ERROR_KEY_DELETED.
LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
// Opens or creates the key and every missing key above it.
LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPCWSTR lpClass, DWORD dwOptions, REGSAM samDesired,
                     const SECURITY_ATTRIBUTES* lpSecurityAttributes, PHKEY phkResult, LPDWORD lpdwDisposition);
LONG RegCloseKey(HKEY hKey);
// Commits are durable when they return; flushing has nothing more to do.
LONG RegFlushKey(HKEY hKey);

// A null or empty value name is the key's default value. With lpData null
// the call reports type and size only; a buffer too small gives
// ERROR_MORE_DATA with the size needed in *lpcbData.
LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData);
// Stores the bytes as given (a REG_SZ includes its terminating NUL when the
// caller counts it, as on Windows).
LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData);
LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);

// Deletes a key without sub-keys (ERROR_ACCESS_DENIED when it has some) and
// its values.
LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
// Deletes the sub-key with everything below it; with a null sub-key, empties
// the key itself (its sub-keys and values) and keeps it.
LONG RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey);
// Deletes the sub-key with everything below it.
LSTATUS SHDeleteKeyW(HKEY hKey, LPCWSTR pszSubKey);

// Sub-keys in name order (case folded); *lpcchName is the buffer size in
// characters on entry and the name's length without its NUL on return.
LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPWSTR lpClass,
                   LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
// Values in the order they were first set.
LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
LONG RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                      LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen,
                      LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime);

namespace plat {
// The database file this process uses now (KBO_REGISTRY or the default).
std::string RegistryPath();
}  // namespace plat
