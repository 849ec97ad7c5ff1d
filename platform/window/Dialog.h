// The window and dialog model: windows are records with an id, a class, a
// text, a style, enabled, visible and check states and their children, in
// tab order; nothing is drawn. A dialog is made from a compiled-in template
// and runs its dialog procedure. Messages are sent synchronously or posted
// to the process's queue (plat::window::PumpMessages delivers them), as
// Windows does: an edit control tells its parent EN_CHANGE when its text is
// set, also by code. Property-sheet notifications (PSN_*) and messages
// (PSM_*) are those of the common controls.
#pragma once

#include <string>
#include <vector>

#include "platform/window/Gdi.h"
#include "platform/window/Window.h"

namespace plat::window {

struct ControlTemplate {
    UINT id;
    const char16_t* cls;  // u"Edit", u"Button", u"Static", u"ComboBox", ...
    const char16_t* text;
    DWORD style;
    // The control's place in the dialog's client area (none by default).
    LONG x = 0;
    LONG y = 0;
    LONG cx = 0;
    LONG cy = 0;
};

struct DialogTemplate {
    UINT id;
    const char16_t* caption;
    const ControlTemplate* controls;
    std::size_t count;
};

// Dialog templates of a module, registered as string tables are.
class DialogTableRegistrar {
public:
    template <std::size_t N>
    explicit DialogTableRegistrar(const DialogTemplate (&dialogs)[N]) : DialogTableRegistrar(dialogs, N) {}
    DialogTableRegistrar(const DialogTemplate* dialogs, std::size_t count);
    ~DialogTableRegistrar();
    DialogTableRegistrar(const DialogTableRegistrar&) = delete;
    DialogTableRegistrar& operator=(const DialogTableRegistrar&) = delete;

private:
    const DialogTemplate* dialogs_;
};
// The template of a module (null: the program), or null.
const DialogTemplate* FindDialogTemplate(HINSTANCE module, UINT id);

// Delivers the posted messages in order, also those posted meanwhile.
void PumpMessages();
// Whether a modal dialog was ended (EndDialog), and with what result.
bool DialogEnded(HWND dialog, INT_PTR* result);
// The version of the common controls a window uses (6 or 5): that of the
// activation context active on the thread that made it, when it was made
// (platform/sxs); a dialog's controls take the dialog's. 0 for no window.
int CommonControlsVersion(HWND window);

// The mouse as the system moves it over a window (client coordinates of
// window): the window that holds the capture gets the message, otherwise
// the innermost visible, enabled child of window under the point (a static
// without SS_NOTIFY lets the mouse through to its parent), or window
// itself, told WM_SETCURSOR first. MouseClick sends the left button's
// down and up. The window that got the messages is returned.
HWND MouseMove(HWND window, POINT point);
HWND MouseClick(HWND window, POINT point);

}  // namespace plat::window

// ---- messages ----------------------------------------------------------------------------
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_CAPTURECHANGED = 0x0215;
constexpr UINT HTCLIENT = 1;
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_HELP = 0x0053;
constexpr UINT WM_NOTIFY = 0x004E;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
// A character typed into the focused window (an edit hears it after a
// user's typing; VK_BACK when the user emptied it).
constexpr UINT WM_CHAR = 0x0102;
constexpr WPARAM VK_BACK = 0x08;
constexpr UINT WM_USER = 0x0400;
constexpr UINT BM_GETCHECK = 0x00F0;
constexpr UINT BM_SETCHECK = 0x00F1;
constexpr UINT EN_SETFOCUS = 0x0100;
constexpr UINT EN_KILLFOCUS = 0x0200;
constexpr UINT EN_CHANGE = 0x0300;
constexpr UINT BN_CLICKED = 0;
constexpr UINT BST_UNCHECKED = 0;
constexpr UINT BST_CHECKED = 1;
constexpr int SW_HIDE = 0;
constexpr int SW_SHOW = 5;
// EnableWindow tells a window whose state it changes.
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETFONT = 0x0030;
constexpr UINT WM_GETFONT = 0x0031;
// A trackbar's move, to its parent (lParam: the trackbar).
constexpr UINT WM_HSCROLL = 0x0114;
// A dialog's WM_COMMAND as the control that sent it sees it first (its own
// notification reflected to it); non-zero: the control took it.
constexpr UINT OCM_COMMAND = 0x2000 + WM_COMMAND;
// A static's colour request, reflected to it the same way: a brush when
// the control chose its colours, 0 to leave them to the dialog.
constexpr UINT OCM_CTLCOLORSTATIC = 0x2000 + WM_CTLCOLORSTATIC;
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;
#define HWND_TOP (static_cast<HWND>(nullptr))
struct HMENU__;
using HMENU = HMENU__*;
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
constexpr int GWLP_WNDPROC = -4;
constexpr int DWLP_MSGRESULT = 0;
constexpr int GWLP_USERDATA = -21;
constexpr int GWL_STYLE = -16;
#define MAKEWPARAM(l, h) (static_cast<WPARAM>(static_cast<DWORD>(MAKELONG(l, h))))
#define MAKELPARAM(l, h) (static_cast<LPARAM>(static_cast<DWORD>(MAKELONG(l, h))))
#define GET_X_LPARAM(lp) (static_cast<int>(static_cast<SHORT>(LOWORD(lp))))
#define GET_Y_LPARAM(lp) (static_cast<int>(static_cast<SHORT>(HIWORD(lp))))

struct NMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
};
using LPNMHDR = NMHDR*;
struct PSHNOTIFY {
    NMHDR hdr;
    LPARAM lParam;
};

// Property-sheet notifications and messages.
constexpr UINT PSN_FIRST = static_cast<UINT>(-200);
constexpr UINT PSN_SETACTIVE = PSN_FIRST - 0;
constexpr UINT PSN_KILLACTIVE = PSN_FIRST - 1;
constexpr UINT PSN_APPLY = PSN_FIRST - 2;
constexpr UINT PSN_RESET = PSN_FIRST - 3;
constexpr UINT PSN_HELP = PSN_FIRST - 5;
constexpr UINT PSN_WIZBACK = PSN_FIRST - 6;
constexpr UINT PSN_WIZNEXT = PSN_FIRST - 7;
constexpr UINT PSN_WIZFINISH = PSN_FIRST - 8;
constexpr LONG_PTR PSNRET_NOERROR = 0;
constexpr LONG_PTR PSNRET_INVALID = 1;
constexpr LONG_PTR PSNRET_INVALID_NOCHANGEPAGE = 2;
constexpr UINT PSM_CHANGED = WM_USER + 104;
constexpr UINT PSM_UNCHANGED = WM_USER + 109;
constexpr UINT PSM_SETWIZBUTTONS = WM_USER + 112;
// A page presses a button of its sheet (wParam: which).
constexpr UINT PSM_PRESSBUTTON = WM_USER + 113;
constexpr int PSBTN_OK = 3;
constexpr int PSBTN_CANCEL = 5;
constexpr DWORD PSWIZB_BACK = 0x1;
constexpr DWORD PSWIZB_NEXT = 0x2;
constexpr DWORD PSWIZB_FINISH = 0x4;

// A dialog from a template (the template's own controls as children), its
// procedure told WM_INITDIALOG with init.
HWND CreateDialogIndirectParamW(HINSTANCE instance, const plat::window::DialogTemplate* dialog, HWND parent,
                                DLGPROC procedure, LPARAM init);
// A bare window of a class (a sheet's frame, for instance) run by a
// procedure of the dialog kind.
HWND CreateFrameWindow(const char16_t* cls, const char16_t* text, DLGPROC procedure);
// WM_DESTROY, then the children are destroyed, then WM_NCDESTROY.
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND window);
HWND GetParent(HWND window);
BOOL SetWindowTextW(HWND window, LPCWSTR text);
int GetWindowTextW(HWND window, LPWSTR buffer, int bufferMax);
int GetWindowTextLengthW(HWND window);
BOOL EnableWindow(HWND window, BOOL enable);
BOOL IsWindowEnabled(HWND window);
BOOL ShowWindow(HWND window, int command);
BOOL IsWindowVisible(HWND window);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
// The edit that loses the focus sends EN_KILLFOCUS to its dialog.
HWND SetFocus(HWND window);
HWND GetFocus();
// Whether window is a child (or a child's child) of parent.
BOOL IsChild(HWND parent, HWND window);
// Marks a modal dialog as ended with the result that DoModal returns.
BOOL EndDialog(HWND dialog, INT_PTR result);
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
LONG_PTR GetWindowLongPtrW(HWND window, int index);
// Window procedures: GWLP_WNDPROC replaces a window's procedure (a
// subclass), which passes on what it does not handle to the one it
// replaced.
LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// A control made at run time: a child of parent with the id and its
// class's behaviour, visible with WS_VISIBLE and disabled with
// WS_DISABLED, last in its parent's tab order.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR cls, LPCWSTR text, DWORD style, int x, int y, int width, int height,
                     HWND parent, HMENU id, HINSTANCE instance, LPVOID param);
// The place (parent's client coordinates) unless SWP_NOMOVE, the size
// unless SWP_NOSIZE, the z-order (the tab order among siblings: after
// insertAfter, or first for HWND_TOP) unless SWP_NOZORDER, and
// SWP_SHOWWINDOW/SWP_HIDEWINDOW.
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags);
// Geometry: a control's rectangle comes from its template and is kept in
// its parent's client coordinates; screen coordinates add up the parents'
// positions.
BOOL GetWindowRect(HWND window, LPRECT rect);
BOOL GetClientRect(HWND window, LPRECT rect);
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
BOOL ClientToScreen(HWND window, LPPOINT point);
BOOL ScreenToClient(HWND window, LPPOINT point);
int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count);
// Marks the window (and its children inside rect) for painting; a null
// rect is the whole client area. UpdateWindow paints what is marked:
// a static asks its parent for its colours (WM_CTLCOLORSTATIC) and keeps
// what it would draw (plat::window::Drawn).
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
BOOL UpdateWindow(HWND window);
// The mouse capture; the window that loses it is told WM_CAPTURECHANGED.
HWND SetCapture(HWND window);
BOOL ReleaseCapture();
HWND GetCapture();
// The window's class name ("Edit", "Button", ...), for tests.
std::u16string WindowClassOf(HWND window);
// The children in tab order.
std::vector<HWND> ChildWindows(HWND window);
