// The class library's window object over the window model: a CWnd is
// attached to a dialog's control by subclassing, so that its virtual
// WindowProc sees the control's messages first and passes on what it does
// not handle (Default). A parent's colour request for a child is reflected
// to the child's object (CtlColor). The framework's tooltip support asks
// the object on each mouse move which tool is under the pointer and shows
// that tool's text on the desktop. Device contexts, fonts and the wait
// cursor have their small wrappers; DDX_Control attaches an object to a
// control on the page's data exchange. UI thread only.
#pragma once

#include "platform/window/Controls.h"
#include "platform/window/Dialog.h"
#include "platform/window/PropertyPage.h"

// ---- tooltips ----------------------------------------------------------------------------
constexpr UINT TTN_FIRST = static_cast<UINT>(0U - 520U);
constexpr UINT TTN_NEEDTEXTA = TTN_FIRST - 0;
constexpr UINT TTN_NEEDTEXTW = TTN_FIRST - 10;
constexpr UINT TTF_IDISHWND = 0x0001;
#define LPSTR_TEXTCALLBACKW (reinterpret_cast<LPWSTR>(static_cast<LONG_PTR>(-1)))
struct TOOLINFOW {
    UINT cbSize;
    UINT uFlags;
    HWND hwnd;
    UINT_PTR uId;
    RECT rect;
    HINSTANCE hinst;
    LPWSTR lpszText;
    LPARAM lParam;
};
struct NMTTDISPINFOW {
    NMHDR hdr;
    LPWSTR lpszText;
    WCHAR szText[80];
    HINSTANCE hinst;
    UINT uFlags;
    LPARAM lParam;
};
struct NMTTDISPINFOA {
    NMHDR hdr;
    LPSTR lpszText;
    char szText[80];
    HINSTANCE hinst;
    UINT uFlags;
    LPARAM lParam;
};

constexpr UINT CTLCOLOR_STATIC = 6;

// ---- device contexts and fonts ---------------------------------------------------------------
class CDC {
public:
    explicit CDC(HDC dc) : m_hDC(dc) {}
    COLORREF SetTextColor(COLORREF color) { return ::SetTextColor(m_hDC, color); }
    int SetBkMode(int mode) { return ::SetBkMode(m_hDC, mode); }
    HGDIOBJ SelectObject(HGDIOBJ object) { return ::SelectObject(m_hDC, object); }

    HDC m_hDC;
};

class CFont {
public:
    CFont() = default;
    ~CFont() { DeleteObject(); }
    CFont(const CFont&) = delete;
    CFont& operator=(const CFont&) = delete;
    BOOL CreateFontIndirect(const LOGFONTW* description);
    BOOL DeleteObject();
    operator HFONT() const { return m_hObject; }

    HFONT m_hObject = nullptr;
};

// Shows the wait cursor for its lifetime.
class CWaitCursor {
public:
    CWaitCursor() : m_hSaved(SetCursor(LoadCursorW(nullptr, IDC_WAIT))) {}
    ~CWaitCursor() { SetCursor(m_hSaved); }
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;

private:
    HCURSOR m_hSaved;
};

// ---- windows ----------------------------------------------------------------------------------
class CWnd {
public:
    CWnd() = default;
    // A window still attached is given back its own procedure.
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    // FALSE when the handle is not a window or already has an object.
    BOOL SubclassWindow(HWND window);
    HWND UnsubclassWindow();
    // The object attached to a window, or null.
    static CWnd* FromHandlePermanent(HWND window);
    HWND GetSafeHwnd() const { return m_hWnd; }

    // The window's messages, first; what it does not handle goes to
    // Default. The base hands WM_NOTIFY to OnNotify.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result);
    // Runs before the window is subclassed.
    virtual void PreSubclassWindow() {}
    // The parent's colour request, reflected: a brush handles it; null
    // leaves it to the parent.
    virtual HBRUSH CtlColor(CDC* dc, UINT ctlColor);
    // A message the parent got for this child: TRUE when the child handled it.
    BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    // The tool under a point of the client area (-1: none).
    virtual INT_PTR OnToolHitTest(POINT point, TOOLINFOW* info) const;
    BOOL EnableToolTips(BOOL enable = TRUE);

    // The current message to the window's previous procedure.
    LRESULT Default();
    DWORD GetStyle() const { return static_cast<DWORD>(GetWindowLongPtrW(m_hWnd, GWL_STYLE)); }
    BOOL ModifyStyle(DWORD remove, DWORD add);
    HWND GetParent() const { return ::GetParent(m_hWnd); }
    BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
    HFONT GetFont() const { return reinterpret_cast<HFONT>(SendMessageW(m_hWnd, WM_GETFONT, 0, 0)); }
    void GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }
    void GetWindowRect(LPRECT rect) const { ::GetWindowRect(m_hWnd, rect); }
    void Invalidate(BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, nullptr, erase); }

    HWND m_hWnd = nullptr;

private:
    static LRESULT SubclassProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // Shows or hides this window's tooltip for a mouse move.
    void FilterToolTipMessage(LPARAM point);

    WNDPROC m_pfnSuper = nullptr;
    struct Message {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    } m_current{};
    bool m_bToolTips = false;
};

class CStatic : public CWnd {};

// Attaches the control object to the dialog's control of that id on the
// first exchange; a control that cannot be attached fails the exchange.
void DDX_Control(CDataExchange* pDX, int id, CWnd& control);
