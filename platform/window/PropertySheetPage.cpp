// Property-sheet page handles: a copy of the page's description and the
// activation context it was made in.
#include <new>

#include "platform/sxs/Sxs.h"
#include "platform/window/Dialog.h"
#include "platform/window/Window.h"

// The record behind a handle. The magic lets AsPage tell a live handle from any other pointer, and
// DestroyPropertySheetPage clears it before freeing the record.
struct _PSP {
    DWORD magic;
    PROPSHEETPAGEW page;
    HANDLE context;  // with a reference; null: none was active
};

namespace {
constexpr DWORD kPageMagic = 0x50535047;  // "PSPG"
// Returns null for a null handle or one whose magic does not match, so each entry point below
// returns its failure value without using the record.
_PSP* AsPage(HPROPSHEETPAGE page) { return page && page->magic == kPageMagic ? page : nullptr; }
}  // namespace

HPROPSHEETPAGE CreatePropertySheetPageW(LPCPROPSHEETPAGEW page) {
    // Only a description whose dwSize is exactly that of PROPSHEETPAGEW is copied; any other size
    // gets no handle.
    if (!page || page->dwSize != sizeof(PROPSHEETPAGEW)) return nullptr;
    auto* handle = new (std::nothrow) _PSP{kPageMagic, *page, nullptr};
    if (!handle) return nullptr;
    // Keeps the context that is active now. CreatePageWindow enters it again and
    // DestroyPropertySheetPage releases it.
    GetCurrentActCtx(&handle->context);
    // The callback gets the handle's own copy, not the caller's description.
    if ((page->dwFlags & PSP_USECALLBACK) && page->pfnCallback) page->pfnCallback(nullptr, PSPCB_ADDREF, &handle->page);
    return handle;
}

BOOL DestroyPropertySheetPage(HPROPSHEETPAGE page) {
    _PSP* p = AsPage(page);
    if (!p) return FALSE;
    if ((p->page.dwFlags & PSP_USECALLBACK) && p->page.pfnCallback)
        p->page.pfnCallback(nullptr, PSPCB_RELEASE, &p->page);
    ReleaseActCtx(p->context);
    p->magic = 0;
    delete p;
    return TRUE;
}

const PROPSHEETPAGEW* PropertySheetPageOf(HPROPSHEETPAGE page) {
    _PSP* p = AsPage(page);
    return p ? &p->page : nullptr;
}

void plat::window::ForgetPageCallback(HPROPSHEETPAGE page) {
    // With the flag cleared, DestroyPropertySheetPage skips PSPCB_RELEASE.
    if (_PSP* p = AsPage(page)) p->page.dwFlags &= ~PSP_USECALLBACK;
}

HWND plat::window::CreatePageWindow(HPROPSHEETPAGE page, HWND sheet) {
    _PSP* p = AsPage(page);
    if (!p || !(p->page.dwFlags & PSP_DLGINDIRECT) || !p->page.pResource) return nullptr;
    // The handle's context stays active while the dialog is built; the procedure's lParam points
    // at the handle's copy of the description.
    const plat::sxs::ActivationScope inside(p->context);
    return CreateDialogIndirectParamW(p->page.hInstance, p->page.pResource, sheet, p->page.pfnDlgProc,
                                      reinterpret_cast<LPARAM>(&p->page));
}
