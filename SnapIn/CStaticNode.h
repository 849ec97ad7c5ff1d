// A connector in the scope pane: owns the connector's directory object,
// lists its mailboxes into the result pane of every view that shows it,
// and carries the connector's verbs, menu, commands and property pages.
#pragma once

#include <memory>

#include "SnapIn/CBaseNode.h"
#include "common/ADConnector.h"

class CStaticNode final : public CBaseNode {
public:
    CStaticNode() = default;
    ~CStaticNode() override;

    const GUID& GetNodeType() const override;
    HRESULT Init(const NodeInitParam& param) override;
    HRESULT DeleteChild(CBaseNode* child) override;
    HRESULT GetResultDisplayInfo(RESULTDATAITEM* item) override;
    HRESULT GetScopeDisplayInfo(SCOPEDATAITEM* item) override;
    HRESULT GetResultViewType(LPOLESTR* viewType, LONG* viewOptions) override;
    HRESULT OnSelect(IDataObject* dataObject, LPARAM arg, LPARAM param, CComponent* component) override;
    HRESULT OnShow(IDataObject* dataObject, LPARAM arg, LPARAM param, CComponent* component) override;
    HRESULT OnExpand(IDataObject* dataObject, LPARAM arg, LPARAM param, CComponentData* owner) override;
    HRESULT OnRemoveChildren(IDataObject* dataObject, LPARAM arg, LPARAM param, IUnknown* owner) override;
    HRESULT OnDelete(IDataObject* dataObject, int index, LPARAM param, IUnknown* owner) override;
    HRESULT OnViewChange(IDataObject* dataObject, LPARAM arg, LPARAM param, CComponent* component) override;
    HRESULT OnRefresh(IDataObject* dataObject, LPARAM arg, LPARAM param, IUnknown* owner) override;
    HRESULT AddMenuItems(IDataObject* dataObject, IContextMenuCallback* callback, LONG* allowed) override;
    HRESULT Command(LONG commandId, IDataObject* dataObject, CComponent* component) override;
    HRESULT QueryPagesFor(IDataObject* dataObject) override;
    HRESULT CreatePropertyPages(IPropertySheetCallback* callback, LONG_PTR handle, IDataObject* dataObject) override;

    // A mailbox object under this connector from a configuration object.
    HRESULT CreateMailboxObject(ADConfig* mailbox);

    ADConnector* GetConnector() const { return m_pConnector.get(); }
    CComponentData* GetOwner() const { return m_pOwner; }

private:
    CComponentData* m_pOwner = nullptr;
    std::unique_ptr<ADConnector> m_pConnector;
    CString m_sModified;
};
