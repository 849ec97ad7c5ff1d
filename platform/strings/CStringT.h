// CString (UTF-16) and CStringA (8-bit, ANSI code page = ISO-8859-1): value
// types over std::basic_string without copy-on-write, with the MFC
// operations the system uses. Indexes out of range clamp (Mid, Left, Find,
// Insert, Delete...) instead of throwing; GetAt/operator[] past the end
// read NUL and SetAt past the end does nothing.
#pragma once

#include <compare>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/base/WinTypes.h"
#include "platform/strings/FormatArg.h"
#include "platform/strings/ModuleAnchor.h"

template <class Ch>
class CStringT {
public:
    using XCHAR = Ch;
    using YCHAR = std::conditional_t<std::is_same_v<Ch, char16_t>, char, char16_t>;
    using PXSTR = Ch*;
    using PCXSTR = const Ch*;
    using PCYSTR = const YCHAR*;
    using StringType = std::basic_string<Ch>;
    using ViewType = std::basic_string_view<Ch>;

    CStringT() = default;
    CStringT(const CStringT&) = default;
    CStringT(CStringT&&) noexcept = default;
    CStringT& operator=(const CStringT&) = default;
    CStringT& operator=(CStringT&&) noexcept = default;

    CStringT(PCXSTR s) : s_(s ? ViewType(s) : ViewType()) {}
    CStringT(PCXSTR s, int length) : s_(s && length > 0 ? ViewType(s, static_cast<size_t>(length)) : ViewType()) {}
    // Converts through the ANSI code page (ISO-8859-1): bytes become the
    // characters of the same value; wide characters above U+00FF become '?'.
    CStringT(PCYSTR s);
    CStringT(PCYSTR s, int length);
    CStringT(const CStringT<YCHAR>& other);
    CStringT(Ch ch, int repeat = 1) : s_(repeat > 0 ? static_cast<size_t>(repeat) : 0, ch) {}
    CStringT(YCHAR ch, int repeat = 1);
    CStringT(ViewType v) : s_(v) {}
    CStringT(const StringType& s) : s_(s) {}
    CStringT(StringType&& s) noexcept : s_(std::move(s)) {}

    CStringT& operator=(PCXSTR s) {
        s_ = s ? ViewType(s) : ViewType();
        return *this;
    }
    CStringT& operator=(PCYSTR s) { return *this = CStringT(s); }
    CStringT& operator=(Ch ch) {
        s_.assign(1, ch);
        return *this;
    }
    CStringT& operator=(ViewType v) {
        s_ = v;
        return *this;
    }

    // ---- size and characters
    int GetLength() const { return static_cast<int>(s_.size()); }
    bool IsEmpty() const { return s_.empty(); }
    void Empty() { s_.clear(); }
    Ch GetAt(int i) const { return i >= 0 && static_cast<size_t>(i) < s_.size() ? s_[static_cast<size_t>(i)] : Ch(); }
    void SetAt(int i, Ch ch) {
        if (i >= 0 && static_cast<size_t>(i) < s_.size()) s_[static_cast<size_t>(i)] = ch;
    }
    Ch operator[](int i) const { return GetAt(i); }
    PCXSTR GetString() const { return s_.c_str(); }
    operator PCXSTR() const { return s_.c_str(); }
    const StringType& Str() const { return s_; }
    StringType& Str() { return s_; }
    ViewType View() const { return s_; }

    // ---- concatenation
    CStringT& operator+=(const CStringT& o) {
        s_ += o.s_;
        return *this;
    }
    CStringT& operator+=(PCXSTR s) {
        if (s) s_ += s;
        return *this;
    }
    CStringT& operator+=(PCYSTR s) { return *this += CStringT(s); }
    CStringT& operator+=(Ch ch) {
        s_ += ch;
        return *this;
    }
    CStringT& operator+=(ViewType v) {
        s_ += v;
        return *this;
    }
    void Append(PCXSTR s) { *this += s; }
    void Append(PCXSTR s, int length) {
        if (s && length > 0) s_.append(s, static_cast<size_t>(length));
    }
    void Append(const CStringT& o) { s_ += o.s_; }
    void AppendChar(Ch ch) { s_ += ch; }

    friend CStringT operator+(const CStringT& a, const CStringT& b) {
        CStringT r(a);
        r.s_ += b.s_;
        return r;
    }
    friend CStringT operator+(const CStringT& a, PCXSTR b) {
        CStringT r(a);
        r += b;
        return r;
    }
    friend CStringT operator+(PCXSTR a, const CStringT& b) {
        CStringT r(a);
        r.s_ += b.s_;
        return r;
    }
    friend CStringT operator+(const CStringT& a, Ch b) {
        CStringT r(a);
        r.s_ += b;
        return r;
    }
    friend CStringT operator+(Ch a, const CStringT& b) {
        CStringT r(a);
        r.s_ += b.s_;
        return r;
    }

    // ---- comparison (ordinal by code unit, as wcscmp)
    friend bool operator==(const CStringT& a, const CStringT& b) { return a.s_ == b.s_; }
    friend bool operator==(const CStringT& a, PCXSTR b) { return a.s_ == (b ? ViewType(b) : ViewType()); }
    friend std::strong_ordering operator<=>(const CStringT& a, const CStringT& b) {
        return a.Compare(b.GetString()) <=> 0;
    }
    friend std::strong_ordering operator<=>(const CStringT& a, PCXSTR b) { return a.Compare(b) <=> 0; }
    int Compare(PCXSTR s) const;
    int CompareNoCase(PCXSTR s) const;

    // ---- search: -1 when not found or start is past the end
    int Find(Ch ch, int start = 0) const;
    int Find(PCXSTR sub, int start = 0) const;
    int ReverseFind(Ch ch) const;
    int FindOneOf(PCXSTR set) const;

    // ---- extraction
    CStringT Left(int count) const;
    CStringT Right(int count) const;
    CStringT Mid(int first) const;
    CStringT Mid(int first, int count) const;
    CStringT SpanIncluding(PCXSTR set) const;
    CStringT SpanExcluding(PCXSTR set) const;
    // Next token after skipping delimiters from start; start moves past the
    // token, or becomes -1 (with an empty result) when no token is left.
    CStringT Tokenize(PCXSTR tokens, int& start) const;

    // ---- changes
    CStringT& Trim();
    CStringT& Trim(Ch ch);
    CStringT& Trim(PCXSTR set);
    CStringT& TrimLeft();
    CStringT& TrimLeft(Ch ch);
    CStringT& TrimLeft(PCXSTR set);
    CStringT& TrimRight();
    CStringT& TrimRight(Ch ch);
    CStringT& TrimRight(PCXSTR set);
    CStringT& MakeUpper();
    CStringT& MakeLower();
    CStringT& MakeReverse();
    CStringT& Truncate(int length);
    int Replace(Ch oldCh, Ch newCh);
    int Replace(PCXSTR oldText, PCXSTR newText);
    int Remove(Ch ch);
    int Insert(int index, Ch ch);
    int Insert(int index, PCXSTR text);
    int Delete(int index, int count = 1);

    // ---- raw buffer access: the buffer holds at least minLength characters
    // plus a NUL; ReleaseBuffer(-1) takes the length up to the first NUL.
    PXSTR GetBuffer() { return s_.data(); }
    PXSTR GetBuffer(int minLength);
    PXSTR GetBufferSetLength(int length);
    void ReleaseBuffer(int newLength = -1);
    void ReleaseBufferSetLength(int newLength) { ReleaseBuffer(newLength); }
    void Preallocate(int length) {
        if (length > 0) s_.reserve(static_cast<size_t>(length));
    }
    void FreeExtra() { s_.shrink_to_fit(); }

    // ---- formatting (see FormatCore.cpp for the conventions)
    template <class... A>
    void Format(PCXSTR format, const A&... args) {
        const plat::FormatArg list[] = {plat::MakeFormatArg(args)..., plat::FormatArg()};
        s_.clear();
        FormatList(format, list, sizeof...(A));
    }
    template <class... A>
    void AppendFormat(PCXSTR format, const A&... args) {
        const plat::FormatArg list[] = {plat::MakeFormatArg(args)..., plat::FormatArg()};
        FormatList(format, list, sizeof...(A));
    }
    void FormatList(PCXSTR format, const plat::FormatArg* args, size_t count) {
        if (format) plat::FormatCore(s_, ViewType(format), args, count);
    }
    // The same with the format taken from the caller's string table (an
    // unknown id gives an empty string).
    template <class... A>
    void Format(UINT formatId, const A&... args) {
        CStringT f;
        f.LoadString(formatId, &plat::kModuleAnchor);
        Format(f.GetString(), args...);
    }
    // FormatMessage-style "%1".."%99" inserts with optional "!spec!" and
    // the escapes "%n", "%%"...; an insert's text is never expanded again.
    template <class... A>
    void FormatMessage(PCXSTR format, const A&... args) {
        const plat::FormatArg list[] = {plat::MakeFormatArg(args)..., plat::FormatArg()};
        s_.clear();
        if (format) plat::FormatMessageCore(s_, ViewType(format), list, sizeof...(A), false);
    }
    template <class... A>
    void FormatMessage(UINT formatId, const A&... args) {
        CStringT f;
        f.LoadString(formatId, &plat::kModuleAnchor);
        FormatMessage(f.GetString(), args...);
    }

    // ---- string table: the text of an id from the calling module's table
    // (or the program's). FALSE, with the string unchanged, when missing.
    BOOL LoadString(UINT id, const void* moduleAnchor = &plat::kModuleAnchor);

private:
    StringType s_;
};

using CString = CStringT<char16_t>;
using CStringW = CStringT<char16_t>;
using CStringA = CStringT<char>;

extern template class CStringT<char16_t>;
extern template class CStringT<char>;

namespace plat {
template <class Ch>
inline const Ch* CStringData(const CStringT<Ch>& s) {
    return s.GetString();
}
template <class Ch>
inline std::size_t CStringLength(const CStringT<Ch>& s) {
    return static_cast<std::size_t>(s.GetLength());
}
// Simple Unicode case mapping of one UTF-16 code unit (surrogates unchanged).
char16_t ToUpperChar(char16_t c);
char16_t ToLowerChar(char16_t c);
}  // namespace plat

template <class Ch>
struct std::hash<CStringT<Ch>> {
    size_t operator()(const CStringT<Ch>& s) const noexcept {
        return std::hash<std::basic_string_view<Ch>>()(s.View());
    }
};
