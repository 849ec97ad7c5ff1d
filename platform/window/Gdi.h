// Drawing without pixels: points and rectangles, device contexts that keep
// the text colour, background mode and font a control would draw with,
// fonts as their descriptions, stock brushes, system colours and cursors.
// A control "paints" by asking its parent for colours (WM_CTLCOLORSTATIC)
// and recording what the device context then held (plat::window::Drawn),
// which is what tests look at.
#pragma once

#include "platform/window/Window.h"

struct POINT {
    LONG x;
    LONG y;
};
using LPPOINT = POINT*;
struct SIZE {
    LONG cx;
    LONG cy;
};
struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;
BOOL PtInRect(const RECT* rect, POINT point);
BOOL IntersectRect(RECT* result, const RECT* a, const RECT* b);
BOOL OffsetRect(RECT* rect, int dx, int dy);

struct HDC__;
struct HFONT__;
struct HBRUSH__;
struct HCURSOR__;
using HDC = HDC__*;
using HFONT = HFONT__*;
using HBRUSH = HBRUSH__*;
using HCURSOR = HCURSOR__*;

constexpr int LF_FACESIZE = 32;
struct LOGFONTW {
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    WCHAR lfFaceName[LF_FACESIZE];
};
HFONT CreateFontIndirectW(const LOGFONTW* font);
// The description of a font (cb at least sizeof(LOGFONTW)); the bytes
// copied, 0 for what is not a font.
int GetObjectW(HGDIOBJ object, int cb, LPVOID buffer);

constexpr int NULL_BRUSH = 5;
constexpr int HOLLOW_BRUSH = NULL_BRUSH;
constexpr int DEFAULT_GUI_FONT = 17;
// A stock brush or font; never deleted.
HGDIOBJ GetStockObject(int object);

constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_WINDOWTEXT = 8;
constexpr int COLOR_BTNFACE = 15;
constexpr int COLOR_GRAYTEXT = 17;
DWORD GetSysColor(int index);

constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
// A device context of the window, starting with the system's text colour
// (grey text for a disabled window), opaque background and the window's
// font. Released with ReleaseDC.
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF GetTextColor(HDC dc);
int SetBkMode(HDC dc, int mode);
int GetBkMode(HDC dc);
// Selects a font (other objects are accepted and ignored); the previous
// font, or null.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// The size of text in the context's font. Nothing is drawn, so the
// measure is a model's: each character is as wide as the font says
// (lfWidth), or half its height when it does not say.
BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, SIZE* size);

// Cursors: the system's by id, one record each.
#define IDC_ARROW MAKEINTRESOURCEW(32512)
#define IDC_WAIT MAKEINTRESOURCEW(32514)
#define IDC_HAND MAKEINTRESOURCEW(32649)
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);
// The desktop's cursor; the previous one.
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();

namespace plat::window {
// The id a system cursor was loaded with (32649 for the hand), 0 for none.
UINT CursorId(HCURSOR cursor);
// True when the handle is a font (DeleteObject deletes one).
bool DeleteFontObject(HGDIOBJ object);
// What a window drew at its last paint.
struct DrawnText {
    bool painted = false;
    COLORREF color = 0;
    int bkMode = OPAQUE;
    bool underlined = false;
    HBRUSH brush = nullptr;
};
DrawnText Drawn(HWND window);
}  // namespace plat::window
