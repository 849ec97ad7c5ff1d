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

// Closes a key on every path.
class Key {
public:
    Key() = default;
    explicit Key(HKEY key) : m_hKey(key) {}
    ~Key() { Close(); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    void Close() {
        if (m_hKey) RegCloseKey(m_hKey);
        m_hKey = nullptr;
    }
    HKEY* operator&() { return &m_hKey; }
    operator HKEY() const { return m_hKey; }
    HKEY Detach() {
        HKEY k = m_hKey;
        m_hKey = nullptr;
        return k;
    }

private:
    HKEY m_hKey = nullptr;
};

}  // namespace

LONG CNTService::OpenParametersRoot(REGSAM access, HKEY& result) {
    result = nullptr;
    Key services;
    LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services", 0, access, &services);
    if (rc != ERROR_SUCCESS) return rc;
    Key service;
    rc = RegCreateKeyExW(services, m_sServiceName, 0, nullptr, 0, kWriteAccess, nullptr, &service, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    Key parameters;
    rc = RegCreateKeyExW(service, u"Parameters", 0, nullptr, 0, kWriteAccess, nullptr, &parameters, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    result = parameters.Detach();
    return ERROR_SUCCESS;
}

LONG CNTService::OpenParameterKey(LPCTSTR section, BOOL write, HKEY& result) {
    result = nullptr;
    Key parameters;
    LONG rc = OpenParametersRoot(write ? kWriteAccess : KEY_READ, *&parameters);
    if (rc != ERROR_SUCCESS) return rc;
    Key sectionKey;
    rc = RegCreateKeyExW(parameters, section ? section : u"", 0, nullptr, 0, write ? kWriteAccess : KEY_READ, nullptr,
                         &sectionKey, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    result = sectionKey.Detach();
    return ERROR_SUCCESS;
}

// ---- writes ----------------------------------------------------------------

BOOL CNTService::WriteParameterString(LPCTSTR section, LPCTSTR entry, LPCTSTR value) {
    if (!entry) {
        // No value name: the section key goes.
        Key parameters;
        if (OpenParametersRoot(kWriteAccess, *&parameters) != ERROR_SUCCESS) return FALSE;
        LONG rc = RegDeleteKeyW(parameters, section);
        if (m_bRegistryFlush) RegFlushKey(parameters);
        return rc == ERROR_SUCCESS;
    }
    Key key;
    if (OpenParameterKey(section, TRUE, *&key) != ERROR_SUCCESS) return FALSE;
    LONG rc;
    if (!value)
        rc = RegDeleteValueW(key, entry);
    else
        rc = RegSetValueExW(key, entry, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                            static_cast<DWORD>((lstrlenW(value) + 1) * sizeof(WCHAR)));
    if (m_bRegistryFlush) RegFlushKey(key);
    return rc == ERROR_SUCCESS;
}

BOOL CNTService::WriteParameterInt(LPCTSTR section, LPCTSTR entry, int value) {
    Key key;
    if (OpenParameterKey(section, TRUE, *&key) != ERROR_SUCCESS) return FALSE;
    DWORD v = static_cast<DWORD>(value);
    LONG rc = RegSetValueExW(key, entry, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    if (m_bRegistryFlush) RegFlushKey(key);
    return rc == ERROR_SUCCESS;
}

BOOL CNTService::WriteParameterStringArray(LPCTSTR section, LPCTSTR entry, const CStringArray& array) {
    Key key;
    if (OpenParameterKey(section, TRUE, *&key) != ERROR_SUCCESS) return FALSE;
    DWORD error = 0;
    BOOL ok = CServiceEventSource::WriteMultiString(key, entry, array, &error);
    if (m_bRegistryFlush) RegFlushKey(key);
    return ok;
}

BOOL CNTService::WriteParameterBinary(LPCTSTR section, LPCTSTR entry, LPBYTE data, UINT bytes) {
    Key key;
    if (OpenParameterKey(section, TRUE, *&key) != ERROR_SUCCESS) return FALSE;
    LONG rc = RegSetValueExW(key, entry, 0, REG_BINARY, data, bytes);
    if (m_bRegistryFlush) RegFlushKey(key);
    return rc == ERROR_SUCCESS;
}

// ---- reads -------------------------------------------------------------------

CString CNTService::ReadParameterString(LPCTSTR section, LPCTSTR entry, LPCTSTR defaultValue, DWORD* error) {
    if (error) *error = 0;
    CString fallback = defaultValue;
    Key key;
    LONG rc = OpenParameterKey(section, FALSE, *&key);
    DWORD bytes = 0;
    if (rc == ERROR_SUCCESS) rc = RegQueryValueExW(key, entry, nullptr, nullptr, nullptr, &bytes);
    if (rc == ERROR_SUCCESS && bytes > kMaxValueBytes) rc = ERROR_INVALID_DATA;
    if (rc != ERROR_SUCCESS) {
        if (error) *error = static_cast<DWORD>(rc);
        return fallback;
    }
    // Room for every byte of the value (an odd count included) and a NUL.
    std::vector<WCHAR> buffer(bytes / sizeof(WCHAR) + 2, 0);
    DWORD got = bytes;
    rc = RegQueryValueExW(key, entry, nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer.data()), &got);
    if (rc == ERROR_SUCCESS && got > bytes) rc = ERROR_INVALID_DATA;
    if (rc != ERROR_SUCCESS) {
        if (error) *error = static_cast<DWORD>(rc);
        return fallback;
    }
    size_t chars = got / sizeof(WCHAR);
    size_t length = 0;
    while (length < chars && buffer[length]) ++length;
    return CString(buffer.data(), static_cast<int>(length));
}

int CNTService::ReadParameterInt(LPCTSTR section, LPCTSTR entry, int defaultValue, DWORD* error) {
    if (error) *error = 0;
    Key key;
    LONG rc = OpenParameterKey(section, FALSE, *&key);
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
    array.RemoveAll();
    Key key;
    if (OpenParameterKey(section, FALSE, *&key) != ERROR_SUCCESS) return FALSE;
    DWORD error = 0;
    return CServiceEventSource::ReadMultiString(key, entry, array, &error);
}

BOOL CNTService::ReadParameterBinary(LPCTSTR section, LPCTSTR entry, BYTE** data, ULONG* bytes) {
    if (!data || !bytes) return FALSE;
    *data = nullptr;
    *bytes = 0;
    Key key;
    if (OpenParameterKey(section, FALSE, *&key) != ERROR_SUCCESS) return FALSE;
    DWORD size = 0;
    if (RegQueryValueExW(key, entry, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS || size > kMaxValueBytes)
        return FALSE;
    auto* buffer = new BYTE[size ? size : 1];
    DWORD got = size;
    if (RegQueryValueExW(key, entry, nullptr, nullptr, buffer, &got) != ERROR_SUCCESS || got > size) {
        delete[] buffer;
        return FALSE;
    }
    *data = buffer;
    *bytes = got;
    return TRUE;
}
