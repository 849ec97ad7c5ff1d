// The snap-in's component: one per console view. It serves the view's
// result pane: passes the view's notifications to the node concerned,
// hands out data objects for result items and multi-selections, supplies
// display texts and images, offers Enable, Disable and Toggle status for a
// multi-selection, and acts on the change packets of sheets opened from
// the result pane.
#pragma once

#include "SnapIn/SnapInModule.h"
#include "platform/mmc/Mmc.h"

class CBaseNode;
class CComponentData;

constexpr int kViewInterfaceConsole = 1000;
constexpr int kViewInterfaceVerb = 1002;
constexpr int kViewInterfaceResultData = 1003;
constexpr int kViewInterfaceHeader = 1004;

class CComponent final : public plat::com::ComObject<IComponent, IExtendContextMenu, IExtendPropertySheet> {
public:
    static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv);
    // A new component with one reference, or null.
    static CComponent* Create();

    // IComponent
    STDMETHOD(Initialize)(LPCONSOLE console) override;
    STDMETHOD(Notify)(IDataObject* dataObject, MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param) override;
    STDMETHOD(Destroy)(MMC_COOKIE cookie) override;
    STDMETHOD(QueryDataObject)(MMC_COOKIE cookie, DATA_OBJECT_TYPES type, IDataObject** dataObject) override;
    STDMETHOD(GetResultViewType)(MMC_COOKIE cookie, LPOLESTR* viewType, LONG* viewOptions) override;
    STDMETHOD(GetDisplayInfo)(RESULTDATAITEM* item) override;
    STDMETHOD(CompareObjects)(IDataObject* a, IDataObject* b) override;
    // IExtendContextMenu
    STDMETHOD(AddMenuItems)(IDataObject* dataObject, LPCONTEXTMENUCALLBACK callback, LONG* allowed) override;
    STDMETHOD(Command)(LONG commandId, IDataObject* dataObject) override;
    // IExtendPropertySheet
    STDMETHOD(CreatePropertyPages)(LPPROPERTYSHEETCALLBACK callback, LONG_PTR handle, IDataObject* dataObject) override;
    STDMETHOD(QueryPagesFor)(IDataObject* dataObject) override;

    void SetComponentData(CComponentData* owner) { m_pComponentData = owner; }
    CComponentData* GetComponentData() const { return m_pComponentData; }
    // 1000 the console, 1002 the verbs, 1003 the result data, 1004 the
    // header, without a reference.
    HRESULT GetConsoleInterface(int id, void** pointer) const;
    HRESULT OnAddImages(IDataObject* dataObject, IImageList* images, CBaseNode* node);

private:
    CComponent() = default;
    ~CComponent() override = default;
    HRESULT OnPropertyChange(LPARAM param);

    plat::atl::ModuleLock m_lock{_Module};
    CComPtr<IConsole2> m_pConsole;
    CComPtr<IConsoleVerb> m_pConsoleVerb;
    CComPtr<IResultData> m_pResultData;
    CComPtr<IHeaderCtrl2> m_pHeader;
    CComponentData* m_pComponentData = nullptr;
};
