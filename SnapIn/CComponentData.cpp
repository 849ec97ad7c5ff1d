/*
 * Serves the scope pane under the node the snap-in extends. On expansion it reads the connector
 * objects from the directory and inserts a CStaticNode for each; m_connectors owns these nodes
 * until they are removed or deleted, or this object is destroyed. Calls on its own nodes are
 * passed to them. Calls on the extended node itself, which carries no cookie of ours, are handled
 * here: the New menu item, the new-connector sheet, and creating the connector object that sheet
 * filled in. Sheets and wizards report back through property-change packets, which this object
 * consumes and frees. Initialize must come first: it fetches the console interfaces and loads the
 * four icons that views also use.
 */
#include "SnapIn/CComponentData.h"

#include <algorithm>
#include <new>

#include "SnapIn/CComponent.h"
#include "SnapIn/CConnectorAdvanced.h"
#include "SnapIn/CConnectorDetails.h"
#include "SnapIn/CConnectorGeneral.h"
#include "SnapIn/CDataObject.h"
#include "SnapIn/CStaticNode.h"
#include "SnapIn/ConsoleRoutines.h"
#include "SnapIn/PropertyChange.h"
#include "SnapIn/SnapInResources.h"
#include "common/ADConnector.h"
#include "common/ObjectNaming.h"

HRESULT CComponentData::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
    return plat::com::QueryNewObject(new (std::nothrow) CComponentData, outer, riid, ppv);
}

CComponentData::CComponentData() { RegisterClipboardFormats(); }

CComponentData::~CComponentData() {
    // The connector nodes belong to this object alone.
    for (CStaticNode* node : m_connectors) delete node;
    m_connectors.clear();
    // Cleared only while it still points here, so another instance registered later keeps its
    // place.
    if (FirstComponentData == this) FirstComponentData = nullptr;
}

void* CComponentData::FindInterface(REFIID riid) {
    // The snap-in offers the second version of the property-sheet extension
    // only.
    if (riid == IExtendPropertySheet::kIid) return nullptr;
    return ComObject::FindInterface(riid);
}

CStaticNode* CComponentData::FindConnector(ULONGLONG serial) const {
    for (CStaticNode* connector : m_connectors)
        if (serial && connector->GetSerial() == serial) return connector;
    return nullptr;
}

CStaticNode* CComponentData::FindMailboxParent(ULONGLONG mailboxSerial) const {
    for (CStaticNode* connector : m_connectors)
        if (connector->Lists(mailboxSerial)) return connector;
    return nullptr;
}

void CComponentData::ForgetView(CComponent* view) {
    for (CStaticNode* connector : m_connectors)
        connector->OnRemoveChildren(nullptr, 0, 0, static_cast<IComponent*>(view));
}

HICON CComponentData::GetIcon(UINT id) const {
    switch (id) {
        case IDI_CONNECTOR: return m_hConnectorIcon;
        case IDI_CONNECTOR_DISABLED: return m_hConnectorDisabledIcon;
        case IDI_MAILBOX: return m_hMailboxIcon;
        case IDI_MAILBOX_DISABLED: return m_hMailboxDisabledIcon;
    }
    // Any other id gives null, and so does every id after Destroy.
    return nullptr;
}

STDMETHODIMP CComponentData::Initialize(IUnknown* console) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (!console) return E_POINTER;
    HRESULT hr = console->QueryInterface(IID_IConsoleNameSpace2, reinterpret_cast<void**>(&m_pNameSpace));
    if (FAILED(hr)) return hr;
    hr = console->QueryInterface(IID_IConsole2, reinterpret_cast<void**>(&m_pConsole));
    if (FAILED(hr)) return hr;
    const HINSTANCE instance = SnapInInstance();
    m_hConnectorIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_CONNECTOR));
    m_hConnectorDisabledIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_CONNECTOR_DISABLED));
    m_hMailboxIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_MAILBOX));
    m_hMailboxDisabledIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_MAILBOX_DISABLED));
    // All four icons must load; views take the mailbox icons from here as well.
    if (!m_hConnectorIcon || !m_hConnectorDisabledIcon || !m_hMailboxIcon || !m_hMailboxDisabledIcon) return E_FAIL;
    CComPtr<IImageList> images;
    hr = m_pConsole->QueryScopeImageList(&images);
    if (FAILED(hr)) return hr;
    // Scope images: index 0 is the connector, 1 the disabled connector.
    hr = images->ImageListSetIcon(reinterpret_cast<LONG_PTR*>(m_hConnectorIcon), 0);
    if (FAILED(hr)) return hr;
    hr = images->ImageListSetIcon(reinterpret_cast<LONG_PTR*>(m_hConnectorDisabledIcon), 1);
    FirstComponentData = this;
    return hr;
}

STDMETHODIMP CComponentData::CreateComponent(LPCOMPONENT* component) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (!component) return E_POINTER;
    *component = nullptr;
    CComponent* view = CComponent::Create();
    if (!view) return E_OUTOFMEMORY;
    // The view gets a plain back-pointer and is returned with the one reference Create gave it.
    view->SetComponentData(this);
    *component = view;
    return S_OK;
}

STDMETHODIMP CComponentData::Destroy() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    m_pConsole.Release();
    m_pNameSpace.Release();
    // Each handle is nulled, so GetIcon answers null afterwards and a second Destroy finds nothing
    // to free.
    for (HICON* icon : {&m_hConnectorIcon, &m_hConnectorDisabledIcon, &m_hMailboxIcon, &m_hMailboxDisabledIcon}) {
        if (*icon) DestroyIcon(*icon);
        *icon = nullptr;
    }
    return S_OK;
}

STDMETHODIMP CComponentData::QueryDataObject(MMC_COOKIE cookie, DATA_OBJECT_TYPES type, IDataObject** dataObject) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (!dataObject) return E_POINTER;
    *dataObject = nullptr;
    if (cookie == 0) return E_FAIL;  // no root node of our own
    CDataObject* object = CDataObject::Create();
    if (!object) return E_OUTOFMEMORY;
    object->Init(cookie, type);
    *dataObject = object;
    return S_OK;
}

STDMETHODIMP CComponentData::GetDisplayInfo(SCOPEDATAITEM* item) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (!item) return E_POINTER;
    // Nodes supply only the name; requests for other fields succeed untouched.
    if (!(item->mask & SDI_STR)) return S_OK;
    auto* node = reinterpret_cast<CBaseNode*>(item->lParam);
    return node ? node->GetScopeDisplayInfo(item) : E_FAIL;
}

HRESULT CComponentData::GetConsoleInterface(int id, void** pointer) const {
    if (!pointer) return E_POINTER;
    *pointer = nullptr;
    if (id == kConsoleInterfaceConsole) *pointer = m_pConsole.p;
    if (id == kConsoleInterfaceNameSpace) *pointer = m_pNameSpace.p;
    // No reference is added. An unknown id, or an interface not fetched yet, gives E_NOINTERFACE.
    return *pointer ? S_OK : E_NOINTERFACE;
}

HRESULT CComponentData::OnPropertyChange(LPARAM param) {
    auto* packet = reinterpret_cast<PropertyChangeParam*>(param);
    if (!packet) return E_INVALIDARG;
    // An unknown kind leaves E_FAIL, but the packet is still freed below.
    HRESULT hr = E_FAIL;
    switch (packet->kind) {
        case PCK_NEW_OBJECT:
            // The new object stays the sheet's and the packet's, which free
            // it when both are done with it.
            hr = CreateConnector(packet->config);
            // CreateConnector shows its own failures, so only success is acted on here.
            if (SUCCEEDED(hr)) ShowRestartNotice(m_pConsole);
            break;
        case PCK_MODIFIED:
            hr = packet->config ? packet->config->Save(false) : E_INVALIDARG;
            if (FAILED(hr)) {
                // The user's edits did not reach the directory: say so.
                ShowErrorMessage(m_pConsole, hr, nullptr);
                break;
            }
            // The node holding the edited object reloads it, and its scope item is refreshed so
            // the pane shows the new values. A failed reload leaves the item as it was.
            for (CStaticNode* node : m_connectors) {
                if (node->GetConnector() != packet->config || FAILED(node->GetConnector()->Load(false))) continue;
                if (m_pNameSpace) m_pNameSpace->SetItem(&node->m_scopeItem);
                break;
            }
            // The notice follows every successful save, whether or not a node matched.
            ShowRestartNotice(m_pConsole);
            break;
        case PCK_NEW_MAILBOX: {
            // The wizard's connector may have gone while it was open (deleted,
            // or its Exchange node collapsed), and a new node may live at its
            // address: it is looked up by its serial, not by the pointer.
            CStaticNode* connector = FindConnector(packet->nodeSerial);
            hr = !connector || !packet->config ? E_UNEXPECTED : connector->CreateMailboxObject(packet->config);
            // The wizard has closed: a mailbox that was not created is said so.
            if (FAILED(hr)) ShowErrorMessage(m_pConsole, hr, nullptr);
            break;
        }
        default: break;
    }
    // Every kind reaches this line, so the packet is freed once, here.
    FreePropertyChangeParam(packet);
    return hr;
}

STDMETHODIMP CComponentData::Notify(IDataObject* dataObject, MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (event == MMCN_PROPERTY_CHANGE) return OnPropertyChange(param);
    if (IS_SPECIAL_DATAOBJECT(dataObject)) return E_FAIL;
    if (CBaseNode* node = GetBaseNode(dataObject)) {
        // On a node of ours, only delete and expand are passed on; the multi-select cookie is
        // refused before it could be used as a node.
        if (reinterpret_cast<MMC_COOKIE>(node) == MMC_MULTI_SELECT_COOKIE) return E_FAIL;
        if (event == MMCN_DELETE) return node->OnDelete(dataObject, -1, param, static_cast<IComponentData*>(this));
        if (event == MMCN_EXPAND) return node->OnExpand(dataObject, arg, param, this);
        return E_FAIL;
    }
    // The Exchange node that the snap-in extends.
    if (event == MMCN_EXPAND) {
        // arg is nonzero when the node expands and zero when it collapses.
        if (!arg) return S_OK;  // collapsing
        // The directory path and scope item are kept as the defaults for connector nodes and new
        // connectors.
        m_sLdapPath = GetExchangeLdapPath(dataObject);
        m_hParentScopeItem = static_cast<HSCOPEITEM>(param);
        return EnumerateConnectors();
    }
    if (event == MMCN_REMOVE_CHILDREN) {
        // The console drops the node's children; the connector nodes under
        // it go with them, so a later expansion lists each connector once.
        // Connectors under another Exchange node keep their mailbox lists,
        // which views may still show.
        HRESULT hr = m_connectors.empty() ? E_FAIL : S_OK;
        const HSCOPEITEM parent = static_cast<HSCOPEITEM>(arg);
        std::vector<CStaticNode*> keep;
        for (CStaticNode* node : m_connectors) {
            // relativeID is the scope item the node was inserted under, as AddConnectorNode sets
            // it.
            if (node->m_scopeItem.relativeID != parent) {
                keep.push_back(node);
                continue;
            }
            hr = node->OnRemoveChildren(dataObject, arg, param, static_cast<IComponentData*>(this));
            delete node;
        }
        // The kept nodes replace the list in one step, so no deleted pointer stays in it.
        m_connectors.swap(keep);
        return hr;
    }
    return E_FAIL;
}

HRESULT CComponentData::EnumerateConnectors() {
    CComPtr<IADsContainer> container;
    // Uses the container at the path the last expansion recorded; each connector child becomes a
    // node under the recorded scope item.
    const HRESULT hr = ADsGetObject(m_sLdapPath, IID_IADsContainer, reinterpret_cast<void**>(&container));
    if (FAILED(hr)) return hr;
    return ForEachChildOfClass(container, kConnectorClass, [this](IADs* connector) {
        CComBSTR path;
        // A child without a readable path is skipped, and a node that fails to add does not stop
        // the others; the walk's own result is returned.
        if (SUCCEEDED(connector->get_ADsPath(&path)) && path) AddConnectorNode(path, m_hParentScopeItem);
    });
}

HRESULT CComponentData::AddConnectorNode(LPCWSTR adsPath, HSCOPEITEM parent) {
    NodeInitParam init{this, nullptr, adsPath};
    auto* node = new (std::nothrow) CStaticNode;
    if (!node) return E_OUTOFMEMORY;
    HRESULT hr = node->Init(init);
    if (FAILED(hr)) {
        delete node;
        return hr;
    }
    // Listed before insertion, so the node is owned here even when InsertItem fails. relativeID
    // must be set before the insertion reads the item.
    m_connectors.push_back(node);
    node->m_scopeItem.relativeID = parent;
    return m_pNameSpace ? m_pNameSpace->InsertItem(&node->m_scopeItem) : E_UNEXPECTED;
}

namespace {
// The lowest connector number that no connector object in the container
// holds, or 0 (and E_FAIL) when 1 to 255 are all taken.
LONG FreeConnectorNumber(IADsContainer* container, HRESULT& hr) {
    // Indexed by the connector number itself, hence kLastConnectorNumber + 1 slots. With numbers
    // 1, 2 and 4 in use, the loop below returns 3.
    bool taken[kLastConnectorNumber + 1] = {};
    hr = ForEachChildOfClass(container, kConnectorClass, [&taken](IADs* connector) {
        CComVariant number;
        // Objects whose containerInfo is missing, not convertible to a 32-bit integer, or outside
        // the range are ignored.
        if (FAILED(connector->Get(u"containerInfo", &number)) || FAILED(number.ChangeType(VT_I4))) return;
        if (number.lVal >= kFirstConnectorNumber && number.lVal <= kLastConnectorNumber) taken[number.lVal] = true;
    });
    if (FAILED(hr)) return 0;
    for (LONG n = kFirstConnectorNumber; n <= kLastConnectorNumber; ++n)
        if (!taken[n]) return n;
    hr = E_FAIL;
    return 0;
}
}  // namespace

HRESULT CComponentData::CreateConnector(ADConfig* connector) {
    if (!connector) return E_INVALIDARG;
    // The recorded path and scope item are only defaults, since a later expansion or New command
    // overwrites them. The record this sheet made when it opened takes precedence.
    CString containerPath = m_sLdapPath;
    HSCOPEITEM parent = m_hParentScopeItem;
    {
        // The record list is shared with the sheets' close callbacks, so it is read under its
        // lock.
        const std::lock_guard<std::mutex> hold(m_pNewConnectorSheets->lock);
        const auto& open = m_pNewConnectorSheets->open;
        auto sheet = std::find_if(open.begin(), open.end(),
                                  [connector](const NewConnectorSheet& s) { return s.config == connector; });
        if (sheet != open.end()) {
            containerPath = sheet->container;
            parent = sheet->parent;
        }
    }
    CComPtr<IADsContainer> container;
    HRESULT hr = ADsGetObject(containerPath, IID_IADsContainer, reinterpret_cast<void**>(&container));
    LONG number = 0;
    // Each step runs only while hr holds success, so the first failure skips the rest and is the
    // one shown and returned.
    if (SUCCEEDED(hr)) number = FreeConnectorNumber(container, hr);
    CComPtr<IDispatch> created;
    CComQIPtr<IADs> object;
    CComBSTR path;
    if (SUCCEEDED(hr)) {
        CString name;
        connector->GetString(u"adminDisplayName", name);
        // The relative name is built from the display name the sheet filled in.
        hr = container->Create(kConnectorClass, ConnectorRelativeName(name), &created);
    }
    if (SUCCEEDED(hr)) {
        // The created object must answer for IADs; if it does not, the result is E_NOINTERFACE.
        object = static_cast<IUnknown*>(created.p);
        hr = object ? object->get_ADsPath(&path) : E_NOINTERFACE;
    }
    if (SUCCEEDED(hr)) {
        // The free number and the new path go into the object before its attributes are written to
        // the directory object just created.
        connector->SetValue(u"containerInfo", CComVariant(static_cast<int>(number)));
        connector->m_sADsPath = static_cast<LPCWSTR>(path);
        hr = connector->SaveAttributes(object, true);
    }
    // The node goes under the scope item where the sheet was opened.
    if (SUCCEEDED(hr)) hr = AddConnectorNode(path, parent);
    // The error is shown here, so callers need not show it again.
    if (FAILED(hr)) ShowErrorMessage(m_pConsole, hr, nullptr);
    return hr;
}

HRESULT CComponentData::DeleteConnector(CStaticNode* node) {
    CComPtr<IADsDeleteOps> object;
    // The directory object is deleted first, then the scope item itself. A failure at either step
    // leaves the node listed and alive.
    HRESULT hr = ADsGetObject(node->GetConnector()->m_sADsPath, IID_IADsDeleteOps, reinterpret_cast<void**>(&object));
    if (SUCCEEDED(hr)) hr = object->DeleteObject(0);
    if (SUCCEEDED(hr)) hr = m_pNameSpace ? m_pNameSpace->DeleteItem(node->m_scopeItem.ID, TRUE) : E_UNEXPECTED;
    if (FAILED(hr)) return hr;
    // Only after both succeed is the node unlisted and deleted; the caller must not touch it
    // afterwards.
    m_connectors.erase(std::remove(m_connectors.begin(), m_connectors.end(), node), m_connectors.end());
    delete node;
    return hr;
}

STDMETHODIMP CComponentData::AddMenuItems(IDataObject* dataObject, LPCONTEXTMENUCALLBACK callback, LONG* allowed) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (!callback || !allowed) return E_POINTER;
    if (CBaseNode* node = GetBaseNode(dataObject)) {
        if (reinterpret_cast<MMC_COOKIE>(node) == MMC_MULTI_SELECT_COOKIE) return E_FAIL;
        return node->AddMenuItems(dataObject, callback, allowed);
    }
    // On the extended node, one item named for the product goes into the console's New submenu,
    // and only where that submenu is allowed.
    if (!(*allowed & CCM_INSERTIONALLOWED_NEW)) return E_FAIL;
    CString name = VersionInfo.GetProductName();
    CONTEXTMENUITEM item{};
    // The item points into name's buffer, which stays alive until AddItem returns.
    item.strName = name.Str().data();
    item.strStatusBarText = name.Str().data();
    item.lCommandID = ID_NEW_ITEM;
    item.lInsertionPointID = CCM_INSERTIONPOINTID_3RDPARTY_NEW;
    return callback->AddItem(&item);
}

STDMETHODIMP CComponentData::Command(LONG commandId, IDataObject* dataObject) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (CBaseNode* node = GetBaseNode(dataObject)) {
        if (reinterpret_cast<MMC_COOKIE>(node) == MMC_MULTI_SELECT_COOKIE) return E_FAIL;
        return node->Command(commandId, dataObject, nullptr);
    }
    CString error;
    HRESULT hr = S_OK;
    CComPtr<IPropertySheetProvider> provider;
    bool sheetCreated = false;
    if (commandId != ID_NEW_ITEM) {
        error = u"Unknown command ID";
        hr = E_FAIL;
    } else {
        // The sheet belongs to this console document and to the node the
        // command was given on.
        m_sLdapPath = GetExchangeLdapPath(dataObject);
        m_hParentScopeItem = GetExchangeScopeItem(dataObject);
        // The node manager's sheet provider builds the sheet. AddPrimaryPages then calls this
        // object's CreatePropertyPages with the same data object.
        hr = CoCreateInstance(CLSID_NodeManager, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertySheetProvider,
                              reinterpret_cast<void**>(&provider));
        if (FAILED(hr)) error = u"IPropertySheetProvider::CoCreateInstance()";
    }
    if (SUCCEEDED(hr)) {
        hr = provider->CreatePropertySheet(VersionInfo.GetProductName(), TRUE, 0, dataObject, MMC_PSO_NOAPPLYNOW);
        if (FAILED(hr)) error = u"IPropertySheetProvider::CreatePropertySheet()";
        sheetCreated = SUCCEEDED(hr);
    }
    if (SUCCEEDED(hr)) {
        hr = provider->AddPrimaryPages(static_cast<IComponentData*>(this), TRUE, nullptr, TRUE);
        // Any result but S_OK records the code and path, but only a failure code stops the later
        // steps.
        if (hr != S_OK) {
            error.Format(u"IPropertySheetProvider::AddPrimaryPages(0x%08x):\n%s", static_cast<unsigned>(hr),
                         m_sLdapPath.GetString());
        }
    }
    HWND window = nullptr;
    if (SUCCEEDED(hr)) {
        hr = m_pConsole ? m_pConsole->GetMainWindow(&window) : E_UNEXPECTED;
        if (FAILED(hr)) error = u"IComponentData::IConsole::GetMainWindow()";
    }
    if (SUCCEEDED(hr)) {
        hr = provider->Show(reinterpret_cast<LONG_PTR>(window), 0);
        if (FAILED(hr)) error = u"IPropertySheetProvider::Show()";
    }
    // A sheet that was created but not shown is disposed of by Show with -1.
    if (FAILED(hr) && sheetCreated) provider->Show(-1, 0);
    if (FAILED(hr)) MessageBoxW(nullptr, error, VersionInfo.GetProductName(), MB_ICONERROR | MB_OK);
    return hr;
}

STDMETHODIMP CComponentData::CreatePropertyPages(LPPROPERTYSHEETCALLBACK callback, LONG_PTR handle,
                                                 IDataObject* dataObject) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (CBaseNode* node = GetBaseNode(dataObject)) {
        if (reinterpret_cast<MMC_COOKIE>(node) == MMC_MULTI_SELECT_COOKIE) return E_FAIL;
        return node->CreatePropertyPages(callback, handle, dataObject);
    }
    // The new-connector sheet of the Exchange node: its pages (General,
    // Advanced, Details) all edit one new object, which lives as long as
    // the sheet or its packet needs it, and so does the record of where the
    // sheet was opened.
    auto connector = std::make_shared<ADConnector>(u"");
    const CString container = GetExchangeLdapPath(dataObject);
    {
        const std::lock_guard<std::mutex> hold(m_pNewConnectorSheets->lock);
        // Recorded under the lock before any page exists, so a packet from this sheet can find
        // where the sheet was opened.
        m_pNewConnectorSheets->open.push_back({connector.get(), container, GetExchangeScopeItem(dataObject)});
    }
    // The callback holds only a weak reference to the record list, so once this object's list is
    // gone it does nothing; otherwise it removes this sheet's record.
    auto whenClosed = [sheets = std::weak_ptr<NewConnectorSheets>(m_pNewConnectorSheets), connector] {
        const auto list = sheets.lock();
        if (!list) return;
        const std::lock_guard<std::mutex> hold(list->lock);
        std::erase_if(list->open, [&connector](const NewConnectorSheet& s) { return s.config == connector.get(); });
    };
    CMMCPropertyPage* pages[] = {new CConnectorGeneral(connector, handle, nullptr, container),
                                 new CConnectorAdvanced(connector), new CConnectorDetails(connector, false)};
    return AddPropertyPages(callback, pages, static_cast<int>(std::size(pages)), whenClosed);
}

STDMETHODIMP CComponentData::QueryPagesFor(IDataObject* dataObject) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (CBaseNode* node = GetBaseNode(dataObject)) {
        if (reinterpret_cast<MMC_COOKIE>(node) == MMC_MULTI_SELECT_COOKIE) return S_FALSE;
        return node->QueryPagesFor(dataObject);
    }
    // The extended node always offers the new-connector sheet.
    return S_OK;
}

STDMETHODIMP CComponentData::GetWatermarks(IDataObject*, HBITMAP*, HBITMAP* header, HPALETTE*, BOOL*) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // Only the header bitmap is supplied; the other outputs stay as the console passed them.
    if (header) *header = LoadBitmapW(SnapInInstance(), MAKEINTRESOURCEW(IDB_WIZARD_HEADER));
    return S_OK;
}

STDMETHODIMP CComponentData::GetHelpTopic(LPOLESTR* compiledHelpFile) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // The module's directory, taken at either separator. For C:\x\snap.dll, slash is 4 and the
    // file is C:\x\kbo.chm; with no separator, slash is -1 and only kbo.chm remains.
    const int slash = std::max(ModulePath.ReverseFind(u'\\'), ModulePath.ReverseFind(u'/'));
    const CString file = ModulePath.Left(slash + 1) + u"kbo.chm";
    return CopyStringToCoTaskMem(file, compiledHelpFile);
}
