/*
 * Implements the per-view component that CComponent.h declares. A console call arrives with a data
 * object or a cookie, which is turned into a CBaseNode pointer and passed to that node's virtual
 * operation. For a multi-selection, the code walks the members that QueryDataObject stored in its
 * own data object. Initialize must run before the other calls, which use the interfaces it
 * fetches. Destroy has the owning CComponentData forget the view before dropping those interfaces.
 */
#include "SnapIn/CComponent.h"

#include <cstring>
#include <new>

#include "SnapIn/CBaseNode.h"
#include "SnapIn/CComponentData.h"
#include "SnapIn/CDataObject.h"
#include "SnapIn/CStaticNode.h"
#include "SnapIn/ConsoleRoutines.h"
#include "SnapIn/PropertyChange.h"
#include "SnapIn/SnapInResources.h"
#include "common/ADConfig.h"

HRESULT CComponent::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
    return plat::com::QueryNewObject(Create(), outer, riid, ppv);
}

CComponent* CComponent::Create() { return new (std::nothrow) CComponent; }

STDMETHODIMP CComponent::Initialize(LPCONSOLE console) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (!console) return E_POINTER;
    // The verb interface comes from IConsole2, the other two from the console itself. Each failure
    // returns at once; interfaces already fetched stay held until Destroy or the destructor
    // releases them.
    HRESULT hr = console->QueryInterface(IID_IConsole2, reinterpret_cast<void**>(&m_pConsole));
    if (FAILED(hr)) return hr;
    hr = m_pConsole->QueryConsoleVerb(&m_pConsoleVerb);
    if (FAILED(hr)) return hr;
    hr = console->QueryInterface(IID_IResultData, reinterpret_cast<void**>(&m_pResultData));
    if (FAILED(hr)) return hr;
    return console->QueryInterface(IID_IHeaderCtrl2, reinterpret_cast<void**>(&m_pHeader));
}

STDMETHODIMP CComponent::Destroy(MMC_COOKIE) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // The owner passes this view to each connector's OnRemoveChildren while the view still holds
    // its interfaces.
    if (m_pComponentData) m_pComponentData->ForgetView(this);
    m_pHeader.Release();
    m_pResultData.Release();
    m_pConsoleVerb.Release();
    m_pConsole.Release();
    return S_OK;
}

// No reference is added: the caller must not release the pointer, which lives only as long as this
// view holds it. An unknown id gives null and S_FALSE.
HRESULT CComponent::GetConsoleInterface(int id, void** pointer) const {
    if (!pointer) return E_POINTER;
    switch (id) {
        case kViewInterfaceConsole: *pointer = m_pConsole.p; break;
        case kViewInterfaceVerb: *pointer = m_pConsoleVerb.p; break;
        case kViewInterfaceResultData: *pointer = m_pResultData.p; break;
        case kViewInterfaceHeader: *pointer = m_pHeader.p; break;
        default: *pointer = nullptr; return S_FALSE;
    }
    return S_OK;
}

HRESULT CComponent::OnPropertyChange(LPARAM param) {
    // param is the packet itself. Once past the null check, it is freed on every path, whatever
    // its kind.
    auto* packet = reinterpret_cast<PropertyChangeParam*>(param);
    if (!packet) return E_INVALIDARG;
    HRESULT hr = S_FALSE;
    if (packet->kind == PCK_NEW_OBJECT) {
        // A copied mailbox: the copy that the sheet edited becomes a new
        // object under the source mailbox's connector. The copy stays the
        // sheet's and the packet's. The source node may have gone while
        // the sheet was open, and another node may live at its address: it
        // is found by its serial.
        CStaticNode* parent = m_pComponentData ? m_pComponentData->FindMailboxParent(packet->nodeSerial) : nullptr;
        hr = parent ? parent->CreateMailboxObject(packet->config) : E_UNEXPECTED;
        // The sheet has closed: a copy that was not created is said so.
        if (FAILED(hr)) ShowErrorMessage(m_pConsole, hr, nullptr);
    } else if (packet->kind == PCK_MODIFIED) {
        hr = packet->config ? packet->config->Save(false) : E_INVALIDARG;
        // The user's edits did not reach the directory: say so.
        if (FAILED(hr)) ShowErrorMessage(m_pConsole, hr, nullptr);
        if (SUCCEEDED(hr)) ShowRestartNotice(m_pConsole);
    }
    // Any other kind changes nothing and returns S_FALSE, but the packet is still freed.
    FreePropertyChangeParam(packet);
    return hr;
}

STDMETHODIMP CComponent::Notify(IDataObject* dataObject, MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // Handled before the special-object test because this notification's payload is the packet in
    // param, not the data object.
    if (event == MMCN_PROPERTY_CHANGE) return OnPropertyChange(param);
    if (IS_SPECIAL_DATAOBJECT(dataObject)) return S_FALSE;
    CBaseNode* node = GetBaseNode(dataObject);
    CDataObject* own = GetDataObject(dataObject);
    // Image requests are the only event served without a node of ours.
    if (!node && event != MMCN_ADD_IMAGES) return S_FALSE;
    // For a multi-selection, the cookie sits where a node pointer would, so it must never be
    // dereferenced as a node.
    const bool multi = reinterpret_cast<MMC_COOKIE>(node) == MMC_MULTI_SELECT_COOKIE;
    // A single node gets the mailbox icons; no node, or a multi-selection, gets the connector
    // icons. Either pair goes to image indices 0 and 1.
    if (event == MMCN_ADD_IMAGES)
        return OnAddImages(dataObject, reinterpret_cast<IImageList*>(arg), multi ? nullptr : node);
    if (event == MMCN_DELETE) {
        if (!multi) return node->OnDelete(dataObject, -1, param, static_cast<IComponent*>(this));
        HRESULT hr = S_FALSE;
        // Members are deleted in order up to the first empty slot, and a member's S_FALSE stops
        // the rest, so a refusal at member 0 deletes none. The result is the last member's, or
        // S_FALSE when there is no data object of ours or no member.
        for (int i = 0; own && i < kMaxSelection; ++i) {
            CBaseNode* member = own->GetSelectedNode(i);
            if (!member) break;
            hr = member->OnDelete(dataObject, i, param, static_cast<IComponent*>(this));
            if (hr == S_FALSE) break;
        }
        return hr;
    }
    if (multi) {
        // A multi-selection is passed on only when it becomes selected in
        // the result pane: to its first member.
        if (event == MMCN_SELECT && LOWORD(arg) == 0 && HIWORD(arg) != 0 && own && own->GetSelectedNode(0))
            return own->GetSelectedNode(0)->OnSelect(dataObject, arg, param, this);
        return S_FALSE;
    }
    switch (event) {
        case MMCN_REFRESH: return node->OnRefresh(dataObject, arg, param, static_cast<IComponent*>(this));
        case MMCN_SELECT: return node->OnSelect(dataObject, arg, param, this);
        case MMCN_SHOW: return node->OnShow(dataObject, arg, param, this);
        case MMCN_VIEW_CHANGE: return node->OnViewChange(dataObject, arg, param, this);
        case MMCN_CONTEXTHELP: {
            // A writable array because MMCPropertyHelp takes a non-const string.
            OLECHAR topic[] = u"kbo.chm::/Introduction.htm";
            return MMCPropertyHelp(topic);
        }
        default: return S_FALSE;
    }
}

STDMETHODIMP CComponent::QueryDataObject(MMC_COOKIE cookie, DATA_OBJECT_TYPES type, IDataObject** dataObject) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (!dataObject) return E_POINTER;
    *dataObject = nullptr;
    CDataObject* object = CDataObject::Create();
    if (!object) return E_OUTOFMEMORY;
    object->Init(cookie, type);
    // The console names no members for a multi-selection, so they are read here from the result
    // pane's selected items.
    if (cookie == MMC_MULTI_SELECT_COOKIE) {
        RESULTDATAITEM item{};
        item.mask = RDI_STATE;
        item.nIndex = -1;
        item.nState = LVIS_SELECTED;
        // nIndex -1 starts at the top, and each call leaves the found index in item, so the next
        // call continues after it. A returned -1 means no more selected items. At most
        // kMaxSelection members are kept, each item's lParam taken as its node.
        for (int i = 0; i < kMaxSelection; ++i) {
            const HRESULT hr = m_pResultData ? m_pResultData->GetNextItem(&item) : E_UNEXPECTED;
            // The unfinished object is released; without Initialize there is no result data, and
            // the call fails with E_UNEXPECTED.
            if (FAILED(hr)) {
                object->Release();
                return hr;
            }
            if (item.nIndex == -1) break;
            object->SetSelectedNode(i, reinterpret_cast<CBaseNode*>(item.lParam));
        }
    }
    *dataObject = object;
    return S_OK;
}

STDMETHODIMP CComponent::GetResultViewType(MMC_COOKIE cookie, LPOLESTR* viewType, LONG* viewOptions) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (!viewType || !viewOptions) return E_POINTER;
    // Cookie 0 and the multi-select cookie name no node of ours, so no view type is given for
    // them.
    if (cookie == 0 || cookie == MMC_MULTI_SELECT_COOKIE) return E_FAIL;
    return reinterpret_cast<CBaseNode*>(cookie)->GetResultViewType(viewType, viewOptions);
}

STDMETHODIMP CComponent::GetDisplayInfo(RESULTDATAITEM* item) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (!item || !item->lParam) return E_POINTER;
    return reinterpret_cast<CBaseNode*>(item->lParam)->GetResultDisplayInfo(item);
}

STDMETHODIMP CComponent::CompareObjects(IDataObject* a, IDataObject* b) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (IS_SPECIAL_DATAOBJECT(a) || IS_SPECIAL_DATAOBJECT(b)) return S_FALSE;
    CDataObject* x = GetDataObject(a);
    CDataObject* y = GetDataObject(b);
    // Two objects name the same item when both belong to this snap-in and carry the same cookie;
    // the data-object type is not compared.
    return x && y && x->GetCookie() == y->GetCookie() ? S_OK : S_FALSE;
}

HRESULT CComponent::OnAddImages(IDataObject*, IImageList* images, CBaseNode* node) {
    if (!images || !m_pComponentData) return S_FALSE;
    // Needs the owner, which holds the icon handles its Initialize loaded.
    const UINT first = node ? IDI_MAILBOX : IDI_CONNECTOR;
    const UINT second = node ? IDI_MAILBOX_DISABLED : IDI_CONNECTOR_DISABLED;
    HRESULT hr = images->ImageListSetIcon(reinterpret_cast<LONG_PTR*>(m_pComponentData->GetIcon(first)), 0);
    if (FAILED(hr)) return hr;
    return images->ImageListSetIcon(reinterpret_cast<LONG_PTR*>(m_pComponentData->GetIcon(second)), 1);
}

STDMETHODIMP CComponent::AddMenuItems(IDataObject* dataObject, LPCONTEXTMENUCALLBACK callback, LONG* allowed) {
    if (!callback || !allowed) return E_POINTER;
    CBaseNode* node = GetBaseNode(dataObject);
    // A single node builds its own menu. The three entries below serve a multi-selection, and also
    // a data object that names no node.
    if (node && reinterpret_cast<MMC_COOKIE>(node) != MMC_MULTI_SELECT_COOKIE)
        return node->AddMenuItems(dataObject, callback, allowed);
    if (!(*allowed & CCM_INSERTIONALLOWED_TOP)) return S_FALSE;
    struct Entry {
        LONG command;
        UINT name;
        UINT hint;
    };
    static const Entry kMultiSelectionMenu[] = {
        {ID_ENABLE, IDS_ENABLE, IDS_ENABLE_MAILBOXES_HINT},
        {ID_DISABLE, IDS_DISABLE, IDS_DISABLE_MAILBOXES_HINT},
        {ID_TOGGLE_ENABLED, IDS_TOGGLE_STATUS, IDS_TOGGLE_MAILBOXES_HINT},
    };
    for (const Entry& e : kMultiSelectionMenu)
        AddMenuItem(callback, e.command, e.name, e.hint, CCM_INSERTIONPOINTID_PRIMARY_TOP);
    return S_OK;
}

STDMETHODIMP CComponent::Command(LONG commandId, IDataObject* dataObject) {
    CBaseNode* node = GetBaseNode(dataObject);
    if (node && reinterpret_cast<MMC_COOKIE>(node) != MMC_MULTI_SELECT_COOKIE)
        return node->Command(commandId, dataObject, this);
    // The console sends a multi-selection's command with its own composite data object. Its
    // MultiSelectSnapins format lists the data object each snap-in returned; S_FALSE from GetData
    // is passed back too.
    if (!IsMultiSelectDataObject(dataObject)) return S_FALSE;
    FORMATETC format = {static_cast<CLIPFORMAT>(ClipboardFormats.MultiSelectSnapins), nullptr, DVASPECT_CONTENT, -1,
                        TYMED_HGLOBAL};
    STGMEDIUM medium{};
    medium.tymed = TYMED_HGLOBAL;
    const HRESULT hr = dataObject->GetData(&format, &medium);
    if (hr != S_OK) return hr;
    const SIZE_T size = GlobalSize(medium.hGlobal);
    if (const auto* bytes = static_cast<const BYTE*>(GlobalLock(medium.hGlobal))) {
        DWORD count = 0;
        // The block is a DWORD count followed by data-object pointers. Both are copied out byte by
        // byte, so no alignment is assumed.
        if (size >= sizeof count) std::memcpy(&count, bytes, sizeof count);
        // Pointers that fit in the block: when they start at byte 8 and take 8 bytes each, a
        // 24-byte block has room for (24 - 8) / 8 = 2, so a larger count reads no further.
        const SIZE_T room = size >= offsetof(SMMCDataObjects, lpDataObject)
                                ? (size - offsetof(SMMCDataObjects, lpDataObject)) / sizeof(IDataObject*)
                                : 0;
        for (DWORD i = 0; i < count && i < room; ++i) {
            IDataObject* entry = nullptr;
            std::memcpy(&entry, bytes + offsetof(SMMCDataObjects, lpDataObject) + i * sizeof entry, sizeof entry);
            CDataObject* own = entry ? GetDataObject(entry) : nullptr;
            // Only this snap-in's multi-selection objects are acted on; other snap-ins' entries
            // and single items are skipped.
            if (!own || own->GetCookie() != MMC_MULTI_SELECT_COOKIE) continue;
            // Each member gets the command with the entry as its data object. Member results are
            // not collected, and the method returns S_OK, releasing the medium even when the lock
            // fails.
            for (int n = 0; n < kMaxSelection && own->GetSelectedNode(n); ++n)
                own->GetSelectedNode(n)->Command(commandId, entry, this);
        }
        GlobalUnlock(medium.hGlobal);
    }
    ReleaseStgMedium(&medium);
    return S_OK;
}

STDMETHODIMP CComponent::CreatePropertyPages(LPPROPERTYSHEETCALLBACK callback, LONG_PTR handle,
                                             IDataObject* dataObject) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CBaseNode* node = GetBaseNode(dataObject);
    // Neither a missing node nor a multi-selection has a sheet, so both give S_FALSE.
    if (!node || reinterpret_cast<MMC_COOKIE>(node) == MMC_MULTI_SELECT_COOKIE) return S_FALSE;
    return node->CreatePropertyPages(callback, handle, dataObject);
}

STDMETHODIMP CComponent::QueryPagesFor(IDataObject* dataObject) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CBaseNode* node = GetBaseNode(dataObject);
    if (!node || reinterpret_cast<MMC_COOKIE>(node) == MMC_MULTI_SELECT_COOKIE) return S_FALSE;
    return node->QueryPagesFor(dataObject);
}
