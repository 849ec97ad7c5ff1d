// Byte streams of the COM family as the MIME callers use them: IStream and
// the stream over a global memory block (platform/com/Stream.h), and a
// stream over a file (SHCreateStreamOnFileW, with the share modes of the
// files family, so a file that another handle of this process holds without
// sharing cannot be opened). Failures return an HRESULT; the global memory
// calls return null with the last error set.
#pragma once

#include "platform/com/Stream.h"

// ---- file streams ---------------------------------------------------------------------
constexpr DWORD STGM_READ = 0x00000000;
constexpr DWORD STGM_WRITE = 0x00000001;
constexpr DWORD STGM_READWRITE = 0x00000002;
constexpr DWORD STGM_SHARE_DENY_NONE = 0x00000040;
constexpr DWORD STGM_SHARE_DENY_READ = 0x00000030;
constexpr DWORD STGM_SHARE_DENY_WRITE = 0x00000020;
constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x00000010;
constexpr DWORD STGM_CREATE = 0x00001000;
constexpr DWORD STGM_FAILIFTHERE = 0x00000000;

// A stream over a file: STGM_READ, STGM_WRITE or STGM_READWRITE, a share
// mode (none given is STGM_SHARE_DENY_NONE) and STGM_CREATE (create or
// truncate). A missing file is HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), a
// file held without sharing HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION).
HRESULT SHCreateStreamOnFileW(LPCWSTR pszFile, DWORD grfMode, IStream** ppstm);
