// A POP3 mailbox in a connector's result pane: owns (with any open sheet)
// the mailbox's directory object, gives the four columns of the mailbox
// list, and carries the mailbox's verbs, menu (enable or disable, Copy...),
// deletion and property pages. One node per view that lists the mailbox.
#pragma once

#include <memory>

#include "SnapIn/CBaseNode.h"
#include "common/ADMailbox.h"

class CResultNode final : public CBaseNode {
public:
    CResultNode() = default;
    ~CResultNode() override;

    const GUID& GetNodeType() const override;
    HRESULT Init(const NodeInitParam& param) override;
    HRESULT DeleteChild(CBaseNode*) override { return E_NOTIMPL; }
    HRESULT GetResultDisplayInfo(RESULTDATAITEM* item) override;
    HRESULT GetScopeDisplayInfo(SCOPEDATAITEM*) override { return E_NOTIMPL; }
    HRESULT GetResultViewType(LPOLESTR*, LONG*) override { return E_NOTIMPL; }
    HRESULT OnSelect(IDataObject* dataObject, LPARAM arg, LPARAM param, CComponent* component) override;
    HRESULT OnShow(IDataObject*, LPARAM, LPARAM, CComponent*) override { return E_NOTIMPL; }
    HRESULT OnExpand(IDataObject*, LPARAM, LPARAM, CComponentData*) override { return E_NOTIMPL; }
    HRESULT OnRemoveChildren(IDataObject*, LPARAM, LPARAM, IUnknown*) override { return E_NOTIMPL; }
    HRESULT OnDelete(IDataObject* dataObject, int index, LPARAM param, IUnknown* owner) override;
    HRESULT OnViewChange(IDataObject*, LPARAM, LPARAM, CComponent*) override { return E_NOTIMPL; }
    HRESULT OnRefresh(IDataObject*, LPARAM, LPARAM, IUnknown*) override { return E_NOTIMPL; }
    HRESULT AddMenuItems(IDataObject* dataObject, IContextMenuCallback* callback, LONG* allowed) override;
    HRESULT Command(LONG commandId, IDataObject* dataObject, CComponent* component) override;
    HRESULT QueryPagesFor(IDataObject*) override { return S_OK; }
    HRESULT CreatePropertyPages(IPropertySheetCallback* callback, LONG_PTR handle, IDataObject* dataObject) override;

    // Opens the mailbox's sheet in copy mode.
    HRESULT CopyMailbox(IDataObject* dataObject);

    CStaticNode* GetParent() const { return m_pParent; }
    // The mailbox object; shared with the node's open sheets.
    const std::shared_ptr<ADMailbox>& GetMailbox() const { return m_pMailbox; }

private:
    // Sets "Enabled" (toggle, enable or disable) and saves it; a failed
    // save restores the old value and is shown.
    HRESULT SetEnabled(LONG commandId, CComponent* component);

    CComponentData* m_pOwner = nullptr;
    CComponent* m_pComponent = nullptr;
    CStaticNode* m_pParent = nullptr;
    std::shared_ptr<ADMailbox> m_pMailbox;
    CString m_sColumns[4];
};
