// VARIANT lifetime, copies and the type conversions, DATE <-> SYSTEMTIME.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "platform/base/Utf.h"
#include "platform/com/Variant.h"

namespace {

// ---- calendar ------------------------------------------------------------
// Days since 1970-01-01 of a proleptic Gregorian date.
LONGLONG DaysFromCivil(LONGLONG y, unsigned m, unsigned d) {
    // Shifts January and February to the end of the previous year so the leap day falls last in a
    // March-based year, then counts 400-year eras of 146097 days. For example, 1970-01-01 gives y
    // = 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const LONGLONG era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<LONGLONG>(doe) - 719468;
}

// Inverse of DaysFromCivil, using the same March-based year and 400-year eras. MakeDate relies on
// a round trip through both functions returning the input unchanged for every valid day.
void CivilFromDays(LONGLONG z, LONGLONG& y, unsigned& m, unsigned& d) {
    z += 719468;
    const LONGLONG era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<LONGLONG>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp + (mp < 10 ? 3 : -9);
    y += m <= 2;
}

// 1899-12-30 as days since 1970-01-01.
const LONGLONG kOleEpoch = DaysFromCivil(1899, 12, 30);
// These bounds hold DATE values between year 100 and year 9999, the same years MakeDate and
// VariantTimeToSystemTime accept. Convert rejects a VT_DATE result outside them with
// DISP_E_OVERFLOW.
constexpr double kMinDate = -657434.0;         // 0100-01-01
constexpr double kMaxDate = 2958465.99999999;  // 9999-12-31 23:59:59

// Builds a DATE from calendar fields. It fails for years outside 100..9999, for any field out of
// range, and for days a month lacks. Seconds stop at 59, so a leap second fails.
bool MakeDate(int y, int mo, int d, int h, int mi, int s, DATE& out) {
    if (y < 100 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 ||
        s > 59)
        return false;
    // The day count is not range-checked here. Day 31 of a 30-day month simply counts on into the
    // next month, and the round trip below catches it.
    LONGLONG days = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    // Reject 31 February and the like: the date must come back unchanged.
    LONGLONG yy;
    unsigned mm, dd;
    CivilFromDays(days, yy, mm, dd);
    if (yy != y || static_cast<int>(mm) != mo || static_cast<int>(dd) != d) return false;
    // kOleEpoch is negative (1899-12-30 lies before 1970), so subtracting it makes dn count days
    // from 1899-12-30.
    LONGLONG dn = days - kOleEpoch;
    double t = (h * 3600.0 + mi * 60.0 + s) / 86400.0;
    // Before the epoch the time is subtracted, because the fraction counts forward from the day's
    // midnight. For example, 06:00 on the day before 1899-12-30 gives dn = -1 and t = 0.25, so out
    // = -1.25.
    out = dn >= 0 ? static_cast<double>(dn) + t : static_cast<double>(dn) - t;
    return true;
}

// ---- numbers and text -----------------------------------------------------------
std::string Narrow(BSTR s) {
    std::string out;
    // Each code unit at or above 0x80 becomes '?', so non-ASCII text never parses as a number or
    // date. The length comes from SysStringLen, so zero characters inside the string are kept.
    for (UINT i = 0; i < SysStringLen(s); ++i) out.push_back(s[i] < 0x80 ? static_cast<char>(s[i]) : '?');
    return out;
}

std::string Trim(std::string s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// The whole trimmed text must be consumed, so trailing junk fails. Infinity, NaN and values that
// overflow to HUGE_VAL are rejected by the isfinite check.
bool ParseDouble(const std::string& text, double& out) {
    std::string t = Trim(text);
    if (t.empty()) return false;
    char* end = nullptr;
    out = std::strtod(t.c_str(), &end);
    return end && *end == '\0' && std::isfinite(out);
}

// A time of day "hh:mm[:ss]" at the start of rest, which keeps what follows.
bool TakeClock(std::string& rest, int& h, int& mi, int& s) {
    int m = 0;
    // Each %2d reads at most two digits, and %n records how much was consumed. For "9:05:30 PM", h
    // = 9 and mi = 5 at m = 4, rest becomes ":30 PM", then s = 30 and rest becomes " PM". Seconds
    // stay at the caller's value when absent.
    if (std::sscanf(rest.c_str(), "%2d:%2d%n", &h, &mi, &m) != 2) return false;
    rest = rest.substr(m);
    if (!rest.empty() && rest[0] == ':') {
        if (std::sscanf(rest.c_str(), ":%2d%n", &s, &m) != 1) return false;
        rest = rest.substr(m);
    }
    return true;
}

// Date text: "YYYY-MM-DD[ T]hh:mm[:ss]", "YYYYMMDDhhmmss[.f][Z]" (LDAP time)
// and "M/D/YYYY [h:mm[:ss] [AM|PM]]".
bool ParseDateText(const std::string& text, DATE& out) {
    std::string t = Trim(text);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, n = 0;
    // The ISO form accepts a 'T' or 't' separator or just whitespace before the clock, and an
    // optional trailing 'Z' or 'z'. Any other suffix, such as a zone offset, fails.
    if (std::sscanf(t.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &n) == 3) {
        std::string rest = Trim(t.substr(n));
        if (!rest.empty() && (rest[0] == 'T' || rest[0] == 't')) rest = rest.substr(1);
        if (!rest.empty()) {
            if (!TakeClock(rest, h, mi, s)) return false;
            // A trailing 'Z' is accepted but not applied: the time is taken as written.
            if (!rest.empty() && rest != "Z" && rest != "z") return false;
        }
        return MakeDate(y, mo, d, h, mi, s, out);
    }
    // Checking the first fourteen characters as digits first guarantees that the unchecked sscanf
    // below fills all six fields.
    if (t.size() >= 14 &&
        std::all_of(t.begin(), t.begin() + 14, [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        std::sscanf(t.c_str(), "%4d%2d%2d%2d%2d%2d", &y, &mo, &d, &h, &mi, &s);
        std::string rest = t.substr(14);
        if (!rest.empty() && (rest[0] == '.' || rest[0] == ',')) {
            size_t k = 1;
            while (k < rest.size() && std::isdigit(static_cast<unsigned char>(rest[k]))) ++k;
            rest = rest.substr(k);
        }
        // Fractional seconds after '.' or ',' are skipped, not kept. Only an uppercase 'Z' may
        // follow, unlike the ISO branch.
        if (!rest.empty() && rest != "Z") return false;
        return MakeDate(y, mo, d, h, mi, s, out);
    }
    // Month comes before day in this form. Without AM or PM the hour is read as 24-hour.
    if (std::sscanf(t.c_str(), "%2d/%2d/%4d%n", &mo, &d, &y, &n) == 3) {
        std::string rest = Trim(t.substr(n));
        if (!rest.empty()) {
            if (!TakeClock(rest, h, mi, s)) return false;
            rest = Trim(rest);
            if (rest == "PM" || rest == "pm") {
                if (h < 1 || h > 12) return false;
                // 12 PM stays 12 and 1 PM becomes 13. Hour 0 or above 12 with a suffix fails.
                h = h % 12 + 12;
            } else if (rest == "AM" || rest == "am") {
                if (h < 1 || h > 12) return false;
                // 12 AM becomes hour 0; 1 through 11 are unchanged.
                h = h % 12;
            } else if (!rest.empty()) {
                return false;
            }
        }
        return MakeDate(y, mo, d, h, mi, s, out);
    }
    return false;
}

std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A DATE that VariantTimeToSystemTime rejects yields empty text, not an error.
std::u16string DateText(DATE d) {
    SYSTEMTIME st;
    if (!VariantTimeToSystemTime(d, &st)) return u"";
    char buf[64];
    int h12 = st.wHour % 12 == 0 ? 12 : st.wHour % 12;
    const char* ampm = st.wHour < 12 ? "AM" : "PM";
    double whole = std::trunc(d);
    // The output format depends on which parts are present. A day number of 0 with a time prints
    // only the clock, so 0.5 gives "12:00:00 PM". A value with no time prints only M/D/YYYY, so 0
    // gives "12/30/1899". Anything else prints both.
    bool hasTime = st.wHour || st.wMinute || st.wSecond;
    if (whole == 0 && hasTime)
        std::snprintf(buf, sizeof buf, "%d:%02d:%02d %s", h12, st.wMinute, st.wSecond, ampm);
    else if (!hasTime)
        std::snprintf(buf, sizeof buf, "%u/%u/%u", st.wMonth, st.wDay, st.wYear);
    else
        std::snprintf(buf, sizeof buf, "%u/%u/%u %d:%02d:%02d %s", st.wMonth, st.wDay, st.wYear, h12, st.wMinute,
                      st.wSecond, ampm);
    return Widen(buf);
}

// VT_ERROR is counted as an integer, and its value is read through lVal in AsDouble.
bool IsInteger(VARTYPE vt) {
    switch (vt) {
        case VT_I1:
        case VT_UI1:
        case VT_I2:
        case VT_UI2:
        case VT_I4:
        case VT_UI4:
        case VT_I8:
        case VT_UI8:
        case VT_INT:
        case VT_UINT:
        case VT_ERROR: return true;
        default: return false;
    }
}

// The value of a scalar numeric, Boolean, date or text VARIANT as a double.
HRESULT AsDouble(const VARIANT& v, double& out) {
    switch (v.vt) {
        case VT_EMPTY: out = 0; return S_OK;
        case VT_I1: out = v.cVal; return S_OK;
        case VT_UI1: out = v.bVal; return S_OK;
        case VT_I2: out = v.iVal; return S_OK;
        case VT_UI2: out = v.uiVal; return S_OK;
        case VT_I4:
        case VT_INT:
        case VT_ERROR: out = v.lVal; return S_OK;
        case VT_UI4:
        case VT_UINT: out = v.ulVal; return S_OK;
        case VT_I8: out = static_cast<double>(v.llVal); return S_OK;
        case VT_UI8: out = static_cast<double>(v.ullVal); return S_OK;
        case VT_R4: out = v.fltVal; return S_OK;
        case VT_R8:
        case VT_DATE: out = v.dblVal; return S_OK;
        // VARIANT_TRUE is -1, so true converts to -1, not 1.
        case VT_BOOL: out = v.boolVal ? -1 : 0; return S_OK;
        case VT_BSTR: {
            std::string t = Trim(Narrow(v.bstrVal));
            // Only these three spellings of each Boolean word are recognised; anything else must
            // parse as a plain number.
            if (t == "True" || t == "true" || t == "TRUE") {
                out = -1;
                return S_OK;
            }
            if (t == "False" || t == "false" || t == "FALSE") {
                out = 0;
                return S_OK;
            }
            return ParseDouble(t, out) ? S_OK : DISP_E_TYPEMISMATCH;
        }
        default: return DISP_E_TYPEMISMATCH;
    }
}

// Exact integers stay exact; everything else is rounded half to even.
HRESULT AsInteger(const VARIANT& v, LONGLONG& out, bool& isUnsigned64, ULONGLONG& u64) {
    // A VT_UI8 above LLONG_MAX cannot be held in out. It comes back through u64 with isUnsigned64
    // set, and out is left untouched.
    isUnsigned64 = false;
    if (v.vt == VT_UI8) {
        if (v.ullVal > static_cast<ULONGLONG>(std::numeric_limits<LONGLONG>::max())) {
            isUnsigned64 = true;
            u64 = v.ullVal;
            return S_OK;
        }
        out = static_cast<LONGLONG>(v.ullVal);
        return S_OK;
    }
    if (v.vt == VT_I8) {
        out = v.llVal;
        return S_OK;
    }
    // Values of these types are exact in a double, except the 64-bit ones, which are handled
    // above. The truncating cast therefore loses nothing.
    if (IsInteger(v.vt) || v.vt == VT_BOOL || v.vt == VT_EMPTY) {
        double d;
        HRESULT hr = AsDouble(v, d);
        out = static_cast<LONGLONG>(d);
        return hr;
    }
    // Decimal integer text is taken exactly here, so digits beyond a double's 53-bit precision
    // survive. Text such as "12.5" or "1e3" stops strtoll early and falls through to the rounding
    // path.
    if (v.vt == VT_BSTR) {
        std::string t = Trim(Narrow(v.bstrVal));
        char* end = nullptr;
        errno = 0;
        long long n = std::strtoll(t.c_str(), &end, 10);
        if (!t.empty() && end && *end == '\0') {
            if (errno == ERANGE) return DISP_E_OVERFLOW;
            out = n;
            return S_OK;
        }
    }
    double d;
    HRESULT hr = AsDouble(v, d);
    if (FAILED(hr)) return hr;
    // nearbyint follows the current rounding mode; in the default mode 2.5 becomes 2 and 3.5
    // becomes 4.
    d = std::nearbyint(d);
    // Written so that NaN fails too: it compares false with every bound.
    if (!(d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)) return DISP_E_OVERFLOW;
    out = static_cast<LONGLONG>(d);
    return S_OK;
}

// T is the union member's type. A source of VT_I4 300 converted to a BYTE gives n = 300 > 255 and
// DISP_E_OVERFLOW. A VT_UI8 of 2^63 into LONGLONG takes the big path and overflows as well.
template <class T>
HRESULT FitInteger(const VARIANT& v, T& out) {
    LONGLONG n = 0;
    bool big = false;
    ULONGLONG u = 0;
    HRESULT hr = AsInteger(v, n, big, u);
    if (FAILED(hr)) return hr;
    if (big) {
        if (u > static_cast<ULONGLONG>(std::numeric_limits<T>::max())) return DISP_E_OVERFLOW;
        out = static_cast<T>(u);
        return S_OK;
    }
    if constexpr (std::is_unsigned_v<T>) {
        if (n < 0 || static_cast<ULONGLONG>(n) > std::numeric_limits<T>::max()) return DISP_E_OVERFLOW;
    } else {
        if (n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max()) return DISP_E_OVERFLOW;
    }
    out = static_cast<T>(n);
    return S_OK;
}

// Formats a scalar as text for Convert's VT_BSTR case. VT_NULL, VT_CY, VT_DECIMAL and interface
// types end in DISP_E_TYPEMISMATCH.
HRESULT ToText(const VARIANT& v, USHORT flags, std::u16string& out) {
    char buf[64];
    switch (v.vt) {
        case VT_EMPTY: out.clear(); return S_OK;
        // The copy uses SysStringLen, so embedded zero characters survive. A null BSTR becomes
        // empty text.
        case VT_BSTR: out.assign(v.bstrVal ? v.bstrVal : u"", SysStringLen(v.bstrVal)); return S_OK;
        case VT_BOOL:
            out = (flags & VARIANT_ALPHABOOL) ? (v.boolVal ? u"True" : u"False") : (v.boolVal ? u"-1" : u"0");
            return S_OK;
        case VT_DATE: out = DateText(v.date); return S_OK;
        case VT_R4:
        case VT_R8: {
            double d = v.vt == VT_R4 ? v.fltVal : v.dblVal;
            // %G uses 7 significant digits for floats and 15 for doubles. It switches to exponent
            // form for very large or very small values, so 1e20 prints as "1E+20".
            std::snprintf(buf, sizeof buf, "%.*G", v.vt == VT_R4 ? 7 : 15, d);
            out = Widen(buf);
            return S_OK;
        }
        case VT_UI8:
            std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v.ullVal));
            out = Widen(buf);
            return S_OK;
        default:
            if (IsInteger(v.vt)) {
                double d;
                AsDouble(v, d);
                // VT_I8 is read directly because a double holds only 53 bits: 2^53 + 1 would print
                // as 2^53. VT_UI8 is handled above because it may exceed long long.
                long long n = v.vt == VT_I8 ? v.llVal : static_cast<long long>(d);
                std::snprintf(buf, sizeof buf, "%lld", n);
                out = Widen(buf);
                return S_OK;
            }
            return DISP_E_TYPEMISMATCH;
    }
}

HRESULT Convert(const VARIANT& src, USHORT flags, VARTYPE vt, VARIANT& out) {
    out.vt = VT_EMPTY;
    // Zeroing the 8-byte member clears the whole payload. This way the narrower members written
    // below leave no stale high bytes.
    out.llVal = 0;
    // An identical type is a plain copy. This is the only path that accepts arrays or references,
    // which VariantCopy handles.
    if (src.vt == vt) return VariantCopy(&out, &src);
    // The bitwise OR tests both types at once. An array or reference on either side cannot be
    // converted.
    if ((src.vt | vt) & (VT_ARRAY | VT_BYREF)) return DISP_E_TYPEMISMATCH;
    if (src.vt == VT_NULL) return vt == VT_NULL ? S_OK : DISP_E_TYPEMISMATCH;
    HRESULT hr = S_OK;
    switch (vt) {
        case VT_EMPTY: return S_OK;
        case VT_NULL: return DISP_E_TYPEMISMATCH;
        case VT_I1: hr = FitInteger(src, out.cVal); break;
        case VT_UI1: hr = FitInteger(src, out.bVal); break;
        case VT_I2: hr = FitInteger(src, out.iVal); break;
        case VT_UI2: hr = FitInteger(src, out.uiVal); break;
        case VT_I4:
        case VT_INT: hr = FitInteger(src, out.lVal); break;
        case VT_UI4:
        case VT_UINT: hr = FitInteger(src, out.ulVal); break;
        case VT_I8: hr = FitInteger(src, out.llVal); break;
        case VT_UI8: hr = FitInteger(src, out.ullVal); break;
        case VT_R4: {
            double d;
            hr = AsDouble(src, d);
            // The negated test also turns NaN into DISP_E_OVERFLOW. The narrowing still runs, but
            // out.vt stays VT_EMPTY on failure.
            if (SUCCEEDED(hr) && !(std::fabs(d) <= std::numeric_limits<float>::max())) hr = DISP_E_OVERFLOW;
            out.fltVal = static_cast<float>(d);
            break;
        }
        case VT_R8: hr = AsDouble(src, out.dblVal); break;
        case VT_BOOL: {
            double d;
            hr = AsDouble(src, d);
            out.boolVal = d != 0 ? VARIANT_TRUE : VARIANT_FALSE;
            break;
        }
        case VT_DATE:
            if (src.vt == VT_BSTR) {
                std::string t = Narrow(src.bstrVal);
                // Text is tried as a date first, then as a bare day number such as "1.5". Neither
                // is trimmed here because both parsers trim.
                if (!ParseDateText(t, out.date)) {
                    double d;
                    if (!ParseDouble(t, d)) return DISP_E_TYPEMISMATCH;
                    out.date = d;
                }
            } else {
                if (src.vt == VT_BOOL || src.vt == VT_EMPTY || IsInteger(src.vt) || src.vt == VT_R4 || src.vt == VT_R8)
                    hr = AsDouble(src, out.date);
                else
                    return DISP_E_TYPEMISMATCH;
            }
            // The range check applies to every source type, so an integer day count outside year
            // 100..9999 fails too.
            if (SUCCEEDED(hr) && !(out.date >= kMinDate && out.date <= kMaxDate)) hr = DISP_E_OVERFLOW;
            break;
        case VT_BSTR: {
            std::u16string text;
            hr = ToText(src, flags, text);
            if (FAILED(hr)) return hr;
            out.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
            if (!out.bstrVal) return E_OUTOFMEMORY;
            break;
        }
        case VT_UNKNOWN:
        case VT_DISPATCH:
            if ((src.vt != VT_UNKNOWN && src.vt != VT_DISPATCH) || !src.punkVal) return DISP_E_TYPEMISMATCH;
            // QueryInterface on success writes a new reference into out.punkVal, which the caller
            // then owns. Any failure is reported as a type mismatch.
            hr = src.punkVal->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown,
                                             reinterpret_cast<void**>(&out.punkVal));
            if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
            break;
        default: return DISP_E_BADVARTYPE;
    }
    // The type is set only after success, so a failed conversion leaves out as VT_EMPTY and never
    // owns a partly built value.
    if (FAILED(hr)) {
        out.vt = VT_EMPTY;
        return hr;
    }
    out.vt = vt;
    return S_OK;
}
}  // namespace

void VariantInit(VARIANTARG* pvarg) {
    if (!pvarg) return;
    // Zeroing the whole record clears the reserved words and the payload, not just vt.
    std::memset(pvarg, 0, sizeof *pvarg);
    pvarg->vt = VT_EMPTY;
}

// Frees what the VARIANT owns, then empties it. If destroying an array fails, the variant keeps
// its type and array and the error is returned.
HRESULT VariantClear(VARIANTARG* pvarg) {
    if (!pvarg) return E_INVALIDARG;
    HRESULT hr = S_OK;
    if (pvarg->vt & VT_BYREF) {
        // A reference owns nothing.
    } else if (pvarg->vt & VT_ARRAY) {
        hr = SafeArrayDestroy(pvarg->parray);
        if (FAILED(hr)) return hr;
    } else if (pvarg->vt == VT_BSTR) {
        SysFreeString(pvarg->bstrVal);
    } else if (pvarg->vt == VT_DISPATCH || pvarg->vt == VT_UNKNOWN) {
        if (pvarg->punkVal) pvarg->punkVal->Release();
    }
    pvarg->vt = VT_EMPTY;
    pvarg->llVal = 0;
    return hr;
}

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
    if (!pvargDest || !pvargSrc) return E_INVALIDARG;
    // Copying onto itself would otherwise clear the source before reading it.
    if (pvargDest == pvargSrc) return S_OK;
    VARIANT tmp;
    VariantInit(&tmp);
    // tmp starts as a shallow copy. The owned parts are then replaced by copies, or by a new
    // reference for interfaces, while references are shared as they are.
    tmp = *pvargSrc;
    if (!(pvargSrc->vt & VT_BYREF)) {
        if (pvargSrc->vt & VT_ARRAY) {
            HRESULT hr = SafeArrayCopy(pvargSrc->parray, &tmp.parray);
            if (FAILED(hr)) return hr;
        } else if (pvargSrc->vt == VT_BSTR && pvargSrc->bstrVal) {
            tmp.bstrVal = SysAllocStringLen(pvargSrc->bstrVal, SysStringLen(pvargSrc->bstrVal));
            if (!tmp.bstrVal) return E_OUTOFMEMORY;
        } else if ((pvargSrc->vt == VT_DISPATCH || pvargSrc->vt == VT_UNKNOWN) && pvargSrc->punkVal) {
            pvargSrc->punkVal->AddRef();
        }
    }
    // The destination is cleared only after the copy is complete, so a failed copy leaves it
    // untouched. If clearing fails, the new copy is freed and the destination keeps its old value.
    HRESULT hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
        VariantClear(&tmp);
        return hr;
    }
    *pvargDest = tmp;
    return S_OK;
}

HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt) {
    if (!pvargDest || !pvarSrc) return E_INVALIDARG;
    VARIANT tmp;
    VariantInit(&tmp);
    // Converting into tmp before clearing the destination allows the source and destination to be
    // the same VARIANT.
    HRESULT hr = Convert(*pvarSrc, wFlags, vt, tmp);
    if (FAILED(hr)) return hr;
    hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
        VariantClear(&tmp);
        return hr;
    }
    *pvargDest = tmp;
    return S_OK;
}

HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID, USHORT wFlags, VARTYPE vt) {
    // The locale is not used, so conversions are identical to VariantChangeType's.
    return VariantChangeType(pvargDest, pvarSrc, wFlags, vt);
}

INT SystemTimeToVariantTime(LPSYSTEMTIME st, DOUBLE* pvtime) {
    if (!st || !pvtime) return FALSE;
    DATE d;
    // wDayOfWeek and wMilliseconds are ignored. Dates outside year 100..9999 or impossible days
    // return FALSE.
    if (!MakeDate(st->wYear, st->wMonth, st->wDay, st->wHour, st->wMinute, st->wSecond, d)) return FALSE;
    *pvtime = d;
    return TRUE;
}

INT VariantTimeToSystemTime(DOUBLE vtime, LPSYSTEMTIME st) {
    // The small tolerance above kMaxDate admits values that rounding has pushed just past it.
    if (!st || !std::isfinite(vtime) || vtime < kMinDate || vtime > kMaxDate + 1e-6) return FALSE;
    double whole = std::trunc(vtime);
    double frac = std::fabs(vtime - whole);
    LONGLONG days = static_cast<LONGLONG>(whole);
    // Time is rounded to the nearest second, and wMilliseconds is always 0. For example,
    // 0.99999999 gives 86399.999 seconds, which rounds to 86400 and rolls into the next day.
    LONGLONG secs = std::llround(frac * 86400.0);
    // Rounding up to midnight moves to the next calendar day, whichever
    // side of the epoch the date lies on (before it the whole part still
    // names the day and the fraction counts forward from its midnight).
    if (secs >= 86400) {
        secs -= 86400;
        days += 1;
    }
    LONGLONG y;
    unsigned m, d;
    CivilFromDays(days + kOleEpoch, y, m, d);
    // A rounding roll-over from the last day of year 9999 reaches year 10000, which is rejected
    // here.
    if (y < 100 || y > 9999) return FALSE;
    st->wYear = static_cast<WORD>(y);
    st->wMonth = static_cast<WORD>(m);
    st->wDay = static_cast<WORD>(d);
    // Adding 4 aligns the count so that 0 is Sunday. Days before 1970 give a negative remainder,
    // which is corrected on the next line.
    LONGLONG dow = (days + kOleEpoch + 4) % 7;  // 1970-01-01 was a Thursday
    st->wDayOfWeek = static_cast<WORD>(dow < 0 ? dow + 7 : dow);
    st->wHour = static_cast<WORD>(secs / 3600);
    st->wMinute = static_cast<WORD>(secs / 60 % 60);
    st->wSecond = static_cast<WORD>(secs % 60);
    st->wMilliseconds = 0;
    return TRUE;
}
