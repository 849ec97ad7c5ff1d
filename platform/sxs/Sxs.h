// Public header of the side-by-side family: activation contexts made from a
// module's manifest resource, and the calling thread's stack of active
// contexts, activated and deactivated with a cookie, nested. The only thing
// a context decides here is the version of the common controls that the
// windows made while it is active use: 6 when its manifest depends on
// "Microsoft.Windows.Common-Controls" version 6.0.0.0, 5 otherwise and
// outside any context (the window model records it, platform/window).
//
// Each module of the process links its own copy of this layer, and with it
// its own stacks: a context a module activates is active for the windows
// that module makes. A property-sheet page carries the context it was made
// in to the sheet that makes its window, in whatever module
// (plat::window::CreatePageWindow). A context handle's record is shared by
// every module, so a handle made in one is activated and released in
// another.
//
// Failures set the last error. Deactivating out of order, which Windows
// answers with an exception, fails here instead and leaves the stack as it
// was: ERROR_SXS_EARLY_DEACTIVATION for a cookie below the top,
// ERROR_SXS_INVALID_DEACTIVATION for one not on this thread's stack.
#pragma once

#include <string_view>

#include "platform/base/WinTypes.h"

constexpr DWORD ACTCTX_FLAG_RESOURCE_NAME_VALID = 0x008;
constexpr DWORD ACTCTX_FLAG_HMODULE_VALID = 0x080;

struct ACTCTXW {
    ULONG cbSize;
    DWORD dwFlags;
    LPCWSTR lpSource;
    USHORT wProcessorArchitecture;
    WORD wLangId;
    LPCWSTR lpAssemblyDirectory;
    LPCWSTR lpResourceName;
    LPCWSTR lpApplicationName;
    HMODULE hModule;
};
using PCACTCTXW = const ACTCTXW*;

// A context from the manifest (resource type RT_MANIFEST) of hModule (null:
// the program), named by lpResourceName (id 1 without
// ACTCTX_FLAG_RESOURCE_NAME_VALID). ACTCTX_FLAG_HMODULE_VALID is required:
// a manifest named by lpSource is not read here. INVALID_HANDLE_VALUE on
// failure: ERROR_INVALID_PARAMETER for a wrong cbSize or no module, the
// resource look-up's error when the manifest is not there,
// ERROR_SXS_CANT_GEN_ACTCTX for a manifest that is not well formed.
HANDLE CreateActCtxW(PCACTCTXW context);
// Drops one reference; the context ends with its last (the creator's, the
// activations', the page handles' that carry it). Null and
// INVALID_HANDLE_VALUE are ignored.
void ReleaseActCtx(HANDLE context);
// Pushes the context (null: none, as if no context were active) on the
// calling thread's stack, with a new cookie for its deactivation.
BOOL ActivateActCtx(HANDLE context, ULONG_PTR* cookie);
// Pops the activation of that cookie, which must be the top one. Only flags
// 0 is supported (ERROR_INVALID_PARAMETER otherwise).
BOOL DeactivateActCtx(DWORD flags, ULONG_PTR cookie);
// The context active on the calling thread (null for none), with a
// reference the caller releases.
BOOL GetCurrentActCtx(HANDLE* context);

namespace plat::sxs {

// The version of the common controls that windows made now on the calling
// thread use: that of the active context, 5 with none.
int ActiveCommonControlsVersion();

// The version of the common controls a manifest asks for: 6 when it depends
// on "Microsoft.Windows.Common-Controls" (name compared without regard to
// case) version "6.0.0.0"; 5 otherwise, also for a text that is not a well
// formed manifest.
int ManifestCommonControlsVersion(std::string_view manifest);

// The context active on the calling thread while the object lives; nothing
// is activated for INVALID_HANDLE_VALUE (a context that could not be made).
class ActivationScope {
public:
    explicit ActivationScope(HANDLE context);
    ~ActivationScope();
    ActivationScope(const ActivationScope&) = delete;
    ActivationScope& operator=(const ActivationScope&) = delete;

private:
    ULONG_PTR cookie_ = 0;
    bool active_ = false;
};

}  // namespace plat::sxs
