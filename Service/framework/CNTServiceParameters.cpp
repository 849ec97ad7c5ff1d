// CNTService: the service's parameters under
// HKLM\SYSTEM\CurrentControlSet\Services\<service>\Parameters\<section>.
// Reads never fail outright: they give the caller's default.
#include <cstring>
#include <vector>

#include "Service/framework/CNTService.h"

namespace {

constexpr REGSAM kWriteAccess = KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;  // 0x2001F
// The largest parameter value read in.
constexpr DWORD kMaxValueBytes = 1024 * 1024;

}  // namespace

// The Services key is opened with the caller's access. The service and Parameters keys are opened
// or created with write access in both cases, so a read also creates them when they are missing.
// The result is set only when all three steps succeed.
LONG CNTService::OpenParametersRoot(REGSAM access, HKEY& result) {
    result = nullptr;
    plat::RegKey services;
    LONG rc = services.Open(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services", access);
    if (rc != ERROR_SUCCESS) return rc;
    plat::RegKey service;
    rc = service.Create(services, m_sServiceName, kWriteAccess);
    if (rc != ERROR_SUCCESS) return rc;
    plat::RegKey parameters;
    rc = parameters.Create(service, u"Parameters", kWriteAccess);
    if (rc != ERROR_SUCCESS) return rc;
    result = parameters.Release();
    return ERROR_SUCCESS;
}

LONG CNTService::OpenParameterKey(LPCTSTR section, BOOL write, HKEY& result) {
    result = nullptr;
    plat::RegKey parameters;
    // Put hands the RegKey's handle slot to the helper as its output.
    LONG rc = OpenParametersRoot(write ? kWriteAccess : KEY_READ, *parameters.Put());
    if (rc != ERROR_SUCCESS) return rc;
    plat::RegKey sectionKey;
    // A null section becomes an empty name.
    rc = sectionKey.Create(parameters, section ? section : u"", write ? kWriteAccess : KEY_READ);
    if (rc != ERROR_SUCCESS) return rc;
    result = sectionKey.Release();
    return ERROR_SUCCESS;
}

// ---- writes ----------------------------------------------------------------

BOOL CNTService::WriteParameterString(LPCTSTR section, LPCTSTR entry, LPCTSTR value) {
    // A null entry deletes the section key under Parameters. The delete fails when the section
    // still has subkeys.
    if (!entry) {
        // No value name: the section key goes.
        plat::RegKey parameters;
        if (OpenParametersRoot(kWriteAccess, *parameters.Put()) != ERROR_SUCCESS) return FALSE;
        LONG rc = RegDeleteKeyW(parameters, section);
        if (m_bRegistryFlush) RegFlushKey(parameters);
        return rc == ERROR_SUCCESS;
    }
    plat::RegKey key;
    if (OpenParameterKey(section, TRUE, *key.Put()) != ERROR_SUCCESS) return FALSE;
    LONG rc;
    // A null value deletes the entry instead of writing it.
    if (!value)
        rc = RegDeleteValueW(key, entry);
    else
        rc = RegSetValueExW(key, entry, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                            static_cast<DWORD>((lstrlenW(value) + 1) * sizeof(WCHAR)));
    // The flush runs only when the flush option is on, and its result is ignored. The return
    // reflects the write alone.
    if (m_bRegistryFlush) RegFlushKey(key);
    return rc == ERROR_SUCCESS;
}

BOOL CNTService::WriteParameterInt(LPCTSTR section, LPCTSTR entry, int value) {
    plat::RegKey key;
    if (OpenParameterKey(section, TRUE, *key.Put()) != ERROR_SUCCESS) return FALSE;
    // The int is stored as its bit pattern: -1 is written as 0xFFFFFFFF, and ReadParameterInt's
    // cast turns it back into -1.
    DWORD v = static_cast<DWORD>(value);
    LONG rc = RegSetValueExW(key, entry, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    if (m_bRegistryFlush) RegFlushKey(key);
    return rc == ERROR_SUCCESS;
}

BOOL CNTService::WriteParameterStringArray(LPCTSTR section, LPCTSTR entry, const CStringArray& array) {
    plat::RegKey key;
    if (OpenParameterKey(section, TRUE, *key.Put()) != ERROR_SUCCESS) return FALSE;
    DWORD error = 0;
    // The detailed error is dropped; only the overall result is returned.
    BOOL ok = CServiceEventSource::WriteMultiString(key, entry, array, &error);
    if (m_bRegistryFlush) RegFlushKey(key);
    return ok;
}

BOOL CNTService::WriteParameterBinary(LPCTSTR section, LPCTSTR entry, LPBYTE data, UINT bytes) {
    plat::RegKey key;
    if (OpenParameterKey(section, TRUE, *key.Put()) != ERROR_SUCCESS) return FALSE;
    LONG rc = RegSetValueExW(key, entry, 0, REG_BINARY, data, bytes);
    if (m_bRegistryFlush) RegFlushKey(key);
    return rc == ERROR_SUCCESS;
}

// ---- reads -------------------------------------------------------------------

CString CNTService::ReadParameterString(LPCTSTR section, LPCTSTR entry, LPCTSTR defaultValue, DWORD* error) {
    if (error) *error = 0;
    plat::RegKey key;
    LONG rc = OpenParameterKey(section, FALSE, *key.Put());
    std::vector<BYTE> bytes;
    // The value type is not requested or checked. Values over the size limit, missing keys and
    // missing entries all give the default, with the code in *error when given.
    if (rc == ERROR_SUCCESS) rc = plat::RegReadValue(key, entry, kMaxValueBytes, nullptr, &bytes);
    if (rc != ERROR_SUCCESS) {
        if (error) *error = static_cast<DWORD>(rc);
        return CString(defaultValue);
    }
    const std::u16string text = plat::RegStringFromBytes(bytes.data(), bytes.size());
    return CString(text.data(), static_cast<int>(text.size()));
}

int CNTService::ReadParameterInt(LPCTSTR section, LPCTSTR entry, int defaultValue, DWORD* error) {
    if (error) *error = 0;
    plat::RegKey key;
    LONG rc = OpenParameterKey(section, FALSE, *key.Put());
    // The buffer is 4 bytes. A longer value makes the query fail, so the default is returned. A
    // shorter one, say 2 bytes, leaves the upper bytes 0, because value starts at 0. The type is
    // not checked either.
    DWORD value = 0, bytes = sizeof value;
    if (rc == ERROR_SUCCESS)
        rc = RegQueryValueExW(key, entry, nullptr, nullptr, reinterpret_cast<LPBYTE>(&value), &bytes);
    if (rc != ERROR_SUCCESS) {
        if (error) *error = static_cast<DWORD>(rc);
        return defaultValue;
    }
    return static_cast<int>(value);
}

BOOL CNTService::ReadParameterStringArray(LPCTSTR section, LPCTSTR entry, CStringArray& array) {
    // The array is emptied first, so it is empty when the section key cannot be opened.
    array.RemoveAll();
    plat::RegKey key;
    if (OpenParameterKey(section, FALSE, *key.Put()) != ERROR_SUCCESS) return FALSE;
    DWORD error = 0;
    return CServiceEventSource::ReadMultiString(key, entry, array, &error);
}

BOOL CNTService::ReadParameterBinary(LPCTSTR section, LPCTSTR entry, BYTE** data, ULONG* bytes) {
    // Both output pointers are required. On every failure after this check, they are left as null
    // and 0.
    if (!data || !bytes) return FALSE;
    *data = nullptr;
    *bytes = 0;
    plat::RegKey key;
    if (OpenParameterKey(section, FALSE, *key.Put()) != ERROR_SUCCESS) return FALSE;
    std::vector<BYTE> value;
    if (plat::RegReadValue(key, entry, kMaxValueBytes, nullptr, &value) != ERROR_SUCCESS) return FALSE;
    // At least one byte is allocated, so an empty value still gives a non-null buffer with *bytes
    // set to 0. The caller frees it with delete[].
    auto* buffer = new BYTE[value.empty() ? 1 : value.size()];
    if (!value.empty()) std::memcpy(buffer, value.data(), value.size());
    const DWORD got = static_cast<DWORD>(value.size());
    *data = buffer;
    *bytes = got;
    return TRUE;
}
