// A connector in the scope pane: owns the connector's directory object,
// lists its mailboxes into the result pane of every view that shows it,
// and carries the connector's verbs, menu, commands and property pages.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "SnapIn/CBaseNode.h"
#include "common/ADConnector.h"

class CResultNode;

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
    // Rebuilds the view's mailbox list from the directory.
    HRESULT EnumMailboxes(CComponent* view);
    HRESULT AddMailboxNode(CComponent* view, LPCWSTR adsPath);
    HRESULT OnNewMailbox(IDataObject* dataObject);
    // The mailbox nodes a view lists (none when it does not show this node).
    const std::vector<CResultNode*>* Children(CComponent* view) const;
    // Whether some view lists the node with this serial.
    bool Lists(ULONGLONG serial) const;

    ADConnector* GetConnector() const { return m_pConnector.get(); }
    // The connector object; shared with the node's open sheets, so that a
    // sheet never edits an object the node has freed.
    const std::shared_ptr<ADConnector>& GetSharedConnector() const { return m_pConnector; }
    CComponentData* GetOwner() const { return m_pOwner; }

private:
    HRESULT ToggleEnabled();
    // Deletes the view's mailbox nodes (every view's with null).
    void RemoveChildren(CComponent* view);

    CComponentData* m_pOwner = nullptr;
    // Each view that shows this connector has its own mailbox nodes, so
    // listing in one view never frees what another shows.
    std::map<CComponent*, std::vector<CResultNode*>> m_children;
    std::shared_ptr<ADConnector> m_pConnector;
    CString m_sModified;
};
