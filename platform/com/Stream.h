// Byte streams of the COM family: global memory blocks (HGLOBAL), IStream,
// and a stream over a global memory block (CreateStreamOnHGlobal). Used by
// the MIME callers and by the console's data objects. Failures return an
// HRESULT; the global memory calls return null with the last error set.
#pragma once

#include "platform/com/ComBase.h"

// ---- global memory -----------------------------------------------------------------
// A block is a heap record with its size; a "movable" block never moves
// here, so GlobalLock gives the same pointer each time. A fixed block
// (GMEM_FIXED) keeps its size: a stream cannot write past its end
// (STG_E_MEDIUMFULL), as Windows cannot grow such a block in place.
using HGLOBAL = void*;
constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GMEM_SHARE = 0x2000;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// Null for a null block.
LPVOID GlobalLock(HGLOBAL block);
BOOL GlobalUnlock(HGLOBAL block);
SIZE_T GlobalSize(HGLOBAL block);
// Returns null on success, as Windows does.
HGLOBAL GlobalFree(HGLOBAL block);

// ---- streams --------------------------------------------------------------------------
constexpr DWORD STREAM_SEEK_SET = 0;
constexpr DWORD STREAM_SEEK_CUR = 1;
constexpr DWORD STREAM_SEEK_END = 2;

constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001u);
constexpr HRESULT STG_E_MEDIUMFULL = static_cast<HRESULT>(0x80030070u);
constexpr HRESULT STG_E_ACCESSDENIED = static_cast<HRESULT>(0x80030005u);
constexpr HRESULT STG_E_INVALIDPOINTER = static_cast<HRESULT>(0x80030009u);
constexpr HRESULT STG_E_READFAULT = static_cast<HRESULT>(0x8003001Eu);
constexpr HRESULT STG_E_WRITEFAULT = static_cast<HRESULT>(0x8003001Du);

struct ISequentialStream : IUnknown {
    static constexpr IID kIid = {0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
    // Reads up to cb bytes; S_OK with fewer (0 at the end) is not an error.
    STDMETHOD(Read)(void* pv, ULONG cb, ULONG* pcbRead) PURE;
    STDMETHOD(Write)(const void* pv, ULONG cb, ULONG* pcbWritten) PURE;
};

struct IStream : ISequentialStream {
    static constexpr IID kIid = {0x0000000C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    using Base = ISequentialStream;
    STDMETHOD(Seek)(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) PURE;
    STDMETHOD(SetSize)(ULARGE_INTEGER libNewSize) PURE;
    STDMETHOD(Commit)(DWORD grfCommitFlags) PURE;
};
using LPSTREAM = IStream*;

inline constexpr IID IID_ISequentialStream = ISequentialStream::kIid;
inline constexpr IID IID_IStream = IStream::kIid;

// The position a seek of a stream at current, whose end is end, moves to:
// STG_E_INVALIDFUNCTION for an unknown origin, a position before the start
// or one past what a 64-bit size holds.
HRESULT NewStreamPosition(ULONGLONG current, ULONGLONG end, LARGE_INTEGER move, DWORD origin, ULONGLONG& out);

// A stream over the block (a new zero-sized one when hGlobal is null); a
// movable block grows as the stream is written and is freed with the stream's last
// release when fDeleteOnRelease is TRUE.
HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm);
// The block under a stream made by CreateStreamOnHGlobal.
HRESULT GetHGlobalFromStream(LPSTREAM pstm, HGLOBAL* phglobal);
