// A headless management console for tests: it loads KboConsole as the
// console does (through the class's registration and DllGetClassObject),
// gives the snap-in the console's interfaces, and records what the snap-in
// shows: scope items, result items with their columns, verbs, menu items,
// message boxes, property sheets. Sequences (expand, select, menu,
// command, properties, delete) follow the console's documented order.
//
// The host is a shared library, as the console's node manager is: the
// snap-in creates the property-sheet provider and the object picker
// through their registration, which names this library. Call
// Host::RegisterClasses() once the test's registry is in place.
//
// Message boxes (the console's and plain ones) are answered from a script
// (Host::Answers); an unscripted box gets its default button.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/mmc/Mmc.h"

#define KBO_HOST_API __attribute__((visibility("default")))

namespace kbo::test::console {

// The snap-in's component data class, which the host creates.
inline constexpr CLSID kSnapInComponentData = {
    0xEB506B0E, 0x1614, 0x4288, {0x8E, 0x0F, 0x9A, 0x2F, 0xE9, 0xF3, 0xDA, 0xCD}};

struct MessageBoxRecord {
    std::u16string text;
    std::u16string caption;
    UINT style = 0;
    int answer = 0;
};

struct MenuItemRecord {
    std::u16string name;
    std::u16string hint;
    LONG command = 0;
    LONG insertionPoint = 0;
    LONG flags = 0;
    LONG specialFlags = 0;
};

struct ScopeItemRecord {
    HSCOPEITEM id = 0;
    HSCOPEITEM parent = 0;
    LPARAM cookie = 0;
    int image = 0;
    int openImage = 0;
    int children = 0;
};

struct ColumnRecord {
    std::u16string title;
    int format = 0;
    int width = 0;
};

struct ResultItemRecord {
    HRESULTITEM id = 0;
    LPARAM cookie = 0;
    int image = 0;
    bool selected = false;
};

struct SheetRecord {
    std::u16string title;
    bool propertySheet = true;  // false: a wizard
    MMC_COOKIE cookie = 0;
    DWORD options = 0;
    IUnknown* snapin = nullptr;  // what AddPrimaryPages was given (not held)
    HRESULT addPagesResult = S_OK;
    std::vector<HPROPSHEETPAGE> pages;
    LONG_PTR notifyHandle = 0;
    bool shown = false;
    bool discarded = false;
    bool closed = false;
    // While shown: the frame, the page windows (null until made), the
    // current page, the wizard's buttons and whether a page was changed.
    HWND window = nullptr;
    std::vector<HWND> pageWindows;
    std::size_t current = 0;
    DWORD wizardButtons = 0;
    bool modified = false;
};

class Document;
class View;

class KBO_HOST_API Host {
public:
    static Host& Instance();

    // Registers the node manager and the object picker under this library.
    static HRESULT RegisterClasses();
    // The library file of the host.
    static std::u16string LibraryPath();

    // Clears the script and every record (between tests).
    void Reset();

    std::deque<int> answers;                 // for the next message boxes
    std::vector<MessageBoxRecord> boxes;     // every box shown, in order
    std::vector<std::u16string> helpTopics;  // MMCPropertyHelp calls
    std::vector<SheetRecord> sheets;         // every sheet created
    // The object picker: the ADs paths it returns (an empty list is a
    // selection of nothing), or cancelled.
    bool pickerCancels = false;
    std::vector<std::u16string> pickerSelection;
    // The folder browser: the folder it returns (empty: cancelled), and the
    // folders it was asked to start in.
    std::u16string folderChoice;
    std::vector<std::u16string> folderStarts;
    std::vector<std::u16string> folderTitles;
    // The shell's opens: what was opened, and the result the next ones get
    // (above 32: opened).
    struct ShellOpen {
        HWND owner = nullptr;
        std::u16string verb;
        std::u16string file;
        int show = 0;
        UINT cursor = 0;  // the cursor shown meanwhile (its system id)
    };
    std::vector<ShellOpen> shellOpens;
    INT_PTR shellResult = 42;
    // Modal dialogs: the next ones are worked by these users in turn (each
    // given the dialog's window; a dialog its user leaves open, or one
    // without a user, is closed as Cancel closes it), and the captions of
    // every dialog shown.
    std::deque<std::function<void(HWND)>> dialogScript;
    std::vector<std::u16string> dialogs;

    // When the snap-in receives a sheet's change packets: held until every
    // page has applied (OK, Apply) or the wizard's Finish has returned; at
    // once, as each is posted; or, for OK and Finish, only once the sheet
    // has closed and its pages are gone, as a console whose sheets run on
    // a thread of their own may do.
    enum class PacketDelivery { AfterApply, AtOnce, AfterClose };
    PacketDelivery packetDelivery = PacketDelivery::AfterApply;
    // The order in which OK and Apply apply the made pages, by index (pages
    // not named apply after these, in page order); empty: page order.
    std::vector<std::size_t> applyOrder;

    int ShowMessageBox(const char16_t* text, const char16_t* caption, UINT style);

    // A sheet as the console shows it (pages with PSP_PREMATURE are made at
    // once, the others when first shown); its index in sheets.
    std::size_t OpenSheet(const std::u16string& title, bool propertySheet, const std::vector<HPROPSHEETPAGE>& pages,
                          LONG_PTR notifyHandle);
    // Shows a sheet that a provider created with its pages.
    void ShowSheet(std::size_t sheet);
    // The buttons. OK and Apply: the current page's kill-active check (a
    // refusal keeps the sheet open: S_FALSE), then every made page applies
    // (in applyOrder; a refusal stops there), and the pages' change packets
    // are delivered as packetDelivery says. OK and Cancel close the sheet.
    // Help asks the current page.
    HRESULT SheetOk(std::size_t sheet);
    HRESULT SheetApply(std::size_t sheet);
    HRESULT SheetCancel(std::size_t sheet);
    LRESULT SheetHelp(std::size_t sheet);
    HRESULT SheetNext(std::size_t sheet);
    HRESULT SheetBack(std::size_t sheet);
    HRESULT SheetFinish(std::size_t sheet);
    // Makes the page current (PSN_SETACTIVE), making its window first; in
    // a property sheet the page left is asked first (PSN_KILLACTIVE), and
    // its refusal keeps it current (S_FALSE).
    HRESULT SheetShowPage(std::size_t sheet, std::size_t page);
};

// One console document: one component data of the snap-in, its scope tree
// and its views.
class KBO_HOST_API Document {
public:
    // Creates the snap-in's component data through its registration and
    // initialises it; Ok() tells whether that worked.
    Document();
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    HRESULT CreateResult() const { return createResult_; }
    bool Ok() const { return SUCCEEDED(createResult_); }
    IComponentData* ComponentData() const;

    // A scope item of the Exchange console for the container with this
    // distinguished name (LDAP order), under the console's root.
    HSCOPEITEM AddExchangeNode(const std::u16string& dn);
    // The Exchange node's data object (one reference for the caller).
    IDataObject* ExchangeDataObject(HSCOPEITEM node);
    // The snap-in's data object of a scope item (one reference).
    IDataObject* ScopeDataObject(HSCOPEITEM item);

    HRESULT Expand(HSCOPEITEM item);
    HRESULT RemoveChildren(HSCOPEITEM item);
    std::vector<ScopeItemRecord> Children(HSCOPEITEM parent) const;
    const ScopeItemRecord* Item(HSCOPEITEM item) const;
    // The display name the snap-in gives the item (GetDisplayInfo).
    std::u16string Name(HSCOPEITEM item);
    // The child with that display name, or 0.
    HSCOPEITEM Find(HSCOPEITEM parent, const std::u16string& name);

    // Context menu of a scope item with the given insertion flags.
    HRESULT Menu(HSCOPEITEM item, LONG allowed, std::vector<MenuItemRecord>& items);
    HRESULT Command(HSCOPEITEM item, LONG command);
    HRESULT Delete(HSCOPEITEM item);
    // Properties of a scope item: a sheet with the snap-in's pages.
    HRESULT Properties(HSCOPEITEM item);

    // The scope image list as resource ids by index.
    std::map<LONG, UINT> scopeImages;

    // A notify handle of this document's component data, as a sheet gets.
    LONG_PTR NotifyHandle();

    // A new view (console window) of the document.
    View* NewView();
    const std::vector<std::unique_ptr<View>>& Views() const { return views_; }

    struct Impl;
    Impl* impl() const { return impl_.get(); }

private:
    std::unique_ptr<Impl> impl_;
    HRESULT createResult_ = E_FAIL;
    std::vector<std::unique_ptr<View>> views_;
};

// One view (a console window) of a document: the snap-in's component and
// its result pane.
class KBO_HOST_API View {
public:
    explicit View(Document& document);
    ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    HRESULT CreateResult() const { return createResult_; }
    IComponent* Component() const;

    // Selects the scope item in this view: MMCN_SHOW FALSE to the item shown
    // before, then the images, MMCN_SHOW TRUE and MMCN_SELECT.
    HRESULT ShowScopeItem(HSCOPEITEM item);
    HRESULT HideScopeItem();
    HSCOPEITEM Shown() const { return shown_; }

    const std::vector<ColumnRecord>& Columns() const;
    const std::vector<ResultItemRecord>& Items() const;
    // The text of an item's column, from the snap-in (GetDisplayInfo).
    std::u16string Text(std::size_t index, int column);
    // Index of the item whose first column reads name, or -1.
    int FindItem(const std::u16string& name);
    std::map<LONG, UINT> resultImages;

    // Selects result items (by index) and notifies MMCN_SELECT; one index
    // is a single selection, more a multi-selection.
    HRESULT Select(const std::vector<int>& indices);
    // The verbs the snap-in set for the current selection.
    BOOL VerbState(MMC_CONSOLE_VERB verb) const;
    MMC_CONSOLE_VERB DefaultVerb() const;
    HRESULT Menu(LONG allowed, std::vector<MenuItemRecord>& items);
    HRESULT Command(LONG command);
    HRESULT Delete();
    // Properties of the one selected result item: a sheet with the
    // snap-in's pages, its notify handle this view's.
    HRESULT Properties();
    // A notify handle of this view's component.
    LONG_PTR NotifyHandle();
    // MMCN_VIEW_CHANGE for the data object, as IConsole2::UpdateAllViews.
    HRESULT ViewChange(IDataObject* data);

    struct Impl;
    Impl* impl() const { return impl_.get(); }

private:
    Document& document_;
    std::unique_ptr<Impl> impl_;
    HRESULT createResult_ = E_FAIL;
    HSCOPEITEM shown_ = 0;
};

}  // namespace kbo::test::console
