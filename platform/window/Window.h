// Public header of the windows family: message boxes, icons and bitmaps as
// resources of the module that owns them, and property-sheet pages. There
// is no drawing: a window or a resource is a record that the console host
// (tests/peers/console-host) inspects and drives. Message boxes go to the
// process's desktop, which the console host provides; without one they are
// written to standard error and answered with their default button.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/base/WinTypes.h"

// ---- resources ---------------------------------------------------------------------------
#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define IS_INTRESOURCE(r) ((reinterpret_cast<ULONG_PTR>(r) >> 16) == 0)

using COLORREF = DWORD;
#define RGB(r, g, b)                                                                               \
    (static_cast<COLORREF>(static_cast<BYTE>(r) | (static_cast<WORD>(static_cast<BYTE>(g)) << 8) | \
                           (static_cast<DWORD>(static_cast<BYTE>(b)) << 16)))

struct HICON__;
struct HBITMAP__;
struct HPALETTE__;
using HICON = HICON__*;
using HBITMAP = HBITMAP__*;
using HPALETTE = HPALETTE__*;
using HGDIOBJ = void*;

namespace plat::window {
// What an icon or bitmap handle points to: the resource it was made from.
// The record's layout is shared by every module of the process.
enum class ImageKind : DWORD {
    Icon = 0x49434F4E,
    ColorBitmap = 0x42434C52,
    MaskBitmap = 0x424D534B,
    Bitmap = 0x42424D50
};
struct Image {
    ImageKind kind;
    UINT resourceId;
    int size;  // pixels of an icon's side: 32 large, 16 small
};
// The resource id an icon or bitmap handle was made from; 0 for none.
UINT ImageResourceId(const void* handle);

// Compiled-in icon and bitmap resources of a module, registered as string
// tables are (see platform/strings/StringTable.h):
//     static const UINT kIcons[] = {1003, 1021};
//     static plat::window::ImageTableRegistrar kIconRegistrar(kIcons, ImageKind::Icon);
class ImageTableRegistrar {
public:
    template <std::size_t N>
    ImageTableRegistrar(const UINT (&ids)[N], ImageKind kind) : ImageTableRegistrar(ids, N, kind) {}
    ImageTableRegistrar(const UINT* ids, std::size_t count, ImageKind kind);
    ~ImageTableRegistrar();
    ImageTableRegistrar(const ImageTableRegistrar&) = delete;
    ImageTableRegistrar& operator=(const ImageTableRegistrar&) = delete;

private:
    const UINT* ids_;
};
}  // namespace plat::window

// The icon resource of the module (null: the program); null when absent.
HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
BOOL DestroyIcon(HICON icon);
// The lowest-numbered icons (index 0) of the loaded module whose file is
// path, in large (32) and small (16) size. Returns the number of icons
// made (1 when asked for one and found, 0 otherwise).
UINT ExtractIconExW(LPCWSTR path, int index, HICON* large, HICON* small, UINT icons);
struct ICONINFO {
    BOOL fIcon;
    DWORD xHotspot;
    DWORD yHotspot;
    HBITMAP hbmMask;
    HBITMAP hbmColor;
};
using PICONINFO = ICONINFO*;
// New mask and colour bitmaps of the icon; the caller deletes both.
BOOL GetIconInfo(HICON icon, PICONINFO info);
HBITMAP LoadBitmapW(HINSTANCE instance, LPCWSTR name);
BOOL DeleteObject(HGDIOBJ object);

// A list column's alignment (list views and the console's result pane).
constexpr int LVCFMT_LEFT = 0;

// ---- message boxes ---------------------------------------------------------------------
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_YESNOCANCEL = 0x3;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_ICONHAND = 0x10;
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONSTOP = 0x10;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONEXCLAMATION = 0x30;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr UINT MB_ICONINFORMATION = 0x40;
constexpr UINT MB_DEFBUTTON1 = 0x0;
constexpr UINT MB_DEFBUTTON2 = 0x100;
constexpr UINT MB_DEFBUTTON3 = 0x200;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

namespace plat::window {
// The process's desktop: where message boxes (and, with the window model,
// dialogs) are shown and answered. The console host exports
// "KboDesktop" returning its desktop; every module of the process finds
// that one.
class Desktop {
public:
    virtual int MessageBox(HWND owner, const char16_t* text, const char16_t* caption, UINT type) = 0;
    // The process's message queue and keyboard focus.
    virtual void Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    virtual void Pump();
    virtual HWND Focus() const { return focus_; }
    virtual void SetFocus(HWND window) { focus_ = window; }
    // The folder browser: the folder chosen, or empty when cancelled (the
    // default when nobody is there to choose).
    virtual std::u16string BrowseForFolder(const char16_t*, const char16_t* start) {
        (void)start;
        return {};
    }
    // The window that holds the mouse capture, and the cursor shown.
    virtual HWND Capture() const { return capture_; }
    virtual void SetCapture(HWND window) { capture_ = window; }
    virtual const void* Cursor() const { return cursor_; }
    virtual void SetCursor(const void* cursor) { cursor_ = cursor; }
    // A tooltip shown for a tool window, with its text.
    virtual void ShowToolTip(HWND tool, const char16_t* text) {
        toolTipWindow_ = tool;
        toolTipText_ = text ? text : u"";
    }
    HWND ToolTipWindow() const { return toolTipWindow_; }
    const std::u16string& ToolTipText() const { return toolTipText_; }
    // The shell opens an item with a verb: above 32 is success. Nobody is
    // there to open anything by default (SE_ERR_NOASSOC).
    virtual INT_PTR ShellExecute(HWND owner, const char16_t* verb, const char16_t* file, const char16_t* parameters,
                                 const char16_t* directory, int show);
    // A modal dialog runs here between its initialisation and its end: the
    // user works with its controls until a button ends it. Nobody there to
    // work it (the default) closes it, as Cancel does.
    virtual void RunModal(HWND dialog) { (void)dialog; }

protected:
    ~Desktop() = default;

private:
    struct Posted {
        HWND window;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    std::vector<Posted> queue_;
    HWND focus_ = nullptr;
    HWND capture_ = nullptr;
    const void* cursor_ = nullptr;
    HWND toolTipWindow_ = nullptr;
    std::u16string toolTipText_;
};
Desktop& TheDesktop();
// The answer a message box gets when nobody is there to click: its default
// button.
int DefaultAnswer(UINT type);
}  // namespace plat::window

// ---- the shell's folder browser ---------------------------------------------------------
struct ITEMIDLIST;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;
using BFFCALLBACK = int (*)(HWND, UINT, LPARAM, LPARAM);
constexpr UINT BIF_RETURNONLYFSDIRS = 0x0001;
constexpr UINT BIF_NEWDIALOGSTYLE = 0x0040;
constexpr UINT BFFM_INITIALIZED = 1;
constexpr UINT BFFM_SETSELECTIONW = 0x0467;
struct BROWSEINFOW {
    HWND hwndOwner;
    PCIDLIST_ABSOLUTE pidlRoot;
    LPWSTR pszDisplayName;  // the chosen folder's name, MAX_PATH characters
    LPCWSTR lpszTitle;
    UINT ulFlags;
    BFFCALLBACK lpfn;
    LPARAM lParam;
    int iImage;
};
// The desktop's folder browser; the item list (freed with CoTaskMemFree by
// the caller) names the chosen folder, null when cancelled. A callback's
// lParam is taken as the folder to start in (a wide string), as callers
// pass it with BFFM_SETSELECTION.
PIDLIST_ABSOLUTE SHBrowseForFolderW(BROWSEINFOW* info);
// The folder of an item list into a buffer of MAX_PATH characters; FALSE
// when it does not fit.
BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, LPWSTR path);

// ---- the shell's open ---------------------------------------------------------------------
constexpr INT_PTR SE_ERR_NOASSOC = 31;
// The desktop opens the file or address with the verb; a result above 32
// is success.
HINSTANCE ShellExecuteW(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, INT show);

// ---- property-sheet pages ------------------------------------------------------------------
struct _PSP;
using HPROPSHEETPAGE = _PSP*;
constexpr DWORD PSP_DEFAULT = 0x0;
constexpr DWORD PSP_DLGINDIRECT = 0x1;
constexpr DWORD PSP_USETITLE = 0x8;
constexpr DWORD PSP_HASHELP = 0x20;
constexpr DWORD PSP_USECALLBACK = 0x80;
constexpr DWORD PSP_PREMATURE = 0x400;
constexpr DWORD PSP_USEHEADERTITLE = 0x1000;
constexpr DWORD PSP_USEHEADERSUBTITLE = 0x2000;

using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);
struct PROPSHEETPAGEW;
using LPFNPSPCALLBACKW = UINT (*)(HWND, UINT, PROPSHEETPAGEW*);
constexpr UINT PSPCB_ADDREF = 0;
constexpr UINT PSPCB_RELEASE = 1;
constexpr UINT PSPCB_CREATE = 2;

namespace plat::window {
struct DialogTemplate;
}

struct PROPSHEETPAGEW {
    DWORD dwSize;
    DWORD dwFlags;
    HINSTANCE hInstance;
    LPCWSTR pszTemplate;  // a dialog template id (MAKEINTRESOURCEW)
    // With PSP_DLGINDIRECT, the template itself: the sheet (in any module
    // of the process) builds the page's window from it.
    const plat::window::DialogTemplate* pResource;
    HICON hIcon;
    LPCWSTR pszTitle;
    DLGPROC pfnDlgProc;
    LPARAM lParam;
    LPFNPSPCALLBACKW pfnCallback;
    UINT* pcRefParent;
    LPCWSTR pszHeaderTitle;
    LPCWSTR pszHeaderSubTitle;
};
using LPCPROPSHEETPAGEW = const PROPSHEETPAGEW*;

// A handle holds a copy of the description, and the activation context
// active when it was made (platform/sxs); null when dwSize is not that of
// the record. A handle that no sheet took is destroyed by its creator (its
// PSPCB_RELEASE callback runs).
HPROPSHEETPAGE CreatePropertySheetPageW(LPCPROPSHEETPAGEW page);
BOOL DestroyPropertySheetPage(HPROPSHEETPAGE page);
// The description a handle holds (what the sheet builds its page from).
const PROPSHEETPAGEW* PropertySheetPageOf(HPROPSHEETPAGE page);

namespace plat::window {
// A sheet that made the page's window destroys the handle without the
// release callback: the window's end already ended the page.
void ForgetPageCallback(HPROPSHEETPAGE page);
// The sheet makes a page's window, its own child, from the template the
// handle carries (PSP_DLGINDIRECT), inside the activation context the
// handle was made in, as the common controls do; the page procedure is
// told WM_INITDIALOG with the handle's description. Null for a handle
// without a template or a window that cannot be made.
HWND CreatePageWindow(HPROPSHEETPAGE page, HWND sheet);
}  // namespace plat::window
