// VARIANT conversions, as the directory layer and the console use them.
#include <cmath>

#include "fuzz/FuzzTargets.h"
#include "fuzz/FuzzVariant.h"

namespace kbofuzz {

// Input: the source value, the target type, the flags.
void Variants(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    VARIANT src;
    TakeVariant(in, src);
    const VARTYPE to = TakeVariantType(in);
    const USHORT flags = in.Take<uint8_t>() & VARIANT_ALPHABOOL;

    CComVariant out(7);
    const HRESULT hr = VariantChangeType(&out, &src, flags, to);
    if (FAILED(hr)) {
        FuzzCheck(out.vt == VT_I4 && out.lVal == 7, "a failed change leaves the destination alone");
    } else {
        FuzzCheck(out.vt == to, "a change gives the type asked for");
        // The same type is copied as it is; a change of a number that is not
        // finite succeeds only into a type that can hold or show it.
        const bool floating = src.vt == VT_R4 || src.vt == VT_R8 || src.vt == VT_DATE;
        if (floating && src.vt != to && !std::isfinite(src.vt == VT_R4 ? src.fltVal : src.dblVal))
            FuzzCheck(to == VT_R8 || to == VT_BSTR || to == VT_BOOL || to == VT_EMPTY,
                      "no number but a finite one changes to an integer, a float or a date");
        if (to == VT_DATE && src.vt != VT_DATE)
            FuzzCheck(std::isfinite(out.date) && out.date >= -657434.0 && out.date < 2958466.0,
                      "a date lies in the calendar's range");
        // Every value that came out can be shown.
        CComVariant text;
        FuzzCheck(VariantChangeType(&text, &out, flags, VT_BSTR) == S_OK || out.vt == VT_NULL,
                  "a changed value converts to text");
    }
    // In place, as the callers often do.
    VARIANT same;
    VariantInit(&same);
    VariantCopy(&same, &src);
    VariantChangeType(&same, &same, flags, to);
    VariantClear(&same);

    if (src.vt == VT_R8 || src.vt == VT_DATE) {
        SYSTEMTIME st{};
        if (VariantTimeToSystemTime(src.dblVal, &st)) {
            FuzzCheck(st.wMonth >= 1 && st.wMonth <= 12 && st.wDay >= 1 && st.wDay <= 31 && st.wHour < 24 &&
                          st.wMinute < 60 && st.wSecond < 60,
                      "a date's fields lie in their ranges");
            DOUBLE back = 0;
            FuzzCheck(SystemTimeToVariantTime(&st, &back) == TRUE, "a date's fields make a date again");
        }
    }
    VariantClear(&src);
}

}  // namespace kbofuzz
