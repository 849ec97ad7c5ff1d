// Version resources: the program's own constant, found by its file's path.
#include <cstring>

#include "platform/base/LastError.h"
#include "platform/base/WinError.h"
#include "platform/crash/Crash.h"

// A program without a version resource leaves this weak reference null.
extern "C" const VS_FIXEDFILEINFO kboProgramVersionResource __attribute__((weak));

namespace {

// Matches only the running program's own path, compared byte for byte, so any other name, or the
// same file spelled differently, yields null.
const VS_FIXEDFILEINFO* ResourceOf(LPCSTR fileName) {
    if (!&kboProgramVersionResource || !fileName) return nullptr;
    char program[4096];
    // A failed path lookup, reported as 0, also counts as no resource.
    if (plat::ProgramPath(program, sizeof program) == 0 || std::strcmp(program, fileName) != 0) return nullptr;
    return &kboProgramVersionResource;
}

}  // namespace

DWORD GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle) {
    // A non-null handle is zeroed first, even when the lookup then fails.
    if (handle) *handle = 0;
    if (!ResourceOf(fileName)) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return 0;
    }
    return sizeof(VS_FIXEDFILEINFO);
}

BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD, DWORD size, LPVOID data) {
    const VS_FIXEDFILEINFO* resource = ResourceOf(fileName);
    if (!resource) return plat::Fail(ERROR_RESOURCE_TYPE_NOT_FOUND);
    // Copies only the fixed block; a null buffer or one smaller than it fails without writing.
    if (!data || size < sizeof *resource) return plat::Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(data, resource, sizeof *resource);
    return TRUE;
}

BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, UINT* length) {
    // Only the root query "\\" is answered, and the pointer returned aims into the caller's own
    // block rather than a copy.
    if (!block || !subBlock || !buffer || std::strcmp(subBlock, "\\") != 0) return FALSE;
    if (static_cast<const VS_FIXEDFILEINFO*>(block)->dwSignature != 0xFEEF04BDu) return FALSE;
    *buffer = const_cast<LPVOID>(block);
    if (length) *length = sizeof(VS_FIXEDFILEINFO);
    return TRUE;
}
