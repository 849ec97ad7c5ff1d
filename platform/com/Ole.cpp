// Media, clipboard format ids and GUID text.
#include "platform/com/Ole.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

void ReleaseStgMedium(LPSTGMEDIUM medium) {
    if (!medium) return;
    // pUnkForRelease takes precedence: when set, only it is released and the block, stream or file
    // name is left to that object.
    if (medium->pUnkForRelease) {
        medium->pUnkForRelease->Release();
    } else if (medium->tymed == TYMED_HGLOBAL) {
        GlobalFree(medium->hGlobal);
    } else if (medium->tymed == TYMED_ISTREAM && medium->pstm) {
        medium->pstm->Release();
    } else if (medium->tymed == TYMED_FILE) {
        CoTaskMemFree(medium->lpszFileName);
    }
    // The reset makes a second call on the same medium do nothing.
    medium->tymed = TYMED_NULL;
    medium->hGlobal = nullptr;
    medium->pUnkForRelease = nullptr;
}

// ---- clipboard formats ----------------------------------------------------------------------

namespace {

std::u16string Folded(LPCWSTR name) {
    std::u16string s;
    // Lower-cases only ASCII A to Z; every other character is compared exactly as given.
    for (; *name; ++name) s += (*name >= u'A' && *name <= u'Z') ? static_cast<char16_t>(*name + 32) : *name;
    return s;
}

struct FormatTable {
    std::mutex lock;
    std::map<UINT, std::u16string> names;  // id -> name as first registered
    std::map<std::u16string, UINT> ids;    // folded name -> id
};
FormatTable& Formats() {
    static FormatTable* table = new FormatTable;  // never freed: used until the module unloads
    return *table;
}

}  // namespace

UINT RegisterClipboardFormatW(LPCWSTR name) {
    if (!name || !*name) return 0;
    const std::u16string key = Folded(name);
    FormatTable& t = Formats();
    std::lock_guard<std::mutex> guard(t.lock);
    // A name registered before, in any case, gets its first id back.
    if (auto it = t.ids.find(key); it != t.ids.end()) return it->second;
    // FNV-1a over the folded UTF-16 units.
    DWORD h = 2166136261u;
    for (char16_t c : key) {
        // Each UTF-16 unit is hashed as its low byte, then its high byte.
        h = (h ^ (c & 0xFF)) * 16777619u;
        h = (h ^ (c >> 8)) * 16777619u;
    }
    // Reduces the hash onto the 0x4000 ids from 0xC000 to 0xFFFF.
    UINT id = 0xC000 + h % 0x4000;
    // Two names of one module that meet on one id: the later one moves on.
    while (t.names.count(id)) id = 0xC000 + (id - 0xC000 + 1) % 0x4000;
    // The spelling given is kept for GetClipboardFormatNameW, the folded form for lookup.
    t.names[id] = name;
    t.ids[key] = id;
    return id;
}

int GetClipboardFormatNameW(UINT format, LPWSTR buffer, int bufferMax) {
    if (!buffer || bufferMax <= 0) return 0;
    FormatTable& t = Formats();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.names.find(format);
    if (it == t.names.end()) {
        buffer[0] = 0;
        return 0;
    }
    // Copies at most bufferMax - 1 characters and always terminates; a longer name is cut short,
    // and the returned count excludes the terminator.
    const int n = std::min<int>(bufferMax - 1, static_cast<int>(it->second.size()));
    std::memcpy(buffer, it->second.data(), n * sizeof(WCHAR));
    buffer[n] = 0;
    return n;
}

// ---- GUID text ------------------------------------------------------------------------------

int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int bufferMax) {
    // The text is 38 characters plus a terminator, hence 39.
    if (!buffer || bufferMax < 39) return 0;
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1, guid.Data2,
                  guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                  guid.Data4[6], guid.Data4[7]);
    // The hex digits and punctuation are ASCII, so widening each char is exact; the terminator is
    // copied too.
    for (int i = 0; i < 39; ++i) buffer[i] = static_cast<WCHAR>(text[i]);
    return 39;
}

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) {
    if (!text) return E_INVALIDARG;
    *text = static_cast<LPOLESTR>(CoTaskMemAlloc(39 * sizeof(OLECHAR)));
    if (!*text) return E_OUTOFMEMORY;
    StringFromGUID2(clsid, *text, 39);
    return S_OK;
}

HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid) {
    if (!text || !clsid) return E_INVALIDARG;
    auto hex = [](char16_t c) -> int {
        if (c >= u'0' && c <= u'9') return c - u'0';
        if (c >= u'a' && c <= u'f') return c - u'a' + 10;
        if (c >= u'A' && c <= u'F') return c - u'A' + 10;
        return -1;
    };
    // Positions of the hexadecimal digits in "{8-4-4-4-12}".
    static const char kShape[] = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
    BYTE digits[32];
    int n = 0;
    // Each of the 38 characters is checked against kShape; a null before position 38 ends the
    // scan, so a short string is never read past its end.
    for (int i = 0; i < 38; ++i) {
        if (!text[i]) return CO_E_CLASSSTRING;
        if (kShape[i] == 'x') {
            const int v = hex(text[i]);
            if (v < 0) return CO_E_CLASSSTRING;
            digits[n++] = static_cast<BYTE>(v);
        } else if (text[i] != static_cast<char16_t>(kShape[i])) {
            return CO_E_CLASSSTRING;
        }
    }
    // Anything after the closing brace is rejected; clsid is written only after the whole text has
    // passed.
    if (text[38]) return CO_E_CLASSSTRING;
    auto take = [&](int from, int count) {
        DWORD v = 0;
        // Accumulates digits most significant first: digits 1 and 2 give 0x12.
        for (int i = 0; i < count; ++i) v = v * 16 + digits[from + i];
        return v;
    };
    clsid->Data1 = take(0, 8);
    clsid->Data2 = static_cast<WORD>(take(8, 4));
    clsid->Data3 = static_cast<WORD>(take(12, 4));
    // The last 16 digits fill Data4 two per byte, in text order.
    for (int i = 0; i < 8; ++i) clsid->Data4[i] = static_cast<BYTE>(take(16 + 2 * i, 2));
    return S_OK;
}
