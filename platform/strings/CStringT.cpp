/*
 * Implements the out-of-line members of CStringT for its two widths, UTF-16 and 8-bit, and the
 * per-character case mapping they share. Conversions across widths go through AnsiToWide and
 * WideToAnsi, the ISO-8859-1 code page. Case-insensitive comparison and MakeUpper/MakeLower map
 * one code unit at a time through ToUpperChar and ToLowerChar. Those use a C.UTF-8 locale created
 * once, or a hand-written Latin-1 mapping when that locale is missing. Integer positions and
 * counts are clamped into the string, with negatives counting as zero, and each search reports -1
 * for not found.
 */
#include "platform/strings/CStringT.h"
#include "platform/strings/CodePage.h"
#include "platform/strings/StringTable.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>

namespace plat {
namespace {
// Case mapping must not depend on the process locale (a service may run in
// "C"), so it uses a private C.UTF-8 locale; if that is missing, Latin-1
// mapping by hand still covers the ANSI code page.
locale_t CaseLocale() {
    // The locale is created on the first call and kept for the life of the process. A null result,
    // when C.UTF-8 is unavailable, makes both callers fall back to the Latin-1 mapping.
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

// Moves a..z and U+00E0..U+00FE, except U+00F7, down by 0x20; for example, U+00E9 becomes U+00C9.
// Everything else is returned as is.
char16_t Latin1Upper(char16_t c) {
    if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<char16_t>(c - 0x20);
    return c;
}
// Mirror of Latin1Upper: A..Z and U+00C0..U+00DE, except U+00D7, move up by 0x20.
char16_t Latin1Lower(char16_t c) {
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<char16_t>(c + 0x20);
    return c;
}
}  // namespace

char16_t ToUpperChar(char16_t c) {
    // ASCII is mapped directly, without the locale, so the common case needs no library call and
    // cannot vary.
    if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
    // A lone surrogate half has no case of its own, and one unit of a pair cannot be mapped alone,
    // so it is returned unchanged.
    if (c >= 0xD800 && c <= 0xDFFF) return c;
    if (locale_t loc = CaseLocale()) {
        const wint_t r = towupper_l(static_cast<wint_t>(c), loc);
        // A mapping that lands outside the BMP cannot fit in one code unit, so the character is
        // kept as it was.
        return r <= 0xFFFF ? static_cast<char16_t>(r) : c;
    }
    return Latin1Upper(c);
}

char16_t ToLowerChar(char16_t c) {
    if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 0x20) : c;
    if (c >= 0xD800 && c <= 0xDFFF) return c;
    if (locale_t loc = CaseLocale()) {
        const wint_t r = towlower_l(static_cast<wint_t>(c), loc);
        return r <= 0xFFFF ? static_cast<char16_t>(r) : c;
    }
    return Latin1Lower(c);
}
}  // namespace plat

namespace {
// For 8-bit strings the byte is read as unsigned, so byte 0xE9 maps as U+00E9 to U+00C9 and comes
// back as byte 0xC9.
template <class Ch>
Ch Upper(Ch c) {
    if constexpr (std::is_same_v<Ch, char16_t>) {
        return plat::ToUpperChar(c);
    } else {
        // An 8-bit string holds ISO-8859-1; a mapping that leaves the range
        // (y with diaeresis, micro sign) keeps the character.
        const char16_t r = plat::ToUpperChar(static_cast<unsigned char>(c));
        return r <= 0xFF ? static_cast<char>(r) : c;
    }
}
template <class Ch>
Ch Lower(Ch c) {
    if constexpr (std::is_same_v<Ch, char16_t>) {
        return plat::ToLowerChar(c);
    } else {
        const char16_t r = plat::ToLowerChar(static_cast<unsigned char>(c));
        return r <= 0xFF ? static_cast<char>(r) : c;
    }
}

// Only the space and the controls 0x09 through 0x0D count as white space, so the no-argument Trim
// leaves other spaces in place.
template <class Ch>
bool IsSpace(Ch c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

// A null pointer reads as an empty string, which is how each PCXSTR argument below accepts null.
template <class Ch>
std::basic_string_view<Ch> SafeView(const Ch* s) {
    return s ? std::basic_string_view<Ch>(s) : std::basic_string_view<Ch>();
}

// ISO-8859-1 conversions used by the cross-width constructors.
template <class To, class From>
std::basic_string<To> Latin1Convert(const From* s, size_t n) {
    // Exactly n units are converted as given, so embedded NULs pass through the conversion.
    if constexpr (std::is_same_v<To, char16_t>)
        return plat::AnsiToWide(std::string_view(s, n));
    else
        return plat::WideToAnsi(std::u16string_view(s, n));
}

// A negative int becomes 0, so Left(-3) is empty and Mid(-1) is the whole string.
inline size_t ToSize(int n) { return n > 0 ? static_cast<size_t>(n) : 0; }
}  // namespace

// A null pointer leaves the string empty; otherwise the text is read up to its NUL and widened or
// narrowed.
template <class Ch>
CStringT<Ch>::CStringT(PCYSTR s) {
    if (s) {
        const auto v = std::basic_string_view<YCHAR>(s);
        s_ = Latin1Convert<Ch>(v.data(), v.size());
    }
}

template <class Ch>
CStringT<Ch>::CStringT(PCYSTR s, int length) {
    if (s && length > 0) s_ = Latin1Convert<Ch>(s, static_cast<size_t>(length));
}

template <class Ch>
CStringT<Ch>::CStringT(const CStringT<YCHAR>& other)
    : s_(Latin1Convert<Ch>(other.GetString(), static_cast<size_t>(other.GetLength()))) {}

// The character is converted once, and the first unit of the result is repeated: CStringA('x' as
// char16_t, 3) gives "xxx".
template <class Ch>
CStringT<Ch>::CStringT(YCHAR ch, int repeat) {
    if (repeat > 0) {
        const StringType one = Latin1Convert<Ch>(&ch, 1);
        s_.assign(static_cast<size_t>(repeat), one[0]);
    }
}

template <class Ch>
int CStringT<Ch>::Compare(PCXSTR s) const {
    // Normalises the sign of string_view::compare to -1, 0 or 1, with the order taken by code
    // unit.
    const int r = ViewType(s_).compare(SafeView(s));
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

template <class Ch>
int CStringT<Ch>::CompareNoCase(PCXSTR s) const {
    const ViewType b = SafeView(s);
    const size_t n = std::min(s_.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        using U = std::make_unsigned_t<Ch>;
        const U x = static_cast<U>(Lower(s_[i]));
        const U y = static_cast<U>(Lower(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return s_.size() == b.size() ? 0 : (s_.size() < b.size() ? -1 : 1);
}

template <class Ch>
int CStringT<Ch>::Find(Ch ch, int start) const {
    if (start < 0) start = 0;
    // A start at or past the end finds nothing, so Find on an empty string is -1.
    if (static_cast<size_t>(start) >= s_.size()) return -1;
    const size_t p = s_.find(ch, static_cast<size_t>(start));
    return p == StringType::npos ? -1 : static_cast<int>(p);
}

template <class Ch>
int CStringT<Ch>::Find(PCXSTR sub, int start) const {
    if (start < 0) start = 0;
    // Here a start equal to the length is allowed, so an empty sub is found there: Find(u"",
    // GetLength()) returns the length. A null sub gives -1.
    if (!sub || static_cast<size_t>(start) > s_.size()) return -1;
    const size_t p = s_.find(ViewType(sub), static_cast<size_t>(start));
    return p == StringType::npos ? -1 : static_cast<int>(p);
}

template <class Ch>
int CStringT<Ch>::ReverseFind(Ch ch) const {
    const size_t p = s_.rfind(ch);
    return p == StringType::npos ? -1 : static_cast<int>(p);
}

template <class Ch>
int CStringT<Ch>::FindOneOf(PCXSTR set) const {
    const ViewType v = SafeView(set);
    if (v.empty()) return -1;
    const size_t p = s_.find_first_of(v);
    return p == StringType::npos ? -1 : static_cast<int>(p);
}

template <class Ch>
CStringT<Ch> CStringT<Ch>::Left(int count) const {
    return CStringT(s_.substr(0, std::min(ToSize(count), s_.size())));
}

template <class Ch>
CStringT<Ch> CStringT<Ch>::Right(int count) const {
    const size_t n = std::min(ToSize(count), s_.size());
    // n is clamped first, so s_.size() - n cannot wrap: Right(10) of "abc" is "abc".
    return CStringT(s_.substr(s_.size() - n));
}

template <class Ch>
CStringT<Ch> CStringT<Ch>::Mid(int first) const {
    const size_t f = std::min(ToSize(first), s_.size());
    return CStringT(s_.substr(f));
}

template <class Ch>
CStringT<Ch> CStringT<Ch>::Mid(int first, int count) const {
    const size_t f = std::min(ToSize(first), s_.size());
    // The count is clamped to what remains after f: Mid(2, 10) of "abcd" is "cd".
    return CStringT(s_.substr(f, std::min(ToSize(count), s_.size() - f)));
}

template <class Ch>
CStringT<Ch> CStringT<Ch>::SpanIncluding(PCXSTR set) const {
    // Keeps the leading run of characters that are in the set: "abc123" with the set "cba" gives
    // "abc". A null set gives an empty result.
    const size_t p = s_.find_first_not_of(SafeView(set));
    return Left(p == StringType::npos ? GetLength() : static_cast<int>(p));
}

template <class Ch>
CStringT<Ch> CStringT<Ch>::SpanExcluding(PCXSTR set) const {
    const ViewType v = SafeView(set);
    // An empty or null set excludes nothing, so the whole string is returned.
    const size_t p = v.empty() ? StringType::npos : s_.find_first_of(v);
    return Left(p == StringType::npos ? GetLength() : static_cast<int>(p));
}

// Traced on "a,,b" with "," from 0: from=0, to=1, start=2, and it returns "a". The next call skips
// the second comma, so from=3, to=4, start=5, and it returns "b". The call after that sees start
// past the end and sets -1.
template <class Ch>
CStringT<Ch> CStringT<Ch>::Tokenize(PCXSTR tokens, int& start) const {
    if (start < 0 || static_cast<size_t>(start) >= s_.size()) {
        start = -1;
        return CStringT();
    }
    const ViewType set = SafeView(tokens);
    if (set.empty()) {
        // No delimiters: the rest is one token, and the next call ends.
        CStringT r(s_.substr(static_cast<size_t>(start)));
        start = GetLength();
        return r;
    }
    const size_t from = s_.find_first_not_of(set, static_cast<size_t>(start));
    // Only delimiters remain, for example a trailing ",,", so the walk ends here just as it does
    // at the end.
    if (from == StringType::npos) {
        start = -1;
        return CStringT();
    }
    size_t to = s_.find_first_of(set, from);
    if (to == StringType::npos) to = s_.size();
    // to + 1 steps over the delimiter that ended the token. At the end of the string this is one
    // past the length, which the first check treats as finished.
    start = static_cast<int>(to + 1);
    return CStringT(s_.substr(from, to - from));
}

template <class Ch>
CStringT<Ch>& CStringT<Ch>::TrimLeft() {
    size_t i = 0;
    while (i < s_.size() && IsSpace(s_[i])) ++i;
    s_.erase(0, i);
    return *this;
}

template <class Ch>
CStringT<Ch>& CStringT<Ch>::TrimRight() {
    size_t n = s_.size();
    while (n > 0 && IsSpace(s_[n - 1])) --n;
    s_.resize(n);
    return *this;
}

template <class Ch>
CStringT<Ch>& CStringT<Ch>::TrimLeft(PCXSTR set) {
    // If every character is in the set, find_first_not_of gives npos and the whole string is
    // erased.
    const size_t p = s_.find_first_not_of(SafeView(set));
    s_.erase(0, p == StringType::npos ? s_.size() : p);
    return *this;
}

template <class Ch>
CStringT<Ch>& CStringT<Ch>::TrimRight(PCXSTR set) {
    const size_t p = s_.find_last_not_of(SafeView(set));
    // npos means every character is in the set, so the string empties.
    s_.resize(p == StringType::npos ? 0 : p + 1);
    return *this;
}

template <class Ch>
CStringT<Ch>& CStringT<Ch>::TrimLeft(Ch ch) {
    // Builds a one-character, NUL-terminated set so that this overload reuses the set version. A
    // NUL ch makes an empty set, which trims nothing.
    const Ch set[2] = {ch, Ch()};
    return TrimLeft(set);
}

template <class Ch>
CStringT<Ch>& CStringT<Ch>::TrimRight(Ch ch) {
    const Ch set[2] = {ch, Ch()};
    return TrimRight(set);
}

template <class Ch>
CStringT<Ch>& CStringT<Ch>::Trim() {
    return TrimRight().TrimLeft();
}
template <class Ch>
CStringT<Ch>& CStringT<Ch>::Trim(Ch ch) {
    return TrimRight(ch).TrimLeft(ch);
}
template <class Ch>
CStringT<Ch>& CStringT<Ch>::Trim(PCXSTR set) {
    return TrimRight(set).TrimLeft(set);
}

template <class Ch>
CStringT<Ch>& CStringT<Ch>::MakeUpper() {
    // Each code unit is replaced in place by its mapping, so the length never changes.
    for (auto& c : s_) c = Upper(c);
    return *this;
}

template <class Ch>
CStringT<Ch>& CStringT<Ch>::MakeLower() {
    for (auto& c : s_) c = Lower(c);
    return *this;
}

template <class Ch>
CStringT<Ch>& CStringT<Ch>::MakeReverse() {
    std::reverse(s_.begin(), s_.end());
    return *this;
}

template <class Ch>
CStringT<Ch>& CStringT<Ch>::Truncate(int length) {
    // Truncate only shortens. A length at or beyond the size leaves the string alone, and a
    // negative one empties it.
    if (ToSize(length) < s_.size()) s_.resize(ToSize(length));
    return *this;
}

template <class Ch>
int CStringT<Ch>::Replace(Ch oldCh, Ch newCh) {
    int n = 0;
    for (auto& c : s_)
        if (c == oldCh) c = newCh, ++n;
    return n;
}

template <class Ch>
int CStringT<Ch>::Replace(PCXSTR oldText, PCXSTR newText) {
    const ViewType from = SafeView(oldText);
    const ViewType to = SafeView(newText);
    // An empty or null old text replaces nothing and returns 0.
    if (from.empty()) return 0;
    int n = 0;
    StringType out;
    size_t pos = 0;
    for (;;) {
        const size_t p = s_.find(from, pos);
        if (p == StringType::npos) break;
        out.append(s_, pos, p - pos);
        out.append(to);
        // The search resumes after the inserted text, so replacing "a" with "aa" in "aa" gives
        // "aaaa" and returns 2 instead of repeating.
        pos = p + from.size();
        ++n;
    }
    // The new buffer is swapped in only when something matched; otherwise s_ is left untouched.
    if (n == 0) return 0;
    out.append(s_, pos, StringType::npos);
    s_.swap(out);
    return n;
}

template <class Ch>
int CStringT<Ch>::Remove(Ch ch) {
    const size_t before = s_.size();
    s_.erase(std::remove(s_.begin(), s_.end(), ch), s_.end());
    // The count removed is the size before minus the size after.
    return static_cast<int>(before - s_.size());
}

template <class Ch>
int CStringT<Ch>::Insert(int index, Ch ch) {
    // The index is clamped to the end, so Insert(100, ch) appends. The return value is the new
    // length.
    s_.insert(std::min(ToSize(index), s_.size()), 1, ch);
    return GetLength();
}

template <class Ch>
int CStringT<Ch>::Insert(int index, PCXSTR text) {
    s_.insert(std::min(ToSize(index), s_.size()), SafeView(text));
    return GetLength();
}

template <class Ch>
int CStringT<Ch>::Delete(int index, int count) {
    const size_t i = std::min(ToSize(index), s_.size());
    // Both start and count are clamped: Delete(2, 10) on "abcd" leaves "ab".
    s_.erase(i, std::min(ToSize(count), s_.size() - i));
    return GetLength();
}

template <class Ch>
typename CStringT<Ch>::PXSTR CStringT<Ch>::GetBuffer(int minLength) {
    // GetBuffer only grows the string, padding with NULs; a smaller request keeps the content and
    // its length.
    if (ToSize(minLength) > s_.size()) s_.resize(ToSize(minLength));
    return s_.data();
}

template <class Ch>
typename CStringT<Ch>::PXSTR CStringT<Ch>::GetBufferSetLength(int length) {
    // Sets the length exactly, truncating or padding with NULs.
    s_.resize(ToSize(length));
    return s_.data();
}

template <class Ch>
void CStringT<Ch>::ReleaseBuffer(int newLength) {
    if (newLength < 0) {
        // Up to the first NUL the caller wrote, never past the buffer.
        const size_t n = std::basic_string_view<Ch>(s_.data(), s_.size()).find(Ch());
        if (n != StringType::npos) s_.resize(n);
    } else if (static_cast<size_t>(newLength) <= s_.size()) {
        s_.resize(static_cast<size_t>(newLength));
    }
}

template <class Ch>
BOOL CStringT<Ch>::LoadString(UINT id, const void* moduleAnchor) {
    std::u16string_view text;
    // When the id is missing, FALSE is returned and the string is unchanged. For CStringA the text
    // is narrowed through the ANSI code page.
    if (!plat::FindStringFor(moduleAnchor, id, text)) return FALSE;
    if constexpr (std::is_same_v<Ch, char16_t>)
        s_.assign(text);
    else
        s_ = Latin1Convert<char>(text.data(), text.size());
    return TRUE;
}

// Both widths are instantiated here, matching the extern template declarations in the header, so
// other files use these definitions.
template class CStringT<char16_t>;
template class CStringT<char>;
