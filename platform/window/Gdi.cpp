// Device contexts, fonts, stock objects, system colours and cursors as
// records; nothing is drawn.
#include "platform/window/Gdi.h"

#include <algorithm>
#include <new>
#include <string_view>
#include <utility>

#include "platform/window/Dialog.h"

namespace {

constexpr DWORD kFontMagic = 0x464F4E54;    // "FONT"
constexpr DWORD kDcMagic = 0x48444320;      // "HDC "
constexpr DWORD kBrushMagic = 0x42525348;   // "BRSH"
constexpr DWORD kCursorMagic = 0x43555253;  // "CURS"

// A font is either the shared stock font, which is never deleted, or one made by
// CreateFontIndirectW.
struct FontRecord {
    DWORD magic = kFontMagic;
    LOGFONTW description{};
    bool stock = false;
};
// Each GetDC makes a new record, and ReleaseDC frees it. It holds the text colour, background mode
// and selected font.
struct DcRecord {
    DWORD magic = kDcMagic;
    HWND window = nullptr;
    COLORREF text = 0;
    int bkMode = OPAQUE;
    HGDIOBJ font = nullptr;
};
struct BrushRecord {
    DWORD magic = kBrushMagic;
    int stockId = 0;
};
// A cursor record carries the system id it was loaded by, which CursorId reads back.
struct CursorRecord {
    DWORD magic = kCursorMagic;
    UINT id = 0;
};

// A handle counts as a font only when its first field holds the font magic. Null gives null.
FontRecord* AsFont(HGDIOBJ object) {
    auto* f = static_cast<FontRecord*>(object);
    return f && f->magic == kFontMagic ? f : nullptr;
}
DcRecord* AsDc(HDC dc) {
    auto* d = reinterpret_cast<DcRecord*>(dc);
    return d && d->magic == kDcMagic ? d : nullptr;
}

// Made once on first use and never freed. The negative height, as in LOGFONT, gives a character
// height of 11.
FontRecord* StockFont() {
    static FontRecord* font = [] {
        auto* f = new FontRecord;
        f->stock = true;
        f->description.lfHeight = -11;
        f->description.lfWeight = 400;
        const std::u16string_view face = u"MS Shell Dlg";
        std::copy(face.begin(), face.end(), f->description.lfFaceName);
        return f;
    }();
    return font;
}

}  // namespace

// Right and bottom edges are excluded. For the rect {0,0,10,10}, (9,9) is inside and (10,5) is
// not.
BOOL PtInRect(const RECT* rect, POINT point) {
    return rect && point.x >= rect->left && point.x < rect->right && point.y >= rect->top && point.y < rect->bottom;
}

BOOL IntersectRect(RECT* result, const RECT* a, const RECT* b) {
    if (!result || !a || !b) return FALSE;
    const RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
                 std::min(a->bottom, b->bottom)};
    // Rectangles that only touch share an empty region. In that case the result is zeroed and
    // FALSE returned.
    if (r.left >= r.right || r.top >= r.bottom) {
        *result = RECT{};
        return FALSE;
    }
    *result = r;
    return TRUE;
}

BOOL OffsetRect(RECT* rect, int dx, int dy) {
    if (!rect) return FALSE;
    rect->left += dx;
    rect->right += dx;
    rect->top += dy;
    rect->bottom += dy;
    return TRUE;
}

HFONT CreateFontIndirectW(const LOGFONTW* font) {
    if (!font) return nullptr;
    auto* f = new (std::nothrow) FontRecord;
    if (!f) return nullptr;
    f->description = *font;
    // The face name is forced to end in a zero, whatever the caller passed.
    f->description.lfFaceName[LF_FACESIZE - 1] = 0;
    return reinterpret_cast<HFONT>(f);
}

int GetObjectW(HGDIOBJ object, int cb, LPVOID buffer) {
    const FontRecord* f = AsFont(object);
    if (!f) return 0;
    // A null buffer asks for the size. A buffer smaller than LOGFONTW gets nothing and returns 0.
    if (!buffer) return sizeof(LOGFONTW);
    if (cb < static_cast<int>(sizeof(LOGFONTW))) return 0;
    *static_cast<LOGFONTW*>(buffer) = f->description;
    return sizeof(LOGFONTW);
}

HGDIOBJ GetStockObject(int object) {
    if (object == DEFAULT_GUI_FONT) return StockFont();
    // The null brush is one static record, so every call returns the same handle.
    if (object == NULL_BRUSH) {
        static BrushRecord hollow{kBrushMagic, NULL_BRUSH};
        return &hollow;
    }
    return nullptr;
}

// Any index not listed, COLOR_WINDOWTEXT among them, is black.
DWORD GetSysColor(int index) {
    switch (index) {
        case COLOR_WINDOW: return RGB(255, 255, 255);
        case COLOR_BTNFACE: return RGB(240, 240, 240);
        case COLOR_GRAYTEXT: return RGB(109, 109, 109);
        default: return RGB(0, 0, 0);
    }
}

HDC GetDC(HWND window) {
    if (!IsWindow(window)) return nullptr;
    auto* d = new (std::nothrow) DcRecord;
    if (!d) return nullptr;
    d->window = window;
    // Text starts black for an enabled window and gray for a disabled one.
    d->text = GetSysColor(IsWindowEnabled(window) ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT);
    d->font = reinterpret_cast<HGDIOBJ>(SendMessageW(window, WM_GETFONT, 0, 0));
    // A window that answers WM_GETFONT with 0 gets the stock font.
    if (!d->font) d->font = StockFont();
    return reinterpret_cast<HDC>(d);
}

int ReleaseDC(HWND, HDC dc) {
    DcRecord* d = AsDc(dc);
    if (!d) return 0;
    d->magic = 0;
    delete d;
    return 1;
}

COLORREF SetTextColor(HDC dc, COLORREF color) {
    DcRecord* d = AsDc(dc);
    if (!d) return 0xFFFFFFFF;  // CLR_INVALID
    const COLORREF old = d->text;
    d->text = color;
    return old;
}

COLORREF GetTextColor(HDC dc) {
    const DcRecord* d = AsDc(dc);
    return d ? d->text : 0xFFFFFFFF;
}

int SetBkMode(HDC dc, int mode) {
    DcRecord* d = AsDc(dc);
    // Only TRANSPARENT and OPAQUE are accepted. Any other mode returns 0 and leaves the DC
    // unchanged.
    if (!d || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
    const int old = d->bkMode;
    d->bkMode = mode;
    return old;
}

int GetBkMode(HDC dc) {
    const DcRecord* d = AsDc(dc);
    return d ? d->bkMode : 0;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    DcRecord* d = AsDc(dc);
    if (!d || !object) return nullptr;
    // Only fonts can be selected. A brush or any other object returns null and the DC keeps its
    // font.
    if (!AsFont(object)) return nullptr;
    return std::exchange(d->font, object);
}

BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, SIZE* size) {
    const DcRecord* d = AsDc(dc);
    const FontRecord* f = d ? AsFont(d->font) : nullptr;
    if (!f || !size || count < 0 || (count > 0 && !text)) return FALSE;
    // Height is the absolute lfHeight, and width is lfWidth or half the height rounded up. For the
    // stock font and 5 characters, the size is 30 by 11. The text itself is never read.
    const LONG height = f->description.lfHeight < 0 ? -f->description.lfHeight : f->description.lfHeight;
    const LONG width = f->description.lfWidth > 0 ? f->description.lfWidth : (height + 1) / 2;
    size->cx = width * count;
    size->cy = height;
    return TRUE;
}

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
    // Only the system's cursors exist.
    if (instance || !IS_INTRESOURCE(name)) return nullptr;
    // Each cursor is a single static record, so loading it twice returns the same handle.
    static CursorRecord arrow{kCursorMagic, 32512}, wait{kCursorMagic, 32514}, hand{kCursorMagic, 32649};
    switch (static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name))) {
        case 32512: return reinterpret_cast<HCURSOR>(&arrow);
        case 32514: return reinterpret_cast<HCURSOR>(&wait);
        case 32649: return reinterpret_cast<HCURSOR>(&hand);
        default: return nullptr;
    }
}

// The desktop holds the one current cursor. The previous one is returned.
HCURSOR SetCursor(HCURSOR cursor) {
    plat::window::Desktop& d = plat::window::TheDesktop();
    auto* old = static_cast<HCURSOR>(const_cast<void*>(d.Cursor()));
    d.SetCursor(cursor);
    return old;
}

HCURSOR GetCursor() { return static_cast<HCURSOR>(const_cast<void*>(plat::window::TheDesktop().Cursor())); }

namespace plat::window {

// Returns 0 for null or for any handle that is not a cursor record.
UINT CursorId(HCURSOR cursor) {
    const auto* c = reinterpret_cast<const CursorRecord*>(cursor);
    return c && c->magic == kCursorMagic ? c->id : 0;
}

bool DeleteFontObject(HGDIOBJ object) {
    FontRecord* f = AsFont(object);
    if (!f) return false;
    // Deleting the stock font reports success but leaves it in place.
    if (f->stock) return true;
    f->magic = 0;
    delete f;
    return true;
}

}  // namespace plat::window
