/*
 * Cuts distinguished names at unescaped separators and compares them. Split keeps escapes and
 * spaces in each part, and Unescape runs on a value only after cutting, so an escaped comma or
 * plus never ends a part. Normalized reduces one relative name to sorted lower-case pairs for
 * SameDn; DnAfter and FirstRdnValue work on the raw cuts.
 */
#include "SnapIn/DistinguishedName.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/base/Utf.h"

namespace {

// Returns -1 for any non-hex character, which makes Unescape treat the escape as one escaped
// character.
int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Where the relative names end: the positions of the unescaped commas.
std::vector<std::size_t> Separators(const std::u16string& dn, char16_t separator) {
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < dn.size(); ++i) {
        // Skipping the character after a backslash keeps "a\,b" whole; for a hex pair only its
        // first digit is skipped, which is enough because no hex digit is a separator.
        if (dn[i] == u'\\') {
            ++i;  // the escaped character (or the first of two digits) is text
            continue;
        }
        if (dn[i] == separator) at.push_back(i);
    }
    return at;
}

// "cn=a,ou=b" cuts at 4 into "cn=a" and "ou=b"; empty text still gives one empty part, so the
// result is never empty.
std::vector<std::u16string> Split(const std::u16string& text, char16_t separator) {
    std::vector<std::u16string> parts;
    std::size_t from = 0;
    for (std::size_t at : Separators(text, separator)) {
        parts.push_back(text.substr(from, at - from));
        from = at + 1;
    }
    parts.push_back(text.substr(from));
    return parts;
}

// A value with its escapes resolved; unescaped spaces at either end are
// not part of it.
std::u16string Unescape(const std::u16string& value) {
    std::size_t first = 0, last = value.size();
    while (first < last && value[first] == u' ') ++first;
    while (last > first && value[last - 1] == u' ' && !(last >= 2 && value[last - 2] == u'\\')) --last;
    std::u16string out;
    std::string bytes;  // hex-escaped UTF-8 collected until plain text follows
    // Bytes are decoded together, so \C3\A9 becomes one character, not one per byte.
    const auto flush = [&] {
        out += plat::Utf8ToUtf16(bytes);
        bytes.clear();
    };
    for (std::size_t i = first; i < last; ++i) {
        if (value[i] == u'\\' && i + 1 < last) {
            const int high = HexDigit(value[i + 1]);
            const int low = i + 2 < last ? HexDigit(value[i + 2]) : -1;
            if (high >= 0 && low >= 0) {
                bytes += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
            flush();
            out += value[++i];
            continue;
        }
        flush();
        out += value[i];
    }
    flush();
    return out;
}

// One relative name in a form that compares: its pairs as lower-case
// "type=value", in order.
std::vector<std::u16string> Normalized(const std::u16string& rdn) {
    std::vector<std::u16string> pairs;
    for (const std::u16string& pair : Split(rdn, u'+')) {
        const std::size_t equals = pair.find(u'=');
        CString type(pair.substr(0, equals).c_str());
        type.Trim();
        CString value(equals == std::u16string::npos ? u"" : Unescape(pair.substr(equals + 1)).c_str());
        pairs.push_back((type.MakeLower() + u"=" + value.MakeLower()).Str());
    }
    // Sorting makes pair order irrelevant: "CN=a+uid=B" matches "uid=b+cn=a".
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

}  // namespace

// With "cn=a,ou=b,dc=c" (commas at 4 and 9): count 1 gives "ou=b,dc=c", count 2 gives "dc=c",
// count 3 gives an empty name.
CString DnAfter(const CString& dn, int count) {
    if (count <= 0) return dn;
    const std::vector<std::size_t> commas = Separators(dn.Str(), u',');
    if (static_cast<std::size_t>(count) > commas.size()) return CString();
    return CString(dn.Str().substr(commas[static_cast<std::size_t>(count) - 1] + 1).c_str()).TrimLeft();
}

// Split never returns an empty vector, so front() always has an element; "cn=Smith\, J,ou=x"
// yields "Smith, J".
CString FirstRdnValue(const CString& dn) {
    const std::u16string rdn = Split(dn.Str(), u',').front();
    const std::u16string pair = Split(rdn, u'+').front();
    const std::size_t equals = pair.find(u'=');
    return equals == std::u16string::npos ? CString() : CString(Unescape(pair.substr(equals + 1)).c_str());
}

// Relative names must match in count and in order; only the pairs inside one relative name may be
// reordered.
bool SameDn(const CString& a, const CString& b) {
    const std::vector<std::u16string> x = Split(a.Str(), u','), y = Split(b.Str(), u',');
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (Normalized(x[i]) != Normalized(y[i])) return false;
    return true;
}
