// Activation contexts and the calling thread's stack of active ones.
#include <atomic>
#include <new>
#include <vector>

#include "platform/base/LastError.h"
#include "platform/base/WinError.h"
#include "platform/resources/Resources.h"
#include "platform/sxs/Manifest.h"
#include "platform/sxs/Sxs.h"

namespace {

constexpr DWORD kContextMagic = 0x41435458;  // "ACTX"
// Nesting that no caller reaches; beyond it an activation fails.
constexpr std::size_t kMaxActive = 256;

// What a context handle points to; the layout is shared by every module of
// the process (each links its own copy of this family).
struct Context {
    DWORD magic = kContextMagic;
    std::atomic<LONG> references{1};
    int commonControls = 5;
};

Context* AsContext(HANDLE handle) {
    if (!handle || handle == INVALID_HANDLE_VALUE) return nullptr;
    auto* c = static_cast<Context*>(handle);
    return c->magic == kContextMagic ? c : nullptr;
}

void AddRef(Context* c) {
    if (c) c->references.fetch_add(1, std::memory_order_relaxed);
}

void Release(Context* c) {
    if (!c || c->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    c->magic = 0;
    delete c;
}

struct Frame {
    Context* context;  // null: no context
    ULONG_PTR cookie;
};

// The thread's active contexts, innermost last; allocated while one is
// active, so a thread-local with nothing to destroy is enough (a module
// that could not be unloaded while threads hold a destructor of its
// thread-locals is avoided). A thread that ends with contexts still active
// keeps them alive.
thread_local std::vector<Frame>* t_active = nullptr;
std::atomic<ULONG_PTR> g_nextCookie{1};

}  // namespace

HANDLE CreateActCtxW(PCACTCTXW description) {
    if (!description || description->cbSize != sizeof(ACTCTXW) || !(description->dwFlags & ACTCTX_FLAG_HMODULE_VALID)) {
        plat::Fail(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const LPCWSTR name =
        description->dwFlags & ACTCTX_FLAG_RESOURCE_NAME_VALID ? description->lpResourceName : MAKEINTRESOURCEW(1);
    HRSRC resource = FindResourceW(description->hModule, name, RT_MANIFEST);
    const auto* text =
        resource ? static_cast<const char*>(LockResource(LoadResource(description->hModule, resource))) : nullptr;
    if (!text) return INVALID_HANDLE_VALUE;
    const std::optional<int> version =
        plat::sxs::ReadManifest(std::string_view(text, SizeofResource(description->hModule, resource)));
    if (!version) {
        plat::Fail(ERROR_SXS_CANT_GEN_ACTCTX);
        return INVALID_HANDLE_VALUE;
    }
    auto* context = new (std::nothrow) Context;
    if (!context) {
        plat::Fail(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    context->commonControls = *version;
    return context;
}

void ReleaseActCtx(HANDLE context) { Release(AsContext(context)); }

BOOL ActivateActCtx(HANDLE handle, ULONG_PTR* cookie) {
    Context* context = AsContext(handle);
    if (!cookie || (handle && !context)) return plat::Fail(ERROR_INVALID_PARAMETER);
    if (t_active && t_active->size() >= kMaxActive) return plat::Fail(ERROR_NOT_ENOUGH_MEMORY);
    if (!t_active) t_active = new std::vector<Frame>;
    AddRef(context);
    *cookie = g_nextCookie.fetch_add(1, std::memory_order_relaxed);
    t_active->push_back({context, *cookie});
    return TRUE;
}

BOOL DeactivateActCtx(DWORD flags, ULONG_PTR cookie) {
    if (flags != 0) return plat::Fail(ERROR_INVALID_PARAMETER);
    if (!t_active || t_active->empty()) return plat::Fail(ERROR_SXS_INVALID_DEACTIVATION);
    if (t_active->back().cookie != cookie) {
        for (const Frame& f : *t_active)
            if (f.cookie == cookie) return plat::Fail(ERROR_SXS_EARLY_DEACTIVATION);
        return plat::Fail(ERROR_SXS_INVALID_DEACTIVATION);
    }
    Release(t_active->back().context);
    t_active->pop_back();
    if (t_active->empty()) {
        delete t_active;
        t_active = nullptr;
    }
    return TRUE;
}

BOOL GetCurrentActCtx(HANDLE* context) {
    if (!context) return plat::Fail(ERROR_INVALID_PARAMETER);
    Context* active = t_active ? t_active->back().context : nullptr;
    AddRef(active);
    *context = active;
    return TRUE;
}

namespace plat::sxs {

int ActiveCommonControlsVersion() {
    const Context* active = t_active ? t_active->back().context : nullptr;
    return active ? active->commonControls : 5;
}

ActivationScope::ActivationScope(HANDLE context) {
    if (context != INVALID_HANDLE_VALUE) active_ = ActivateActCtx(context, &cookie_) != FALSE;
}

ActivationScope::~ActivationScope() {
    if (active_) DeactivateActCtx(0, cookie_);
}

}  // namespace plat::sxs
