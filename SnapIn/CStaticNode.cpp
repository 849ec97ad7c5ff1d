#include "SnapIn/CStaticNode.h"

#include "SnapIn/CComponentData.h"
#include "SnapIn/ConsoleRoutines.h"
#include "SnapIn/SnapInModule.h"

CStaticNode::~CStaticNode() = default;

const GUID& CStaticNode::GetNodeType() const { return StaticNodeType; }

HRESULT CStaticNode::Init(const NodeInitParam& param) {
    m_pConnector = std::make_unique<ADConnector>(param.adsPath);
    const HRESULT hr = m_pConnector->Load(true);
    if (FAILED(hr)) return hr;
    CString name;
    m_pConnector->GetString(u"adminDisplayName", name);
    if (SetDisplayName(name)) {
        m_pOwner = param.owner;
        bool enabled = false;
        m_pConnector->GetBool(u"Enabled", enabled);
        m_scopeItem.mask = SDI_STR | SDI_IMAGE | SDI_OPENIMAGE | SDI_PARAM | SDI_CHILDREN;
        m_scopeItem.displayname = MMC_CALLBACK;
        m_scopeItem.cChildren = 0;
        m_scopeItem.nImage = m_scopeItem.nOpenImage = enabled ? 0 : 1;
        m_scopeItem.lParam = reinterpret_cast<LPARAM>(static_cast<CBaseNode*>(this));
    }
    return hr;
}

HRESULT CStaticNode::GetScopeDisplayInfo(SCOPEDATAITEM* item) {
    item->displayname = const_cast<LPOLESTR>(GetDisplayName());
    return S_OK;
}

HRESULT CStaticNode::GetResultDisplayInfo(RESULTDATAITEM* item) {
    if (item->mask & RDI_IMAGE) item->nImage = m_scopeItem.nImage;
    if (!(item->mask & RDI_STR)) return S_OK;
    switch (item->nCol) {
        case 0: item->str = const_cast<LPOLESTR>(GetDisplayName()); return S_OK;
        case 1: item->str = const_cast<LPOLESTR>(u"POP3 Connector"); return S_OK;
        case 2: item->str = const_cast<LPOLESTR>(u""); return S_OK;
        case 3:
            m_sModified = FormatLocalDateTime(m_pConnector->m_dtModified);
            item->str = m_sModified.Str().data();
            return S_OK;
    }
    return S_FALSE;
}

HRESULT CStaticNode::GetResultViewType(LPOLESTR* viewType, LONG* viewOptions) {
    *viewType = nullptr;
    *viewOptions = MMC_VIEW_OPTIONS_MULTISELECT;
    return S_OK;
}

HRESULT CStaticNode::OnExpand(IDataObject*, LPARAM, LPARAM, CComponentData* owner) {
    if (!m_pOwner) m_pOwner = owner;
    return S_OK;
}

HRESULT CStaticNode::OnRemoveChildren(IDataObject*, LPARAM, LPARAM, IUnknown*) { return S_OK; }

HRESULT CStaticNode::DeleteChild(CBaseNode*) { return E_NOTIMPL; }
HRESULT CStaticNode::OnSelect(IDataObject*, LPARAM, LPARAM, CComponent*) { return E_NOTIMPL; }
HRESULT CStaticNode::OnShow(IDataObject*, LPARAM, LPARAM, CComponent*) { return E_NOTIMPL; }
HRESULT CStaticNode::OnDelete(IDataObject*, int, LPARAM, IUnknown*) { return E_NOTIMPL; }
HRESULT CStaticNode::OnViewChange(IDataObject*, LPARAM, LPARAM, CComponent*) { return E_NOTIMPL; }
HRESULT CStaticNode::OnRefresh(IDataObject*, LPARAM, LPARAM, IUnknown*) { return E_NOTIMPL; }
HRESULT CStaticNode::AddMenuItems(IDataObject*, IContextMenuCallback*, LONG*) { return S_FALSE; }
HRESULT CStaticNode::Command(LONG, IDataObject*, CComponent*) { return S_FALSE; }
HRESULT CStaticNode::QueryPagesFor(IDataObject*) { return S_OK; }
HRESULT CStaticNode::CreatePropertyPages(IPropertySheetCallback*, LONG_PTR, IDataObject*) { return E_INVALIDARG; }
HRESULT CStaticNode::CreateMailboxObject(ADConfig*) { return E_NOTIMPL; }
