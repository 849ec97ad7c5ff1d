// CArray, MFC's growable array, as a thin wrapper over std::vector, and the
// named arrays built on it (CStringArray, CDWordArray, CByteArray). An index
// out of range is a programming error: it is reported and the process
// aborts, in every build, rather than touching memory it does not own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "platform/base/WinTypes.h"
#include "platform/strings/CStringT.h"

namespace plat {
[[noreturn]] void CollectionIndexFailure(INT_PTR index, INT_PTR size);
}

template <class TYPE, class ARG_TYPE = const TYPE&>
class CArray {
public:
    CArray() = default;

    INT_PTR GetSize() const { return static_cast<INT_PTR>(v_.size()); }
    INT_PTR GetCount() const { return GetSize(); }
    INT_PTR GetUpperBound() const { return GetSize() - 1; }
    bool IsEmpty() const { return v_.empty(); }

    // New elements are value-initialised (zero for numbers). growBy > 0
    // makes later growth go in steps of that many elements.
    void SetSize(INT_PTR newSize, INT_PTR growBy = -1) {
        if (newSize < 0) plat::CollectionIndexFailure(newSize, GetSize());
        if (growBy >= 0) growBy_ = growBy;
        Reserve(static_cast<size_t>(newSize));
        v_.resize(static_cast<size_t>(newSize));
    }
    void FreeExtra() { v_.shrink_to_fit(); }
    void RemoveAll() {
        v_.clear();
        v_.shrink_to_fit();
    }

    const TYPE& GetAt(INT_PTR i) const { return v_[Check(i)]; }
    TYPE& GetAt(INT_PTR i) { return v_[Check(i)]; }
    void SetAt(INT_PTR i, ARG_TYPE e) { v_[Check(i)] = e; }
    TYPE& ElementAt(INT_PTR i) { return v_[Check(i)]; }
    const TYPE& ElementAt(INT_PTR i) const { return v_[Check(i)]; }
    TYPE& operator[](INT_PTR i) { return v_[Check(i)]; }
    const TYPE& operator[](INT_PTR i) const { return v_[Check(i)]; }
    TYPE* GetData() { return v_.data(); }
    const TYPE* GetData() const { return v_.data(); }

    void SetAtGrow(INT_PTR i, ARG_TYPE e) {
        if (i < 0) plat::CollectionIndexFailure(i, GetSize());
        if (i >= GetSize()) {
            TYPE copy(e);  // e may live in this array
            SetSize(i + 1);
            v_[static_cast<size_t>(i)] = std::move(copy);
        } else {
            v_[static_cast<size_t>(i)] = e;
        }
    }
    INT_PTR Add(ARG_TYPE e) {
        TYPE copy(e);
        Reserve(v_.size() + 1);
        v_.push_back(std::move(copy));
        return GetSize() - 1;
    }
    INT_PTR Append(const CArray& src) {
        const INT_PTR old = GetSize();
        const std::vector<TYPE> copy(src.v_);  // src may be this array
        Reserve(v_.size() + copy.size());
        v_.insert(v_.end(), copy.begin(), copy.end());
        return old;
    }
    void Copy(const CArray& src) {
        if (&src != this) v_ = src.v_;
    }
    // An index past the end grows the array first, as MFC does.
    void InsertAt(INT_PTR i, ARG_TYPE e, INT_PTR count = 1) {
        if (i < 0 || count < 0) plat::CollectionIndexFailure(i, GetSize());
        TYPE copy(e);
        if (i > GetSize()) SetSize(i);
        Reserve(v_.size() + static_cast<size_t>(count));
        v_.insert(v_.begin() + i, static_cast<size_t>(count), copy);
    }
    void InsertAt(INT_PTR start, const CArray* src) {
        if (!src || start < 0) plat::CollectionIndexFailure(start, GetSize());
        const std::vector<TYPE> copy(src->v_);
        if (start > GetSize()) SetSize(start);
        Reserve(v_.size() + copy.size());
        v_.insert(v_.begin() + start, copy.begin(), copy.end());
    }
    void RemoveAt(INT_PTR i, INT_PTR count = 1) {
        if (i < 0 || count < 0 || i + count > GetSize()) plat::CollectionIndexFailure(i + count - 1, GetSize());
        v_.erase(v_.begin() + i, v_.begin() + i + count);
    }

private:
    size_t Check(INT_PTR i) const {
        if (i < 0 || i >= GetSize()) plat::CollectionIndexFailure(i, GetSize());
        return static_cast<size_t>(i);
    }
    void Reserve(size_t needed) {
        if (needed <= v_.capacity()) return;
        if (growBy_ > 0)
            v_.reserve(std::max(needed, v_.capacity() + static_cast<size_t>(growBy_)));
        else
            v_.reserve(std::max(needed, v_.capacity() * 2));
    }

    std::vector<TYPE> v_;
    INT_PTR growBy_ = 0;
};

class CStringArray : public CArray<CString, const CString&> {
public:
    using CArray::CArray;
};

class CDWordArray : public CArray<DWORD, DWORD> {
public:
    using CArray::CArray;
};

class CByteArray : public CArray<BYTE, BYTE> {
public:
    using CArray::CArray;
};
