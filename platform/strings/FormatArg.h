// Type-safe formatting: every argument of Format is captured into a small
// tagged value, and our own formatter applies the Windows printf conventions
// to those values. No C varargs are involved, so a wrong argument can never
// read garbage; a conversion that has no fitting argument is copied into the
// output literally (see FormatCore.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

template <class Ch>
class CStringT;

namespace plat {

struct FormatArg {
    enum Kind : unsigned char { Signed, Unsigned, Double, WideStr, NarrowStr, Pointer, Null };
    Kind kind = Null;
    unsigned char bytes = 0;  // width of an integer argument as passed
    union {
        std::int64_t i;
        std::uint64_t u;
        double d;
        const char16_t* ws;
        const char* ns;
    };
    std::size_t len = npos;  // string length, or npos for NUL-terminated
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    FormatArg() : u(0) {}
};

template <class Ch>
const Ch* CStringData(const CStringT<Ch>& s);
template <class Ch>
std::size_t CStringLength(const CStringT<Ch>& s);

template <class T>
FormatArg MakeFormatArg(const T& v) {
    using D = std::decay_t<T>;
    FormatArg a;
    if constexpr (std::is_same_v<D, bool>) {
        a.kind = FormatArg::Signed, a.bytes = 4, a.i = v ? 1 : 0;
    } else if constexpr (std::is_enum_v<D>) {
        return MakeFormatArg(static_cast<std::underlying_type_t<D>>(v));
    } else if constexpr (std::is_integral_v<D>) {
        a.bytes = sizeof(D);
        if constexpr (std::is_signed_v<D>)
            a.kind = FormatArg::Signed, a.i = static_cast<std::int64_t>(v);
        else
            a.kind = FormatArg::Unsigned, a.u = static_cast<std::uint64_t>(v);
    } else if constexpr (std::is_floating_point_v<D>) {
        a.kind = FormatArg::Double, a.d = static_cast<double>(v);
    } else if constexpr (std::is_same_v<D, std::nullptr_t>) {
        a.kind = FormatArg::Null;
    } else if constexpr (std::is_same_v<D, const char16_t*> || std::is_same_v<D, char16_t*>) {
        const char16_t* p = v;
        a.kind = FormatArg::WideStr, a.ws = p;
    } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
        const char* p = v;
        a.kind = FormatArg::NarrowStr, a.ns = p;
    } else if constexpr (std::is_same_v<D, CStringT<char16_t>>) {
        a.kind = FormatArg::WideStr, a.ws = CStringData(v), a.len = CStringLength(v);
    } else if constexpr (std::is_same_v<D, CStringT<char>>) {
        a.kind = FormatArg::NarrowStr, a.ns = CStringData(v), a.len = CStringLength(v);
    } else if constexpr (std::is_same_v<D, std::u16string> || std::is_same_v<D, std::u16string_view>) {
        a.kind = FormatArg::WideStr, a.ws = v.data(), a.len = v.size();
    } else if constexpr (std::is_same_v<D, std::string> || std::is_same_v<D, std::string_view>) {
        a.kind = FormatArg::NarrowStr, a.ns = v.data(), a.len = v.size();
    } else if constexpr (std::is_convertible_v<const T&, const char16_t*>) {
        // String wrappers such as BSTR holders.
        const char16_t* p = v;
        a.kind = FormatArg::WideStr, a.ws = p;
    } else if constexpr (std::is_pointer_v<D>) {
        static_assert(!std::is_same_v<std::remove_cv_t<std::remove_pointer_t<D>>, wchar_t>,
                      "wchar_t strings are 32-bit here: use char16_t (u\"...\")");
        a.kind = FormatArg::Pointer, a.u = reinterpret_cast<std::uintptr_t>(v);
    } else {
        static_assert(sizeof(D) == 0, "type cannot be formatted");
    }
    return a;
}

// Applies a printf-style format to captured arguments, appending to out.
void FormatCore(std::u16string& out, std::u16string_view format, const FormatArg* args, std::size_t count);
void FormatCore(std::string& out, std::string_view format, const FormatArg* args, std::size_t count);

// FormatMessage's escapes and "%1".."%99" inserts over captured arguments
// (see MessageFormat.h); an insert without an argument is copied literally.
void FormatMessageCore(std::u16string& out, std::u16string_view text, const FormatArg* args, std::size_t count,
                       bool ignoreInserts);
void FormatMessageCore(std::string& out, std::string_view text, const FormatArg* args, std::size_t count,
                       bool ignoreInserts);

}  // namespace plat
