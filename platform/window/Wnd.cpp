// Window objects attached by subclassing, reflection, tooltips, fonts.
#include "platform/window/Wnd.h"

#include <map>
#include <mutex>
#include <utility>

namespace {

struct Attached {
    std::mutex lock;
    std::map<HWND, CWnd*> objects;
};
Attached& TheAttached() {
    static auto* a = new Attached;
    return *a;
}

}  // namespace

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

CWnd::~CWnd() {
    if (m_hWnd) UnsubclassWindow();
}

CWnd* CWnd::FromHandlePermanent(HWND window) {
    Attached& a = TheAttached();
    std::lock_guard<std::mutex> guard(a.lock);
    const auto found = a.objects.find(window);
    return found == a.objects.end() ? nullptr : found->second;
}

BOOL CWnd::SubclassWindow(HWND window) {
    if (m_hWnd || !IsWindow(window) || FromHandlePermanent(window)) return FALSE;
    m_hWnd = window;
    PreSubclassWindow();
    {
        Attached& a = TheAttached();
        std::lock_guard<std::mutex> guard(a.lock);
        a.objects[window] = this;
    }
    m_pfnSuper = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWnd::SubclassProcedure)));
    return TRUE;
}

HWND CWnd::UnsubclassWindow() {
    HWND window = std::exchange(m_hWnd, nullptr);
    if (!window) return nullptr;
    if (IsWindow(window)) SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    Attached& a = TheAttached();
    std::lock_guard<std::mutex> guard(a.lock);
    a.objects.erase(window);
    return window;
}

LRESULT CWnd::SubclassProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    CWnd* object = FromHandlePermanent(window);
    if (!object) return CallWindowProcW(nullptr, window, message, wParam, lParam);
    const Message saved = std::exchange(object->m_current, Message{message, wParam, lParam});
    if (message == WM_MOUSEMOVE && object->m_bToolTips) object->FilterToolTipMessage(lParam);
    const LRESULT result = object->WindowProc(message, wParam, lParam);
    if (message == WM_DESTROY) {
        // The window ends; the object stays and can be attached again.
        object->UnsubclassWindow();
        return result;
    }
    object->m_current = saved;
    return result;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NOTIFY) {
        LRESULT result = 0;
        if (OnNotify(wParam, lParam, &result)) return result;
    }
    return Default();
}

BOOL CWnd::OnNotify(WPARAM, LPARAM, LRESULT*) { return FALSE; }

LRESULT CWnd::Default() {
    if (!m_hWnd) return 0;
    return CallWindowProcW(m_pfnSuper, m_hWnd, m_current.message, m_current.wParam, m_current.lParam);
}

HBRUSH CWnd::CtlColor(CDC*, UINT) { return nullptr; }

BOOL CWnd::OnChildNotify(UINT message, WPARAM wParam, LPARAM, LRESULT* result) {
    if (message != WM_CTLCOLORSTATIC) return FALSE;
    CDC dc(reinterpret_cast<HDC>(wParam));
    HBRUSH brush = CtlColor(&dc, CTLCOLOR_STATIC);
    if (!brush) return FALSE;
    if (result) *result = reinterpret_cast<LRESULT>(brush);
    return TRUE;
}

INT_PTR CWnd::OnToolHitTest(POINT, TOOLINFOW*) const { return -1; }

BOOL CWnd::EnableToolTips(BOOL enable) {
    const BOOL old = m_bToolTips;
    m_bToolTips = enable != FALSE;
    plat::window::Desktop& d = plat::window::TheDesktop();
    if (!m_bToolTips && m_hWnd && d.ToolTipWindow() == m_hWnd) d.ShowToolTip(nullptr, nullptr);
    return old;
}

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add) {
    const DWORD style = GetStyle();
    const DWORD changed = (style & ~remove) | add;
    if (changed == style) return FALSE;
    SetWindowLongPtrW(m_hWnd, GWL_STYLE, static_cast<LONG_PTR>(changed));
    return TRUE;
}

void CWnd::FilterToolTipMessage(LPARAM lParam) {
    plat::window::Desktop& d = plat::window::TheDesktop();
    TOOLINFOW info{};
    info.cbSize = sizeof info;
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
    request.lpszText = request.szText;
    SendMessageW(info.hwnd ? info.hwnd : m_hWnd, WM_NOTIFY, static_cast<WPARAM>(info.uId),
                 reinterpret_cast<LPARAM>(&request));
    request.szText[79] = 0;
    d.ShowToolTip(m_hWnd, request.lpszText ? request.lpszText : u"");
}

void DDX_Control(CDataExchange* pDX, int id, CWnd& control) {
    if (pDX->Failed() || control.GetSafeHwnd()) return;
    HWND window = pDX->Control(id);
    if (!window || !control.SubclassWindow(window)) pDX->Fail();
}
