// One-dimensional SAFEARRAYs with owned elements (BSTR, VARIANT and
// interface elements are freed with the array).
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/com/Variant.h"

namespace {
// Byte size of one element of a supported type; 0 marks a type these arrays do not hold, which
// makes creation return null. String and interface elements are stored as pointers, variant
// elements inline.
ULONG ElementSize(VARTYPE vt) {
    switch (vt) {
        case VT_I1:
        case VT_UI1: return 1;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL: return 2;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_R4:
        case VT_ERROR: return 4;
        case VT_I8:
        case VT_UI8:
        case VT_R8:
        case VT_DATE:
        case VT_CY: return 8;
        case VT_BSTR:
        case VT_DISPATCH:
        case VT_UNKNOWN: return sizeof(void*);
        case VT_VARIANT: return sizeof(VARIANT);
        default: return 0;
    }
}

// Every array records its element type, plus a flag for each kind of element that owns a resource
// freed with the array.
USHORT FeaturesOf(VARTYPE vt) {
    switch (vt) {
        case VT_BSTR: return FADF_HAVEVARTYPE | FADF_BSTR;
        case VT_VARIANT: return FADF_HAVEVARTYPE | FADF_VARIANT;
        case VT_DISPATCH: return FADF_HAVEVARTYPE | FADF_DISPATCH;
        case VT_UNKNOWN: return FADF_HAVEVARTYPE | FADF_UNKNOWN;
        default: return FADF_HAVEVARTYPE;
    }
}

BYTE* ElementAt(SAFEARRAY* psa, LONG* idx, HRESULT& hr) {
    hr = S_OK;
    if (!psa || !idx) {
        hr = E_INVALIDARG;
        return nullptr;
    }
    // The offset is computed in 64 bits so a large index minus the lower bound cannot overflow
    // LONG. For lower bound 1 and 3 elements, indices 1..3 give offsets 0..2, while 0 gives -1 and
    // 4 gives 3, and both are rejected. Only the first index is read.
    LONGLONG off = static_cast<LONGLONG>(idx[0]) - psa->rgsabound[0].lLbound;
    if (off < 0 || off >= static_cast<LONGLONG>(psa->rgsabound[0].cElements)) {
        hr = DISP_E_BADINDEX;
        return nullptr;
    }
    return static_cast<BYTE*>(psa->pvData) + off * psa->cbElements;
}

// Releases what each element owns without freeing the buffer. memcpy reads the pointer out of the
// byte buffer, with no cast of the buffer's address. Zeroed elements (null pointers, empty
// variants) release nothing.
void ClearElements(SAFEARRAY* psa) {
    BYTE* p = static_cast<BYTE*>(psa->pvData);
    for (ULONG i = 0; i < psa->rgsabound[0].cElements; ++i, p += psa->cbElements) {
        switch (psa->vt) {
            case VT_BSTR: {
                BSTR s;
                std::memcpy(&s, p, sizeof s);
                SysFreeString(s);
                break;
            }
            case VT_DISPATCH:
            case VT_UNKNOWN: {
                IUnknown* u;
                std::memcpy(&u, p, sizeof u);
                if (u) u->Release();
                break;
            }
            case VT_VARIANT: VariantClear(reinterpret_cast<VARIANT*>(p)); break;
            default: break;
        }
    }
}

// Copies one element of type vt from src to dst (dst holds no value).
HRESULT CopyElement(VARTYPE vt, const void* src, void* dst, ULONG size) {
    switch (vt) {
        case VT_BSTR: {
            BSTR s;
            std::memcpy(&s, src, sizeof s);
            // A null string copies as null, so out of memory is reported only when a real string
            // failed to copy.
            BSTR c = s ? SysAllocStringLen(s, SysStringLen(s)) : nullptr;
            if (s && !c) return E_OUTOFMEMORY;
            std::memcpy(dst, &c, sizeof c);
            return S_OK;
        }
        case VT_DISPATCH:
        case VT_UNKNOWN: {
            IUnknown* u;
            std::memcpy(&u, src, sizeof u);
            if (u) u->AddRef();
            std::memcpy(dst, &u, sizeof u);
            return S_OK;
        }
        case VT_VARIANT:
            // VariantCopy clears its destination first, and dst holds arbitrary bytes, so it is
            // made empty beforehand.
            VariantInit(static_cast<VARIANT*>(dst));
            return VariantCopy(static_cast<VARIANT*>(dst), static_cast<const VARIANT*>(src));
        default: std::memcpy(dst, src, size); return S_OK;
    }
}
}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound) {
    if (cDims != 1 || !rgsabound) return nullptr;
    return SafeArrayCreateVector(vt, rgsabound[0].lLbound, rgsabound[0].cElements);
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
    ULONG size = ElementSize(vt);
    if (size == 0) return nullptr;
    // The whole buffer must fit a LONG: with 8-byte elements at most 268435455 elements are
    // allowed.
    if (cElements > std::numeric_limits<LONG>::max() / size) return nullptr;
    auto* psa = static_cast<SAFEARRAY*>(std::calloc(1, sizeof(SAFEARRAY)));
    if (!psa) return nullptr;
    // Allocates at least one element, so an empty array still has non-null data, distinct from a
    // failed allocation. calloc zeroes the buffer, so strings and interfaces start null and
    // variants start as VT_EMPTY.
    psa->pvData = std::calloc(cElements ? cElements : 1, size);
    if (!psa->pvData) {
        std::free(psa);
        return nullptr;
    }
    psa->cDims = 1;
    psa->fFeatures = FeaturesOf(vt);
    psa->cbElements = size;
    psa->rgsabound[0].cElements = cElements;
    psa->rgsabound[0].lLbound = lLbound;
    psa->vt = vt;
    return psa;
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
    if (!psa) return S_OK;
    // Any outstanding lock or SafeArrayAccessData refuses destruction until it is undone.
    if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
    ClearElements(psa);
    std::free(psa->pvData);
    std::free(psa);
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
    if (!ppsaOut) return E_INVALIDARG;
    *ppsaOut = nullptr;
    if (!psa) return S_OK;
    // The copy has the same type and bounds. Its elements are still zero, so a failed element copy
    // can destroy it and free only what was copied so far.
    SAFEARRAY* out = SafeArrayCreateVector(psa->vt, psa->rgsabound[0].lLbound, psa->rgsabound[0].cElements);
    if (!out) return E_OUTOFMEMORY;
    const BYTE* s = static_cast<const BYTE*>(psa->pvData);
    BYTE* d = static_cast<BYTE*>(out->pvData);
    for (ULONG i = 0; i < psa->rgsabound[0].cElements; ++i) {
        HRESULT hr = CopyElement(psa->vt, s + i * psa->cbElements, d + i * psa->cbElements, psa->cbElements);
        if (FAILED(hr)) {
            SafeArrayDestroy(out);
            return hr;
        }
    }
    *ppsaOut = out;
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
    if (!psa || !pvt) return E_INVALIDARG;
    *pvt = psa->vt;
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
    if (!psa || !plLbound) return E_INVALIDARG;
    if (nDim != 1) return DISP_E_BADINDEX;
    *plLbound = psa->rgsabound[0].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
    if (!psa || !plUbound) return E_INVALIDARG;
    if (nDim != 1) return DISP_E_BADINDEX;
    *plUbound = static_cast<LONG>(psa->rgsabound[0].lLbound + static_cast<LONGLONG>(psa->rgsabound[0].cElements) - 1);
    return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa) {
    if (!psa) return E_INVALIDARG;
    ++psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
    if (!psa) return E_INVALIDARG;
    if (psa->cLocks == 0) return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
    if (!psa || !ppvData) return E_INVALIDARG;
    // Counts as a lock, so SafeArrayDestroy fails until SafeArrayUnaccessData.
    ++psa->cLocks;
    *ppvData = psa->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
    HRESULT hr;
    BYTE* p = ElementAt(psa, rgIndices, hr);
    if (!p) return hr;
    if (!pv) return E_INVALIDARG;
    // The caller receives an owned value: a new string, an AddRef'd interface or a variant copy.
    // pv must hold no value, because it is overwritten without being freed.
    return CopyElement(psa->vt, p, pv, psa->cbElements);
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
    HRESULT hr;
    BYTE* p = ElementAt(psa, rgIndices, hr);
    if (!p) return hr;
    // A lock only pins the data: elements may still be replaced, as a
    // caller holding SafeArrayAccessData expects.
    switch (psa->vt) {
        case VT_BSTR: {
            // For strings and interfaces pv is the value itself, not a pointer to it. Null is
            // allowed and empties the element. The copy is made before the old string is freed, so
            // a failed copy leaves the element unchanged.
            BSTR src = static_cast<BSTR>(pv);
            BSTR c = src ? SysAllocStringLen(src, SysStringLen(src)) : nullptr;
            if (src && !c) return E_OUTOFMEMORY;
            BSTR old;
            std::memcpy(&old, p, sizeof old);
            SysFreeString(old);
            std::memcpy(p, &c, sizeof c);
            return S_OK;
        }
        case VT_DISPATCH:
        case VT_UNKNOWN: {
            IUnknown* u = static_cast<IUnknown*>(pv);
            // AddRef comes before the old element's Release, so putting the pointer already stored
            // never drops its count to zero in between.
            if (u) u->AddRef();
            IUnknown* old;
            std::memcpy(&old, p, sizeof old);
            if (old) old->Release();
            std::memcpy(p, &u, sizeof u);
            return S_OK;
        }
        case VT_VARIANT:
            // VariantCopy frees the element's previous contents before copying.
            if (!pv) return E_INVALIDARG;
            return VariantCopy(reinterpret_cast<VARIANT*>(p), static_cast<const VARIANT*>(pv));
        default:
            if (!pv) return E_INVALIDARG;
            std::memcpy(p, pv, psa->cbElements);
            return S_OK;
    }
}
