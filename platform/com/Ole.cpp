// Global memory blocks, streams over them, media, clipboard format ids and
// GUID text.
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

namespace {

constexpr DWORD kBlockMagic = 0x4B424D47;  // "GMBK"

struct Block {
    DWORD magic;
    UINT flags;
    SIZE_T size;
    LONG locks;
    // The bytes follow, aligned for any type.
    alignas(std::max_align_t) unsigned char data[1];
};
constexpr SIZE_T kHeader = offsetof(Block, data);

Block* AsBlock(HGLOBAL memory) {
    auto* b = static_cast<Block*>(memory);
    return b && b->magic == kBlockMagic ? b : nullptr;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
    if (bytes > (SIZE_T{1} << 40)) return nullptr;
    auto* b = static_cast<Block*>(std::malloc(kHeader + (bytes ? bytes : 1)));
    if (!b) return nullptr;
    b->magic = kBlockMagic;
    b->flags = flags;
    b->size = bytes;
    b->locks = 0;
    if (flags & GMEM_ZEROINIT) std::memset(b->data, 0, bytes);
    return b;
}

HGLOBAL GlobalReAlloc(HGLOBAL memory, SIZE_T bytes, UINT flags) {
    Block* b = AsBlock(memory);
    if (!b || bytes > (SIZE_T{1} << 40)) return nullptr;
    if (bytes > b->size && !(b->flags & GMEM_MOVEABLE)) return nullptr;
    const SIZE_T old = b->size;
    auto* n = static_cast<Block*>(std::realloc(b, kHeader + (bytes ? bytes : 1)));
    if (!n) return nullptr;
    if (bytes > old && (flags & GMEM_ZEROINIT)) std::memset(n->data + old, 0, bytes - old);
    n->size = bytes;
    return n;
}

LPVOID GlobalLock(HGLOBAL memory) {
    Block* b = AsBlock(memory);
    if (!b) return nullptr;
    ++b->locks;
    return b->data;
}

BOOL GlobalUnlock(HGLOBAL memory) {
    Block* b = AsBlock(memory);
    if (!b || b->locks == 0) return FALSE;
    return --b->locks > 0;
}

SIZE_T GlobalSize(HGLOBAL memory) {
    Block* b = AsBlock(memory);
    return b ? b->size : 0;
}

HGLOBAL GlobalFree(HGLOBAL memory) {
    Block* b = AsBlock(memory);
    if (!b) return memory;
    b->magic = 0;
    std::free(b);
    return nullptr;
}

namespace {

class HGlobalStream final : public plat::com::ComObject<IStream> {
public:
    HGlobalStream(HGLOBAL memory, bool owns) : memory_(memory), owns_(owns) {}

    STDMETHOD(Read)(void* pv, ULONG cb, ULONG* pcbRead) override {
        if (pcbRead) *pcbRead = 0;
        if (!pv) return E_POINTER;
        const SIZE_T size = GlobalSize(memory_);
        const SIZE_T n = position_ < size ? std::min<SIZE_T>(cb, size - position_) : 0;
        if (n) {
            auto* p = static_cast<unsigned char*>(GlobalLock(memory_));
            std::memcpy(pv, p + position_, n);
            GlobalUnlock(memory_);
            position_ += n;
        }
        if (pcbRead) *pcbRead = static_cast<ULONG>(n);
        return S_OK;
    }
    STDMETHOD(Write)(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        if (pcbWritten) *pcbWritten = 0;
        if (!pv && cb) return E_POINTER;
        const SIZE_T end = position_ + cb;
        if (end > GlobalSize(memory_)) {
            HGLOBAL grown = GlobalReAlloc(memory_, end, GMEM_ZEROINIT);
            if (!grown) return STG_E_MEDIUMFULL;
            memory_ = grown;
        }
        if (cb) {
            auto* p = static_cast<unsigned char*>(GlobalLock(memory_));
            std::memcpy(p + position_, pv, cb);
            GlobalUnlock(memory_);
        }
        position_ = end;
        if (pcbWritten) *pcbWritten = cb;
        return S_OK;
    }
    STDMETHOD(Seek)(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
        LONGLONG base = origin == STREAM_SEEK_SET   ? 0
                        : origin == STREAM_SEEK_CUR ? static_cast<LONGLONG>(position_)
                        : origin == STREAM_SEEK_END ? static_cast<LONGLONG>(GlobalSize(memory_))
                                                    : -1;
        if (base < 0 || base + move.QuadPart < 0) return STG_E_INVALIDFUNCTION;
        position_ = static_cast<SIZE_T>(base + move.QuadPart);
        if (newPosition) newPosition->QuadPart = position_;
        return S_OK;
    }

private:
    ~HGlobalStream() override {
        if (owns_) GlobalFree(memory_);
    }
    HGLOBAL memory_;
    bool owns_;
    SIZE_T position_ = 0;
};

}  // namespace

HRESULT CreateStreamOnHGlobal(HGLOBAL memory, BOOL deleteOnRelease, LPSTREAM* stream) {
    if (!stream) return E_INVALIDARG;
    *stream = nullptr;
    if (!memory) {
        memory = GlobalAlloc(GMEM_MOVEABLE, 0);
        if (!memory) return E_OUTOFMEMORY;
    } else if (!AsBlock(memory)) {
        return E_INVALIDARG;
    }
    *stream = new (std::nothrow) HGlobalStream(memory, deleteOnRelease != FALSE);
    return *stream ? S_OK : E_OUTOFMEMORY;
}

void ReleaseStgMedium(LPSTGMEDIUM medium) {
    if (!medium) return;
    if (medium->pUnkForRelease) {
        medium->pUnkForRelease->Release();
    } else if (medium->tymed == TYMED_HGLOBAL) {
        GlobalFree(medium->hGlobal);
    } else if (medium->tymed == TYMED_ISTREAM && medium->pstm) {
        medium->pstm->Release();
    } else if (medium->tymed == TYMED_FILE) {
        CoTaskMemFree(medium->lpszFileName);
    }
    medium->tymed = TYMED_NULL;
    medium->hGlobal = nullptr;
    medium->pUnkForRelease = nullptr;
}

// ---- clipboard formats ----------------------------------------------------------------------

namespace {

std::u16string Folded(LPCWSTR name) {
    std::u16string s;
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
    if (auto it = t.ids.find(key); it != t.ids.end()) return it->second;
    // FNV-1a over the folded UTF-16 units.
    DWORD h = 2166136261u;
    for (char16_t c : key) {
        h = (h ^ (c & 0xFF)) * 16777619u;
        h = (h ^ (c >> 8)) * 16777619u;
    }
    UINT id = 0xC000 + h % 0x4000;
    // Two names of one module that meet on one id: the later one moves on.
    while (t.names.count(id)) id = 0xC000 + (id - 0xC000 + 1) % 0x4000;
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
    const int n = std::min<int>(bufferMax - 1, static_cast<int>(it->second.size()));
    std::memcpy(buffer, it->second.data(), n * sizeof(WCHAR));
    buffer[n] = 0;
    return n;
}

// ---- GUID text ------------------------------------------------------------------------------

int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int bufferMax) {
    if (!buffer || bufferMax < 39) return 0;
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1, guid.Data2,
                  guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                  guid.Data4[6], guid.Data4[7]);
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
    if (text[38]) return CO_E_CLASSSTRING;
    auto take = [&](int from, int count) {
        DWORD v = 0;
        for (int i = 0; i < count; ++i) v = v * 16 + digits[from + i];
        return v;
    };
    clsid->Data1 = take(0, 8);
    clsid->Data2 = static_cast<WORD>(take(8, 4));
    clsid->Data3 = static_cast<WORD>(take(12, 4));
    for (int i = 0; i < 8; ++i) clsid->Data4[i] = static_cast<BYTE>(take(16 + 2 * i, 2));
    return S_OK;
}
