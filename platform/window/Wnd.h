// A window's object that takes over an existing window (a subclass): the
// window's messages reach the object's WindowProc first, which passes on
// what it does not handle to the procedure it replaced. Controls that a
// page extends (a folder picker's edit and its button) are such objects;
// a dialog offers a control its own WM_COMMAND first (OCM_COMMAND) and
// its colour request (OCM_CTLCOLORSTATIC). With tooltips on, each mouse
// move asks the object which tool is under the pointer (OnToolHitTest) and
// shows that tool's text on the desktop. Device contexts, fonts and the
// wait cursor have their small wrappers; DDX_Control attaches an object to
// a dialog's control on the data exchange. UI thread only.
#pragma once

#include "platform/strings/Strings.h"
#include "platform/window/Controls.h"
#include "platform/window/Dialog.h"
#include "platform/window/PropertyPage.h"

// ---- tooltip text requests -------------------------------------------------------------------
constexpr UINT TTN_FIRST = static_cast<UINT>(0U - 520U);
constexpr UINT TTN_NEEDTEXTA = TTN_FIRST - 0;
constexpr UINT TTN_NEEDTEXTW = TTN_FIRST - 10;
#define LPSTR_TEXTCALLBACKW (reinterpret_cast<LPWSTR>(static_cast<LONG_PTR>(-1)))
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

// A window's whole text.
CString GetWindowTextString(HWND window);

class CWnd {
public:
    CWnd() = default;
    // A window still taken over gets its own procedure back.
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    // FALSE when the handle is not a window, or it or this object is
    // already taken.
    BOOL SubclassWindow(HWND window);
    HWND UnsubclassWindow();
    HWND GetSafeHwnd() const { return m_hWnd; }

    // The tool under a point of the client area (-1: none).
    virtual INT_PTR OnToolHitTest(POINT point, TOOLINFOW* info) const;
    BOOL EnableToolTips(BOOL enable = TRUE);

    DWORD GetStyle() const { return static_cast<DWORD>(GetWindowLongPtrW(m_hWnd, GWL_STYLE)); }
    BOOL ModifyStyle(DWORD remove, DWORD add);
    HFONT GetFont() const { return reinterpret_cast<HFONT>(SendMessageW(m_hWnd, WM_GETFONT, 0, 0)); }
    void Invalidate(BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, nullptr, erase); }

    HWND m_hWnd = nullptr;

protected:
    // The window's messages; the default passes them on.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // The procedure the subclass replaced.
    LRESULT Default(UINT message, WPARAM wParam, LPARAM lParam);
    // Runs before the window is taken over.
    virtual void PreSubclassWindow() {}

private:
    static LRESULT SubclassProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // Shows or hides this window's tooltip for a mouse move.
    void FilterToolTipMessage(LPARAM point);
    WNDPROC m_pfnSuper = nullptr;
    bool m_bToolTips = false;
};

class CStatic : public CWnd {};

// Attaches the control object to the dialog's control of that id on the
// first exchange; a control that cannot be attached fails the exchange.
void DDX_Control(CDataExchange* pDX, int id, CWnd& control);
