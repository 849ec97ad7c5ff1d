// The console host's COM objects, shared by its source files: the Exchange
// node's data object, the notify handles of sheets, the image lists and the
// context-menu collector.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/adsi/ObjectPicker.h"
#include "platform/mmc/Mmc.h"
#include "tests/peers/console-host/ConsoleHost.h"

namespace kbo::test::console {

// The data object the Exchange console gives for one of its nodes: the
// node's distinguished name (components in reverse order separated by
// "/"), its scope item and a domain controller name. A block too small for
// a text gets as much as fits, without a terminating zero.
class ExchangeDataObject final : public plat::com::ComObject<plat::com::DataObjectBase> {
public:
    ExchangeDataObject(std::u16string dn, HSCOPEITEM item) : dn_(std::move(dn)), item_(item) {}

    STDMETHOD(GetData)(FORMATETC* format, STGMEDIUM* medium) override;
    STDMETHOD(GetDataHere)(FORMATETC* format, STGMEDIUM* medium) override;

    // "DC=b,DC=a" -> "DC=a/DC=b".
    static std::u16string ConsoleForm(const std::u16string& dn);

private:
    std::u16string dn_;
    HSCOPEITEM item_;
};

// The receiver of a sheet's change packets: the snap-in object that made
// the pages. Owned by the host; Free only marks it.
class NotifyTargetImpl final : public plat::mmc::NotifyTarget {
public:
    explicit NotifyTargetImpl(IUnknown* snapin);
    HRESULT Notify(LPARAM param) override;
    void Free() override { freed = true; }
    bool freed = false;
    // While held, packets wait; Release delivers them in order.
    void Hold() { held_ = true; }
    void Release();

private:
    HRESULT Deliver(LPARAM param);
    bool held_ = false;
    std::vector<LPARAM> waiting_;
    IComponentData* componentData_ = nullptr;  // not held
    IComponent* component_ = nullptr;          // not held
};
// A new notify handle for the snap-in object; the host keeps it.
LONG_PTR NewNotifyHandle(IUnknown* snapin);

// Records ImageListSetIcon calls as index -> icon resource id.
class ImageListImpl final : public plat::com::ComObject<IImageList> {
public:
    explicit ImageListImpl(std::map<LONG, UINT>& images) : images_(images) {}
    STDMETHOD(ImageListSetIcon)(LONG_PTR* icon, LONG index) override;
    STDMETHOD(ImageListSetStrip)(LONG_PTR*, LONG_PTR*, LONG, COLORREF) override { return E_NOTIMPL; }

private:
    std::map<LONG, UINT>& images_;
};

class MenuCollector final : public plat::com::ComObject<IContextMenuCallback> {
public:
    explicit MenuCollector(std::vector<MenuItemRecord>& items) : items_(items) {}
    STDMETHOD(AddItem)(CONTEXTMENUITEM* item) override;

private:
    std::vector<MenuItemRecord>& items_;
};

// What the console objects of a document and of its views have in common
// (IConsole2 but the result pane's image list and the verbs).
class ConsoleCommon : public IConsole2 {
public:
    STDMETHOD(SetHeader)(IHeaderCtrl*) override { return E_NOTIMPL; }
    STDMETHOD(SetToolbar)(IToolbar*) override { return E_NOTIMPL; }
    STDMETHOD(QueryResultView)(IUnknown**) override { return E_NOTIMPL; }
    STDMETHOD(QueryScopeImageList)(IImageList** list) override;
    STDMETHOD(UpdateAllViews)(IDataObject* data, LPARAM, LONG_PTR) override;
    STDMETHOD(MessageBox)(LPCWSTR text, LPCWSTR title, UINT style, int* result) override;
    STDMETHOD(SelectScopeItem)(HSCOPEITEM) override { return S_OK; }
    STDMETHOD(GetMainWindow)(HWND* window) override;
    STDMETHOD(NewWindow)(HSCOPEITEM, ULONG) override { return E_NOTIMPL; }
    STDMETHOD(Expand)(HSCOPEITEM item, BOOL) override;
    STDMETHOD(IsTaskpadViewPreferred)() override { return S_FALSE; }
    STDMETHOD(SetStatusText)(LPOLESTR) override { return S_OK; }

protected:
    Document* document_ = nullptr;
};

// The console's main window: a value the snap-in only passes back.
HWND MainWindow();

// The property-sheet provider of the console's node manager.
HRESULT CreateSheetProvider(REFIID riid, void** ppv);
// The Properties verb: a property sheet for the data object with the
// snap-in object's primary pages, shown on the main window.
HRESULT OpenProperties(const std::u16string& title, MMC_COOKIE cookie, IDataObject* data, IUnknown* snapin,
                       bool scopePane);
// The directory object picker, answered from Host's script.
HRESULT CreateObjectPicker(REFIID riid, void** ppv);

}  // namespace kbo::test::console
