// A node of the snap-in: a connector in the scope pane (CStaticNode) or a
// mailbox in a result pane (CResultNode). The console's calls reach a node
// through CComponentData and CComponent, which find it in the data object
// and call its virtual operations. Each operation returns the HRESULT of
// its first failing console or directory call.
#pragma once

#include "platform/mmc/Mmc.h"
#include "platform/strings/Strings.h"

class CComponent;
class CComponentData;
class CStaticNode;

// What the creator of a node gives it.
struct NodeInitParam {
    CComponentData* owner;
    CStaticNode* parent;  // null for a connector
    CString adsPath;
};

class CBaseNode {
public:
    CBaseNode();
    virtual ~CBaseNode();
    CBaseNode(const CBaseNode&) = delete;
    CBaseNode& operator=(const CBaseNode&) = delete;

    virtual const GUID& GetNodeType() const = 0;
    virtual HRESULT Init(const NodeInitParam& param) = 0;
    virtual HRESULT DeleteChild(CBaseNode* child) = 0;
    virtual HRESULT GetResultDisplayInfo(RESULTDATAITEM* item) = 0;
    virtual HRESULT GetScopeDisplayInfo(SCOPEDATAITEM* item) = 0;
    virtual HRESULT GetResultViewType(LPOLESTR* viewType, LONG* viewOptions) = 0;
    virtual HRESULT OnSelect(IDataObject* dataObject, LPARAM arg, LPARAM param, CComponent* component) = 0;
    virtual HRESULT OnShow(IDataObject* dataObject, LPARAM arg, LPARAM param, CComponent* component) = 0;
    virtual HRESULT OnExpand(IDataObject* dataObject, LPARAM arg, LPARAM param, CComponentData* owner) = 0;
    virtual HRESULT OnRemoveChildren(IDataObject* dataObject, LPARAM arg, LPARAM param, IUnknown* owner) = 0;
    // index -1 for a single selection, 0, 1, ... for the members of a
    // multi-selection (only 0 asks).
    virtual HRESULT OnDelete(IDataObject* dataObject, int index, LPARAM param, IUnknown* owner) = 0;
    virtual HRESULT OnViewChange(IDataObject* dataObject, LPARAM arg, LPARAM param, CComponent* component) = 0;
    virtual HRESULT OnRefresh(IDataObject* dataObject, LPARAM arg, LPARAM param, IUnknown* owner) = 0;
    virtual HRESULT AddMenuItems(IDataObject* dataObject, IContextMenuCallback* callback, LONG* allowed) = 0;
    virtual HRESULT Command(LONG commandId, IDataObject* dataObject, CComponent* component) = 0;
    virtual HRESULT QueryPagesFor(IDataObject* dataObject) = 0;
    virtual HRESULT CreatePropertyPages(IPropertySheetCallback* callback, LONG_PTR handle, IDataObject* dataObject) = 0;

    // A number no other node of this process has or will have: packets
    // name their node by it, as a freed node's address may be a new node's.
    ULONGLONG GetSerial() const { return m_serial; }
    // The display name (connector nodes only), null otherwise.
    LPCWSTR GetDisplayName() const { return m_pszDisplayName; }

    SCOPEDATAITEM m_scopeItem;
    RESULTDATAITEM m_resultItem;

protected:
    // Replaces the display name; false when the copy cannot be made.
    bool SetDisplayName(LPCWSTR name);

private:
    const ULONGLONG m_serial;
    LPOLESTR m_pszDisplayName = nullptr;
};
