// BSTR allocation: [4-byte byte length][characters][zero character].
#include <cstdlib>
#include <cstring>

#include "platform/com/ComPtr.h"
#include "platform/com/Variant.h"

namespace {
// Strings beyond this many bytes are refused, as the 32-bit length field
// and the allocator demand.
constexpr SIZE_T kMaxBytes = 0x7FFFFFF0;

// Allocates the length prefix, the text and three zero bytes, and returns a pointer just past the
// prefix; a null src gives zero-filled text.
BSTR AllocBytes(const void* src, SIZE_T bytes) {
    if (bytes > kMaxBytes) return nullptr;
    auto* block = static_cast<BYTE*>(std::malloc(sizeof(DWORD) + bytes + sizeof(WCHAR) + 1));
    if (!block) return nullptr;
    DWORD len = static_cast<DWORD>(bytes);
    std::memcpy(block, &len, sizeof len);
    BYTE* text = block + sizeof(DWORD);
    if (src)
        std::memcpy(text, src, bytes);
    else
        std::memset(text, 0, bytes);
    // Even an odd byte count leaves a whole zero character after the text.
    std::memset(text + bytes, 0, sizeof(WCHAR) + 1);
    return reinterpret_cast<BSTR>(text);
}

// Steps back from the BSTR to the start of the malloc block, which is what free needs.
BYTE* BlockOf(BSTR s) { return reinterpret_cast<BYTE*>(s) - sizeof(DWORD); }

// s must not be null; counts characters up to the zero terminator.
SIZE_T Length(const OLECHAR* s) {
    SIZE_T n = 0;
    while (s[n]) ++n;
    return n;
}
}  // namespace

BSTR SysAllocString(const OLECHAR* psz) {
    if (!psz) return nullptr;
    return AllocBytes(psz, Length(psz) * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
    return AllocBytes(strIn, static_cast<SIZE_T>(ui) * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(LPCSTR psz, UINT len) { return AllocBytes(psz, len); }

INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
    if (!pbstr) return FALSE;
    BSTR s = SysAllocString(psz);
    // A null psz gives a null string, so only a failed allocation of real text returns FALSE; the
    // old string is freed only once the new one exists.
    if (!s && psz) return FALSE;
    SysFreeString(*pbstr);
    *pbstr = s;
    return TRUE;
}

INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len) {
    if (!pbstr) return FALSE;
    BSTR s = SysAllocStringLen(psz, len);
    // Here a null result is always a failure, because SysAllocStringLen allocates even when psz is
    // null.
    if (!s) return FALSE;
    SysFreeString(*pbstr);
    *pbstr = s;
    return TRUE;
}

void SysFreeString(BSTR bstrString) {
    if (bstrString) std::free(BlockOf(bstrString));
}

UINT SysStringByteLen(BSTR bstr) {
    if (!bstr) return 0;
    DWORD len;
    // The stored byte count is the length, so embedded zero characters count toward it.
    std::memcpy(&len, BlockOf(bstr), sizeof len);
    return len;
}

// An odd byte length rounds down; for example, 5 bytes give 2 characters.
UINT SysStringLen(BSTR pbstr) { return SysStringByteLen(pbstr) / sizeof(OLECHAR); }

HRESULT CComBSTR::Append(LPCOLESTR psz) {
    if (!psz) return S_OK;
    UINT a = Length();
    SIZE_T b = 0;
    while (psz[b]) ++b;
    // Checked before allocating, so that a + b characters, counted in bytes, stay within
    // kMaxBytes.
    if (a + b > kMaxBytes / sizeof(OLECHAR)) return E_OUTOFMEMORY;
    BSTR s = SysAllocStringLen(nullptr, static_cast<UINT>(a + b));
    if (!s) return E_OUTOFMEMORY;
    if (a) std::memcpy(s, m_str, a * sizeof(OLECHAR));
    std::memcpy(s + a, psz, b * sizeof(OLECHAR));
    Attach(s);
    return S_OK;
}

HRESULT VarBstrCmp(BSTR bstrLeft, BSTR bstrRight, LCID, ULONG dwFlags) {
    // Bit value 1 selects case folding, which lowers ASCII letters and U+00C0 to U+00DE, except
    // U+00D7, by adding 32.
    const bool fold = (dwFlags & 1) != 0;  // NORM_IGNORECASE
    auto lower = [](OLECHAR c) -> OLECHAR {
        if (c >= u'A' && c <= u'Z') return static_cast<OLECHAR>(c + 32);
        if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<OLECHAR>(c + 32);
        return c;
    };
    UINT ln = SysStringLen(bstrLeft), rn = SysStringLen(bstrRight);
    for (UINT i = 0; i < ln && i < rn; ++i) {
        OLECHAR a = bstrLeft[i], b = bstrRight[i];
        if (fold) {
            a = lower(a);
            b = lower(b);
        }
        if (a != b) return a < b ? VARCMP_LT : VARCMP_GT;
    }
    // With a common prefix, the shorter string sorts first, so "ab" against "abc" gives VARCMP_LT;
    // a null string has length 0 and equals an empty one.
    if (ln == rn) return VARCMP_EQ;
    return ln < rn ? VARCMP_LT : VARCMP_GT;
}

HRESULT VarBstrCat(BSTR bstrLeft, BSTR bstrRight, LPBSTR pbstrResult) {
    if (!pbstrResult) return E_INVALIDARG;
    UINT a = SysStringLen(bstrLeft), b = SysStringLen(bstrRight);
    // Null inputs count as empty, and two empty inputs still give a zero-length string, not null.
    BSTR s = SysAllocStringLen(nullptr, a + b);
    if (!s) return E_OUTOFMEMORY;
    if (a) std::memcpy(s, bstrLeft, a * sizeof(OLECHAR));
    if (b) std::memcpy(s + a, bstrRight, b * sizeof(OLECHAR));
    *pbstrResult = s;
    return S_OK;
}
