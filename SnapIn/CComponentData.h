// The snap-in's component data: what the console creates when it expands
// the Exchange node the snap-in extends. It lists that node's connector
// objects as scope nodes, offers the New command for a connector, builds
// the new-connector sheet, creates and deletes connector objects, and acts
// on the change packets of the sheets it made. Failures are returned to
// the console; a failed creation or save is also shown in an error box.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "SnapIn/SnapInModule.h"
#include "platform/mmc/Mmc.h"

class ADConfig;
class CBaseNode;
class CStaticNode;
class CComponent;

constexpr int kConsoleInterfaceConsole = 1000;
constexpr int kConsoleInterfaceNameSpace = 1001;

class CComponentData final
    : public plat::com::ComObject<IComponentData, IExtendContextMenu, IExtendPropertySheet2, ISnapinHelp> {
public:
    static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv);

    // IComponentData
    STDMETHOD(Initialize)(IUnknown* console) override;
    STDMETHOD(CreateComponent)(LPCOMPONENT* component) override;
    STDMETHOD(Notify)(IDataObject* dataObject, MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param) override;
    STDMETHOD(Destroy)() override;
    STDMETHOD(QueryDataObject)(MMC_COOKIE cookie, DATA_OBJECT_TYPES type, IDataObject** dataObject) override;
    STDMETHOD(GetDisplayInfo)(SCOPEDATAITEM* item) override;
    STDMETHOD(CompareObjects)(IDataObject*, IDataObject*) override { return E_NOTIMPL; }
    // IExtendContextMenu
    STDMETHOD(AddMenuItems)(IDataObject* dataObject, LPCONTEXTMENUCALLBACK callback, LONG* allowed) override;
    STDMETHOD(Command)(LONG commandId, IDataObject* dataObject) override;
    // IExtendPropertySheet2
    STDMETHOD(CreatePropertyPages)(LPPROPERTYSHEETCALLBACK callback, LONG_PTR handle, IDataObject* dataObject) override;
    STDMETHOD(QueryPagesFor)(IDataObject* dataObject) override;
    STDMETHOD(GetWatermarks)
    (IDataObject* dataObject, HBITMAP* watermark, HBITMAP* header, HPALETTE* palette, BOOL* stretch) override;
    // ISnapinHelp
    STDMETHOD(GetHelpTopic)(LPOLESTR* compiledHelpFile) override;

    // 1000 the console, 1001 the namespace, without a reference.
    HRESULT GetConsoleInterface(int id, void** pointer) const;
    HRESULT EnumerateConnectors();
    HRESULT AddConnectorNode(LPCWSTR adsPath, HSCOPEITEM parent);
    // A connector object from a new-connector sheet's configuration object,
    // in the container the sheet was opened on, numbered with the lowest
    // number no connector object of that container holds.
    HRESULT CreateConnector(ADConfig* connector);
    HRESULT DeleteConnector(CStaticNode* node);

    HICON GetIcon(UINT id) const;
    // The connector node with this serial; null when it has gone.
    CStaticNode* FindConnector(ULONGLONG serial) const;
    // The connector node that lists the mailbox node with this serial in
    // some view; null when none does (the mailbox node has gone).
    CStaticNode* FindMailboxParent(ULONGLONG mailboxSerial) const;
    // A view is going away: the connector nodes drop its mailbox nodes.
    void ForgetView(CComponent* view);
    const CString& GetLdapPath() const { return m_sLdapPath; }
    // How many new-connector sheets are open.
    std::size_t OpenNewConnectorSheets() const {
        const std::lock_guard<std::mutex> hold(m_pNewConnectorSheets->lock);
        return m_pNewConnectorSheets->open.size();
    }

private:
    CComponentData();
    ~CComponentData() override;
    void* FindInterface(REFIID riid) override;
    HRESULT OnPropertyChange(LPARAM param);

    // Where an open new-connector sheet was opened: its configuration
    // object is created there, whatever node was expanded since. The entry
    // goes when the sheet has closed and its packet has been handled.
    struct NewConnectorSheet {
        const ADConfig* config;
        CString container;
        HSCOPEITEM parent;
    };
    // A sheet may close on the console's property-sheet thread.
    struct NewConnectorSheets {
        std::mutex lock;
        std::vector<NewConnectorSheet> open;
    };

    plat::atl::ModuleLock m_lock{_Module};
    HICON m_hConnectorIcon = nullptr;
    HICON m_hConnectorDisabledIcon = nullptr;
    HICON m_hMailboxIcon = nullptr;
    HICON m_hMailboxDisabledIcon = nullptr;
    CString m_sLdapPath;
    HSCOPEITEM m_hParentScopeItem = 0;
    CComPtr<IConsole2> m_pConsole;
    CComPtr<IConsoleNameSpace2> m_pNameSpace;
    std::vector<CStaticNode*> m_connectors;
    // Shared with the sheets, which may close after this object has gone.
    std::shared_ptr<NewConnectorSheets> m_pNewConnectorSheets = std::make_shared<NewConnectorSheets>();
};
