// A window's object that takes over an existing window (a subclass): the
// window's messages reach the object's WindowProc first, which passes on
// what it does not handle to the procedure it replaced. Controls that a
// page extends (a folder picker's edit and its button) are such objects;
// a dialog offers a control its own WM_COMMAND first (OCM_COMMAND).
#pragma once

#include "platform/strings/Strings.h"
#include "platform/window/Dialog.h"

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

    HWND m_hWnd = nullptr;

protected:
    // The window's messages; the default passes them on.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // The procedure the subclass replaced.
    LRESULT Default(UINT message, WPARAM wParam, LPARAM lParam);

private:
    static LRESULT SubclassProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    WNDPROC m_pfnSuper = nullptr;
};
