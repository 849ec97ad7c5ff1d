/*
 * RegKey's Open and Create go through the registry calls, which write the new key into the
 * holder's slot. RegReadValue reads a value in two queries: it asks for the size, allocates, then
 * reads. The string helpers turn REG_SZ and REG_MULTI_SZ bytes into little-endian UTF-16 strings
 * and back.
 */
#include "platform/registry/RegKey.h"

#include "platform/registry/Registry.h"

namespace plat {

LONG RegKey::Open(HKEY parent, LPCWSTR path, REGSAM access) { return RegOpenKeyExW(parent, path, 0, access, Put()); }

LONG RegKey::Create(HKEY parent, LPCWSTR path, REGSAM access, DWORD* disposition) {
    return RegCreateKeyExW(parent, path, 0, nullptr, 0, access, nullptr, Put(), disposition);
}

LONG RegReadValue(HKEY key, LPCWSTR name, DWORD cap, DWORD* type, std::vector<BYTE>* data) {
    data->clear();
    DWORD valueType = 0, size = 0;
    LONG err = RegQueryValueExW(key, name, nullptr, &valueType, nullptr, &size);
    // The cap is checked before the resize below allocates anything. Example: with cap 1024, a
    // 4096-byte value fails with ERROR_INVALID_DATA and data stays empty.
    if (err == ERROR_SUCCESS && size > cap) err = ERROR_INVALID_DATA;
    if (err != ERROR_SUCCESS) return err;
    data->resize(size);
    DWORD got = size;
    err = RegQueryValueExW(key, name, nullptr, &valueType, data->data(), &got);
    // A read that reports more bytes than the first query gave is refused rather than trusted.
    if (err == ERROR_SUCCESS && got > size) err = ERROR_INVALID_DATA;
    if (err != ERROR_SUCCESS) {
        data->clear();
        return err;
    }
    // Shrinks to the bytes actually read, in case the value got smaller between the two queries.
    data->resize(got);
    if (type) *type = valueType;
    return ERROR_SUCCESS;
}

LONG RegReadDword(HKEY key, LPCWSTR name, DWORD* value) {
    DWORD type = 0, read = 0, size = sizeof read;
    LONG err = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&read), &size);
    // ERROR_MORE_DATA means the value is longer than 4 bytes. A 4-byte value of another type is
    // refused too, and *value is written only on success.
    if (err == ERROR_MORE_DATA || (err == ERROR_SUCCESS && (type != REG_DWORD || size != sizeof read)))
        err = ERROR_INVALID_DATA;
    if (err == ERROR_SUCCESS) *value = read;
    return err;
}

namespace {

// Little-endian unit: the bytes 0x41, 0x00 give u'A'. Callers keep i + 1 below the byte count.
char16_t CharAt(const BYTE* data, size_t i) { return static_cast<char16_t>(data[i] | data[i + 1] << 8); }

}  // namespace

std::u16string RegStringFromBytes(const BYTE* data, size_t bytes) {
    std::u16string text;
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        const char16_t c = CharAt(data, i);
        if (c == 0) break;
        text += c;
    }
    return text;
}

std::vector<std::u16string> RegMultiStringFromBytes(const BYTE* data, size_t bytes) {
    std::vector<std::u16string> out;
    std::u16string current;
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        const char16_t c = CharAt(data, i);
        if (c == 0) {
            // Example: the units a, NUL, b, NUL, NUL give {"a", "b"}, and anything after the
            // double NUL is ignored.
            if (current.empty()) break;  // the empty string ends the list
            out.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

std::vector<BYTE> RegMultiStringBytes(const std::vector<std::u16string>& strings) {
    std::vector<BYTE> out;
    auto put = [&](char16_t c) {
        out.push_back(static_cast<BYTE>(c & 0xFF));
        out.push_back(static_cast<BYTE>(c >> 8));
    };
    for (const auto& s : strings) {
        for (char16_t c : s) put(c);
        put(0);
    }
    // The closing NUL. An empty list therefore comes out as two zero bytes.
    put(0);
    return out;
}

}  // namespace plat
