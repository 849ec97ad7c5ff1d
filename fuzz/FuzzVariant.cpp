/*
 * Fills a VARIANT from fuzz input: selector byte 0xFF gives a byte array, and any other byte picks
 * from kVariantTypes either a text or a scalar loaded from eight bytes. The VARIANT is initialized
 * first, so an early return leaves it empty; the caller owns and clears any array or string it
 * holds.
 */
#include "fuzz/FuzzVariant.h"

#include <string>

namespace kbofuzz {

void TakeVariant(FuzzInput& in, VARIANT& out) {
    VariantInit(&out);
    const uint8_t selector = in.Take<uint8_t>();
    if (selector == 0xFF) {
        // A byte array, as binary attributes arrive.
        const std::string bytes = in.ShortBytes();
        SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
        if (!sa) return;
        void* p = nullptr;
        if (SafeArrayAccessData(sa, &p) == S_OK) {
            if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
            SafeArrayUnaccessData(sa);
        }
        out.vt = VT_ARRAY | VT_UI1;
        out.parray = sa;
        return;
    }
    // The selector wraps around the table: 34 % 18 = 16 picks VT_BSTR.
    const VARTYPE vt = kVariantTypes[selector % std::size(kVariantTypes)];
    if (vt == VT_BSTR) {
        const std::string text = in.ShortBytes();
        const std::u16string wide(text.begin(), text.end());
        out.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
        out.vt = out.bstrVal ? VT_BSTR : VT_EMPTY;
        return;
    }
    out.llVal = in.Take<LONGLONG>();
    // boolVal shares storage with llVal, so any nonzero value there becomes VARIANT_TRUE.
    if (vt == VT_BOOL) out.llVal = out.boolVal ? VARIANT_TRUE : VARIANT_FALSE;
    out.vt = vt;
}

}  // namespace kbofuzz
