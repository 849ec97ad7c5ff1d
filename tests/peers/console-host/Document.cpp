// A console document: the snap-in's component data with the console
// object it is given (IConsole2 and IConsoleNameSpace2) and the scope tree.
#include <algorithm>
#include <map>

#include "tests/peers/console-host/HostObjects.h"

namespace kbo::test::console {

// Each call returns the same constant handle value. No window is created for it.
HWND MainWindow() { return reinterpret_cast<HWND>(static_cast<LONG_PTR>(0x4D4D43)); }

// Each call makes a new image list object over the document's one scopeImages map, so icons set
// through any of these lists land in the same map.
STDMETHODIMP ConsoleCommon::QueryScopeImageList(IImageList** list) {
    if (!list) return E_POINTER;
    *list = new ImageListImpl(document_->scopeImages);
    return S_OK;
}

// The data object is passed to every view the document has at the time of the call. The hint and
// the second argument are dropped, and the result is S_OK whatever ViewChange returns.
STDMETHODIMP ConsoleCommon::UpdateAllViews(IDataObject* data, LPARAM, LONG_PTR) {
    for (const auto& view : document_->Views()) view->ViewChange(data);
    return S_OK;
}

// The answer comes from Host's scripted queue or from the style's default. A null result pointer
// only skips writing it back; the box is still recorded.
STDMETHODIMP ConsoleCommon::MessageBox(LPCWSTR text, LPCWSTR title, UINT style, int* result) {
    const int answer = Host::Instance().ShowMessageBox(text, title, style);
    if (result) *result = answer;
    return S_OK;
}

STDMETHODIMP ConsoleCommon::GetMainWindow(HWND* window) {
    if (!window) return E_POINTER;
    *window = MainWindow();
    return S_OK;
}

// The BOOL that picks expand or collapse is ignored: every call sends an expand notification
// through Document::Expand.
STDMETHODIMP ConsoleCommon::Expand(HSCOPEITEM item, BOOL) { return document_->Expand(item); }

// One scope item the document keeps. Exchange nodes carry a distinguished name, and their data
// objects come from ExchangeDataObject instead of from the snap-in.
struct ScopeNode {
    ScopeItemRecord record;
    bool exchange = false;  // a node of the Exchange console
    std::u16string dn;
};

class DocumentConsole;

// The next field hands out ids from 0x100 upward, one at a time. InsertItem and AddExchangeNode
// share it, so their ids never collide, and a deleted id is never handed out again.
struct Document::Impl {
    CComPtr<IComponentData> componentData;
    // A raw pointer for calling DeleteItem directly. The object's lifetime is tied to the
    // reference in consoleHold.
    DocumentConsole* console = nullptr;  // held through consoleHold
    CComPtr<IUnknown> consoleHold;
    std::map<HSCOPEITEM, ScopeNode> items;
    HSCOPEITEM next = 0x100;
};

class DocumentConsole final : public plat::com::ComObject<ConsoleCommon, IConsoleNameSpace2> {
public:
    DocumentConsole(Document& document, Document::Impl& impl) : impl_(impl) { document_ = &document; }

    STDMETHOD(QueryResultImageList)(IImageList**) override { return E_NOTIMPL; }
    STDMETHOD(QueryConsoleVerb)(IConsoleVerb**) override { return E_NOTIMPL; }
    // IConsoleNameSpace2 and IConsole2 both have Expand.
    using ConsoleCommon::Expand;

    // IConsoleNameSpace2
    STDMETHOD(InsertItem)(LPSCOPEDATAITEM item) override {
        if (!item) return E_POINTER;
        // A relativeID of zero makes a top-level item. Any other value must name an item that
        // already exists.
        if (item->relativeID && !impl_.items.count(item->relativeID)) return E_INVALIDARG;
        ScopeNode node;
        node.record.id = impl_.next++;
        node.record.parent = item->relativeID;
        // The cookie is taken from lParam before Apply runs, so it is stored even when SDI_PARAM
        // is not in the mask. The parent is always set from relativeID, whatever the mask says.
        node.record.cookie = item->lParam;
        Apply(node.record, *item);
        item->ID = node.record.id;
        impl_.items[node.record.id] = node;
        return S_OK;
    }
    // With deleteThis FALSE only the descendants go and the item itself stays. RemoveChildren
    // relies on this.
    STDMETHOD(DeleteItem)(HSCOPEITEM item, LONG deleteThis) override {
        if (!impl_.items.count(item)) return E_INVALIDARG;
        RemoveBelow(item);
        if (deleteThis) impl_.items.erase(item);
        return S_OK;
    }
    // Only the fields the mask names change. The parent and the cookie set at insertion stay
    // unless SDI_PARAM is given.
    STDMETHOD(SetItem)(LPSCOPEDATAITEM item) override {
        if (!item) return E_POINTER;
        auto it = impl_.items.find(item->ID);
        if (it == impl_.items.end()) return E_INVALIDARG;
        Apply(it->second.record, *item);
        return S_OK;
    }
    // The mask is not consulted: all five fields are filled on every call.
    STDMETHOD(GetItem)(LPSCOPEDATAITEM item) override {
        if (!item) return E_POINTER;
        auto it = impl_.items.find(item->ID);
        if (it == impl_.items.end()) return E_INVALIDARG;
        item->lParam = it->second.record.cookie;
        item->nImage = it->second.record.image;
        item->nOpenImage = it->second.record.openImage;
        item->cChildren = it->second.record.children;
        item->relativeID = it->second.record.parent;
        return S_OK;
    }
    STDMETHOD(GetChildItem)(HSCOPEITEM, HSCOPEITEM*, MMC_COOKIE*) override { return E_NOTIMPL; }
    STDMETHOD(GetNextItem)(HSCOPEITEM, HSCOPEITEM*, MMC_COOKIE*) override { return E_NOTIMPL; }
    STDMETHOD(GetParentItem)(HSCOPEITEM, HSCOPEITEM*, MMC_COOKIE*) override { return E_NOTIMPL; }
    STDMETHOD(Expand)(HSCOPEITEM item) override { return document_->Expand(item); }
    STDMETHOD(AddExtension)(HSCOPEITEM, LPCLSID) override { return E_NOTIMPL; }

private:
    // Fields not named in the mask keep their earlier values. SDI_STR is never stored; Name asks
    // the snap-in for the text each time.
    static void Apply(ScopeItemRecord& record, const SCOPEDATAITEM& item) {
        if (item.mask & SDI_IMAGE) record.image = item.nImage;
        if (item.mask & SDI_OPENIMAGE) record.openImage = item.nOpenImage;
        if (item.mask & SDI_CHILDREN) record.children = item.cChildren;
        if (item.mask & SDI_PARAM) record.cookie = item.lParam;
    }
    // Child ids are collected before anything is erased, so the map is never changed while it is
    // being walked. The recursion removes grandchildren before their parents, and every level
    // scans the whole map.
    void RemoveBelow(HSCOPEITEM item) {
        std::vector<HSCOPEITEM> children;
        for (const auto& [id, node] : impl_.items)
            if (node.record.parent == item) children.push_back(id);
        for (HSCOPEITEM child : children) {
            RemoveBelow(child);
            impl_.items.erase(child);
        }
    }

    Document::Impl& impl_;
};

Document::Document() : impl_(std::make_unique<Impl>()) {
    // createResult_ keeps the first failure. If the snap-in cannot be created, no console is made
    // and componentData stays null.
    createResult_ = CoCreateInstance(kSnapInComponentData, nullptr, CLSCTX_INPROC_SERVER, IID_IComponentData,
                                     reinterpret_cast<void**>(&impl_->componentData));
    if (FAILED(createResult_)) return;
    impl_->console = new DocumentConsole(*this, *impl_);
    // consoleHold owns the console from here on. The cast picks the IConsoleNameSpace2 base as the
    // IUnknown passed to Initialize.
    impl_->consoleHold.Attach(static_cast<IConsoleNameSpace2*>(impl_->console));
    createResult_ = impl_->componentData->Initialize(impl_->consoleHold);
}

Document::~Document() {
    // The views go first, before the snap-in hears Destroy. Destroy is sent only when creation
    // succeeded.
    views_.clear();
    if (impl_->componentData) {
        impl_->componentData->Destroy();
        impl_->componentData.Release();
    }
}

IComponentData* Document::ComponentData() const { return impl_->componentData; }

// The node reports one child so it can be expanded. Children hides it, but Item, ScopeDataObject
// and Expand find it.
HSCOPEITEM Document::AddExchangeNode(const std::u16string& dn) {
    ScopeNode node;
    node.record.id = impl_->next++;
    node.record.children = 1;
    node.exchange = true;
    node.dn = dn;
    impl_->items[node.record.id] = node;
    return node.record.id;
}

IDataObject* Document::ExchangeDataObject(HSCOPEITEM item) {
    auto it = impl_->items.find(item);
    // Returns null for an unknown id and for a node the snap-in inserted.
    if (it == impl_->items.end() || !it->second.exchange) return nullptr;
    return new console::ExchangeDataObject(it->second.dn, item);
}

// The caller owns the returned object. The result is null for an unknown id or when the snap-in's
// QueryDataObject fails. Exchange nodes never reach the snap-in.
IDataObject* Document::ScopeDataObject(HSCOPEITEM item) {
    auto it = impl_->items.find(item);
    if (it == impl_->items.end()) return nullptr;
    if (it->second.exchange) return ExchangeDataObject(item);
    IDataObject* data = nullptr;
    if (FAILED(impl_->componentData->QueryDataObject(it->second.record.cookie, CCT_SCOPE, &data))) return nullptr;
    return data;
}

HRESULT Document::Expand(HSCOPEITEM item) {
    CComPtr<IDataObject> data;
    data.Attach(ScopeDataObject(item));
    if (!data) return E_INVALIDARG;
    // The arguments are TRUE and the item. The snap-in answers by inserting the item's children
    // through InsertItem.
    return impl_->componentData->Notify(data, MMCN_EXPAND, TRUE, item);
}

HRESULT Document::RemoveChildren(HSCOPEITEM item) {
    CComPtr<IDataObject> data;
    data.Attach(ScopeDataObject(item));
    if (!data) return E_INVALIDARG;
    // The snap-in is notified first. The host then removes the descendants even if the
    // notification failed, and the item itself stays in the tree.
    const HRESULT hr = impl_->componentData->Notify(data, MMCN_REMOVE_CHILDREN, item, 0);
    impl_->console->DeleteItem(item, FALSE);
    return hr;
}

// A linear scan of the map, so the records come back in id order, which is insertion order.
// Exchange nodes are left out.
std::vector<ScopeItemRecord> Document::Children(HSCOPEITEM parent) const {
    std::vector<ScopeItemRecord> out;
    for (const auto& [id, node] : impl_->items)
        if (node.record.parent == parent && !node.exchange) out.push_back(node.record);
    return out;
}

const ScopeItemRecord* Document::Item(HSCOPEITEM item) const {
    auto it = impl_->items.find(item);
    // The pointer stays valid until that item is erased; inserting other items does not move it.
    return it == impl_->items.end() ? nullptr : &it->second.record;
}

// Names are not stored. Each call asks GetDisplayInfo using the cookie and the ID. A null name,
// MMC_CALLBACK, a failure and an unknown id all give an empty string.
std::u16string Document::Name(HSCOPEITEM item) {
    const ScopeItemRecord* record = Item(item);
    if (!record) return {};
    SCOPEDATAITEM data{};
    data.mask = SDI_STR;
    data.lParam = record->cookie;
    data.ID = item;
    if (FAILED(impl_->componentData->GetDisplayInfo(&data)) || !data.displayname || data.displayname == MMC_CALLBACK)
        return {};
    return data.displayname;
}

// Returns the first child in id order whose name matches exactly, or 0 when none does. This costs
// one GetDisplayInfo call per child.
HSCOPEITEM Document::Find(HSCOPEITEM parent, const std::u16string& name) {
    for (const ScopeItemRecord& r : Children(parent))
        if (Name(r.id) == name) return r.id;
    return 0;
}

// allowed is passed by address, so the snap-in may change it, but the change stays in this local
// copy. Items are appended to the caller's vector, which is not cleared first.
HRESULT Document::Menu(HSCOPEITEM item, LONG allowed, std::vector<MenuItemRecord>& items) {
    CComQIPtr<IExtendContextMenu> menu(static_cast<IUnknown*>(impl_->componentData.p));
    CComPtr<IDataObject> data;
    data.Attach(ScopeDataObject(item));
    if (!menu || !data) return E_INVALIDARG;
    CComPtr<IContextMenuCallback> callback;
    callback.Attach(new MenuCollector(items));
    return menu->AddMenuItems(data, callback, &allowed);
}

HRESULT Document::Command(HSCOPEITEM item, LONG command) {
    CComQIPtr<IExtendContextMenu> menu(static_cast<IUnknown*>(impl_->componentData.p));
    CComPtr<IDataObject> data;
    data.Attach(ScopeDataObject(item));
    if (!menu || !data) return E_INVALIDARG;
    return menu->Command(command, data);
}

// Only the snap-in is told. The host tree is not changed here; the snap-in must delete the item
// itself.
HRESULT Document::Delete(HSCOPEITEM item) {
    CComPtr<IDataObject> data;
    data.Attach(ScopeDataObject(item));
    if (!data) return E_INVALIDARG;
    return impl_->componentData->Notify(data, MMCN_DELETE, 0, 0);
}

HRESULT Document::Properties(HSCOPEITEM item) {
    CComPtr<IDataObject> data;
    data.Attach(ScopeDataObject(item));
    if (!data) return E_INVALIDARG;
    // Item(item) is non-null here, because ScopeDataObject succeeds only for ids in the map.
    return OpenProperties(Name(item), Item(item)->cookie, data, impl_->componentData, true);
}

// Each step runs only while hr succeeds. Once a provider exists, a failure discards the sheet
// through Show(-1) and ignores that call's result, so the caller gets the first failure. For
// example, a snap-in without IExtendPropertySheet makes AddPrimaryPages return E_NOINTERFACE; the
// record is marked discarded and E_NOINTERFACE is returned.
HRESULT OpenProperties(const std::u16string& title, MMC_COOKIE cookie, IDataObject* data, IUnknown* snapin,
                       bool scopePane) {
    CComPtr<IPropertySheetProvider> provider;
    HRESULT hr = CreateSheetProvider(IID_IPropertySheetProvider, reinterpret_cast<void**>(&provider));
    if (SUCCEEDED(hr)) hr = provider->CreatePropertySheet(title.c_str(), TRUE, cookie, data, 0);
    if (SUCCEEDED(hr)) hr = provider->AddPrimaryPages(snapin, TRUE, nullptr, scopePane);
    if (SUCCEEDED(hr))
        hr = provider->Show(reinterpret_cast<LONG_PTR>(MainWindow()), 0);
    else if (provider)
        provider->Show(-1, 0);
    return hr;
}

// Each call registers a new target with the host, so two calls give two different handles.
LONG_PTR Document::NotifyHandle() { return NewNotifyHandle(impl_->componentData); }

View* Document::NewView() {
    // The document owns the view. The pointer stays valid until the document is destroyed.
    views_.push_back(std::make_unique<View>(*this));
    return views_.back().get();
}

}  // namespace kbo::test::console
