// RAII holders for COM values: CComPtr / CComQIPtr (interface pointers),
// CComBSTR (a BSTR) and CComVariant (a VARIANT). Every early return of a
// caller releases what it holds. Allocation failures leave the holder empty.
#pragma once

#include <memory>
#include <utility>

#include "platform/com/Variant.h"

// Owning holder of one interface reference: taking a raw pointer adds a reference, and destruction
// and reassignment release it.
template <class T>
class CComPtr {
public:
    T* p = nullptr;

    CComPtr() = default;
    // Adds its own reference, so the caller keeps the one it passed in; Attach hands over an
    // existing reference instead.
    CComPtr(T* lp) : p(lp) {
        if (p) p->AddRef();
    }
    CComPtr(const CComPtr& o) : CComPtr(o.p) {}
    CComPtr(CComPtr&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
    ~CComPtr() { Release(); }
    CComPtr& operator=(T* lp) {
        // AddRef before Release keeps self-assignment from dropping the last reference and
        // destroying the object before it is stored again.
        if (lp) lp->AddRef();
        Release();
        p = lp;
        return *this;
    }
    CComPtr& operator=(const CComPtr& o) { return *this = o.p; }
    CComPtr& operator=(CComPtr&& o) noexcept {
        if (this != std::addressof(o)) {
            Release();
            p = std::exchange(o.p, nullptr);
        }
        return *this;
    }

    operator T*() const { return p; }
    T* operator->() const { return p; }
    T& operator*() const { return *p; }
    // For out parameters: the holder must be empty.
    T** operator&() { return &p; }
    bool operator!() const { return p == nullptr; }

    void Release() {
        // p is cleared before the call, so code reached from the object's destruction sees the
        // holder already empty.
        if (T* t = std::exchange(p, nullptr)) t->Release();
    }
    // Takes over lp's reference without adding one.
    void Attach(T* lp) {
        Release();
        p = lp;
    }
    // The caller now owns the reference and must release it.
    T* Detach() { return std::exchange(p, nullptr); }
    // Gives the caller its own reference; an empty holder yields null with S_OK.
    HRESULT CopyTo(T** ppT) const {
        if (!ppT) return E_POINTER;
        *ppT = p;
        if (p) p->AddRef();
        return S_OK;
    }
    template <class Q>
    HRESULT QueryInterface(Q** pp) const {
        if (!p) return E_POINTER;
        return p->QueryInterface(Q::kIid, reinterpret_cast<void**>(pp));
    }
    // Compares object identity through each side's IUnknown, since two interfaces of one object
    // can be different pointers; two nulls, or two failed queries, compare equal. Both references
    // are released on return.
    bool IsEqualObject(IUnknown* other) const {
        CComPtr<IUnknown> a, b;
        if (p) p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a.p));
        if (other) other->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b.p));
        return a.p == b.p;
    }
};

template <class T>
class CComQIPtr : public CComPtr<T> {
public:
    CComQIPtr() = default;
    CComQIPtr(T* lp) : CComPtr<T>(lp) {}
    // A failed query leaves the holder empty and reports nothing.
    CComQIPtr(IUnknown* lp) {
        if (lp) lp->QueryInterface(T::kIid, reinterpret_cast<void**>(&this->p));
    }
    CComQIPtr(const CComQIPtr& o) : CComPtr<T>(o.p) {}
    CComQIPtr& operator=(T* lp) {
        CComPtr<T>::operator=(lp);
        return *this;
    }
    CComQIPtr& operator=(IUnknown* lp) {
        T* q = nullptr;
        if (lp) lp->QueryInterface(T::kIid, reinterpret_cast<void**>(&q));
        // The query runs before Attach releases the old pointer, so assigning an interface of the
        // object already held keeps that object alive.
        this->Attach(q);
        return *this;
    }
    CComQIPtr& operator=(const CComQIPtr& o) {
        CComPtr<T>::operator=(o.p);
        return *this;
    }
};

// Owning holder of one BSTR, freed with SysFreeString on destruction and reassignment.
class CComBSTR {
public:
    BSTR m_str = nullptr;

    CComBSTR() = default;
    CComBSTR(LPCOLESTR psz) : m_str(SysAllocString(psz)) {}
    CComBSTR(int len, LPCOLESTR psz) : m_str(SysAllocStringLen(psz, static_cast<UINT>(len))) {}
    CComBSTR(const CComBSTR& o) : m_str(o.Copy()) {}
    CComBSTR(CComBSTR&& o) noexcept : m_str(std::exchange(o.m_str, nullptr)) {}
    ~CComBSTR() { SysFreeString(m_str); }
    CComBSTR& operator=(const CComBSTR& o) {
        if (this != std::addressof(o)) {
            // The copy is made before the old string is freed; if the copy fails the holder ends
            // up empty.
            BSTR c = o.Copy();
            SysFreeString(m_str);
            m_str = c;
        }
        return *this;
    }
    CComBSTR& operator=(CComBSTR&& o) noexcept {
        if (this != std::addressof(o)) {
            SysFreeString(m_str);
            m_str = std::exchange(o.m_str, nullptr);
        }
        return *this;
    }
    CComBSTR& operator=(LPCOLESTR psz) {
        // Assigning the holder's own string is skipped, since freeing it first would leave psz
        // dangling.
        if (psz != m_str) {
            SysFreeString(m_str);
            m_str = SysAllocString(psz);
        }
        return *this;
    }

    operator BSTR() const { return m_str; }
    BSTR* operator&() { return &m_str; }
    bool operator!() const { return m_str == nullptr; }
    UINT Length() const { return SysStringLen(m_str); }
    // Copies by length, not up to the first null, so embedded null characters survive.
    BSTR Copy() const { return m_str ? SysAllocStringLen(m_str, SysStringLen(m_str)) : nullptr; }
    HRESULT CopyTo(BSTR* pbstr) const {
        if (!pbstr) return E_POINTER;
        *pbstr = Copy();
        // A null copy is a failure only when there was a string to copy; copying an empty holder
        // gives null and S_OK.
        return (*pbstr || !m_str) ? S_OK : E_OUTOFMEMORY;
    }
    void Attach(BSTR src) {
        SysFreeString(m_str);
        m_str = src;
    }
    BSTR Detach() { return std::exchange(m_str, nullptr); }
    void Empty() {
        SysFreeString(m_str);
        m_str = nullptr;
    }
    HRESULT Append(LPCOLESTR psz);
};

// A VARIANT that clears itself on destruction; each constructor runs VariantInit first so that
// VariantCopy and VariantClear see a valid empty value.
class CComVariant : public VARIANT {
public:
    CComVariant() { VariantInit(this); }
    CComVariant(const VARIANT& src) {
        VariantInit(this);
        VariantCopy(this, &src);
    }
    CComVariant(const CComVariant& src) : CComVariant(static_cast<const VARIANT&>(src)) {}
    CComVariant(LPCOLESTR psz) {
        VariantInit(this);
        vt = VT_BSTR;
        bstrVal = SysAllocString(psz);
    }
    CComVariant(bool b) {
        VariantInit(this);
        vt = VT_BOOL;
        boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
    }
    CComVariant(int n, VARTYPE type = VT_I4) {
        VariantInit(this);
        // Only VT_INT and VT_I4 are honoured; any other requested type falls back to VT_I4, and
        // both are stored in lVal.
        vt = type == VT_INT ? VT_INT : VT_I4;
        lVal = n;
    }
    CComVariant(ULONG n) {
        VariantInit(this);
        vt = VT_UI4;
        ulVal = n;
    }
    CComVariant(double d, VARTYPE type = VT_R8) {
        VariantInit(this);
        // Only VT_DATE is honoured besides VT_R8; both are stored in dblVal.
        vt = type == VT_DATE ? VT_DATE : VT_R8;
        dblVal = d;
    }
    ~CComVariant() { VariantClear(this); }
    CComVariant& operator=(const CComVariant& src) {
        if (this != &src) VariantCopy(this, &src);
        return *this;
    }
    CComVariant& operator=(const VARIANT& src) {
        if (this != &src) VariantCopy(this, &src);
        return *this;
    }

    HRESULT Clear() { return VariantClear(this); }
    HRESULT Copy(const VARIANT* src) { return VariantCopy(this, src); }
    HRESULT ChangeType(VARTYPE type, const VARIANT* src = nullptr) {
        // With no source the value is converted in place.
        return VariantChangeType(this, src ? src : this, 0, type);
    }
    // Moves the value out into dest (which is cleared first); this becomes empty.
    HRESULT Detach(VARIANT* dest) {
        if (!dest) return E_POINTER;
        VariantClear(dest);
        *dest = *static_cast<VARIANT*>(this);
        vt = VT_EMPTY;
        return S_OK;
    }
};
