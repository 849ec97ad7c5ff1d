/*
 * Lets a CWnd object take over an existing window: its procedure is replaced by SubclassProcedure,
 * and the old one is kept in m_pfnSuper. A process-wide map from handle to object routes each
 * message to the object's WindowProc, whose default hands it back to the replaced procedure
 * through Default. The object lets go of the window either in UnsubclassWindow, which also puts
 * the old procedure back, or when WM_NCDESTROY passes through. On mouse moves, objects with
 * tooltips on are hit-tested and the result is shown on the desktop's tooltip. DDX_Control
 * attaches objects during data exchange, and CFont owns one font handle.
 */
#include "platform/window/Wnd.h"

#include <map>
#include <string>
#include <utility>

namespace {
// The objects that took over windows (the console's windows live on its
// main thread).
std::map<HWND, CWnd*>& Subclassed() {
    // Allocated and never deleted, so the map is still usable while static objects are being
    // destroyed.
    static auto* windows = new std::map<HWND, CWnd*>;
    return *windows;
}
}  // namespace

CString GetWindowTextString(HWND window) {
    // Leaves room for the reported length plus a terminator. The string is then cut to the count
    // GetWindowTextW actually copied, so a shorter text leaves no trailing zeros.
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
    // Runs with m_hWnd already set, but before the map entry and the procedure swap. Messages sent
    // from it therefore do not reach WindowProc.
    PreSubclassWindow();
    Subclassed()[window] = this;
    // SetWindowLongPtrW returns the previous procedure; Default calls it and UnsubclassWindow
    // restores it.
    m_pfnSuper = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWnd::SubclassProcedure)));
    return TRUE;
}

HWND CWnd::UnsubclassWindow() {
    HWND window = m_hWnd;
    if (!window) return nullptr;
    // The old procedure goes back before the map entry is erased, so later messages go to that
    // procedure rather than to SubclassProcedure.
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
    // A message for a window with no object answers 0 and reaches no procedure.
    if (it == Subclassed().end()) return 0;
    CWnd* object = it->second;
    if (message == WM_MOUSEMOVE && object->m_bToolTips) object->FilterToolTipMessage(lParam);
    // WM_NCDESTROY still reaches WindowProc, and through Default the replaced procedure, before
    // the object forgets the window.
    const LRESULT result = object->WindowProc(message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        // The window is gone: the object lets go of it.
        Subclassed().erase(window);
        object->m_pfnSuper = nullptr;
        object->m_hWnd = nullptr;
    }
    return result;
}

BOOL CFont::CreateFontIndirect(const LOGFONTW* description) {
    DeleteObject();
    m_hObject = CreateFontIndirectW(description);
    return m_hObject != nullptr;
}

BOOL CFont::DeleteObject() {
    if (!m_hObject) return FALSE;
    ::DeleteObject(std::exchange(m_hObject, nullptr));
    return TRUE;
}

// By default no point holds a tool, so FilterToolTipMessage hides this window's tooltip.
INT_PTR CWnd::OnToolHitTest(POINT, TOOLINFOW*) const { return -1; }

BOOL CWnd::EnableToolTips(BOOL enable) {
    const BOOL old = m_bToolTips;
    m_bToolTips = enable != FALSE;
    plat::window::Desktop& d = plat::window::TheDesktop();
    // Turning tooltips off hides the desktop's tooltip only when it is showing for this window.
    if (!m_bToolTips && m_hWnd && d.ToolTipWindow() == m_hWnd) d.ShowToolTip(nullptr, nullptr);
    return old;
}

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add) {
    const DWORD style = GetStyle();
    // For example, style 0x5 with remove 0x1 and add 0x8 gives 0xC. A result equal to the current
    // style writes nothing and returns FALSE.
    const DWORD changed = (style & ~remove) | add;
    if (changed == style) return FALSE;
    SetWindowLongPtrW(m_hWnd, GWL_STYLE, static_cast<LONG_PTR>(changed));
    return TRUE;
}

void CWnd::FilterToolTipMessage(LPARAM lParam) {
    plat::window::Desktop& d = plat::window::TheDesktop();
    TOOLINFOW info{};
    info.cbSize = sizeof info;
    // The signed x is in the low word of lParam and y in the high word.
    const POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    if (OnToolHitTest(point, &info) == -1) {
        if (d.ToolTipWindow() == m_hWnd) d.ShowToolTip(nullptr, nullptr);
        return;
    }
    if (info.lpszText != LPSTR_TEXTCALLBACKW) {
        d.ShowToolTip(m_hWnd, info.lpszText);
        return;
    }
    // The tooltip asks its tool's window for the text.
    NMTTDISPINFOW request{};
    request.hdr.idFrom = info.uId;
    request.hdr.code = TTN_NEEDTEXTW;
    request.uFlags = info.uFlags;
    // The window that answers may point lpszText at its own text or fill szText.
    request.lpszText = request.szText;
    SendMessageW(info.hwnd ? info.hwnd : m_hWnd, WM_NOTIFY, static_cast<WPARAM>(info.uId),
                 reinterpret_cast<LPARAM>(&request));
    // Forces a terminator at the end of the 80-character buffer before the text is shown.
    request.szText[79] = 0;
    d.ShowToolTip(m_hWnd, request.lpszText ? request.lpszText : u"");
}

void DDX_Control(CDataExchange* pDX, int id, CWnd& control) {
    // Does nothing after an earlier failure or once the object holds a window, so repeated
    // exchanges attach it only once.
    if (pDX->Failed() || control.GetSafeHwnd()) return;
    HWND window = pDX->Control(id);
    if (!window || !control.SubclassWindow(window)) pDX->Fail();
}
