// Public header of the management-console family: the console interfaces a
// snap-in implements (IComponentData, IComponent, the extension
// interfaces, ISnapinAbout, ISnapinHelp) and those the console gives it
// (IConsole2, IConsoleNameSpace2, IResultData, IHeaderCtrl2, IConsoleVerb,
// IImageList, IContextMenuCallback, IPropertySheetCallback,
// IPropertySheetProvider), their records and constants, and the calls of
// the console's link library (MMCPropertyChangeNotify, MMCFreeNotifyHandle,
// MMCPropertyHelp). The console itself is tests/peers/console-host.
#pragma once

#include "platform/com/Com.h"
#include "platform/window/Window.h"

using MMC_COOKIE = LONG_PTR;
using HSCOPEITEM = LONG_PTR;
using HRESULTITEM = LONG_PTR;

// The cookie that stands for a multiple selection instead of one item.
constexpr MMC_COOKIE MMC_MULTI_SELECT_COOKIE = -2;
// A special data object: a value from -10 to 0 in place of a pointer.
inline bool IS_SPECIAL_DATAOBJECT(const void* d) {
    // The pointer is read as a signed value, so small negative markers compare below zero.
    // Example: a null pointer gives 0 and counts as special; MMC_MULTI_SELECT_COOKIE's value -2
    // also falls in range.
    const LONG_PTR v = reinterpret_cast<LONG_PTR>(d);
    return v >= -10 && v <= 0;
}
// A pointer value of -1 used in place of a string. It is a marker, never a valid address, so it
// must be compared and never dereferenced.
#define MMC_CALLBACK (reinterpret_cast<LPOLESTR>(static_cast<LONG_PTR>(-1)))
#define MMC_TEXTCALLBACK MMC_CALLBACK

// The events delivered to IComponent::Notify and IComponentData::Notify. The codes run without
// gaps from 0x8001 to 0x8019.
enum MMC_NOTIFY_TYPE : DWORD {
    MMCN_ACTIVATE = 0x8001,
    MMCN_ADD_IMAGES = 0x8002,
    MMCN_BTN_CLICK = 0x8003,
    MMCN_CLICK = 0x8004,
    MMCN_COLUMN_CLICK = 0x8005,
    MMCN_CONTEXTMENU = 0x8006,
    MMCN_CUTORMOVE = 0x8007,
    MMCN_DBLCLICK = 0x8008,
    MMCN_DELETE = 0x8009,
    MMCN_DESELECT_ALL = 0x800A,
    MMCN_EXPAND = 0x800B,
    MMCN_HELP = 0x800C,
    MMCN_MENU_BTNCLICK = 0x800D,
    MMCN_MINIMIZED = 0x800E,
    MMCN_PASTE = 0x800F,
    MMCN_PROPERTY_CHANGE = 0x8010,
    MMCN_QUERY_PASTE = 0x8011,
    MMCN_REFRESH = 0x8012,
    MMCN_REMOVE_CHILDREN = 0x8013,
    MMCN_RENAME = 0x8014,
    MMCN_SELECT = 0x8015,
    MMCN_SHOW = 0x8016,
    MMCN_VIEW_CHANGE = 0x8017,
    MMCN_SNAPINHELP = 0x8018,
    MMCN_CONTEXTHELP = 0x8019,
};

// The context passed to QueryDataObject, saying whether the cookie names a scope item, a result
// item or the snap-in manager.
enum DATA_OBJECT_TYPES : DWORD {
    CCT_SCOPE = 0x8000,
    CCT_RESULT = 0x8001,
    CCT_SNAPIN_MANAGER = 0x8002,
    CCT_UNINITIALIZED = 0xFFFF,
};

// MMC_VERB_NONE is 0, and the real verbs run from 0x8000, each with its own code.
enum MMC_CONSOLE_VERB : DWORD {
    MMC_VERB_NONE = 0,
    MMC_VERB_OPEN = 0x8000,
    MMC_VERB_COPY = 0x8001,
    MMC_VERB_PASTE = 0x8002,
    MMC_VERB_DELETE = 0x8003,
    MMC_VERB_PROPERTIES = 0x8004,
    MMC_VERB_RENAME = 0x8005,
    MMC_VERB_REFRESH = 0x8006,
    MMC_VERB_PRINT = 0x8007,
    MMC_VERB_CUT = 0x8008,
};

// Each state is a single bit. IConsoleVerb gets or sets one state of one verb at a time.
enum MMC_BUTTON_STATE : DWORD {
    ENABLED = 0x1,
    CHECKED = 0x2,
    HIDDEN = 0x4,
    INDETERMINATE = 0x8,
    BUTTONPRESSED = 0x10,
};

// Bits a snap-in returns through GetResultViewType's viewOptions.
constexpr LONG MMC_VIEW_OPTIONS_NONE = 0;
constexpr LONG MMC_VIEW_OPTIONS_NOLISTVIEWS = 0x1;
constexpr LONG MMC_VIEW_OPTIONS_MULTISELECT = 0x2;

// Option bits for IPropertySheetProvider::CreatePropertySheet.
constexpr DWORD MMC_PSO_NOAPPLYNOW = 0x1;
constexpr DWORD MMC_PSO_HASHELP = 0x2;
constexpr DWORD MMC_PSO_NEWWIZARDTYPE = 0x4;
constexpr DWORD MMC_PSO_NO_PROPTITLE = 0x8;

// Bits of AddMenuItems' insertionAllowed mask. The insertion-point ids that follow go into
// CONTEXTMENUITEM::lInsertionPointID.
constexpr LONG CCM_INSERTIONALLOWED_TOP = 0x1;
constexpr LONG CCM_INSERTIONALLOWED_NEW = 0x2;
constexpr LONG CCM_INSERTIONALLOWED_TASK = 0x4;
constexpr LONG CCM_INSERTIONALLOWED_VIEW = 0x8;
// These values have the high bit set, so the cast to LONG makes them negative, and they must be
// compared as LONG.
constexpr LONG CCM_INSERTIONPOINTID_PRIMARY_TOP = static_cast<LONG>(0xA0000000u);
constexpr LONG CCM_INSERTIONPOINTID_PRIMARY_NEW = static_cast<LONG>(0xA0000001u);
constexpr LONG CCM_INSERTIONPOINTID_PRIMARY_TASK = static_cast<LONG>(0xA0000002u);
constexpr LONG CCM_INSERTIONPOINTID_PRIMARY_VIEW = static_cast<LONG>(0xA0000003u);
constexpr LONG CCM_INSERTIONPOINTID_3RDPARTY_NEW = static_cast<LONG>(0x90000001u);
constexpr LONG CCM_INSERTIONPOINTID_3RDPARTY_TASK = static_cast<LONG>(0x90000002u);

// SCOPEDATAITEM::mask bits saying which fields are meaningful. SDI_PARENT is 0, so it adds nothing
// to a mask and cannot be tested with a bitwise and.
constexpr DWORD SDI_STR = 0x2;
constexpr DWORD SDI_IMAGE = 0x4;
constexpr DWORD SDI_OPENIMAGE = 0x8;
constexpr DWORD SDI_STATE = 0x10;
constexpr DWORD SDI_PARAM = 0x20;
constexpr DWORD SDI_CHILDREN = 0x40;
constexpr DWORD SDI_PARENT = 0x0;

// RESULTDATAITEM::mask bits. These differ from the SDI bits for the same fields: state is 0x8 here
// but 0x10 in SDI, and param is 0x10 here but 0x20, so the two kinds of mask are not
// interchangeable.
constexpr DWORD RDI_STR = 0x2;
constexpr DWORD RDI_IMAGE = 0x4;
constexpr DWORD RDI_STATE = 0x8;
constexpr DWORD RDI_PARAM = 0x10;
constexpr DWORD RDI_INDEX = 0x20;
constexpr DWORD RDI_INDENT = 0x40;

// State bits for nState, and for ModifyItemState's add and remove masks.
constexpr UINT LVIS_FOCUSED = 0x1;
constexpr UINT LVIS_SELECTED = 0x2;

// A scope-pane item. Only the fields named in mask are read or written.
struct SCOPEDATAITEM {
    DWORD mask;
    // May be MMC_CALLBACK instead of a real string.
    LPOLESTR displayname;
    int nImage;
    int nOpenImage;
    UINT nState;
    int cChildren;
    LPARAM lParam;
    HSCOPEITEM relativeID;
    // The handle of the item itself, distinct from relativeID, which names a related item.
    HSCOPEITEM ID;
};
using LPSCOPEDATAITEM = SCOPEDATAITEM*;

// A result-pane item. Only the fields named in mask are meaningful.
struct RESULTDATAITEM {
    DWORD mask;
    BOOL bScopeItem;
    HRESULTITEM itemID;
    // The list position. In GetNextItem, -1 means start from the beginning on input and none found
    // on output.
    int nIndex;
    int nCol;
    LPOLESTR str;
    int nImage;
    UINT nState;
    LPARAM lParam;
    int iIndent;
};
using LPRESULTDATAITEM = RESULTDATAITEM*;

// A context-menu entry passed to IContextMenuCallback::AddItem.
struct CONTEXTMENUITEM {
    LPWSTR strName;
    LPWSTR strStatusBarText;
    LONG lCommandID;
    // One of the CCM_INSERTIONPOINTID values.
    LONG lInsertionPointID;
    LONG fFlags;
    LONG fSpecialFlags;
};
using LPCONTEXTMENUITEM = CONTEXTMENUITEM*;

// The block of CCF_OBJECT_TYPES_IN_MULTI_SELECT.
struct SMMCObjectTypes {
    // The number of entries. The block is allocated to hold count GUIDs, so guid[i] is valid for i
    // below count even though only one element is declared.
    DWORD count;
    GUID guid[1];
};
// The block of CCF_MULTI_SELECT_SNAPINS: one data object per snap-in.
struct SMMCDataObjects {
    // Same layout as SMMCObjectTypes: count entries in a block sized for them, despite the one
    // declared element.
    DWORD count;
    IDataObject* lpDataObject[1];
};

// ---- interfaces the console gives --------------------------------------------------------
struct IConsoleVerb;
// Declared ahead because IConsole names them before their definitions.
struct IImageList;
struct IHeaderCtrl;
struct IToolbar;

// Each interface carries its own IID as kIid, and the IID_ constants further down are aliases of
// these.
struct IConsole : IUnknown {
    static constexpr IID kIid = {0x43136EB1, 0xD36C, 0x11CF, {0xAD, 0xBC, 0x00, 0xAA, 0x00, 0xA8, 0x00, 0x33}};
    STDMETHOD(SetHeader)(IHeaderCtrl* header) PURE;
    STDMETHOD(SetToolbar)(IToolbar* toolbar) PURE;
    STDMETHOD(QueryResultView)(IUnknown** unknown) PURE;
    STDMETHOD(QueryScopeImageList)(IImageList** imageList) PURE;
    STDMETHOD(QueryResultImageList)(IImageList** imageList) PURE;
    // Asks every view to refresh. data and hint are passed through as given, and views receive
    // them with MMCN_VIEW_CHANGE.
    STDMETHOD(UpdateAllViews)(IDataObject* dataObject, LPARAM data, LONG_PTR hint) PURE;
    STDMETHOD(MessageBox)(LPCWSTR text, LPCWSTR title, UINT style, int* result) PURE;
    STDMETHOD(QueryConsoleVerb)(IConsoleVerb** verb) PURE;
    STDMETHOD(SelectScopeItem)(HSCOPEITEM item) PURE;
    STDMETHOD(GetMainWindow)(HWND* window) PURE;
    STDMETHOD(NewWindow)(HSCOPEITEM item, ULONG options) PURE;
};
// Extends IConsole. Base names the interface it derives from.
struct IConsole2 : IConsole {
    static constexpr IID kIid = {0x103D842A, 0xAA63, 0x11D1, {0xA7, 0xE1, 0x00, 0xC0, 0x4F, 0xD8, 0xD5, 0x65}};
    using Base = IConsole;
    STDMETHOD(Expand)(HSCOPEITEM item, BOOL expand) PURE;
    STDMETHOD(IsTaskpadViewPreferred)() PURE;
    STDMETHOD(SetStatusText)(LPOLESTR text) PURE;
};
using LPCONSOLE = IConsole*;
using LPCONSOLE2 = IConsole2*;

// Builds and walks the scope tree, where each item has an HSCOPEITEM and a cookie chosen by the
// snap-in.
struct IConsoleNameSpace : IUnknown {
    static constexpr IID kIid = {0xBEDEB620, 0xF24D, 0x11CF, {0x8A, 0xFC, 0x00, 0xAA, 0x00, 0x3C, 0xA9, 0xF6}};
    STDMETHOD(InsertItem)(LPSCOPEDATAITEM item) PURE;
    STDMETHOD(DeleteItem)(HSCOPEITEM item, LONG deleteThis) PURE;
    STDMETHOD(SetItem)(LPSCOPEDATAITEM item) PURE;
    STDMETHOD(GetItem)(LPSCOPEDATAITEM item) PURE;
    STDMETHOD(GetChildItem)(HSCOPEITEM item, HSCOPEITEM* child, MMC_COOKIE* cookie) PURE;
    STDMETHOD(GetNextItem)(HSCOPEITEM item, HSCOPEITEM* next, MMC_COOKIE* cookie) PURE;
    STDMETHOD(GetParentItem)(HSCOPEITEM item, HSCOPEITEM* parent, MMC_COOKIE* cookie) PURE;
};
struct IConsoleNameSpace2 : IConsoleNameSpace {
    static constexpr IID kIid = {0x255F18CC, 0x65DB, 0x11D1, {0xA7, 0xDC, 0x00, 0xC0, 0x4F, 0xD8, 0xD5, 0x65}};
    using Base = IConsoleNameSpace;
    STDMETHOD(Expand)(HSCOPEITEM item) PURE;
    STDMETHOD(AddExtension)(HSCOPEITEM item, LPCLSID extension) PURE;
};

// Fills and queries the result pane, where an item is addressed by an HRESULTITEM or by its
// lParam.
struct IResultData : IUnknown {
    static constexpr IID kIid = {0x31DA5FA0, 0xE0EB, 0x11CF, {0x9F, 0x21, 0x00, 0xAA, 0x00, 0x3C, 0xA9, 0xF6}};
    STDMETHOD(InsertItem)(LPRESULTDATAITEM item) PURE;
    STDMETHOD(DeleteItem)(HRESULTITEM item, int column) PURE;
    STDMETHOD(FindItemByLParam)(LPARAM lParam, HRESULTITEM* item) PURE;
    STDMETHOD(DeleteAllRsltItems)() PURE;
    STDMETHOD(SetItem)(LPRESULTDATAITEM item) PURE;
    STDMETHOD(GetItem)(LPRESULTDATAITEM item) PURE;
    // From nIndex (-1: the start) to the next item holding nState; nIndex
    // -1 on return when there is none.
    STDMETHOD(GetNextItem)(LPRESULTDATAITEM item) PURE;
    // Changes the state bits of one item, named by index or by handle: the add bits are set and
    // the remove bits cleared.
    STDMETHOD(ModifyItemState)(int index, HRESULTITEM item, UINT add, UINT remove) PURE;
    STDMETHOD(ModifyViewStyle)(LONG add, LONG remove) PURE;
    STDMETHOD(SetViewMode)(LONG mode) PURE;
    STDMETHOD(GetViewMode)(LONG* mode) PURE;
    STDMETHOD(UpdateItem)(HRESULTITEM item) PURE;
    STDMETHOD(Sort)(int column, DWORD options, LPARAM data) PURE;
    STDMETHOD(SetDescBarText)(LPOLESTR text) PURE;
    STDMETHOD(SetItemCount)(int count, DWORD options) PURE;
};

// Columns of the result pane, addressed by index.
struct IHeaderCtrl : IUnknown {
    static constexpr IID kIid = {0x43136EB3, 0xD36C, 0x11CF, {0xAD, 0xBC, 0x00, 0xAA, 0x00, 0xA8, 0x00, 0x33}};
    STDMETHOD(InsertColumn)(int column, LPCWSTR title, int format, int width) PURE;
    STDMETHOD(DeleteColumn)(int column) PURE;
    STDMETHOD(SetColumnText)(int column, LPCWSTR title) PURE;
    STDMETHOD(GetColumnText)(int column, LPOLESTR* title) PURE;
    STDMETHOD(SetColumnWidth)(int column, int width) PURE;
    STDMETHOD(GetColumnWidth)(int column, int* width) PURE;
};
// Adds column filters and the change timeout to IHeaderCtrl.
struct IHeaderCtrl2 : IHeaderCtrl {
    static constexpr IID kIid = {0x9757ABB8, 0x1B32, 0x11D1, {0xA7, 0xCE, 0x00, 0xC0, 0x4F, 0xD8, 0xD5, 0x65}};
    using Base = IHeaderCtrl;
    STDMETHOD(SetChangeTimeOut)(ULONG timeout) PURE;
    STDMETHOD(SetColumnFilter)(UINT column, DWORD type, void* data) PURE;
    STDMETHOD(GetColumnFilter)(UINT column, LPDWORD type, void* data) PURE;
};

// Enables, hides or checks console verbs for the current selection, one verb and one state at a
// time.
struct IConsoleVerb : IUnknown {
    static constexpr IID kIid = {0xE49F7A60, 0x74AF, 0x11D0, {0xA2, 0x86, 0x00, 0xC0, 0x4F, 0xD8, 0xFE, 0x93}};
    STDMETHOD(GetVerbState)(MMC_CONSOLE_VERB verb, MMC_BUTTON_STATE state, BOOL* on) PURE;
    STDMETHOD(SetVerbState)(MMC_CONSOLE_VERB verb, MMC_BUTTON_STATE state, BOOL on) PURE;
    STDMETHOD(SetDefaultVerb)(MMC_CONSOLE_VERB verb) PURE;
    STDMETHOD(GetDefaultVerb)(MMC_CONSOLE_VERB* verb) PURE;
};

// Registers icons or bitmap strips as images under the given indices.
struct IImageList : IUnknown {
    static constexpr IID kIid = {0x43136EB8, 0xD36C, 0x11CF, {0xAD, 0xBC, 0x00, 0xAA, 0x00, 0xA8, 0x00, 0x33}};
    STDMETHOD(ImageListSetIcon)(LONG_PTR* icon, LONG index) PURE;
    STDMETHOD(ImageListSetStrip)(LONG_PTR* small, LONG_PTR* large, LONG start, COLORREF mask) PURE;
};

// Given to AddMenuItems so the snap-in can add entries one by one.
struct IContextMenuCallback : IUnknown {
    static constexpr IID kIid = {0x43136EB7, 0xD36C, 0x11CF, {0xAD, 0xBC, 0x00, 0xAA, 0x00, 0xA8, 0x00, 0x33}};
    STDMETHOD(AddItem)(CONTEXTMENUITEM* item) PURE;
};
using LPCONTEXTMENUCALLBACK = IContextMenuCallback*;

// Given to CreatePropertyPages so the snap-in can add or remove its pages.
struct IPropertySheetCallback : IUnknown {
    static constexpr IID kIid = {0x85DE64DD, 0xEF21, 0x11CF, {0xA2, 0x85, 0x00, 0xC0, 0x4F, 0xD8, 0xDB, 0xE6}};
    STDMETHOD(AddPage)(HPROPSHEETPAGE page) PURE;
    STDMETHOD(RemovePage)(HPROPSHEETPAGE page) PURE;
};
using LPPROPERTYSHEETCALLBACK = IPropertySheetCallback*;

// Declared ahead because FindPropertySheet takes an IComponent.
struct IComponent;
// Made through CLSID_NodeManager. Builds a sheet for a data object, adds the snap-in's pages and
// shows it.
struct IPropertySheetProvider : IUnknown {
    static constexpr IID kIid = {0x85DE64DE, 0xEF21, 0x11CF, {0xA2, 0x85, 0x00, 0xC0, 0x4F, 0xD8, 0xDB, 0xE6}};
    STDMETHOD(CreatePropertySheet)
    (LPCWSTR title, BYTE type, MMC_COOKIE cookie, IDataObject* dataObject, DWORD options) PURE;
    STDMETHOD(FindPropertySheet)(HSCOPEITEM item, IComponent* component, IDataObject* dataObject) PURE;
    // With createHandle set, the console makes the notify handle that CreatePropertyPages
    // receives.
    STDMETHOD(AddPrimaryPages)(IUnknown* snapin, BOOL createHandle, HWND notifyWindow, BOOL scopePane) PURE;
    STDMETHOD(AddExtensionPages)() PURE;
    STDMETHOD(Show)(LONG_PTR window, int page) PURE;
};

// The console's node manager, which provides IPropertySheetProvider.
inline constexpr CLSID CLSID_NodeManager = {
    0x43136EB5, 0xD36C, 0x11CF, {0xAD, 0xBC, 0x00, 0xAA, 0x00, 0xA8, 0x00, 0x33}};

// ---- interfaces a snap-in implements ----------------------------------------------------------
struct IComponent : IUnknown {
    // One per result view, made through IComponentData::CreateComponent and given the console
    // through Initialize.
    static constexpr IID kIid = {0x43136EB2, 0xD36C, 0x11CF, {0xAD, 0xBC, 0x00, 0xAA, 0x00, 0xA8, 0x00, 0x33}};
    STDMETHOD(Initialize)(LPCONSOLE console) PURE;
    STDMETHOD(Notify)(IDataObject* dataObject, MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param) PURE;
    STDMETHOD(Destroy)(MMC_COOKIE cookie) PURE;
    // Returns a data object for the cookie, in the context that type names.
    STDMETHOD(QueryDataObject)(MMC_COOKIE cookie, DATA_OBJECT_TYPES type, IDataObject** dataObject) PURE;
    STDMETHOD(GetResultViewType)(MMC_COOKIE cookie, LPOLESTR* viewType, LONG* viewOptions) PURE;
    // Fills the fields the item's mask asks for, typically those set to MMC_CALLBACK.
    STDMETHOD(GetDisplayInfo)(RESULTDATAITEM* item) PURE;
    STDMETHOD(CompareObjects)(IDataObject* a, IDataObject* b) PURE;
};
using LPCOMPONENT = IComponent*;

// The snap-in's main object, which owns the scope items and receives the console as an IUnknown in
// Initialize.
struct IComponentData : IUnknown {
    static constexpr IID kIid = {0x955AB28A, 0x5218, 0x11D0, {0xA9, 0x85, 0x00, 0xC0, 0x4F, 0xD8, 0xD5, 0x65}};
    STDMETHOD(Initialize)(IUnknown* console) PURE;
    STDMETHOD(CreateComponent)(LPCOMPONENT* component) PURE;
    STDMETHOD(Notify)(IDataObject* dataObject, MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param) PURE;
    STDMETHOD(Destroy)() PURE;
    STDMETHOD(QueryDataObject)(MMC_COOKIE cookie, DATA_OBJECT_TYPES type, IDataObject** dataObject) PURE;
    STDMETHOD(GetDisplayInfo)(SCOPEDATAITEM* item) PURE;
    STDMETHOD(CompareObjects)(IDataObject* a, IDataObject* b) PURE;
};

// On input, insertionAllowed holds the CCM_INSERTIONALLOWED bits the console permits; Command
// later receives the lCommandID of the entry chosen.
struct IExtendContextMenu : IUnknown {
    static constexpr IID kIid = {0x4F3B7A4F, 0xCFAC, 0x11CF, {0xB8, 0xE3, 0x00, 0xC0, 0x4F, 0xD8, 0xD5, 0xB0}};
    STDMETHOD(AddMenuItems)(IDataObject* dataObject, LPCONTEXTMENUCALLBACK callback, LONG* insertionAllowed) PURE;
    STDMETHOD(Command)(LONG commandId, IDataObject* dataObject) PURE;
};

struct IExtendPropertySheet : IUnknown {
    static constexpr IID kIid = {0x85DE64DC, 0xEF21, 0x11CF, {0xA2, 0x85, 0x00, 0xC0, 0x4F, 0xD8, 0xDB, 0xE6}};
    // handle is the notify handle to give to MMCPropertyChangeNotify and release through
    // MMCFreeNotifyHandle.
    STDMETHOD(CreatePropertyPages)(LPPROPERTYSHEETCALLBACK callback, LONG_PTR handle, IDataObject* dataObject) PURE;
    STDMETHOD(QueryPagesFor)(IDataObject* dataObject) PURE;
};
struct IExtendPropertySheet2 : IExtendPropertySheet {
    static constexpr IID kIid = {0xB7A87232, 0x4A51, 0x11D1, {0xA7, 0xEA, 0x00, 0xC0, 0x4F, 0xD9, 0x09, 0xDD}};
    using Base = IExtendPropertySheet;
    STDMETHOD(GetWatermarks)
    (IDataObject* dataObject, HBITMAP* watermark, HBITMAP* header, HPALETTE* palette, BOOL* stretch) PURE;
};

// Text and images the console shows in its about box.
struct ISnapinAbout : IUnknown {
    static constexpr IID kIid = {0x1245208C, 0xA151, 0x11D0, {0xA7, 0xD7, 0x00, 0xC0, 0x4F, 0xD9, 0x09, 0xDD}};
    STDMETHOD(GetSnapinDescription)(LPOLESTR* description) PURE;
    STDMETHOD(GetProvider)(LPOLESTR* name) PURE;
    STDMETHOD(GetSnapinVersion)(LPOLESTR* version) PURE;
    STDMETHOD(GetSnapinImage)(HICON* icon) PURE;
    STDMETHOD(GetStaticFolderImage)
    (HBITMAP* smallImage, HBITMAP* smallImageOpen, HBITMAP* largeImage, COLORREF* mask) PURE;
};

// The snap-in's compiled help file.
struct ISnapinHelp : IUnknown {
    static constexpr IID kIid = {0xA6B15ACE, 0xDF59, 0x11D0, {0xA7, 0xDD, 0x00, 0xC0, 0x4F, 0xD9, 0x09, 0xDD}};
    STDMETHOD(GetHelpTopic)(LPOLESTR* compiledHelpFile) PURE;
};

// Aliases of each interface's kIid under the usual IID_ names.
inline constexpr IID IID_IComponentData = IComponentData::kIid;
inline constexpr IID IID_IComponent = IComponent::kIid;
inline constexpr IID IID_IConsole2 = IConsole2::kIid;
inline constexpr IID IID_IConsoleNameSpace2 = IConsoleNameSpace2::kIid;
inline constexpr IID IID_IResultData = IResultData::kIid;
inline constexpr IID IID_IHeaderCtrl2 = IHeaderCtrl2::kIid;
inline constexpr IID IID_IPropertySheetProvider = IPropertySheetProvider::kIid;
inline constexpr IID IID_ISnapinAbout = ISnapinAbout::kIid;

// ---- the console's link library -------------------------------------------------------------
namespace plat::mmc {
// What a notify handle names: the console's receiver of a sheet's change
// packets. The console makes it when AddPrimaryPages asks for a handle.
class NotifyTarget {
public:
    // Delivers MMCN_PROPERTY_CHANGE with the packet to the object that
    // made the sheet's pages, on the console's main thread.
    virtual HRESULT Notify(LPARAM param) = 0;
    // Ends the target's life. The handle must not be used after this.
    virtual void Free() = 0;

protected:
    // The protected destructor means a target can never be deleted through this class; only Free
    // ends its life.
    ~NotifyTarget() = default;
};
// The console process: the console host exports "KboMmcConsole" returning
// it; without one, help is not available (E_FAIL).
class Console {
public:
    // Opens the help topic in the console process.
    virtual HRESULT PropertyHelp(const char16_t* topic) = 0;

protected:
    // Protected so the console object is never deleted through this pointer.
    ~Console() = default;
};
// The lookup runs once, on the first call, and its result is cached. It is null when no
// "KboMmcConsole" export is found.
Console* TheConsole();
}  // namespace plat::mmc

// E_INVALIDARG for a null handle.
HRESULT MMCPropertyChangeNotify(LONG_PTR handle, LPARAM param);
// E_INVALIDARG for a null handle; otherwise the target is freed and the call returns S_OK.
HRESULT MMCFreeNotifyHandle(LONG_PTR handle);
// E_FAIL when there is no console process; otherwise the console's PropertyHelp result.
HRESULT MMCPropertyHelp(LPOLESTR topic);
