// The console host's COM objects and the process-wide services it exports
// (desktop, console link, class objects of the node manager and the
// object picker).
#include "tests/peers/console-host/HostObjects.h"

#include <cstring>
#include <memory>
#include <new>

#include "platform/files/Files.h"
#include "platform/window/Dialog.h"
#include "platform/registry/RegKey.h"
#include "platform/registry/Registry.h"
#include "platform/strings/ModuleAnchor.h"
#include "platform/strings/StringTable.h"
#include "platform/window/Gdi.h"

namespace kbo::test::console {

// ---- Host ---------------------------------------------------------------------------------

namespace {
// The vector is allocated once and never deleted, so it outlives static destruction at process
// exit. Only Reset empties it.
std::vector<std::unique_ptr<NotifyTargetImpl>>& Targets() {
    static auto* targets = new std::vector<std::unique_ptr<NotifyTargetImpl>>;
    return *targets;
}
}  // namespace

Host& Host::Instance() {
    // Allocated once and never destroyed, so the instance stays usable during static destruction.
    static Host* host = new Host;
    return *host;
}

// Puts the script and every record back to its starting state between tests. This restores the
// shell result and packet delivery defaults, clears the desktop's capture, cursor and tooltip, and
// frees every notify target.
void Host::Reset() {
    answers.clear();
    boxes.clear();
    helpTopics.clear();
    sheets.clear();
    pickerCancels = false;
    pickerSelection.clear();
    folderChoice.clear();
    folderStarts.clear();
    folderTitles.clear();
    shellOpens.clear();
    shellResult = 42;
    plat::window::Desktop& desktop = plat::window::TheDesktop();
    desktop.SetCapture(nullptr);
    desktop.SetCursor(nullptr);
    desktop.ShowToolTip(nullptr, nullptr);
    dialogScript.clear();
    dialogs.clear();
    packetDelivery = PacketDelivery::AfterApply;
    applyOrder.clear();
    Targets().clear();
}

int Host::ShowMessageBox(const char16_t* text, const char16_t* caption, UINT style) {
    // Scripted answers are used first in, first out. When the queue is empty, the style's default
    // answer is used. Every box is recorded with the answer it got, and null texts are recorded as
    // empty.
    int answer = plat::window::DefaultAnswer(style);
    if (!answers.empty()) {
        answer = answers.front();
        answers.pop_front();
    }
    boxes.push_back({text ? text : u"", caption ? caption : u"", style, answer});
    return answer;
}

std::u16string Host::LibraryPath() {
    std::u16string path(4096, u'\0');
    const DWORD n = GetModuleFileNameW(plat::ModuleOf(&plat::kModuleAnchor), path.data(), 4096);
    // A result of 4096 means the path was cut off, and 0 means the call failed. Both give an empty
    // string.
    path.resize(n < 4096 ? n : 0);
    return path;
}

// Writes this module's path as the InprocServer32 of both classes, so creating them reaches
// DllGetClassObject below. The first registry failure stops the loop and is returned as an
// HRESULT.
HRESULT Host::RegisterClasses() {
    const std::u16string library = LibraryPath();
    for (const CLSID& clsid : {CLSID_NodeManager, CLSID_DsObjectPicker}) {
        WCHAR text[40];
        StringFromGUID2(clsid, text, 40);
        plat::RegKey key;
        LONG rc =
            key.Create(HKEY_CLASSES_ROOT, std::u16string(u"CLSID\\") + text + u"\\InprocServer32", KEY_ALL_ACCESS);
        if (rc == ERROR_SUCCESS)
            rc = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(library.c_str()),
                                static_cast<DWORD>((library.size() + 1) * 2));
        if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
    }
    return S_OK;
}

// ---- the Exchange node's data object ----------------------------------------------------------

std::u16string ExchangeDataObject::ConsoleForm(const std::u16string& dn) {
    std::vector<std::u16string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = dn.find(u',', start);
        // When no comma is found, comma is npos and substr takes the rest. For example,
        // "DC=b,DC=a" gives "DC=b" and then "DC=a". An empty dn gives one empty part.
        parts.push_back(dn.substr(start, comma - start));
        if (comma == std::u16string::npos) break;
        start = comma + 1;
    }
    std::u16string out;
    // The parts are joined from last to first, with "/" only between non-empty output, so the
    // example becomes "DC=a/DC=b".
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) out += (out.empty() ? u"" : u"/") + *it;
    return out;
}

// Only GetDataHere answers: the caller must supply the HGLOBAL.
STDMETHODIMP ExchangeDataObject::GetData(FORMATETC*, STGMEDIUM*) { return DV_E_FORMATETC; }

STDMETHODIMP ExchangeDataObject::GetDataHere(FORMATETC* format, STGMEDIUM* medium) {
    // Any medium other than a caller-supplied HGLOBAL is refused before the format is looked at.
    if (!format || !medium || medium->tymed != TYMED_HGLOBAL) return DV_E_TYMED;
    std::vector<BYTE> bytes;
    auto text = [&bytes](const std::u16string& s) {
        const auto* p = reinterpret_cast<const BYTE*>(s.c_str());
        bytes.assign(p, p + (s.size() + 1) * 2);
    };
    // Formats are registered by name, and the same name gives the same id within the process, so
    // the comparison works on every call.
    if (format->cfFormat == RegisterClipboardFormatW(u"CF_EXCHANGE_ADMIN_DN")) {
        text(ConsoleForm(dn_));
    } else if (format->cfFormat == RegisterClipboardFormatW(u"CF_EXCHANGE_ADMIN_DC_NAME")) {
        text(u"localhost");
    } else if (format->cfFormat == RegisterClipboardFormatW(u"CF_EXCHANGE_ADMIN_HSCOPEITEM")) {
        // The scope item is copied as its raw bytes, sizeof(HSCOPEITEM) of them, with no
        // terminator.
        const auto* p = reinterpret_cast<const BYTE*>(&item_);
        bytes.assign(p, p + sizeof item_);
    } else {
        return DV_E_FORMATETC;
    }
    const SIZE_T room = GlobalSize(medium->hGlobal);
    void* block = GlobalLock(medium->hGlobal);
    if (!block) return E_INVALIDARG;
    // GlobalSize gives the room in the block. For example, a 4-byte block with "localhost" gets
    // only its first two characters.
    std::memcpy(block, bytes.data(), std::min<SIZE_T>(room, bytes.size()));
    GlobalUnlock(medium->hGlobal);
    return S_OK;
}

// ---- notify handles --------------------------------------------------------------------------------

NotifyTargetImpl::NotifyTargetImpl(IUnknown* snapin) {
    IComponentData* data = nullptr;
    // IComponentData is tried before IComponent. The reference from QueryInterface is dropped at
    // once, leaving an unowned pointer. If neither interface is found, Deliver fails with E_FAIL.
    if (SUCCEEDED(snapin->QueryInterface(IID_IComponentData, reinterpret_cast<void**>(&data)))) {
        componentData_ = data;
        data->Release();
        return;
    }
    IComponent* component = nullptr;
    if (SUCCEEDED(snapin->QueryInterface(IID_IComponent, reinterpret_cast<void**>(&component)))) {
        component_ = component;
        component->Release();
    }
}

HRESULT NotifyTargetImpl::Notify(LPARAM param) {
    // A freed target refuses every packet with E_HANDLE, even one sent while it is held.
    if (freed) return E_HANDLE;
    if (held_) {
        waiting_.push_back(param);
        // A held packet reports S_OK at once, even though its delivery comes later.
        return S_OK;
    }
    return Deliver(param);
}

void NotifyTargetImpl::Release() {
    held_ = false;
    std::vector<LPARAM> packets;
    // The queue is swapped out before delivery, and held_ is already false. A packet that arrives
    // during delivery therefore goes straight through instead of being queued. Delivery results
    // are dropped.
    packets.swap(waiting_);
    for (LPARAM p : packets) Deliver(p);
}

HRESULT NotifyTargetImpl::Deliver(LPARAM param) {
    // The packet is sent as MMCN_PROPERTY_CHANGE with a null data object, 0 as the argument and
    // the packet as the param.
    if (componentData_) return componentData_->Notify(nullptr, MMCN_PROPERTY_CHANGE, 0, param);
    if (component_) return component_->Notify(nullptr, MMCN_PROPERTY_CHANGE, 0, param);
    return E_FAIL;
}

LONG_PTR NewNotifyHandle(IUnknown* snapin) {
    Targets().push_back(std::make_unique<NotifyTargetImpl>(snapin));
    // The handle is the address of the NotifyTarget base of a target the host owns. Reset frees
    // all of these targets.
    return reinterpret_cast<LONG_PTR>(static_cast<plat::mmc::NotifyTarget*>(Targets().back().get()));
}

// ---- image lists and menus ----------------------------------------------------------------------------

STDMETHODIMP ImageListImpl::ImageListSetIcon(LONG_PTR* icon, LONG index) {
    // An id of 0 means the icon was not recognised. Setting an index again overwrites the earlier
    // id.
    const UINT id = plat::window::ImageResourceId(icon);
    if (!id) return E_INVALIDARG;
    images_[index] = id;
    return S_OK;
}

STDMETHODIMP MenuCollector::AddItem(CONTEXTMENUITEM* item) {
    if (!item) return E_INVALIDARG;
    // Null name or status texts are recorded as empty strings.
    items_.push_back({item->strName ? item->strName : u"", item->strStatusBarText ? item->strStatusBarText : u"",
                      item->lCommandID, item->lInsertionPointID, item->fFlags, item->fSpecialFlags});
    return S_OK;
}

// ---- the property-sheet provider ----------------------------------------------------------------------

namespace {

// Pages go into the sheet record chosen by index. at throws if Reset has removed that record in
// the meantime.
class SheetCallback final : public plat::com::ComObject<IPropertySheetCallback> {
public:
    explicit SheetCallback(std::size_t sheet) : sheet_(sheet) {}
    STDMETHOD(AddPage)(HPROPSHEETPAGE page) override {
        // Only pages that PropertySheetPageOf recognises are accepted.
        if (!PropertySheetPageOf(page)) return E_INVALIDARG;
        Host::Instance().sheets.at(sheet_).pages.push_back(page);
        return S_OK;
    }
    STDMETHOD(RemovePage)(HPROPSHEETPAGE) override { return E_NOTIMPL; }

private:
    std::size_t sheet_;
};

// One provider builds one sheet: sheet_ stays kNone until CreatePropertySheet runs, and the other
// methods refuse to work before then.
class SheetProvider final : public plat::com::ComObject<IPropertySheetProvider> {
public:
    STDMETHOD(CreatePropertySheet)
    (LPCWSTR title, BYTE type, MMC_COOKIE cookie, IDataObject* dataObject, DWORD options) override {
        // A second CreatePropertySheet on the same provider is refused with E_UNEXPECTED.
        if (sheet_ != kNone) return E_UNEXPECTED;
        SheetRecord record;
        record.title = title ? title : u"";
        // Any nonzero type counts as a property sheet rather than a wizard.
        record.propertySheet = type != 0;
        record.cookie = cookie;
        record.options = options;
        Host::Instance().sheets.push_back(std::move(record));
        sheet_ = Host::Instance().sheets.size() - 1;
        dataObject_ = dataObject;
        return S_OK;
    }
    STDMETHOD(FindPropertySheet)(HSCOPEITEM, IComponent*, IDataObject*) override { return S_FALSE; }
    STDMETHOD(AddPrimaryPages)(IUnknown* snapin, BOOL createHandle, HWND, BOOL) override {
        if (sheet_ == kNone || !snapin) return E_UNEXPECTED;
        SheetRecord& record = Host::Instance().sheets.at(sheet_);
        record.snapin = snapin;
        CComPtr<IExtendPropertySheet> extension;
        IExtendPropertySheet2* second = nullptr;
        // IExtendPropertySheet2 is preferred and kept through its IExtendPropertySheet base.
        // Without either interface, the snapin is recorded but no pages are made.
        if (SUCCEEDED(snapin->QueryInterface(IExtendPropertySheet2::kIid, reinterpret_cast<void**>(&second))))
            extension.Attach(second);
        else if (FAILED(snapin->QueryInterface(IExtendPropertySheet::kIid, reinterpret_cast<void**>(&extension))))
            return E_NOINTERFACE;
        if (createHandle) record.notifyHandle = NewNotifyHandle(snapin);
        CComPtr<SheetCallback> callback;
        callback.Attach(new SheetCallback(sheet_));
        const HRESULT hr = extension->CreatePropertyPages(callback, record.notifyHandle, dataObject_);
        // The record is looked up again rather than reused, because the reference would dangle if
        // sheets grew during CreatePropertyPages.
        Host::Instance().sheets.at(sheet_).addPagesResult = hr;
        return hr;
    }
    STDMETHOD(AddExtensionPages)() override { return S_OK; }
    STDMETHOD(Show)(LONG_PTR window, int) override {
        if (sheet_ == kNone) return E_UNEXPECTED;
        SheetRecord& record = Host::Instance().sheets.at(sheet_);
        // A window of -1 discards the sheet, as OpenProperties does on failure. Any other value
        // shows it through Host::ShowSheet.
        if (window == -1) {
            // Discarded: the pages it took are destroyed with it.
            for (HPROPSHEETPAGE page : record.pages) DestroyPropertySheetPage(page);
            record.pages.clear();
            record.discarded = true;
            return S_OK;
        }
        // The console runs the sheet: its frame and pages.
        Host::Instance().ShowSheet(sheet_);
        return S_OK;
    }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t sheet_ = kNone;
    CComPtr<IDataObject> dataObject_;
};

// ---- the object picker ------------------------------------------------------------------------------------

class SelectionDataObject final : public plat::com::ComObject<plat::com::DataObjectBase> {
public:
    explicit SelectionDataObject(std::vector<std::u16string> paths) : paths_(std::move(paths)) {}
    STDMETHOD(GetData)(FORMATETC* format, STGMEDIUM* medium) override {
        if (!format || !medium) return E_POINTER;
        if (format->cfFormat != RegisterClipboardFormatW(CFSTR_DSOP_DS_SELECTION_LIST)) return DV_E_FORMATETC;
        // The list, then the texts it points into, in one block.
        const std::size_t head =
            offsetof(DS_SELECTION_LIST, aDsSelection) + sizeof(DS_SELECTION) * std::max<std::size_t>(1, paths_.size());
        std::size_t size = head;
        for (const auto& p : paths_) size += (p.size() + 1) * 2;
        medium->tymed = TYMED_HGLOBAL;
        medium->pUnkForRelease = nullptr;
        // GHND zero-fills the block, so every DS_SELECTION field besides pwzADsPath is zero. With
        // pUnkForRelease null, the caller frees the block.
        medium->hGlobal = GlobalAlloc(GHND, size);
        if (!medium->hGlobal) return E_OUTOFMEMORY;
        auto* base = static_cast<BYTE*>(GlobalLock(medium->hGlobal));
        auto* list = reinterpret_cast<DS_SELECTION_LIST*>(base);
        list->cItems = static_cast<ULONG>(paths_.size());
        BYTE* text = base + head;
        for (std::size_t i = 0; i < paths_.size(); ++i) {
            std::memcpy(text, paths_[i].c_str(), (paths_[i].size() + 1) * 2);
            // Each entry points at its text inside the same block, just past the header.
            list->aDsSelection[i].pwzADsPath = reinterpret_cast<LPWSTR>(text);
            text += (paths_[i].size() + 1) * 2;
        }
        GlobalUnlock(medium->hGlobal);
        return S_OK;
    }
    STDMETHOD(GetDataHere)(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }

private:
    std::vector<std::u16string> paths_;
};

class ObjectPicker final : public plat::com::ComObject<IDsObjectPicker> {
public:
    STDMETHOD(Initialize)(DSOP_INIT_INFO* info) override {
        // Only cbSize is checked; the rest of the init info is ignored.
        if (!info || info->cbSize != sizeof(DSOP_INIT_INFO)) return E_INVALIDARG;
        initialized_ = true;
        return S_OK;
    }
    STDMETHOD(InvokeDialog)(HWND, IDataObject** selections) override {
        if (!selections) return E_POINTER;
        *selections = nullptr;
        // The out pointer is cleared before the Initialize check, so it is null on every failure
        // path.
        if (!initialized_) return E_UNEXPECTED;
        // A scripted cancel returns S_FALSE and leaves the selections null.
        if (Host::Instance().pickerCancels) return S_FALSE;
        *selections = new SelectionDataObject(Host::Instance().pickerSelection);
        return S_OK;
    }

private:
    bool initialized_ = false;
};

class Factory final : public plat::com::ComObject<IClassFactory> {
public:
    explicit Factory(plat::com::ClassCreator create) : create_(create) {}
    STDMETHOD(CreateInstance)(IUnknown* outer, REFIID riid, void** ppv) override {
        // Aggregation is refused. LockServer does nothing, since the host is never unloaded on
        // request.
        if (outer) return CLASS_E_NOAGGREGATION;
        return create_(riid, ppv);
    }
    STDMETHOD(LockServer)(BOOL) override { return S_OK; }

private:
    plat::com::ClassCreator create_;
};

}  // namespace

HRESULT CreateSheetProvider(REFIID riid, void** ppv) { return plat::com::CreateObject<SheetProvider>(riid, ppv); }
HRESULT CreateObjectPicker(REFIID riid, void** ppv) { return plat::com::CreateObject<ObjectPicker>(riid, ppv); }

// ---- what the host exports to the process -------------------------------------------------------------------

namespace {
class HostDesktop final : public plat::window::Desktop {
public:
    // Message boxes from the platform layer go to the same scripted answers as the console's
    // MessageBox.
    int MessageBox(HWND, const char16_t* text, const char16_t* caption, UINT type) override {
        return Host::Instance().ShowMessageBox(text, caption, type);
    }
    std::u16string BrowseForFolder(const char16_t* title, const char16_t* start) override {
        Host::Instance().folderTitles.push_back(title ? title : u"");
        Host::Instance().folderStarts.push_back(start ? start : u"");
        // Every request returns the same scripted folder; the title and start folder are recorded.
        return Host::Instance().folderChoice;
    }
    INT_PTR ShellExecute(HWND owner, const char16_t* verb, const char16_t* file, const char16_t*, const char16_t*,
                         int show) override {
        Host& host = Host::Instance();
        host.shellOpens.push_back({owner, verb ? verb : u"", file ? file : u"", show,
                                   plat::window::CursorId(static_cast<HCURSOR>(const_cast<void*>(Cursor())))});
        return host.shellResult;
    }
    void RunModal(HWND dialog) override {
        Host& host = Host::Instance();
        // The length plus one leaves room for the terminator. The string is then cut to the count
        // actually copied.
        std::u16string caption(static_cast<std::size_t>(GetWindowTextLengthW(dialog)) + 1, u'\0');
        caption.resize(
            static_cast<std::size_t>(GetWindowTextW(dialog, caption.data(), static_cast<int>(caption.size()))));
        host.dialogs.push_back(caption);
        // Each modal dialog uses up one scripted step. An empty step, or an empty script, leaves
        // the dialog untouched.
        if (host.dialogScript.empty()) return;
        const auto user = std::move(host.dialogScript.front());
        host.dialogScript.pop_front();
        if (user) user(dialog);
    }
};
class HostConsoleLink final : public plat::mmc::Console {
public:
    HRESULT PropertyHelp(const char16_t* topic) override {
        Host::Instance().helpTopics.push_back(topic ? topic : u"");
        return S_OK;
    }
};
}  // namespace

}  // namespace kbo::test::console

using namespace kbo::test::console;

extern "C" KBO_HOST_API plat::window::Desktop* KboDesktop() {
    // The desktop is a function-local static, so the process gets one, made on first use.
    static HostDesktop desktop;
    return &desktop;
}

extern "C" KBO_HOST_API plat::mmc::Console* KboMmcConsole() {
    static HostConsoleLink console;
    return &console;
}

extern "C" KBO_HOST_API HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The node manager class serves the sheet provider, and the object picker class serves the
    // picker. Any other class is refused.
    plat::com::ClassCreator create = clsid == CLSID_NodeManager      ? CreateSheetProvider
                                     : clsid == CLSID_DsObjectPicker ? CreateObjectPicker
                                                                     : nullptr;
    if (!create) return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new (std::nothrow) Factory(create);
    if (!factory) return E_OUTOFMEMORY;
    // QueryInterface gives the caller its reference; Release then drops the one held by this
    // function.
    const HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
}
