/*
 * Supplies the console's About information for the snap-in. The description, provider and version
 * strings come from the module's version information. The snap-in icon comes from the resources,
 * and the static folder bitmaps from the first icon in the module file. The object keeps the icon
 * and bitmaps it hands out and frees them in its destructor.
 */
#include "SnapIn/CSnapinAbout.h"

#include <new>

#include "SnapIn/ConsoleRoutines.h"
#include "SnapIn/SnapInResources.h"

HRESULT CSnapinAbout::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
    // A failed allocation yields null rather than an exception, and QueryNewObject receives it
    // either way.
    return plat::com::QueryNewObject(new (std::nothrow) CSnapinAbout, outer, riid, ppv);
}

CSnapinAbout::CSnapinAbout() {
    m_hAppIcon = LoadIconW(SnapInInstance(), MAKEINTRESOURCEW(IDI_CONNECTOR));
    HICON large = nullptr, small = nullptr;
    // Asks for one large and one small icon at index 0 of the module file; the count is positive
    // when at least one was extracted.
    if (ExtractIconExW(ModulePath, 0, &large, &small, 1) > 0) {
        ICONINFO info{};
        // GetIconInfo creates mask and colour bitmaps that the caller must delete. Only the colour
        // bitmap is kept, and the small and open images share it.
        if (GetIconInfo(small, &info)) {
            DeleteObject(info.hbmMask);
            m_hSmallImage = m_hSmallImageOpen = info.hbmColor;
            // info is reused here. If the large icon fails, the large image stays null and
            // GetStaticFolderImage returns E_FAIL.
            if (GetIconInfo(large, &info)) {
                DeleteObject(info.hbmMask);
                m_hLargeImage = info.hbmColor;
            }
        }
    }
    // The icons are no longer needed once their colour bitmaps have been taken.
    if (large) DestroyIcon(large);
    if (small) DestroyIcon(small);
}

CSnapinAbout::~CSnapinAbout() {
    if (m_hSmallImage) DeleteObject(m_hSmallImage);
    if (m_hLargeImage) DeleteObject(m_hLargeImage);
    // The open image is the same bitmap as the small one, which is already deleted above, so it is
    // only cleared.
    m_hSmallImageOpen = nullptr;
    if (m_hAppIcon) DestroyIcon(m_hAppIcon);
}

STDMETHODIMP CSnapinAbout::GetSnapinDescription(LPOLESTR* description) {
    // Switches MFC's module state to this DLL for the length of the call.
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // The string is copied into task memory for the console.
    return CopyStringToCoTaskMem(VersionInfo.GetComments(), description);
}

STDMETHODIMP CSnapinAbout::GetProvider(LPOLESTR* name) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return CopyStringToCoTaskMem(VersionInfo.GetCompanyName(), name);
}

STDMETHODIMP CSnapinAbout::GetSnapinVersion(LPOLESTR* version) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return CopyStringToCoTaskMem(VersionInfo.GetFileVersion(), version);
}

STDMETHODIMP CSnapinAbout::GetSnapinImage(HICON* icon) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (!icon) return E_POINTER;
    *icon = m_hAppIcon;
    // The out value is written even when the icon failed to load.
    return m_hAppIcon ? S_OK : E_FAIL;
}

STDMETHODIMP CSnapinAbout::GetStaticFolderImage(HBITMAP* smallImage, HBITMAP* smallImageOpen, HBITMAP* largeImage,
                                                COLORREF* mask) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // The bitmaps are checked before the pointers, so missing bitmaps give E_FAIL even when the
    // out pointers are null.
    if (!m_hSmallImage || !m_hLargeImage || !m_hSmallImageOpen) return E_FAIL;
    if (!smallImage || !smallImageOpen || !largeImage || !mask) return E_POINTER;
    *smallImage = m_hSmallImage;
    *smallImageOpen = m_hSmallImageOpen;
    *largeImage = m_hLargeImage;
    *mask = RGB(4, 4, 4);
    return S_OK;
}
