// The About object: the snap-in's description, provider, version and
// images, which the console asks for through the "About" value of the
// snap-in's registration. Texts come from the version resource; images are
// made from the library's first icon and owned by the object. A missing
// image gives E_FAIL, and the console uses its own.
#pragma once

#include "SnapIn/SnapInModule.h"
#include "platform/mmc/Mmc.h"

class CSnapinAbout final : public plat::com::ComObject<ISnapinAbout> {
public:
    static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv);

    STDMETHOD(GetSnapinDescription)(LPOLESTR* description) override;
    STDMETHOD(GetProvider)(LPOLESTR* name) override;
    STDMETHOD(GetSnapinVersion)(LPOLESTR* version) override;
    STDMETHOD(GetSnapinImage)(HICON* icon) override;
    STDMETHOD(GetStaticFolderImage)
    (HBITMAP* smallImage, HBITMAP* smallImageOpen, HBITMAP* largeImage, COLORREF* mask) override;

private:
    CSnapinAbout();
    ~CSnapinAbout() override;

    plat::atl::ModuleLock m_lock{_Module};
    HBITMAP m_hSmallImage = nullptr;
    HBITMAP m_hLargeImage = nullptr;
    HBITMAP m_hSmallImageOpen = nullptr;
    HICON m_hAppIcon = nullptr;
};
