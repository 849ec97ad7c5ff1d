// The formatter behind CString::Format and kin, with the Windows printf
// conventions and no C varargs:
//  - In a wide format "%s" names a wide string and "%S" a narrow one, the
//    reverse in a narrow format; "%hs" is always narrow, "%ls"/"%ws" wide.
//    Since each argument carries its kind, a string of the other width is
//    converted (ISO-8859-1) rather than misread. A null string prints
//    "(null)". Precision limits the characters taken from the string.
//  - "%c"/"%C" likewise take a character of the format's / the other width.
//  - Integers: "%d %i %u %x %X %o" with h (16 bits), hh (8), l/w/I32 (32),
//    ll/L/j/I64 (64), I/z/t (pointer size). Without a prefix the low 32 bits
//    are used, as on Windows where an int is 32 bits: "%d" of a 64-bit value
//    prints its low 32 bits as signed.
//  - "%e %E %f %F %g %G %a %A" take a double; "%p" prints a pointer as 16
//    upper-case hex digits; "%%" is a percent sign.
//  - Flags "- + space # 0", width and precision, each possibly "*" (taken
//    from the next argument, which must be an integer).
// A conversion whose argument is missing is copied to the output literally
// and consumes nothing; one whose argument is of an incompatible kind (a
// string for "%d", an integer for "%s") is copied literally and consumes
// that argument; an unknown conversion (including "%n") is copied literally.
// The format is never handed to the C library; only "%e/%f/%g/%a" of a
// double use snprintf, with a specification built here. Each conversion is
// parsed first (ParseDirective) and then formatted (Dispatch).
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/strings/CodePage.h"
#include "platform/strings/FormatArg.h"

namespace plat {
namespace {

constexpr int kMaxWidth = 1 << 20;  // caps "*" widths from arguments

template <class Ch>
struct Spec {
    bool left = false, plus = false, space = false, alt = false, zero = false;
    int width = 0;
    int precision = -1;
    int bits = 32;  // integer width after the size prefix
    enum Size { None, Short, Long, Wide, LongLong } size = None;
    Ch conv = 0;
};

template <class Ch>
void Pad(std::basic_string<Ch>& out, size_t n, Ch c) {
    out.append(n, c);
}

template <class Ch>
void PutAscii(std::basic_string<Ch>& out, const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<Ch>(static_cast<unsigned char>(s[i])));
}

// Appends body with width padding; zero padding goes after the prefix
// (sign, "0x").
template <class Ch>
void Emit(std::basic_string<Ch>& out, const Spec<Ch>& sp, const std::basic_string<Ch>& prefix,
          const std::basic_string<Ch>& body, bool zeroPad) {
    const size_t len = prefix.size() + body.size();
    const size_t pad = static_cast<size_t>(sp.width) > len ? static_cast<size_t>(sp.width) - len : 0;
    if (sp.left) {
        out += prefix;
        out += body;
        Pad(out, pad, Ch(' '));
    } else if (zeroPad) {
        out += prefix;
        Pad(out, pad, Ch('0'));
        out += body;
    } else {
        Pad(out, pad, Ch(' '));
        out += prefix;
        out += body;
    }
}

bool IsInteger(const FormatArg& a) { return a.kind == FormatArg::Signed || a.kind == FormatArg::Unsigned; }

std::uint64_t Mask(std::uint64_t v, int bits) { return bits >= 64 ? v : (v & ((std::uint64_t{1} << bits) - 1)); }

template <class Ch>
void FormatInteger(std::basic_string<Ch>& out, const Spec<Ch>& sp, std::uint64_t raw) {
    const std::uint64_t v = Mask(raw, sp.bits);
    bool negative = false;
    std::uint64_t mag = v;
    const Ch c = sp.conv;
    if (c == 'd' || c == 'i') {
        // Sign-extend from the argument width.
        const bool top = sp.bits < 64 ? ((v >> (sp.bits - 1)) & 1) != 0 : (v >> 63) != 0;
        if (top) {
            negative = true;
            const std::uint64_t ext = sp.bits < 64 ? (v | ~((std::uint64_t{1} << sp.bits) - 1)) : v;
            mag = ~ext + 1;
        }
    }
    const unsigned base = (c == 'x' || c == 'X') ? 16 : (c == 'o' ? 8 : 10);
    const char* digitsSet = c == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    char buf[64];
    size_t n = 0;
    for (std::uint64_t m = mag; m != 0; m /= base) buf[n++] = digitsSet[m % base];
    std::basic_string<Ch> body;
    for (size_t i = n; i > 0; --i) body.push_back(static_cast<Ch>(buf[i - 1]));
    const size_t minDigits = sp.precision < 0 ? 1 : static_cast<size_t>(sp.precision);
    if (body.size() < minDigits) body.insert(0, minDigits - body.size(), Ch('0'));
    if (c == 'o' && sp.alt && (body.empty() || body[0] != Ch('0'))) body.insert(body.begin(), Ch('0'));
    std::basic_string<Ch> prefix;
    if (negative)
        prefix.push_back(Ch('-'));
    else if ((c == 'd' || c == 'i') && sp.plus)
        prefix.push_back(Ch('+'));
    else if ((c == 'd' || c == 'i') && sp.space)
        prefix.push_back(Ch(' '));
    if (sp.alt && v != 0 && (c == 'x' || c == 'X')) {
        prefix.push_back(Ch('0'));
        prefix.push_back(c);
    }
    Emit(out, sp, prefix, body, sp.zero && !sp.left && sp.precision < 0);
}

template <class Ch>
void FormatPointer(std::basic_string<Ch>& out, const Spec<Ch>& sp, std::uint64_t v) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(v));
    std::basic_string<Ch> body;
    PutAscii(body, buf, 16);
    Emit(out, sp, {}, body, false);
}

template <class Ch>
bool FormatDouble(std::basic_string<Ch>& out, const Spec<Ch>& sp, double d) {
    char spec[32];
    size_t k = 0;
    spec[k++] = '%';
    if (sp.left) spec[k++] = '-';
    if (sp.plus) spec[k++] = '+';
    if (sp.space) spec[k++] = ' ';
    if (sp.alt) spec[k++] = '#';
    if (sp.zero) spec[k++] = '0';
    spec[k++] = '*';
    if (sp.precision >= 0) spec[k++] = '.', spec[k++] = '*';
    spec[k++] = static_cast<char>(sp.conv);
    spec[k] = 0;
    const int prec = sp.precision;
    int n =
        prec >= 0 ? std::snprintf(nullptr, 0, spec, sp.width, prec, d) : std::snprintf(nullptr, 0, spec, sp.width, d);
    if (n < 0) return false;
    std::string buf(static_cast<size_t>(n) + 1, '\0');
    if (prec >= 0)
        std::snprintf(buf.data(), buf.size(), spec, sp.width, prec, d);
    else
        std::snprintf(buf.data(), buf.size(), spec, sp.width, d);
    PutAscii(out, buf.data(), static_cast<size_t>(n));
    return true;
}

// Appends a string argument converted to the output width.
template <class Ch, class Src>
void AppendConverted(std::basic_string<Ch>& out, const Src* s, size_t n) {
    if constexpr (std::is_same_v<Ch, Src>)
        out.append(s, n);
    else if constexpr (std::is_same_v<Ch, char16_t>)
        out += plat::AnsiToWide(std::string_view(s, n));
    else
        out += plat::WideToAnsi(std::u16string_view(s, n));
}

template <class Src>
size_t BoundedLength(const Src* s, size_t len, int precision) {
    if (len != FormatArg::npos) return precision >= 0 ? std::min(len, static_cast<size_t>(precision)) : len;
    size_t n = 0;
    while ((precision < 0 || n < static_cast<size_t>(precision)) && s[n]) ++n;
    return n;
}

template <class Ch>
void FormatString(std::basic_string<Ch>& out, const Spec<Ch>& sp, const FormatArg& a) {
    std::basic_string<Ch> body;
    if (a.kind == FormatArg::Null || (a.kind == FormatArg::WideStr && !a.ws) ||
        (a.kind == FormatArg::NarrowStr && !a.ns)) {
        static const char kNull[] = "(null)";
        AppendConverted(body, kNull, BoundedLength(kNull, FormatArg::npos, sp.precision));
    } else if (a.kind == FormatArg::WideStr) {
        AppendConverted(body, a.ws, BoundedLength(a.ws, a.len, sp.precision));
    } else {
        AppendConverted(body, a.ns, BoundedLength(a.ns, a.len, sp.precision));
    }
    Emit(out, sp, {}, body, sp.zero && !sp.left);
}

template <class Ch>
void FormatChar(std::basic_string<Ch>& out, const Spec<Ch>& sp, std::uint64_t v) {
    // Which width the character has: the format's own, unless the prefix or
    // the upper-case conversion names the other one.
    const bool formatIsWide = std::is_same_v<Ch, char16_t>;
    bool wide;
    if (sp.size == Spec<Ch>::Short)
        wide = false;
    else if (sp.size == Spec<Ch>::Long || sp.size == Spec<Ch>::Wide)
        wide = true;
    else
        wide = (sp.conv == 'c') == formatIsWide;
    std::basic_string<Ch> body;
    if (wide) {
        const char16_t c = static_cast<char16_t>(v & 0xFFFF);
        if (c) AppendConverted(body, &c, 1);
    } else {
        const char c = static_cast<char>(v & 0xFF);
        if (c) AppendConverted(body, &c, 1);
    }
    Emit(out, sp, {}, body, false);
}

// The arguments and the next one a conversion takes.
struct ArgCursor {
    const FormatArg* args;
    size_t count;
    size_t next = 0;
    const FormatArg* Peek() const { return next < count ? &args[next] : nullptr; }
};

// One conversion as written: its specification (flags, width, precision,
// size prefix) and its conversion character, 0 when the format ends first.
// A "*" takes its argument while the conversion is read; missing or
// incompatible says that it could not.
template <class Ch>
struct Directive {
    Spec<Ch> sp;
    Ch conv = 0;
    bool missing = false, incompatible = false;
};

// Step one: reads the conversion that starts at f[i] (just after its "%"),
// leaving i on its conversion character.
template <class Ch>
Directive<Ch> ParseDirective(std::basic_string_view<Ch> f, size_t& i, ArgCursor& cur) {
    Directive<Ch> d;
    Spec<Ch>& sp = d.sp;
    for (; i < f.size(); ++i) {
        const Ch fl = f[i];
        if (fl == Ch('-'))
            sp.left = true;
        else if (fl == Ch('+'))
            sp.plus = true;
        else if (fl == Ch(' '))
            sp.space = true;
        else if (fl == Ch('#'))
            sp.alt = true;
        else if (fl == Ch('0'))
            sp.zero = true;
        else
            break;
    }
    auto takeInt = [&](int& value) {
        const FormatArg* a = cur.Peek();
        if (!a) {
            d.missing = true;
            return;
        }
        ++cur.next;
        if (!IsInteger(*a)) {
            d.incompatible = true;
            return;
        }
        const long long v = a->kind == FormatArg::Signed
                                ? static_cast<long long>(a->i)
                                : static_cast<long long>(std::min<std::uint64_t>(a->u, kMaxWidth));
        value = v > kMaxWidth ? kMaxWidth : (v < -kMaxWidth ? -kMaxWidth : static_cast<int>(v));
    };
    auto readNumber = [&]() {
        long long n = 0;
        while (i < f.size() && f[i] >= Ch('0') && f[i] <= Ch('9')) {
            if (n < kMaxWidth) n = n * 10 + (f[i] - Ch('0'));
            ++i;
        }
        return static_cast<int>(n > kMaxWidth ? kMaxWidth : n);
    };
    if (i < f.size() && f[i] == Ch('*')) {
        ++i;
        int w = 0;
        takeInt(w);
        if (w < 0) sp.left = true, w = -w;
        sp.width = w;
    } else {
        sp.width = readNumber();
    }
    if (i < f.size() && f[i] == Ch('.')) {
        ++i;
        if (i < f.size() && f[i] == Ch('*')) {
            ++i;
            int p = 0;
            takeInt(p);
            sp.precision = p < 0 ? -1 : p;
        } else {
            sp.precision = readNumber();
        }
    }
    // Size prefix.
    auto at = [&](size_t k) { return i + k < f.size() ? f[i + k] : Ch(); };
    if (at(0) == Ch('I') && at(1) == Ch('6') && at(2) == Ch('4')) {
        sp.bits = 64, sp.size = Spec<Ch>::LongLong, i += 3;
    } else if (at(0) == Ch('I') && at(1) == Ch('3') && at(2) == Ch('2')) {
        sp.bits = 32, i += 3;
    } else if (at(0) == Ch('I')) {
        sp.bits = 64, ++i;
    } else if (at(0) == Ch('h') && at(1) == Ch('h')) {
        sp.bits = 8, sp.size = Spec<Ch>::Short, i += 2;
    } else if (at(0) == Ch('h')) {
        sp.bits = 16, sp.size = Spec<Ch>::Short, ++i;
    } else if (at(0) == Ch('l') && at(1) == Ch('l')) {
        sp.bits = 64, sp.size = Spec<Ch>::LongLong, i += 2;
    } else if (at(0) == Ch('l')) {
        sp.bits = 32, sp.size = Spec<Ch>::Long, ++i;
    } else if (at(0) == Ch('w')) {
        sp.bits = 32, sp.size = Spec<Ch>::Wide, ++i;
    } else if (at(0) == Ch('L') || at(0) == Ch('j') || at(0) == Ch('z') || at(0) == Ch('t')) {
        sp.bits = 64, sp.size = Spec<Ch>::LongLong, ++i;
    }
    d.conv = i < f.size() ? f[i] : Ch();
    sp.conv = d.conv;
    return d;
}

// What a conversion came to: written, or copied literally because its
// argument is missing (nothing taken), of an incompatible kind (taken) or
// the conversion is unknown (nothing taken).
enum class Outcome { Written, Missing, Incompatible, Unknown };

// Step two: formats one parsed conversion with the next argument.
template <class Ch>
Outcome Dispatch(std::basic_string<Ch>& out, const Spec<Ch>& sp, ArgCursor& cur) {
    const FormatArg* a = cur.Peek();
    auto take = [&] {
        ++cur.next;
        return Outcome::Written;
    };
    auto refuse = [&] {
        ++cur.next;
        return Outcome::Incompatible;
    };
    switch (sp.conv) {
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'o':
            if (!a) return Outcome::Missing;
            if (!IsInteger(*a) && a->kind != FormatArg::Pointer) return refuse();
            FormatInteger(out, sp, a->u);
            return take();
        case 'c':
        case 'C':
            if (!a) return Outcome::Missing;
            if (!IsInteger(*a)) return refuse();
            // An 8-bit argument is a byte whatever its sign: never a
            // sign-extended wide character.
            FormatChar(out, sp, a->bytes == 1 ? (a->u & 0xFF) : a->u);
            return take();
        case 's':
        case 'S':
            if (!a) return Outcome::Missing;
            if (a->kind != FormatArg::WideStr && a->kind != FormatArg::NarrowStr && a->kind != FormatArg::Null)
                return refuse();
            FormatString(out, sp, *a);
            return take();
        case 'p':
            if (!a) return Outcome::Missing;
            if (a->kind == FormatArg::Pointer || IsInteger(*a) || a->kind == FormatArg::Null)
                FormatPointer(out, sp, a->kind == FormatArg::Null ? 0 : a->u);
            else if (a->kind == FormatArg::WideStr)
                FormatPointer(out, sp, reinterpret_cast<std::uintptr_t>(a->ws));
            else if (a->kind == FormatArg::NarrowStr)
                FormatPointer(out, sp, reinterpret_cast<std::uintptr_t>(a->ns));
            else
                return refuse();
            return take();
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (!a) return Outcome::Missing;
            if (a->kind != FormatArg::Double || !FormatDouble(out, sp, a->d)) return refuse();
            return take();
        default: return Outcome::Unknown;
    }
}

template <class Ch>
void FormatImpl(std::basic_string<Ch>& out, std::basic_string_view<Ch> f, const FormatArg* args, size_t count) {
    ArgCursor cur{args, count};
    size_t i = 0;
    while (i < f.size()) {
        const Ch c = f[i];
        if (c != Ch('%')) {
            out.push_back(c);
            ++i;
            continue;
        }
        const size_t start = i++;
        if (i < f.size() && f[i] == Ch('%')) {
            out.push_back(Ch('%'));
            ++i;
            continue;
        }
        const size_t argStart = cur.next;
        const Directive<Ch> d = ParseDirective(f, i, cur);
        Outcome result = Outcome::Unknown;  // the format ended inside the conversion
        if (d.conv != Ch()) {
            ++i;  // the conversion character, written or copied
            if (d.missing)
                result = Outcome::Missing;
            else if (d.incompatible)
                result = Outcome::Incompatible;
            else
                result = Dispatch(out, d.sp, cur);
        }
        if (result != Outcome::Written) {
            if (result != Outcome::Incompatible) cur.next = argStart;
            out.append(f.substr(start, i - start));
        }
    }
}
}  // namespace

void FormatCore(std::u16string& out, std::u16string_view format, const FormatArg* args, std::size_t count) {
    FormatImpl(out, format, args, count);
}
void FormatCore(std::string& out, std::string_view format, const FormatArg* args, std::size_t count) {
    FormatImpl(out, format, args, count);
}

}  // namespace plat
