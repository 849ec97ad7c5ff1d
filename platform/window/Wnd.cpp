#include "platform/window/Wnd.h"

#include <map>
#include <string>

namespace {
// The objects that took over windows (the console's windows live on its
// main thread).
std::map<HWND, CWnd*>& Subclassed() {
    static auto* windows = new std::map<HWND, CWnd*>;
    return *windows;
}
}  // namespace

CString GetWindowTextString(HWND window) {
    std::u16string text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, u'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return CString(text.c_str());
}

CWnd::~CWnd() {
    if (m_hWnd) UnsubclassWindow();
}

BOOL CWnd::SubclassWindow(HWND window) {
    if (m_hWnd || !IsWindow(window) || Subclassed().count(window)) return FALSE;
    m_hWnd = window;
    Subclassed()[window] = this;
    m_pfnSuper = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWnd::SubclassProcedure)));
    return TRUE;
}

HWND CWnd::UnsubclassWindow() {
    HWND window = m_hWnd;
    if (!window) return nullptr;
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    Subclassed().erase(window);
    m_pfnSuper = nullptr;
    m_hWnd = nullptr;
    return window;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) { return Default(message, wParam, lParam); }

LRESULT CWnd::Default(UINT message, WPARAM wParam, LPARAM lParam) {
    return CallWindowProcW(m_pfnSuper, m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::SubclassProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto it = Subclassed().find(window);
    if (it == Subclassed().end()) return 0;
    CWnd* object = it->second;
    const LRESULT result = object->WindowProc(message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        // The window is gone: the object lets go of it.
        Subclassed().erase(window);
        object->m_pfnSuper = nullptr;
        object->m_hWnd = nullptr;
    }
    return result;
}
