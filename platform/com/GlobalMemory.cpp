// Global memory blocks and the stream over one.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/base/LastError.h"
#include "platform/com/Stream.h"

namespace {

// A global memory block: a handle that owns a heap buffer and its size.
struct GlobalBlock {
    // At least one byte is allocated even when size is zero, so data is never null.
    BYTE* data;
    SIZE_T size;
    // The GlobalAlloc flags as given; only GMEM_MOVEABLE lets a stream grow the block.
    UINT flags;
};

GlobalBlock* ToBlock(HGLOBAL h) { return static_cast<GlobalBlock*>(h); }

// Resizes a block's buffer; the handle stays the same.
bool ResizeBlock(GlobalBlock* block, SIZE_T bytes) {
    if (bytes == block->size) return true;
    // The one-byte minimum keeps the buffer non-null when the size drops to zero; on failure the
    // old buffer and size are kept.
    BYTE* p = static_cast<BYTE*>(std::realloc(block->data, bytes ? bytes : 1));
    if (!p) return false;
    // Bytes added by growth are zeroed, so a write or SetSize past the old end leaves no
    // uninitialised gap.
    if (bytes > block->size) std::memset(p + block->size, 0, bytes - block->size);
    block->data = p;
    block->size = bytes;
    return true;
}

}  // namespace

// Adds a signed offset to the base chosen by origin; for example current 10, move -4 and
// STREAM_SEEK_CUR give 6. A negative result or a signed overflow is STG_E_INVALIDFUNCTION with out
// untouched; positions past end are allowed.
HRESULT NewStreamPosition(ULONGLONG current, ULONGLONG end, LARGE_INTEGER move, DWORD origin, ULONGLONG& out) {
    LONGLONG base;
    switch (origin) {
        case STREAM_SEEK_SET: base = 0; break;
        case STREAM_SEEK_CUR: base = static_cast<LONGLONG>(current); break;
        case STREAM_SEEK_END: base = static_cast<LONGLONG>(end); break;
        default: return STG_E_INVALIDFUNCTION;
    }
    LONGLONG pos;
    if (__builtin_add_overflow(base, move.QuadPart, &pos) || pos < 0) return STG_E_INVALIDFUNCTION;
    out = static_cast<ULONGLONG>(pos);
    return S_OK;
}

namespace {

// The largest stream a global block may grow to.
constexpr ULONGLONG kMaxMemoryStream = 0x7FFFFFFFull;

// IStream over one global block: reads and writes go at m_pos, writes grow a moveable block, and
// m_lock serialises every access to the position and the block.
class HGlobalStream final : public plat::com::ComObject<IStream> {
public:
    HGlobalStream(HGLOBAL block, bool deleteOnRelease) : m_block(block), m_delete(deleteOnRelease) {}

    HGLOBAL Block() const { return m_block; }

    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        if (pcbRead) *pcbRead = 0;
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        std::lock_guard<std::mutex> lock(m_lock);
        GlobalBlock* b = ToBlock(m_block);
        ULONG n = 0;
        // Reading at or past the end gives zero bytes and S_OK; n fits a ULONG because it is no
        // larger than cb.
        if (m_pos < b->size) n = static_cast<ULONG>(std::min<ULONGLONG>(cb, b->size - m_pos));
        if (n) std::memcpy(pv, b->data + m_pos, n);
        m_pos += n;
        if (pcbRead) *pcbRead = n;
        return S_OK;
    }
    STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        if (pcbWritten) *pcbWritten = 0;
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        std::lock_guard<std::mutex> lock(m_lock);
        GlobalBlock* b = ToBlock(m_block);
        // A write may start past the end after a Seek: with size 4, position 8 and cb 2 the block
        // grows to 10 bytes and bytes 4 to 7 are zeroed by ResizeBlock.
        ULONGLONG end = m_pos + cb;
        if (end > kMaxMemoryStream) return STG_E_MEDIUMFULL;
        if (end > b->size && !(b->flags & GMEM_MOVEABLE)) return STG_E_MEDIUMFULL;
        if (end > b->size && !ResizeBlock(b, static_cast<SIZE_T>(end))) return E_OUTOFMEMORY;
        if (cb) std::memcpy(b->data + m_pos, pv, cb);
        m_pos = end;
        if (pcbWritten) *pcbWritten = cb;
        return S_OK;
    }
    STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPos) override {
        std::lock_guard<std::mutex> lock(m_lock);
        ULONGLONG pos;
        // The block's current size serves as the end for STREAM_SEEK_END.
        HRESULT hr = NewStreamPosition(m_pos, ToBlock(m_block)->size, move, origin, pos);
        if (FAILED(hr)) return hr;
        m_pos = pos;
        if (newPos) newPos->QuadPart = pos;
        return S_OK;
    }
    STDMETHODIMP SetSize(ULARGE_INTEGER size) override {
        if (size.QuadPart > kMaxMemoryStream) return STG_E_MEDIUMFULL;
        std::lock_guard<std::mutex> lock(m_lock);
        GlobalBlock* b = ToBlock(m_block);
        // Shrinking is allowed for any block, growing only for moveable ones; m_pos is not
        // clamped, so a later Read past the new end returns nothing.
        if (size.QuadPart > b->size && !(b->flags & GMEM_MOVEABLE)) return STG_E_MEDIUMFULL;
        return ResizeBlock(b, static_cast<SIZE_T>(size.QuadPart)) ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP Commit(DWORD) override { return S_OK; }

private:
    // The destructor is private, so the object is destroyed only by its final Release through
    // ComObject.
    ~HGlobalStream() override {
        if (m_delete) GlobalFree(m_block);
    }

    std::mutex m_lock;
    HGLOBAL m_block;
    bool m_delete;
    ULONGLONG m_pos = 0;
};

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
    // The handle and its buffer are separate allocations; a zero-size request still allocates one
    // byte while size records zero.
    auto* block = static_cast<GlobalBlock*>(std::malloc(sizeof(GlobalBlock)));
    BYTE* data = static_cast<BYTE*>((flags & GMEM_ZEROINIT) ? std::calloc(bytes ? bytes : 1, 1)
                                                            : std::malloc(bytes ? bytes : 1));
    // When either allocation fails the other is freed (free of null does nothing) and
    // ERROR_NOT_ENOUGH_MEMORY is set.
    if (!block || !data) {
        std::free(block);
        std::free(data);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    block->data = data;
    block->size = bytes;
    block->flags = flags;
    return block;
}

// The handle is the block record, so the buffer address comes straight from it and stays valid
// until a resize or GlobalFree.
LPVOID GlobalLock(HGLOBAL block) { return block ? ToBlock(block)->data : nullptr; }

BOOL GlobalUnlock(HGLOBAL) { return FALSE; }  // no lock count is kept: the last unlock reports FALSE

SIZE_T GlobalSize(HGLOBAL block) { return block ? ToBlock(block)->size : 0; }

HGLOBAL GlobalFree(HGLOBAL block) {
    if (block) {
        std::free(ToBlock(block)->data);
        std::free(block);
    }
    // Returns null in every case.
    return nullptr;
}

HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm) {
    if (!ppstm) return E_INVALIDARG;
    *ppstm = nullptr;
    bool own = fDeleteOnRelease != FALSE;
    // With no block given, a new empty moveable block is made so the stream can grow.
    if (!hGlobal) {
        hGlobal = GlobalAlloc(GMEM_MOVEABLE, 0);
        if (!hGlobal) return E_OUTOFMEMORY;
    }
    *ppstm = new HGlobalStream(hGlobal, own);
    return S_OK;
}

HRESULT GetHGlobalFromStream(LPSTREAM pstm, HGLOBAL* phglobal) {
    if (!pstm || !phglobal) return E_INVALIDARG;
    // Only streams made by CreateStreamOnHGlobal carry a block; any other IStream is E_INVALIDARG.
    // The handle is returned without any reference or ownership change.
    auto* s = dynamic_cast<HGlobalStream*>(pstm);
    if (!s) return E_INVALIDARG;
    *phglobal = s->Block();
    return S_OK;
}
