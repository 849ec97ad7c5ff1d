// A view of a document: the snap-in's component with the console object
// it is given (IConsole2, IResultData, IHeaderCtrl2, the verbs) and the
// result pane it fills.
#include <algorithm>
#include <cstring>

#include "tests/peers/console-host/HostObjects.h"

namespace kbo::test::console {

namespace {

// The verbs of the current selection.
class Verbs final : public plat::com::ComObject<IConsoleVerb> {
public:
    STDMETHOD(GetVerbState)(MMC_CONSOLE_VERB verb, MMC_BUTTON_STATE state, BOOL* on) override {
        // Reading through operator[] adds a zero entry for a verb never set, so such a verb reads
        // as off for every state.
        if (!on) return E_POINTER;
        *on = (states[verb] & state) ? TRUE : FALSE;
        return S_OK;
    }
    STDMETHOD(SetVerbState)(MMC_CONSOLE_VERB verb, MMC_BUTTON_STATE state, BOOL on) override {
        // State values are bit flags kept per verb; e.g. setting ENABLED and then HIDDEN keeps
        // both bits, and clearing ENABLED leaves HIDDEN.
        if (on)
            states[verb] |= state;
        else
            states[verb] &= ~static_cast<DWORD>(state);
        return S_OK;
    }
    STDMETHOD(SetDefaultVerb)(MMC_CONSOLE_VERB verb) override {
        defaultVerb = verb;
        return S_OK;
    }
    STDMETHOD(GetDefaultVerb)(MMC_CONSOLE_VERB* verb) override {
        if (!verb) return E_POINTER;
        *verb = defaultVerb;
        return S_OK;
    }
    // Called on each show and each new selection, so the snap-in starts from no verbs and no
    // default.
    void Reset() {
        states.clear();
        defaultVerb = MMC_VERB_NONE;
    }
    std::map<MMC_CONSOLE_VERB, DWORD> states;
    MMC_CONSOLE_VERB defaultVerb = MMC_VERB_NONE;
};

// The console's own data object of a multi-selection: it names the
// snap-ins taking part, each with its own data object.
class CompositeDataObject final : public plat::com::ComObject<plat::com::DataObjectBase> {
public:
    explicit CompositeDataObject(IDataObject* snapin) : snapin_(snapin) {}
    // Each answer is a fresh HGLOBAL with no release object, so the caller frees it. Other formats
    // get DV_E_FORMATETC.
    STDMETHOD(GetData)(FORMATETC* format, STGMEDIUM* medium) override {
        if (!format || !medium) return E_POINTER;
        medium->tymed = TYMED_HGLOBAL;
        medium->pUnkForRelease = nullptr;
        if (format->cfFormat == RegisterClipboardFormatW(u"CCF_MMC_MULTISELECT_DATAOBJECT")) {
            medium->hGlobal = GlobalAlloc(GHND, sizeof(DWORD));
            const DWORD yes = 1;
            std::memcpy(GlobalLock(medium->hGlobal), &yes, sizeof yes);
            return S_OK;
        }
        if (format->cfFormat == RegisterClipboardFormatW(u"CCF_MULTI_SELECT_SNAPINS")) {
            medium->hGlobal = GlobalAlloc(GHND, sizeof(SMMCDataObjects));
            auto* list = static_cast<SMMCDataObjects*>(GlobalLock(medium->hGlobal));
            // The list always names one snap-in, this view's component, with its multi-selection
            // data object.
            list->count = 1;
            list->lpDataObject[0] = snapin_;
            return S_OK;
        }
        return DV_E_FORMATETC;
    }
    STDMETHOD(GetDataHere)(FORMATETC*, STGMEDIUM*) override { return DV_E_FORMATETC; }

private:
    CComPtr<IDataObject> snapin_;
};

}  // namespace

class ViewConsole;

struct View::Impl {
    CComPtr<IComponent> component;
    // Plain pointer to the console that consoleHold keeps alive for as long as the view lives.
    ViewConsole* console = nullptr;
    CComPtr<IUnknown> consoleHold;
    CComPtr<Verbs> verbs;
    std::vector<ColumnRecord> columns;
    std::vector<ResultItemRecord> items;
    // Result item ids are handed out from this value upward, one per InsertItem, and are not
    // reused within the view.
    HRESULTITEM next = 0x500;
    // The data object of the current selection, and the console's own one
    // of a multi-selection.
    CComPtr<IDataObject> selection;
    CComPtr<IDataObject> composite;
};

class ViewConsole final : public plat::com::ComObject<ConsoleCommon, IResultData, IHeaderCtrl2> {
public:
    // document_ belongs to the ConsoleCommon base, so it is set here rather than in the
    // initialiser list.
    ViewConsole(View& view, View::Impl& impl, Document& document) : view_(view), impl_(impl) { document_ = &document; }

    // IConsole2: what the document's console does, and this view's own.
    STDMETHOD(QueryResultImageList)(IImageList** list) override {
        if (!list) return E_POINTER;
        *list = new ImageListImpl(view_.resultImages);
        return S_OK;
    }
    STDMETHOD(QueryConsoleVerb)(IConsoleVerb** verb) override {
        // Every caller gets the same Verbs object as the view, with its own reference added.
        if (!verb) return E_POINTER;
        *verb = impl_.verbs;
        (*verb)->AddRef();
        return S_OK;
    }

    // IResultData
    STDMETHOD(InsertItem)(LPRESULTDATAITEM item) override {
        // Only the id, cookie and (with RDI_IMAGE) image are stored. Item text is asked of the
        // component later through GetDisplayInfo, in View::Text. The new id is written back to the
        // caller's itemID.
        if (!item) return E_POINTER;
        ResultItemRecord r;
        r.id = impl_.next++;
        r.cookie = item->lParam;
        r.image = (item->mask & RDI_IMAGE) ? item->nImage : 0;
        item->itemID = r.id;
        impl_.items.push_back(r);
        return S_OK;
    }
    STDMETHOD(DeleteItem)(HRESULTITEM item, int) override {
        // An unknown id gives E_INVALIDARG and leaves the list as it is.
        auto it = Find(item);
        if (it == impl_.items.end()) return E_INVALIDARG;
        impl_.items.erase(it);
        return S_OK;
    }
    STDMETHOD(FindItemByLParam)(LPARAM lParam, HRESULTITEM* item) override {
        // First item with this cookie wins. item may be null when only the S_OK or S_FALSE answer
        // is wanted.
        for (const auto& r : impl_.items)
            if (r.cookie == lParam) {
                if (item) *item = r.id;
                return S_OK;
            }
        return S_FALSE;
    }
    STDMETHOD(DeleteAllRsltItems)() override {
        impl_.items.clear();
        return S_OK;
    }
    STDMETHOD(SetItem)(LPRESULTDATAITEM item) override {
        if (!item) return E_POINTER;
        auto it = Find(item->itemID);
        if (it == impl_.items.end()) return E_INVALIDARG;
        // Only image and cookie can change; other mask bits are ignored.
        if (item->mask & RDI_IMAGE) it->image = item->nImage;
        if (item->mask & RDI_PARAM) it->cookie = item->lParam;
        return S_OK;
    }
    STDMETHOD(GetItem)(LPRESULTDATAITEM item) override {
        if (!item) return E_POINTER;
        auto it = Find(item->itemID);
        if (it == impl_.items.end()) return E_INVALIDARG;
        // Both fields are filled whatever the mask asks.
        item->lParam = it->cookie;
        item->nImage = it->image;
        return S_OK;
    }
    STDMETHOD(GetNextItem)(LPRESULTDATAITEM item) override {
        if (!item) return E_POINTER;
        // The search starts after nIndex, so nIndex -1 begins at the first item. With the
        // selected-state filter, items 0 to 3 and items 1 and 3 selected, successive calls give 1,
        // then 3, then S_FALSE with nIndex -1.
        for (int i = item->nIndex + 1; i < static_cast<int>(impl_.items.size()); ++i) {
            if ((item->mask & RDI_STATE) && (item->nState & LVIS_SELECTED) && !impl_.items[i].selected) continue;
            item->nIndex = i;
            item->itemID = impl_.items[i].id;
            item->lParam = impl_.items[i].cookie;
            return S_OK;
        }
        item->nIndex = -1;
        return S_FALSE;
    }
    STDMETHOD(ModifyItemState)(int, HRESULTITEM, UINT, UINT) override { return E_NOTIMPL; }
    // Style, view mode, update, sort, description and item count calls succeed with no effect on
    // the stored pane.
    STDMETHOD(ModifyViewStyle)(LONG, LONG) override { return S_OK; }
    STDMETHOD(SetViewMode)(LONG) override { return S_OK; }
    STDMETHOD(GetViewMode)(LONG*) override { return E_NOTIMPL; }
    STDMETHOD(UpdateItem)(HRESULTITEM) override { return S_OK; }
    STDMETHOD(Sort)(int, DWORD, LPARAM) override { return S_OK; }
    STDMETHOD(SetDescBarText)(LPOLESTR) override { return S_OK; }
    STDMETHOD(SetItemCount)(int, DWORD) override { return S_OK; }

    // IHeaderCtrl2
    STDMETHOD(InsertColumn)(int column, LPCWSTR title, int format, int width) override {
        // column may equal the count, which appends. Inserting at 0 shifts every existing column
        // up by one. A null title is stored as empty.
        if (column < 0 || column > static_cast<int>(impl_.columns.size())) return E_INVALIDARG;
        impl_.columns.insert(impl_.columns.begin() + column, ColumnRecord{title ? title : u"", format, width});
        return S_OK;
    }
    STDMETHOD(DeleteColumn)(int column) override {
        if (column < 0 || column >= static_cast<int>(impl_.columns.size())) return E_INVALIDARG;
        impl_.columns.erase(impl_.columns.begin() + column);
        return S_OK;
    }
    // Column text, width and filter calls are not implemented.
    STDMETHOD(SetColumnText)(int, LPCWSTR) override { return E_NOTIMPL; }
    STDMETHOD(GetColumnText)(int, LPOLESTR*) override { return E_NOTIMPL; }
    STDMETHOD(SetColumnWidth)(int, int) override { return E_NOTIMPL; }
    STDMETHOD(GetColumnWidth)(int, int*) override { return E_NOTIMPL; }
    STDMETHOD(SetChangeTimeOut)(ULONG) override { return S_OK; }
    STDMETHOD(SetColumnFilter)(UINT, DWORD, void*) override { return E_NOTIMPL; }
    STDMETHOD(GetColumnFilter)(UINT, LPDWORD, void*) override { return E_NOTIMPL; }

private:
    std::vector<ResultItemRecord>::iterator Find(HRESULTITEM id) {
        return std::find_if(impl_.items.begin(), impl_.items.end(), [id](const auto& r) { return r.id == id; });
    }

    View& view_;
    View::Impl& impl_;
};

View::View(Document& document) : document_(document), impl_(std::make_unique<Impl>()) {
    // The verbs exist before the component is asked for, so VerbState and DefaultVerb work even
    // when CreateComponent fails. In that case there is no console, and createResult_ keeps the
    // failure.
    impl_->verbs.Attach(new Verbs);
    createResult_ = document.ComponentData()->CreateComponent(&impl_->component);
    if (FAILED(createResult_)) return;
    impl_->console = new ViewConsole(*this, *impl_, document);
    // consoleHold adopts the new console's reference; console points at the same object.
    impl_->consoleHold.Attach(static_cast<IResultData*>(impl_->console));
    // Initialize's result replaces the creation result in createResult_.
    createResult_ = impl_->component->Initialize(static_cast<ConsoleCommon*>(impl_->console));
}

View::~View() {
    // Selection data objects go first. HideScopeItem then tells the component to hide before
    // Destroy.
    impl_->selection.Release();
    impl_->composite.Release();
    if (impl_->component) {
        HideScopeItem();
        impl_->component->Destroy(0);
        impl_->component.Release();
    }
}

IComponent* View::Component() const { return impl_->component; }
const std::vector<ColumnRecord>& View::Columns() const { return impl_->columns; }
const std::vector<ResultItemRecord>& View::Items() const { return impl_->items; }

HRESULT View::HideScopeItem() {
    // Nothing shown means nothing to hide.
    if (!shown_) return S_OK;
    impl_->selection.Release();
    impl_->composite.Release();
    CComPtr<IDataObject> data;
    data.Attach(document_.ScopeDataObject(shown_));
    // Columns and items are cleared and shown_ reset even when the scope item has no data object
    // or the hide notification fails.
    const HRESULT hr = data ? impl_->component->Notify(data, MMCN_SHOW, FALSE, shown_) : E_INVALIDARG;
    impl_->columns.clear();
    impl_->items.clear();
    shown_ = 0;
    return hr;
}

HRESULT View::ShowScopeItem(HSCOPEITEM item) {
    // Any scope item shown before is hidden first. An unknown item then returns E_INVALIDARG with
    // nothing shown.
    HideScopeItem();
    CComPtr<IDataObject> data;
    data.Attach(document_.ScopeDataObject(item));
    if (!data) return E_INVALIDARG;
    shown_ = item;
    impl_->verbs->Reset();
    CComPtr<IImageList> images;
    images.Attach(new ImageListImpl(resultImages));
    // The answer to MMCN_ADD_IMAGES is ignored.
    impl_->component->Notify(data, MMCN_ADD_IMAGES, reinterpret_cast<LPARAM>(images.p), item);
    HRESULT hr = impl_->component->Notify(data, MMCN_SHOW, TRUE, item);
    // shown_ stays set when MMCN_SHOW fails, so a later hide still sends the hide notification.
    if (FAILED(hr)) return hr;
    // Ends with the scope item selected.
    return impl_->component->Notify(data, MMCN_SELECT, MAKELONG(TRUE, TRUE), 0);
}

std::u16string View::Text(std::size_t index, int column) {
    if (index >= impl_->items.size()) return {};
    RESULTDATAITEM item{};
    item.mask = RDI_STR;
    item.nCol = column;
    item.itemID = impl_->items[index].id;
    item.lParam = impl_->items[index].cookie;
    // Gives an empty string for a bad index, a failed call, a null string or MMC_CALLBACK.
    if (FAILED(impl_->component->GetDisplayInfo(&item)) || !item.str || item.str == MMC_CALLBACK) return {};
    return item.str;
}

int View::FindItem(const std::u16string& name) {
    // Compares column 0 text, asking the component once per item until the first match; -1 when
    // none matches.
    for (std::size_t i = 0; i < impl_->items.size(); ++i)
        if (Text(i, 0) == name) return static_cast<int>(i);
    return -1;
}

HRESULT View::Select(const std::vector<int>& indices) {
    // The old selection, composite object and verbs are dropped before the indices are checked.
    impl_->selection.Release();
    impl_->composite.Release();
    impl_->verbs->Reset();
    for (auto& r : impl_->items) r.selected = false;
    for (int i : indices) {
        if (i < 0 || i >= static_cast<int>(impl_->items.size())) return E_INVALIDARG;
        impl_->items[i].selected = true;
    }
    // An empty list leaves nothing selected and gives S_FALSE.
    if (indices.empty()) return S_FALSE;
    // One index asks for that item's cookie; more ask for MMC_MULTI_SELECT_COOKIE. In that case
    // the console's composite object wraps the snap-in's answer.
    const MMC_COOKIE cookie = indices.size() == 1 ? impl_->items[indices[0]].cookie : MMC_MULTI_SELECT_COOKIE;
    HRESULT hr = impl_->component->QueryDataObject(cookie, CCT_RESULT, &impl_->selection);
    if (FAILED(hr)) return hr;
    if (indices.size() > 1) impl_->composite.Attach(new CompositeDataObject(impl_->selection));
    // Result-pane selection notification with the snap-in's own data object, not the composite.
    return impl_->component->Notify(impl_->selection, MMCN_SELECT, MAKELONG(FALSE, TRUE), 0);
}

BOOL View::VerbState(MMC_CONSOLE_VERB verb) const {
    BOOL on = FALSE;
    // Reads only the ENABLED bit.
    impl_->verbs->GetVerbState(verb, ENABLED, &on);
    return on;
}

MMC_CONSOLE_VERB View::DefaultVerb() const { return impl_->verbs->defaultVerb; }

HRESULT View::Menu(LONG allowed, std::vector<MenuItemRecord>& items) {
    CComQIPtr<IExtendContextMenu> menu(static_cast<IUnknown*>(impl_->component.p));
    // With a multi-selection the menu and command see the composite object; otherwise they see the
    // snap-in's object. E_UNEXPECTED when the component has no IExtendContextMenu or nothing is
    // selected.
    IDataObject* data = impl_->composite ? impl_->composite.p : impl_->selection.p;
    if (!menu || !data) return E_UNEXPECTED;
    CComPtr<IContextMenuCallback> callback;
    callback.Attach(new MenuCollector(items));
    // allowed is a local copy, so any change the component makes to it is not returned.
    return menu->AddMenuItems(data, callback, &allowed);
}

HRESULT View::Command(LONG command) {
    CComQIPtr<IExtendContextMenu> menu(static_cast<IUnknown*>(impl_->component.p));
    IDataObject* data = impl_->composite ? impl_->composite.p : impl_->selection.p;
    if (!menu || !data) return E_UNEXPECTED;
    return menu->Command(command, data);
}

HRESULT View::Delete() {
    if (!impl_->selection) return E_UNEXPECTED;
    CComPtr<IDataObject> data = impl_->selection;
    // Always the snap-in's own data object, even for a multi-selection.
    return impl_->component->Notify(data, MMCN_DELETE, 0, 0);
}

HRESULT View::Properties() {
    // Only a single selection has properties.
    if (!impl_->selection || impl_->composite) return E_UNEXPECTED;
    LPARAM cookie = 0;
    for (const auto& r : impl_->items)
        if (r.selected) cookie = r.cookie;
    return OpenProperties(u"Properties", cookie, impl_->selection, impl_->component, false);
}

// The handle is tied to this view's component.
LONG_PTR View::NotifyHandle() { return NewNotifyHandle(impl_->component); }

HRESULT View::ViewChange(IDataObject* data) {
    if (!impl_->component) return E_UNEXPECTED;
    return impl_->component->Notify(data, MMCN_VIEW_CHANGE, 0, 0);
}

}  // namespace kbo::test::console
