// The common controls of the window model that dialogs fill and read: list
// boxes, combo boxes (plain and extended), list views, statics with an
// icon, and the styles of buttons and edits. Beside them, what a user does
// to a control (click, type, select, double-click), which the console
// host's scripts use: each changes the control and sends the notification
// that Windows sends for a user's action, never for a program's.
#pragma once

#include <vector>

#include "platform/window/Dialog.h"

// ---- styles --------------------------------------------------------------------------------
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_GROUP = 0x00020000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD WS_VSCROLL = 0x00200000;
constexpr DWORD BS_PUSHBUTTON = 0x0;
constexpr DWORD BS_DEFPUSHBUTTON = 0x1;
constexpr DWORD BS_AUTOCHECKBOX = 0x3;
constexpr DWORD BS_GROUPBOX = 0x7;
constexpr DWORD BS_AUTORADIOBUTTON = 0x9;
constexpr DWORD BS_TYPEMASK = 0xF;
constexpr DWORD BS_PUSHLIKE = 0x1000;
constexpr DWORD ES_RIGHT = 0x2;
constexpr DWORD ES_MULTILINE = 0x4;
constexpr DWORD ES_PASSWORD = 0x20;
constexpr DWORD ES_AUTOVSCROLL = 0x40;
constexpr DWORD ES_AUTOHSCROLL = 0x80;
constexpr DWORD ES_READONLY = 0x800;
constexpr DWORD ES_WANTRETURN = 0x1000;
constexpr DWORD ES_NUMBER = 0x2000;
constexpr DWORD SS_ICON = 0x3;
constexpr DWORD SS_NOTIFY = 0x100;
constexpr DWORD LBS_NOTIFY = 0x1;
constexpr DWORD LBS_SORT = 0x2;
constexpr DWORD LBS_EXTENDEDSEL = 0x800;
constexpr DWORD CBS_DROPDOWNLIST = 0x3;
constexpr DWORD CBS_SORT = 0x100;
constexpr DWORD LVS_REPORT = 0x1;

// ---- statics -------------------------------------------------------------------------------
constexpr UINT STM_SETICON = 0x0170;
constexpr UINT STM_GETICON = 0x0171;

// ---- list boxes ----------------------------------------------------------------------------
// A sorted list box (LBS_SORT) orders its items ignoring letter case.
constexpr UINT LB_ADDSTRING = 0x0180;
constexpr UINT LB_INSERTSTRING = 0x0181;
constexpr UINT LB_DELETESTRING = 0x0182;
constexpr UINT LB_RESETCONTENT = 0x0184;
constexpr UINT LB_SETSEL = 0x0185;
constexpr UINT LB_SETCURSEL = 0x0186;
constexpr UINT LB_GETSEL = 0x0187;
constexpr UINT LB_GETCURSEL = 0x0188;
constexpr UINT LB_GETTEXT = 0x0189;
constexpr UINT LB_GETTEXTLEN = 0x018A;
constexpr UINT LB_GETCOUNT = 0x018B;
constexpr UINT LB_GETSELCOUNT = 0x0190;
constexpr UINT LB_GETSELITEMS = 0x0191;
constexpr UINT LB_GETITEMDATA = 0x0199;
constexpr UINT LB_SETITEMDATA = 0x019A;
// Whole text, ignoring letter case; searched from the item after wParam.
constexpr UINT LB_FINDSTRINGEXACT = 0x01A2;
constexpr LRESULT LB_ERR = -1;
constexpr UINT LBN_SELCHANGE = 1;
constexpr UINT LBN_DBLCLK = 2;

// ---- combo boxes ---------------------------------------------------------------------------
constexpr UINT CB_ADDSTRING = 0x0143;
constexpr UINT CB_DELETESTRING = 0x0144;
constexpr UINT CB_GETCOUNT = 0x0146;
constexpr UINT CB_GETCURSEL = 0x0147;
constexpr UINT CB_GETLBTEXT = 0x0148;
constexpr UINT CB_GETLBTEXTLEN = 0x0149;
constexpr UINT CB_INSERTSTRING = 0x014A;
constexpr UINT CB_RESETCONTENT = 0x014B;
constexpr UINT CB_SETCURSEL = 0x014E;
constexpr UINT CB_GETITEMDATA = 0x0150;
constexpr UINT CB_SETITEMDATA = 0x0151;
constexpr LRESULT CB_ERR = -1;
constexpr UINT CBN_SELCHANGE = 1;

// The extended combo box ("ComboBoxEx32"): items with an indent and data.
constexpr UINT CBEM_INSERTITEMW = WM_USER + 11;
constexpr UINT CBEM_GETITEMW = WM_USER + 13;
constexpr UINT CBEM_SETIMAGELIST = WM_USER + 2;
constexpr UINT CBEM_GETIMAGELIST = WM_USER + 3;
constexpr UINT CBEIF_TEXT = 0x1;
constexpr UINT CBEIF_IMAGE = 0x2;
constexpr UINT CBEIF_SELECTEDIMAGE = 0x4;
constexpr UINT CBEIF_INDENT = 0x10;
constexpr UINT CBEIF_LPARAM = 0x20;
struct COMBOBOXEXITEMW {
    UINT mask;
    INT_PTR iItem;  // -1 appends
    LPWSTR pszText;
    int cchTextMax;
    int iImage;
    int iSelectedImage;
    int iOverlay;
    int iIndent;
    LPARAM lParam;
};

// ---- list views ("SysListView32") --------------------------------------------------------
constexpr UINT LVM_FIRST = 0x1000;
constexpr UINT LVM_GETITEMCOUNT = LVM_FIRST + 4;
constexpr UINT LVM_DELETEITEM = LVM_FIRST + 8;
constexpr UINT LVM_DELETEALLITEMS = LVM_FIRST + 9;
constexpr UINT LVM_GETCOLUMNWIDTH = LVM_FIRST + 29;
constexpr UINT LVM_SETCOLUMNWIDTH = LVM_FIRST + 30;
constexpr UINT LVM_INSERTITEMW = LVM_FIRST + 77;
constexpr UINT LVM_INSERTCOLUMNW = LVM_FIRST + 97;
constexpr UINT LVM_GETITEMTEXTW = LVM_FIRST + 115;
constexpr UINT LVM_SETITEMTEXTW = LVM_FIRST + 116;
constexpr UINT LVCF_FMT = 0x1;
constexpr UINT LVCF_WIDTH = 0x2;
constexpr UINT LVCF_TEXT = 0x4;
constexpr UINT LVCF_SUBITEM = 0x8;
// A column width that fills what the other columns leave of the view.
constexpr int LVSCW_AUTOSIZE_USEHEADER = -2;
struct LVCOLUMNW {
    UINT mask;
    int fmt;
    int cx;
    LPWSTR pszText;
    int cchTextMax;
    int iSubItem;
    int iImage;
    int iOrder;
};
constexpr UINT LVIF_TEXT = 0x1;
constexpr UINT LVIF_PARAM = 0x4;
struct LVITEMW {
    UINT mask;
    int iItem;
    int iSubItem;
    UINT state;
    UINT stateMask;
    LPWSTR pszText;
    int cchTextMax;
    int iImage;
    LPARAM lParam;
    int iIndent;
};

// ---- date-time pickers ("SysDateTimePick32") ------------------------------------------------
// A SYSTEMTIME, or none with DTS_SHOWNONE; a new picker holds the current
// local time, as on Windows. A time out of range is refused.
constexpr DWORD DTS_UPDOWN = 0x1;
constexpr DWORD DTS_SHOWNONE = 0x2;
constexpr DWORD DTS_TIMEFORMAT = 0x9;
constexpr DWORD DTS_RIGHTALIGN = 0x20;
constexpr UINT DTM_GETSYSTEMTIME = 0x1001;
constexpr UINT DTM_SETSYSTEMTIME = 0x1002;
constexpr DWORD GDT_ERROR = static_cast<DWORD>(-1);
constexpr DWORD GDT_VALID = 0;
constexpr DWORD GDT_NONE = 1;
constexpr UINT DTN_DATETIMECHANGE = static_cast<UINT>(-740 + 1);
struct NMDATETIMECHANGE {
    NMHDR nmhdr;
    DWORD dwFlags;
    SYSTEMTIME st;
};

// ---- trackbars ("msctls_trackbar32") ------------------------------------------------------
// A position within the range; the parent hears a user's moves as
// WM_HSCROLL with the trackbar's handle.
constexpr DWORD TBS_AUTOTICKS = 0x1;
constexpr UINT TBM_GETPOS = WM_USER;
constexpr UINT TBM_GETRANGEMIN = WM_USER + 1;
constexpr UINT TBM_GETRANGEMAX = WM_USER + 2;
constexpr UINT TBM_SETPOS = WM_USER + 5;
constexpr UINT TBM_SETRANGE = WM_USER + 6;
constexpr UINT TB_THUMBPOSITION = 4;

// ---- tooltips ("tooltips_class32") ----------------------------------------------------------
// One tool: its text is the tooltip's window text.
constexpr UINT TTM_ACTIVATE = WM_USER + 1;
constexpr UINT TTM_RELAYEVENT = WM_USER + 7;
constexpr UINT TTM_ADDTOOLW = WM_USER + 50;
constexpr UINT TTF_IDISHWND = 0x1;
constexpr UINT TTF_SUBCLASS = 0x10;
struct TOOLINFOW {
    UINT cbSize;
    UINT uFlags;
    HWND hwnd;
    UINT_PTR uId;
    LONG rect[4];
    HINSTANCE hinst;
    LPWSTR lpszText;
    LPARAM lParam;
    void* lpReserved;
};

// ---- image lists -----------------------------------------------------------------------------
// The icons' resource ids, in order; an image list is not owned by the
// controls it is set on.
struct _IMAGELIST;
using HIMAGELIST = _IMAGELIST*;
constexpr UINT ILC_MASK = 0x1;
constexpr UINT ILC_COLORDDB = 0xFE;
HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
BOOL ImageList_Destroy(HIMAGELIST list);
// index -1 appends; the image's index, -1 on failure.
int ImageList_ReplaceIcon(HIMAGELIST list, int index, HICON icon);
inline int ImageList_AddIcon(HIMAGELIST list, HICON icon) { return ImageList_ReplaceIcon(list, -1, icon); }
int ImageList_GetImageCount(HIMAGELIST list);

// Checks the button check and unchecks the others whose ids lie in
// first..last.
BOOL CheckRadioButton(HWND dialog, int first, int last, int check);

namespace plat::window {

// What a user does. Each returns FALSE when the control is missing,
// disabled or hidden (a user cannot reach it), and otherwise moves the
// focus to the control as a click does.
// A button: an auto check box toggles, an auto radio button is checked and
// the other radio buttons of its group are cleared; then BN_CLICKED.
BOOL Click(HWND control);
// Types text into an edit, replacing what it held: the text is set (the
// dialog hears EN_CHANGE) and the edit then hears WM_CHAR with the last
// character typed (VK_BACK for an empty text), as a keyboard's last key.
BOOL TypeText(HWND edit, const char16_t* text);
// Selects exactly these items of a list box; LBN_SELCHANGE when notifying.
BOOL SelectListItems(HWND list, const std::vector<int>& indices);
// Double-clicks a list box (on its selection); LBN_DBLCLK when notifying.
BOOL DoubleClickList(HWND list);
// Picks an item of a combo box; CBN_SELCHANGE.
BOOL SelectComboItem(HWND combo, int index);
// Sets a date-time picker's time (FALSE, changing nothing, for a time out
// of range); DTN_DATETIMECHANGE.
BOOL ChooseDateTime(HWND picker, const SYSTEMTIME& time);
// Drags a trackbar's thumb to a position (kept within the range);
// WM_HSCROLL to the parent.
BOOL MoveTrackbar(HWND trackbar, int position);

// The completions an edit's autocomplete offers below it (empty: no list
// shown), and their setting by the autocomplete object.
std::vector<std::u16string> Suggestions(HWND edit);
void SetSuggestions(HWND edit, std::vector<std::u16string> suggestions);

// An image list's icon (resource id) at index, 0 for none; a tooltip's
// activation.
UINT ImageListIconId(HIMAGELIST list, int index);
bool ToolTipActive(HWND tooltip);

// The texts of a list control's items (a list view's first column), and
// of one item's column, for tests.
std::vector<std::u16string> ListTexts(HWND control);
std::u16string ListItemText(HWND control, int item, int column);
// The indexes of a list box's selected items.
std::vector<int> ListSelection(HWND list);
// A combo box item's indent; a list view's column titles and widths.
int ListItemIndent(HWND control, int item);
std::vector<std::u16string> ListColumnTitles(HWND view);
std::vector<int> ListColumnWidths(HWND view);

}  // namespace plat::window
