/*
 * Splits and builds ADs paths, walks distinguished names one relative name at a time, maps DNS
 * domains to DC= names and back, and converts LDAP attribute text to VARIANTs and back by the
 * attribute's ValueKind. RdnEnd is the one splitter under FirstRdn, ParentDn, DnDepth and
 * DnToDomain, so quoting and escaping rules live only there. ScalarToVariant and ScalarToText each
 * handle one value; ValuesToVariant and VariantToValues wrap them for single values and arrays.
 * GeneralizedTime is parsed to UTC through SYSTEMTIME and DATE, and FormatLdapTime writes the
 * "YYYYMMDDHHMMSS.0Z" form back.
 */
#include "platform/adsi/AdsSupport.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/base/Utf.h"

namespace plat::adsi {
namespace {

// Position of the first ',' that separates relative names, or npos.
size_t RdnEnd(const std::string& dn) {
    // A backslash skips the character after it, and separators inside double quotes are ignored;
    // ';' counts like ','. Example: "CN=a\,b,DC=x" gives 7, the second comma.
    bool quoted = false;
    for (size_t i = 0; i < dn.size(); ++i) {
        char c = dn[i];
        if (c == '\\') {
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && (c == ',' || c == ';')) {
            return i;
        }
    }
    return std::string::npos;
}

// Strips spaces only, not tabs; all-space input gives the empty string.
std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of(' ');
    return s.substr(a, b - a + 1);
}

HRESULT ScalarToVariant(ValueKind kind, const std::string& text, VARIANT& v) {
    VariantInit(&v);
    switch (kind) {
        // The whole text must parse with no overflow. Values from LONG's minimum to DWORD's
        // maximum become VT_I4, and those above LONG's maximum wrap through DWORD (4294967295
        // gives lVal -1). Anything wider becomes VT_I8. Text such as "" or "12a" falls through to
        // a BSTR.
        case ValueKind::Integer: {
            char* end = nullptr;
            errno = 0;
            long long n = std::strtoll(text.c_str(), &end, 10);
            if (!text.empty() && end && *end == '\0' && errno == 0) {
                if (n >= std::numeric_limits<LONG>::min() &&
                    n <= static_cast<long long>(std::numeric_limits<DWORD>::max())) {
                    v.vt = VT_I4;
                    v.lVal = static_cast<LONG>(static_cast<DWORD>(n));
                } else {
                    v.vt = VT_I8;
                    v.llVal = n;
                }
                return S_OK;
            }
            break;
        }
        // Only the exact upper-case spellings convert; "true" ends up as a BSTR.
        case ValueKind::Boolean:
            if (text == "TRUE" || text == "FALSE") {
                v.vt = VT_BOOL;
                v.boolVal = text == "TRUE" ? VARIANT_TRUE : VARIANT_FALSE;
                return S_OK;
            }
            break;
        case ValueKind::Time: {
            DATE d;
            if (ParseLdapTime(text, d)) {
                v.vt = VT_DATE;
                v.date = d;
                return S_OK;
            }
            break;
        }
        // The raw bytes are copied as they are, so an empty value gives an empty byte array, not a
        // failure.
        case ValueKind::Octet: {
            SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(text.size()));
            if (!sa) return E_OUTOFMEMORY;
            if (!text.empty()) std::memcpy(sa->pvData, text.data(), text.size());
            v.vt = VT_ARRAY | VT_UI1;
            v.parray = sa;
            return S_OK;
        }
        default: break;
    }
    // Every kind whose text did not convert, and every other kind, ends up here as a string.
    v.bstrVal = BstrFromUtf8(text);
    if (!v.bstrVal) return E_OUTOFMEMORY;
    v.vt = VT_BSTR;
    return S_OK;
}

HRESULT ScalarToText(ValueKind kind, const VARIANT& v, std::string& out) {
    char buf[32];
    switch (v.vt) {
        case VT_BSTR:
            // A null BSTR reads as the empty string.
            out = plat::Utf16ToUtf8(std::u16string_view(v.bstrVal ? v.bstrVal : u"", SysStringLen(v.bstrVal)));
            return S_OK;
        case VT_BOOL:
            // For an Integer attribute a boolean is stored as "1"/"0"; otherwise as
            // "TRUE"/"FALSE".
            out = kind == ValueKind::Integer ? (v.boolVal ? "1" : "0") : (v.boolVal ? "TRUE" : "FALSE");
            return S_OK;
        // FormatLdapTime returns empty only when the DATE does not convert, which becomes the
        // conversion error.
        case VT_DATE: out = FormatLdapTime(v.date); return out.empty() ? E_ADS_CANT_CONVERT_DATATYPE : S_OK;
        case VT_ARRAY | VT_UI1: {
            if (!v.parray) return E_ADS_CANT_CONVERT_DATATYPE;
            // Takes the element count of the first dimension as the byte length.
            out.assign(static_cast<const char*>(v.parray->pvData), v.parray->rgsabound[0].cElements);
            return S_OK;
        }
        // Any other scalar goes through VT_I8. A Boolean attribute stores nonzero as "TRUE";
        // otherwise the number is printed in decimal, which fits buf with room to spare.
        default: {
            VARIANT n;
            VariantInit(&n);
            if (FAILED(VariantChangeType(&n, &v, 0, VT_I8))) return E_ADS_CANT_CONVERT_DATATYPE;
            if (kind == ValueKind::Boolean)
                out = n.llVal ? "TRUE" : "FALSE";
            else {
                std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(n.llVal));
                out = buf;
            }
            return S_OK;
        }
    }
}

}  // namespace

BSTR BstrFromUtf8(const std::string& s) {
    std::u16string w = plat::Utf8ToUtf16(s);
    return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

// E_POINTER when out is null; otherwise E_OUTOFMEMORY if the allocation fails.
HRESULT ReturnBstr(const std::u16string& s, BSTR* out) {
    if (!out) return E_POINTER;
    *out = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT ParsePath(LPCWSTR path, AdsPath& out) {
    out = AdsPath{};
    if (!path) return E_ADS_BAD_PATHNAME;
    std::string text = plat::Utf16ToUtf8(path);
    // The scheme is matched without regard to case.
    if (text.size() < 7 || Lower(text.substr(0, 7)) != "ldap://") return E_ADS_BAD_PATHNAME;
    text = text.substr(7);
    // A server part has no '=' before the first '/' that a DN does not escape.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
            continue;
        }
        if (text[i] == '/') {
            std::string head = text.substr(0, i);
            if (head.find('=') == std::string::npos) {
                out.server = head;
                text = text.substr(i + 1);
            }
            break;
        }
    }
    // Paths escape '/' inside names as "\/".
    std::string dn;
    // Only "\/" is unescaped; other backslash escapes stay in the DN for the directory.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '/') {
            dn += '/';
            ++i;
        } else {
            dn += text[i];
        }
    }
    dn = Trim(dn);
    if (dn.empty()) {
        if (out.server.empty()) return E_ADS_BAD_PATHNAME;
        // "LDAP://server/": that server's root DSE.
        out.rootDse = true;
        return S_OK;
    }
    // "RootDSE" matches in any case and ignores any server already taken.
    if (Lower(dn) == "rootdse") {
        out.rootDse = true;
        return S_OK;
    }
    // Example: "a.b" becomes "DC=a,DC=b"; a domain DomainToDn refuses comes back empty and is
    // reported as a bad path.
    if (dn.find('=') == std::string::npos) {
        // "LDAP://dns-domain".
        out.dn = DomainToDn(dn);
        return out.dn.empty() ? E_ADS_BAD_PATHNAME : S_OK;
    }
    out.dn = dn;
    return S_OK;
}

std::u16string MakePath(const std::string& server, const std::string& dn, bool rootDse) {
    std::string text = "LDAP://";
    if (!server.empty()) text += server + "/";
    if (rootDse) {
        text += "RootDSE";
    } else {
        // Writes each '/' as "\/", so ParsePath's unescaping gives the same DN back.
        for (char c : dn) {
            if (c == '/') text += '\\';
            text += c;
        }
    }
    return plat::Utf8ToUtf16(text);
}

std::string FirstRdn(const std::string& dn) {
    size_t end = RdnEnd(dn);
    return Trim(dn.substr(0, end));
}

std::string ParentDn(const std::string& dn) {
    size_t end = RdnEnd(dn);
    // A DN with a single relative name has an empty parent.
    return end == std::string::npos ? std::string() : Trim(dn.substr(end + 1));
}

size_t DnDepth(const std::string& dn) {
    size_t n = 0;
    // Counts relative names until nothing is left; "CN=1,DC=a,DC=b" gives 3.
    for (std::string rest = dn; !Trim(rest).empty(); rest = ParentDn(rest)) ++n;
    return n;
}

std::string DomainToDn(const std::string& domain) {
    std::string dn, label;
    std::string d = domain;
    while (!d.empty() && d.back() == '.') d.pop_back();
    if (d.empty()) return {};
    for (size_t start = 0;;) {
        size_t dot = d.find('.', start);
        label = d.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // An empty label ("a..b") or a character with meaning in a DN makes the whole result
        // empty.
        if (label.empty()) return {};
        for (char c : label)
            if (c == ',' || c == '=' || c == '+' || c == '"' || c == '\\' || c == '<' || c == '>' || c == ';' ||
                c == '/' || c == ' ')
                return {};
        dn += (dn.empty() ? "DC=" : ",DC=") + label;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return dn;
}

std::string DnToDomain(const std::string& dn) {
    std::string domain;
    for (std::string rest = dn; !Trim(rest).empty(); rest = ParentDn(rest)) {
        std::string rdn = FirstRdn(rest);
        size_t eq = rdn.find('=');
        // Components whose attribute is not DC, in any case, are skipped: "CN=u,OU=x,DC=a,DC=b"
        // gives "a.b".
        if (eq == std::string::npos || Lower(Trim(rdn.substr(0, eq))) != "dc") continue;
        if (!domain.empty()) domain += '.';
        domain += Trim(rdn.substr(eq + 1));
    }
    return domain;
}

HRESULT ValuesToVariant(ValueKind kind, const std::vector<std::string>& values, bool forceArray, VARIANT* out) {
    if (!out) return E_POINTER;
    VariantInit(out);
    // With zero values and no forceArray the result is an empty array, not VT_EMPTY.
    if (values.size() == 1 && !forceArray) return ScalarToVariant(kind, values[0], *out);
    SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(values.size()));
    if (!sa) return E_OUTOFMEMORY;
    auto* items = static_cast<VARIANT*>(sa->pvData);
    for (size_t i = 0; i < values.size(); ++i) {
        HRESULT hr = ScalarToVariant(kind, values[i], items[i]);
        // Destroying the array also clears the elements already converted.
        if (FAILED(hr)) {
            SafeArrayDestroy(sa);
            return hr;
        }
    }
    out->vt = VT_ARRAY | VT_VARIANT;
    out->parray = sa;
    return S_OK;
}

HRESULT VariantToValues(ValueKind kind, const VARIANT& v, std::vector<std::string>& out) {
    out.clear();
    // One level of VT_BYREF|VT_VARIANT is followed.
    if (v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal) return VariantToValues(kind, *v.pvarVal, out);
    // A byte array is one octet value, not a list, so it goes to ScalarToText below.
    if ((v.vt & VT_ARRAY) && v.vt != (VT_ARRAY | VT_UI1)) {
        SAFEARRAY* sa = v.parray;
        if (!sa) return E_ADS_CANT_CONVERT_DATATYPE;
        VARTYPE et = sa->vt;
        // Walks the first dimension from its lower bound. Only VARIANT and BSTR elements are
        // accepted, and nested arrays are refused. On a failure out keeps the values converted
        // before it.
        for (ULONG i = 0; i < sa->rgsabound[0].cElements; ++i) {
            VARIANT item;
            VariantInit(&item);
            LONG idx = sa->rgsabound[0].lLbound + static_cast<LONG>(i);
            if (et == VT_VARIANT) {
                if (FAILED(SafeArrayGetElement(sa, &idx, &item))) return E_ADS_CANT_CONVERT_DATATYPE;
            } else if (et == VT_BSTR) {
                item.vt = VT_BSTR;
                if (FAILED(SafeArrayGetElement(sa, &idx, &item.bstrVal))) return E_ADS_CANT_CONVERT_DATATYPE;
            } else {
                return E_ADS_CANT_CONVERT_DATATYPE;
            }
            std::string text;
            HRESULT hr = (item.vt & VT_ARRAY) && item.vt != (VT_ARRAY | VT_UI1) ? E_ADS_CANT_CONVERT_DATATYPE
                                                                                : ScalarToText(kind, item, text);
            VariantClear(&item);
            if (FAILED(hr)) return hr;
            out.push_back(std::move(text));
        }
        return S_OK;
    }
    // Empty, null and object VARIANTs have no text form.
    if (v.vt == VT_EMPTY || v.vt == VT_NULL || v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN)
        return E_ADS_CANT_CONVERT_DATATYPE;
    std::string text;
    HRESULT hr = ScalarToText(kind, v, text);
    if (SUCCEEDED(hr)) out.push_back(std::move(text));
    return hr;
}

bool ParseLdapTime(const std::string& text, SYSTEMTIME& st) {
    // GeneralizedTime "YYYYMMDDHH[MM[SS]][.f](Z|+hhmm|-hhmm)"; the result
    // is UTC.
    size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
    int y, mo, d, h, mi = 0, s = 0;
    auto num = [&](size_t at, size_t n) { return std::atoi(text.substr(at, n).c_str()); };
    size_t pos;
    // Only 10, 12 or 14 digits are accepted; missing minutes and seconds are 0.
    if (digits == 10 || digits == 12 || digits == 14) {
        y = num(0, 4);
        mo = num(4, 2);
        d = num(6, 2);
        h = num(8, 2);
        if (digits >= 12) mi = num(10, 2);
        if (digits >= 14) s = num(12, 2);
        pos = digits;
        // A fraction after '.' or ',' is skipped and its value dropped.
        if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
            ++pos;
            while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) ++pos;
        }
    } else {
        return false;
    }
    int offsetMinutes = 0;
    std::string zone = text.substr(pos);
    // The zone is required: "Z" or a sign and four digits.
    if (zone == "Z") {
    } else if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-') &&
               std::isdigit(static_cast<unsigned char>(zone[1])) && std::isdigit(static_cast<unsigned char>(zone[4]))) {
        offsetMinutes = (std::atoi(zone.substr(1, 2).c_str()) * 60 + std::atoi(zone.substr(3, 2).c_str())) *
                        (zone[0] == '+' ? 1 : -1);
    } else {
        return false;
    }
    // Fields in SYSTEMTIME order: year, month, day of week left 0, day, hour, minute, second,
    // milliseconds. Out-of-range fields fail in SystemTimeToVariantTime.
    SYSTEMTIME t{static_cast<WORD>(y),  static_cast<WORD>(mo), 0, static_cast<WORD>(d), static_cast<WORD>(h),
                 static_cast<WORD>(mi), static_cast<WORD>(s),  0};
    DATE date;
    if (!SystemTimeToVariantTime(&t, &date)) return false;
    // Example: "…120000+0130" gives offset 90 minutes; 5400 seconds are taken off, so the result
    // is 10:30 UTC. Negative DATE values are refused here.
    if (offsetMinutes) {
        // Local time at the offset -> UTC, over whole seconds.
        double secs = std::round((date >= 0 ? date : 0) * 86400.0);
        if (date < 0) return false;
        secs -= offsetMinutes * 60.0;
        date = secs / 86400.0;
    }
    return VariantTimeToSystemTime(date, &st) != 0;
}

// Goes through SYSTEMTIME and back, so the DATE is in UTC.
bool ParseLdapTime(const std::string& text, DATE& out) {
    SYSTEMTIME st;
    if (!ParseLdapTime(text, st)) return false;
    return SystemTimeToVariantTime(&st, &out) != 0;
}

// The DATE is written as UTC with a fixed ".0Z" suffix; empty when it does not convert.
std::string FormatLdapTime(DATE d) {
    SYSTEMTIME st;
    if (!VariantTimeToSystemTime(d, &st)) return {};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04u%02u%02u%02u%02u%02u.0Z", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                  st.wSecond);
    return buf;
}

}  // namespace plat::adsi
