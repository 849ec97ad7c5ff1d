/*
 * Shows one connector as a scope node: Init loads the connector's directory object and fills the
 * scope item, and the node keeps a separate list of mailbox nodes for each view in m_children.
 * OnShow registers a view, inserts its columns and lists the mailboxes through EnumMailboxes and
 * AddMailboxNode. OnViewChange lists them again only in registered views, and hiding a view or
 * removing children frees that view's nodes. CreateMailboxObject and DeleteChild change the
 * directory and keep those lists in step, while the menu, commands and property pages reach the
 * connector object that the node shares with its sheets.
 */
#include "SnapIn/CStaticNode.h"

#include <new>

#include "SnapIn/CComponent.h"
#include "SnapIn/CComponentData.h"
#include "SnapIn/CConnectorAdvanced.h"
#include "SnapIn/CConnectorDetails.h"
#include "SnapIn/CConnectorGeneral.h"
#include "SnapIn/CDataObject.h"
#include "SnapIn/CMailboxWizard.h"
#include "SnapIn/CResultNode.h"
#include "SnapIn/SnapInResources.h"
#include "common/ObjectNaming.h"
#include "SnapIn/ConsoleRoutines.h"
#include "SnapIn/SnapInModule.h"

const GUID& CStaticNode::GetNodeType() const { return StaticNodeType; }

// A failed load returns before any member is set. The display name comes from adminDisplayName,
// and the owner and scope item are filled only when SetDisplayName accepts it; the result is then
// the load's.
HRESULT CStaticNode::Init(const NodeInitParam& param) {
    m_pConnector = std::make_shared<ADConnector>(param.adsPath);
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
        // Image 0 marks an enabled connector and 1 a disabled one; ToggleEnabled keeps the same
        // mapping.
        m_scopeItem.nImage = m_scopeItem.nOpenImage = enabled ? 0 : 1;
        // The cookie is the CBaseNode base pointer, the same cast CreateMailboxObject uses when it
        // asks for this node's data object.
        m_scopeItem.lParam = reinterpret_cast<LPARAM>(static_cast<CBaseNode*>(this));
    }
    return hr;
}

// Answers the console for the MMC_CALLBACK display name that Init puts in the scope item.
HRESULT CStaticNode::GetScopeDisplayInfo(SCOPEDATAITEM* item) {
    item->displayname = const_cast<LPOLESTR>(GetDisplayName());
    return S_OK;
}

// Columns follow the order in which OnShow inserts them, and the image is the scope item's. A
// column beyond 3 gets S_FALSE.
HRESULT CStaticNode::GetResultDisplayInfo(RESULTDATAITEM* item) {
    if (item->mask & RDI_IMAGE) item->nImage = m_scopeItem.nImage;
    if (!(item->mask & RDI_STR)) return S_OK;
    switch (item->nCol) {
        case 0: item->str = const_cast<LPOLESTR>(GetDisplayName()); return S_OK;
        case 1: item->str = const_cast<LPOLESTR>(u"POP3 Connector"); return S_OK;
        case 2: item->str = const_cast<LPOLESTR>(u""); return S_OK;
        case 3:
            // The text is kept in m_sModified because the console reads item->str after this
            // returns; each request for column 3 formats it afresh from the connector's
            // modification time.
            m_sModified = FormatLocalDateTime(m_pConnector->m_dtModified);
            item->str = m_sModified.Str().data();
            return S_OK;
    }
    return S_FALSE;
}

// A null view type gives the console's standard list view, with more than one row selectable.
HRESULT CStaticNode::GetResultViewType(LPOLESTR* viewType, LONG* viewOptions) {
    *viewType = nullptr;
    *viewOptions = MMC_VIEW_OPTIONS_MULTISELECT;
    return S_OK;
}

HRESULT CStaticNode::OnExpand(IDataObject*, LPARAM, LPARAM, CComponentData* owner) {
    // Keeps an owner set by Init and only fills it in when none was given.
    if (!m_pOwner) m_pOwner = owner;
    return S_OK;
}

HRESULT CStaticNode::OnRemoveChildren(IDataObject*, LPARAM, LPARAM, IUnknown* owner) {
    // A view drops its own list; the console document drops every list.
    CComPtr<IComponent> view;
    // A failed query leaves view null, which RemoveChildren takes as every view.
    if (owner) owner->QueryInterface(IID_IComponent, reinterpret_cast<void**>(&view));
    RemoveChildren(view ? static_cast<CComponent*>(view.p) : nullptr);
    return S_OK;
}

void CStaticNode::RemoveChildren(CComponent* view) {
    // erase hands back the next entry, so the iterator stays valid while entries are removed. A
    // removed view no longer counts as showing the node until OnShow or EnumMailboxes registers it
    // again.
    for (auto it = m_children.begin(); it != m_children.end();) {
        if (view && it->first != view) {
            ++it;
            continue;
        }
        for (CResultNode* child : it->second) delete child;
        it = m_children.erase(it);
    }
}

const std::vector<CResultNode*>* CStaticNode::Children(CComponent* view) const {
    auto it = m_children.find(view);
    // The pointer stays valid only while the view's entry is in the map; RemoveChildren and
    // EnumMailboxes invalidate it.
    return it == m_children.end() ? nullptr : &it->second;
}

// Searches every view's list. A serial of 0 never matches, so Lists(0) is false even when a node
// has serial 0.
bool CStaticNode::Lists(ULONGLONG serial) const {
    for (const auto& [view, children] : m_children)
        for (const CResultNode* child : children)
            if (serial && child->GetSerial() == serial) return true;
    return false;
}

// Frees the mailbox nodes of all views.
CStaticNode::~CStaticNode() { RemoveChildren(nullptr); }

HRESULT CStaticNode::OnSelect(IDataObject* dataObject, LPARAM, LPARAM, CComponent* component) {
    // Without a data object or a view, no verb is set and S_FALSE is returned.
    if (!dataObject || !component) return S_FALSE;
    IConsoleVerb* verbs = nullptr;
    component->GetConsoleInterface(kViewInterfaceVerb, reinterpret_cast<void**>(&verbs));
    if (!verbs) return E_UNEXPECTED;
    // The result reflects only the Properties and Delete verbs; Refresh and the default verb Open
    // are set regardless, and their failures are ignored.
    HRESULT hr = verbs->SetVerbState(MMC_VERB_PROPERTIES, ENABLED, TRUE);
    if (SUCCEEDED(hr)) hr = verbs->SetVerbState(MMC_VERB_DELETE, ENABLED, TRUE);
    verbs->SetVerbState(MMC_VERB_REFRESH, ENABLED, TRUE);
    verbs->SetDefaultVerb(MMC_VERB_OPEN);
    return hr;
}

HRESULT CStaticNode::OnShow(IDataObject*, LPARAM arg, LPARAM, CComponent* component) {
    if (!component) return E_UNEXPECTED;
    IResultData* results = nullptr;
    component->GetConsoleInterface(kViewInterfaceResultData, reinterpret_cast<void**>(&results));
    // arg 0 means the node stops being shown in this view. Its rows and nodes go and the view
    // leaves m_children, so later view changes skip it.
    if (!arg) {
        if (results) results->DeleteAllRsltItems();
        RemoveChildren(component);
        return S_OK;
    }
    IHeaderCtrl2* header = nullptr;
    component->GetConsoleInterface(kViewInterfaceHeader, reinterpret_cast<void**>(&header));
    if (!header || !results) return E_UNEXPECTED;
    m_children[component];  // shown in this view
    // Four columns matching GetResultDisplayInfo's cases 0 to 3, with widths in pixels.
    const struct {
        UINT title;
        int width;
    } columns[] = {{IDS_NAME, 180}, {IDS_TYPE, 80}, {IDS_SERVER, 120}, {IDS_COMMENTS, 200}};
    for (int i = 0; i < 4; ++i) {
        CString title;
        title.LoadString(columns[i].title);
        const HRESULT hr = header->InsertColumn(i, title, LVCFMT_LEFT, columns[i].width);
        // A failed column stops the show with the view already registered and nothing listed.
        if (FAILED(hr)) return hr;
    }
    return EnumMailboxes(component);
}

HRESULT CStaticNode::OnViewChange(IDataObject*, LPARAM, LPARAM, CComponent* component) {
    // Only a view that shows this connector lists its mailboxes.
    if (!component || !m_children.count(component)) return S_OK;
    return EnumMailboxes(component);
}

HRESULT CStaticNode::EnumMailboxes(CComponent* view) {
    IResultData* results = nullptr;
    view->GetConsoleInterface(kViewInterfaceResultData, reinterpret_cast<void**>(&results));
    if (!results) return E_UNEXPECTED;
    // Rows are deleted from the console before the nodes they were inserted from are freed. The
    // view is then put back into the map with an empty list, so a connector without mailboxes
    // still counts as shown there.
    HRESULT hr = results->DeleteAllRsltItems();
    if (FAILED(hr)) return hr;
    RemoveChildren(view);
    m_children[view];
    CComPtr<IADsContainer> container;
    hr = ADsGetObject(m_pConnector->m_sADsPath, IID_IADsContainer, reinterpret_cast<void**>(&container));
    if (FAILED(hr)) return hr;
    // Only children of the mailbox class become nodes. A mailbox whose path cannot be read, or
    // whose node fails, is skipped, and the result is that of building the enumeration.
    return ForEachChildOfClass(container, kMailboxClass, [this, view](IADs* mailbox) {
        CComBSTR path;
        if (SUCCEEDED(mailbox->get_ADsPath(&path)) && path) AddMailboxNode(view, path);
    });
}

HRESULT CStaticNode::AddMailboxNode(CComponent* view, LPCWSTR adsPath) {
    // The node is built with this node's owner and itself as parent; a node whose Init fails is
    // deleted and never listed.
    auto* node = new (std::nothrow) CResultNode;
    if (!node) return E_OUTOFMEMORY;
    HRESULT hr = node->Init(NodeInitParam{m_pOwner, this, adsPath});
    if (FAILED(hr)) {
        delete node;
        return hr;
    }
    // The node is listed before the insert. If the insert fails, the node stays in the view's list
    // while all the view's rows are cleared, and the next RemoveChildren for that view frees it.
    m_children[view].push_back(node);
    IResultData* results = nullptr;
    view->GetConsoleInterface(kViewInterfaceResultData, reinterpret_cast<void**>(&results));
    hr = results ? results->InsertItem(&node->m_resultItem) : E_UNEXPECTED;
    if (FAILED(hr) && results) results->DeleteAllRsltItems();
    return hr;
}

// Reads the stored Enabled value, saves its negation, and changes the node's image only after a
// successful save. When the save fails, SaveEnabled itself restores the value and shows the error.
HRESULT CStaticNode::ToggleEnabled() {
    IConsoleNameSpace2* names = nullptr;
    if (m_pOwner) m_pOwner->GetConsoleInterface(kConsoleInterfaceNameSpace, reinterpret_cast<void**>(&names));
    bool enabled = false;
    m_pConnector->GetBool(u"Enabled", enabled);
    IConsole2* console = nullptr;
    if (m_pOwner) m_pOwner->GetConsoleInterface(kConsoleInterfaceConsole, reinterpret_cast<void**>(&console));
    const HRESULT hr = SaveEnabled(*m_pConnector, !enabled, console);
    if (FAILED(hr)) return hr;
    // enabled still holds the value from before the toggle: a connector that was enabled (true) is
    // now disabled and gets image 1, as Init would give it.
    m_scopeItem.nImage = m_scopeItem.nOpenImage = enabled ? 1 : 0;
    // Without the namespace interface only the node's stored image changes, and the console's item
    // is left as it was.
    if (!names) return S_OK;
    SCOPEDATAITEM item{};
    item.mask = SDI_IMAGE | SDI_OPENIMAGE;
    item.ID = m_scopeItem.ID;
    item.nImage = item.nOpenImage = m_scopeItem.nImage;
    return names->SetItem(&item);
}

HRESULT CStaticNode::AddMenuItems(IDataObject*, IContextMenuCallback* callback, LONG* allowed) {
    // Nothing is added unless items may go at the top.
    if (!(*allowed & CCM_INSERTIONALLOWED_TOP)) return S_FALSE;
    bool enabled = false;
    m_pConnector->GetBool(u"Enabled", enabled);
    // The toggle's name and hint follow the current state: Disable while enabled, Enable
    // otherwise.
    const struct {
        LONG command;
        UINT name;
        UINT hint;
        LONG insertionPoint;
        LONG alsoAllowed;
    } entries[] = {
        {ID_TOGGLE_ENABLED, enabled ? IDS_DISABLE : IDS_ENABLE,
         enabled ? IDS_DISABLE_CONNECTOR_HINT : IDS_ENABLE_CONNECTOR_HINT, CCM_INSERTIONPOINTID_PRIMARY_TOP, 0},
        {ID_START_PROCESSING, IDS_START_PROCESSING, IDS_START_PROCESSING_HINT, CCM_INSERTIONPOINTID_PRIMARY_TASK,
         CCM_INSERTIONALLOWED_TASK},
        {ID_NEW_ITEM, IDS_NEW_MAILBOX, IDS_NEW_MAILBOX_HINT, CCM_INSERTIONPOINTID_PRIMARY_NEW,
         CCM_INSERTIONALLOWED_TASK | CCM_INSERTIONALLOWED_NEW},
    };
    HRESULT hr = S_OK;
    for (const auto& e : entries) {
        // The loop breaks rather than skips. With TOP and TASK allowed but not NEW, the toggle and
        // Start processing are added and New mailbox is not; without TASK only the toggle is
        // added. The first failure also stops the loop and is returned.
        if ((*allowed & e.alsoAllowed) != e.alsoAllowed || FAILED(hr)) break;
        hr = AddMenuItem(callback, e.command, e.name, e.hint, e.insertionPoint);
    }
    return hr;
}

HRESULT CStaticNode::Command(LONG commandId, IDataObject* dataObject, CComponent*) {
    switch (commandId) {
        case ID_START_PROCESSING: MessageBoxW(nullptr, u"PROCESS NOW!", ProductCaption, MB_OK); return S_OK;
        case ID_NEW_ITEM: return OnNewMailbox(dataObject);
        case ID_TOGGLE_ENABLED: return ToggleEnabled();
    }
    // Commands this node did not add give S_FALSE.
    return S_FALSE;
}

HRESULT CStaticNode::OnDelete(IDataObject*, int, LPARAM, IUnknown*) {
    IConsole2* console = nullptr;
    if (m_pOwner) m_pOwner->GetConsoleInterface(kConsoleInterfaceConsole, reinterpret_cast<void**>(&console));
    if (!console) return E_UNEXPECTED;
    CString text;
    text.LoadString(IDS_DELETE_CONNECTOR);
    // A message box that fails leaves IDNO, so nothing is deleted unless Yes was actually chosen;
    // No is also the default button.
    int answer = IDNO;
    console->MessageBox(text, GetDisplayName(), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, &answer);
    if (answer != IDYES) return S_FALSE;
    return m_pOwner->DeleteConnector(this);  // deletes this node
}

HRESULT CStaticNode::QueryPagesFor(IDataObject*) { return S_OK; }

HRESULT CStaticNode::CreatePropertyPages(IPropertySheetCallback* callback, LONG_PTR handle, IDataObject* dataObject) {
    // A scope item's sheet: the connector's pages in order (General,
    // Advanced, Details), all editing the node's own object; the New
    // Mailbox wizard's five pages on a new mailbox object for
    // CCT_MAILBOX_WIZARD.
    CDataObject* own = GetDataObject(dataObject);
    std::vector<CMMCPropertyPage*> pages;
    // A null own or any other data object type leaves pages empty, and AddPropertyPages then
    // returns E_INVALIDARG.
    if (own && own->GetType() == CCT_SCOPE)
        pages = {new CConnectorGeneral(m_pConnector, handle, GetDisplayName()), new CConnectorAdvanced(m_pConnector),
                 new CConnectorDetails(m_pConnector, true)};
    if (own && own->GetType() == CCT_MAILBOX_WIZARD) {
        // All five wizard pages edit one mailbox object made with an empty path, which
        // CreateMailboxObject sets on the object it is given.
        const auto mailbox = std::make_shared<ADMailbox>(u"");
        pages = {new CMailboxWizard1(mailbox), new CMailboxWizard2(mailbox), new CMailboxWizard3(mailbox),
                 new CMailboxWizard4(mailbox), new CMailboxWizardFinish(mailbox, this, handle)};
    }
    return AddPropertyPages(callback, pages.data(), static_cast<int>(pages.size()));
}

HRESULT CStaticNode::OnNewMailbox(IDataObject* dataObject) {
    CDataObject* own = GetDataObject(dataObject);
    IConsole2* console = nullptr;
    if (m_pOwner) m_pOwner->GetConsoleInterface(kConsoleInterfaceConsole, reinterpret_cast<void**>(&console));
    if (!own || !console) return E_UNEXPECTED;
    // Marks the data object as the wizard's, so that CreatePropertyPages, called by the console
    // for this sheet, builds the wizard pages instead of the connector's.
    own->SetType(CCT_MAILBOX_WIZARD);
    CString title;
    title.LoadString(IDS_NEW_MAILBOX_WIZARD);
    // false asks for a wizard rather than a property sheet. The sheet is keyed to the node's
    // cookie and takes its pages from the owner as a scope item.
    return OpenPropertySheet(console, title, false, own->GetCookie(), dataObject, MMC_PSO_NEWWIZARDTYPE,
                             static_cast<IComponentData*>(m_pOwner), true);
}

HRESULT CStaticNode::CreateMailboxObject(ADConfig* mailbox) {
    if (!mailbox) return E_INVALIDARG;
    CComPtr<IADsContainer> container;
    HRESULT hr = ADsGetObject(m_pConnector->m_sADsPath, IID_IADsContainer, reinterpret_cast<void**>(&container));
    if (FAILED(hr)) return hr;
    CString name;
    hr = E_FAIL;
    // Takes the first number whose relative name has no mailbox in the container: with the first
    // two numbers taken, the third is used. Any error from GetObject counts as free, and when all
    // numbers are taken E_FAIL is returned.
    for (int n = kFirstMailboxNumber; n <= kLastMailboxNumber; ++n) {
        CComPtr<IDispatch> existing;
        if (SUCCEEDED(container->GetObject(kMailboxClass, MailboxRelativeName(n), &existing))) continue;
        name = MailboxRelativeName(n);
        hr = S_OK;
        break;
    }
    if (FAILED(hr)) return hr;
    CComPtr<IDispatch> created;
    hr = container->Create(kMailboxClass, name, &created);
    if (FAILED(hr)) return hr;
    CComQIPtr<IADs> object(static_cast<IUnknown*>(created.p));
    CComBSTR path;
    hr = object ? object->get_ADsPath(&path) : E_NOINTERFACE;
    if (FAILED(hr)) return hr;
    mailbox->m_sADsPath = static_cast<LPCWSTR>(path);
    // Saves the configuration's attributes to the new object. That result is returned, and the
    // view update below cannot change it.
    hr = mailbox->SaveAttributes(object, true);
    // With no view registered there is no list to refresh.
    if (FAILED(hr) || m_children.empty() || !m_pOwner) return hr;
    // Every view that shows this connector lists its mailboxes again.
    IConsole2* console = nullptr;
    m_pOwner->GetConsoleInterface(kConsoleInterfaceConsole, reinterpret_cast<void**>(&console));
    CComPtr<IDataObject> data;
    // The data object for this node's own cookie tells every view that the connector's contents
    // changed.
    if (console && SUCCEEDED(m_pOwner->QueryDataObject(reinterpret_cast<MMC_COOKIE>(static_cast<CBaseNode*>(this)),
                                                       CCT_SCOPE, &data)))
        console->UpdateAllViews(data, 0, 0);
    return hr;
}

HRESULT CStaticNode::DeleteChild(CBaseNode* child) {
    // The child is taken as a mailbox node. Its directory object is deleted first, and only on
    // success is the pointer removed from every view's list; the node itself is not freed here.
    auto* mailbox = static_cast<CResultNode*>(child);
    CComPtr<IADsDeleteOps> object;
    HRESULT hr = ADsGetObject(mailbox->GetMailbox()->m_sADsPath, IID_IADsDeleteOps, reinterpret_cast<void**>(&object));
    if (SUCCEEDED(hr)) hr = object->DeleteObject(0);
    if (FAILED(hr)) return hr;
    for (auto& [view, children] : m_children) std::erase(children, mailbox);
    return hr;
}

// Refresh is offered and does nothing: selecting the connector again lists
// its mailboxes afresh.
HRESULT CStaticNode::OnRefresh(IDataObject*, LPARAM, LPARAM, IUnknown*) { return E_NOTIMPL; }
