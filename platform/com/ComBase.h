// COM basics: IUnknown and IDispatch, interface identifiers, a reference-
// counting base for our own objects, apartment initialisation counters and
// the task allocator. Used by the directory layer and every COM caller.
// Nothing here fails except allocation (nullptr / E_OUTOFMEMORY).
#pragma once

#include <atomic>
#include <new>
#include <type_traits>

#include "platform/base/WinError.h"
#include "platform/base/WinTypes.h"

#define STDMETHODCALLTYPE
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define PURE = 0

using SCODE = LONG;
using OLECHAR = WCHAR;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

// Every interface names its identifier as kIid and, when it extends
// another interface than IUnknown, that interface as Base.
struct IUnknown {
    static constexpr IID kIid = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

protected:
    virtual ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;

// Late binding is never used by the callers; IDispatch exists so that
// directory objects travel in VT_DISPATCH values.
struct IDispatch : IUnknown {
    static constexpr IID kIid = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    using Base = IUnknown;
};
using LPDISPATCH = IDispatch*;

inline constexpr IID IID_IUnknown = IUnknown::kIid;
inline constexpr IID IID_IDispatch = IDispatch::kIid;
inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
#define IID_NULL GUID_NULL
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
inline bool IsEqualIID(REFIID a, REFIID b) { return a == b; }

namespace plat::com {

template <class T>
constexpr const IID& UuidOf() {
    return T::kIid;
}

namespace detail {
template <class T, class = void>
struct BaseOf {
    using type = IUnknown;
};
template <class T>
struct BaseOf<T, std::void_t<typename T::Base>> {
    using type = typename T::Base;
};

// The interface pointer of obj for riid when Itf or one of its bases has
// that identifier.
template <class Itf, class Obj>
void* Match(Obj* obj, REFIID riid) {
    if (riid == Itf::kIid) return static_cast<Itf*>(obj);
    using B = typename BaseOf<Itf>::type;
    if constexpr (!std::is_same_v<B, IUnknown>) {
        if (riid == B::kIid) return static_cast<B*>(static_cast<Itf*>(obj));
        return Match<B>(static_cast<Itf*>(obj), riid);
    }
    return nullptr;
}
}  // namespace detail

// Reference-counted base for the platform's own COM objects. Created with
// one reference owned by the creator; Release at zero deletes.
// QueryInterface answers IUnknown and every listed interface with its bases.
//
// An object can be made part of a controlling outer object (aggregation)
// right after its creation: Aggregate hands out the object's own inner
// IUnknown, which takes over the creator's reference and answers for the
// object's life and interfaces, while QueryInterface, AddRef and Release
// of every interface of the object go to the outer object.
template <class First, class... Rest>
class ComObject : public First, public Rest... {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        return outer_ ? outer_->QueryInterface(riid, ppv) : OwnQueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return outer_ ? outer_->AddRef() : ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override { return outer_ ? outer_->Release() : ReleaseOwn(); }

    // Makes the new object part of outer (not held: the outer object holds
    // the inner IUnknown returned, with the creator's reference).
    IUnknown* Aggregate(IUnknown* outer) {
        outer_ = outer;
        return &inner_;
    }

protected:
    ComObject() = default;
    ~ComObject() override = default;
    // Objects that refuse some listed interface in some state override this.
    virtual void* FindInterface(REFIID riid) {
        void* p = detail::Match<First>(this, riid);
        ((p = p ? p : detail::Match<Rest>(this, riid)), ...);
        return p;
    }

private:
    // The object's own IUnknown when it is aggregated.
    struct Inner final : IUnknown {
        explicit Inner(ComObject* object) : self(object) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
            return self->OwnQueryInterface(riid, ppv);
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return ++self->refs_; }
        ULONG STDMETHODCALLTYPE Release() override { return self->ReleaseOwn(); }
        ComObject* self;
    };

    // IUnknown is the object's own (the inner one when aggregated), held
    // on the object's count; any other interface is held through its
    // AddRef, which goes to the outer object when there is one.
    HRESULT OwnQueryInterface(REFIID riid, void** ppv) {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown) {
            *ppv = outer_ ? static_cast<IUnknown*>(&inner_) : static_cast<IUnknown*>(static_cast<First*>(this));
            ++refs_;
            return S_OK;
        }
        void* p = FindInterface(riid);
        if (!p) return E_NOINTERFACE;
        AddRef();
        *ppv = p;
        return S_OK;
    }
    ULONG ReleaseOwn() {
        const ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }

    std::atomic<ULONG> refs_{1};
    IUnknown* outer_ = nullptr;
    Inner inner_{this};
};

// Hands out the riid interface of a new object and drops the creator's
// reference; with an outer object the new object is aggregated into it
// and the answer is its inner IUnknown, which is the only interface that
// may be asked for then (CLASS_E_NOAGGREGATION otherwise). A null object
// (its allocation failed) is E_OUTOFMEMORY.
template <class T>
HRESULT QueryNewObject(T* object, IUnknown* outer, REFIID riid, void** ppv) {
    if (!ppv) {
        if (object) object->Release();
        return E_POINTER;
    }
    *ppv = nullptr;
    if (!object) return E_OUTOFMEMORY;
    if (outer) {
        if (riid != IID_IUnknown) {
            object->Release();
            return CLASS_E_NOAGGREGATION;
        }
        *ppv = object->Aggregate(outer);
        return S_OK;
    }
    const HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}

// A new object of a class of the platform (not aggregated).
template <class T>
HRESULT CreateObject(REFIID riid, void** ppv) {
    return QueryNewObject(new (std::nothrow) T, nullptr, riid, ppv);
}

}  // namespace plat::com

#define IID_PPV_ARGS(pp) \
    ::plat::com::UuidOf<std::remove_pointer_t<std::remove_reference_t<decltype(*(pp))>>>(), reinterpret_cast<void**>(pp)

// ---- apartments ------------------------------------------------------------
// There is one kind of apartment: a per-thread counter, so that every
// successful CoInitialize is matched by one CoUninitialize. The first call on
// a thread gives S_OK, later ones S_FALSE.
constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
HRESULT CoInitialize(LPVOID reserved);
HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
void CoUninitialize();

// ---- object creation -------------------------------------------------------------
// Classes are created in process only: each family that stands in for a
// class registers its creator under the class identifier (for instance the
// directory family's system information object), and CoCreateInstance looks
// it up first (aggregation refused with CLASS_E_NOAGGREGATION); any other
// class is created through its registered in-process server (Ole.h,
// CoGetClassObject). A class found in neither is REGDB_E_CLASSNOTREG.
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);

namespace plat::com {
// Creates a new object of the class and returns its riid interface in *ppv.
using ClassCreator = HRESULT (*)(REFIID riid, void** ppv);
// Registers (or replaces) the creator of a class; safe from static
// initialisers and from any thread.
void RegisterClassCreator(REFCLSID clsid, ClassCreator creator);
}  // namespace plat::com

// ---- task allocator ------------------------------------------------------------
LPVOID CoTaskMemAlloc(SIZE_T cb);
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
void CoTaskMemFree(LPVOID pv);

namespace plat::com {
// Test seam: the next count task allocations of this module fail (null),
// so that a caller's answer to an exhausted allocator can be seen.
void FailTaskAllocations(int count);
}  // namespace plat::com
