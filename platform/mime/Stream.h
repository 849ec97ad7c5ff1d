// Byte streams of the COM family as the MIME callers use them: IStream, a
// stream over a movable global memory block (CreateStreamOnHGlobal) and a
// stream over a file (SHCreateStreamOnFileW, with the share modes of the
// files family, so a file that another handle of this process holds without
// sharing cannot be opened). Failures return an HRESULT; the global memory
// calls return null with the last error set.
#pragma once

#include "platform/com/ComBase.h"

// ---- global memory -----------------------------------------------------------------
// A block is a heap record with its size; a "movable" block never moves
// here, so GlobalLock gives the same pointer each time.
using HGLOBAL = void*;
constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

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

constexpr DWORD STGM_READ = 0x00000000;
constexpr DWORD STGM_WRITE = 0x00000001;
constexpr DWORD STGM_READWRITE = 0x00000002;
constexpr DWORD STGM_SHARE_DENY_NONE = 0x00000040;
constexpr DWORD STGM_SHARE_DENY_READ = 0x00000030;
constexpr DWORD STGM_SHARE_DENY_WRITE = 0x00000020;
constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x00000010;
constexpr DWORD STGM_CREATE = 0x00001000;
constexpr DWORD STGM_FAILIFTHERE = 0x00000000;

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

// A stream over the block (a new zero-sized one when hGlobal is null); the
// block grows as the stream is written and is freed with the stream's last
// release when fDeleteOnRelease is TRUE.
HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm);
// The block under a stream made by CreateStreamOnHGlobal.
HRESULT GetHGlobalFromStream(LPSTREAM pstm, HGLOBAL* phglobal);
// A stream over a file: STGM_READ, STGM_WRITE or STGM_READWRITE, a share
// mode (none given is STGM_SHARE_DENY_NONE) and STGM_CREATE (create or
// truncate). A missing file is HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), a
// file held without sharing HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION).
HRESULT SHCreateStreamOnFileW(LPCWSTR pszFile, DWORD grfMode, IStream** ppstm);
