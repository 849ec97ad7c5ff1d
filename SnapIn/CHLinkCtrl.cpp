/*
 * Makes a dialog's static text behave as a hyperlink by handling its messages in WindowProc.
 * CtlColor paints it transparently in the colour for its state, which is why every state change
 * repaints the parent's area under it. Mouse moves, under capture, switch between the highlighted
 * state and the saved one. A button release opens the target. OnToolHitTest and OnToolTipText
 * together supply the target as the tooltip text, cut to fit the notification's buffer.
 */
#include "SnapIn/CHLinkCtrl.h"

#include <algorithm>

namespace {
// The tooltip's own buffer holds 80 characters with the zero.
constexpr int kToolTipChars = 79;

// A high surrogate is the first unit of a UTF-16 pair, so cutting after one would leave half a
// character.
bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
}  // namespace

// The system's hand cursor is loaded once and set on every WM_SETCURSOR.
CHLinkCtrl::CHLinkCtrl() : m_hLinkCursor(LoadCursorW(nullptr, IDC_HAND)) {}

void CHLinkCtrl::SetURL(LPCWSTR target) {
    // A null target becomes the empty string.
    m_sURL = target ? target : u"";
    // Without a window only the value is stored; it is painted when the window exists.
    if (m_hWnd) Invalidate(TRUE);
}

void CHLinkCtrl::SetColor(COLORREF& field, COLORREF color) {
    field = color;
    if (m_hWnd) Invalidate(TRUE);
}

void CHLinkCtrl::SetToolTips(bool on) {
    m_bToolTips = on;
    if (m_hWnd) EnableToolTips(on ? TRUE : FALSE);
}

void CHLinkCtrl::PreSubclassWindow() {
    CStatic::PreSubclassWindow();
    // Tooltips can only be enabled once a window exists, which is why the stored flag is applied
    // here.
    if (m_bToolTips) EnableToolTips(TRUE);
}

bool CHLinkCtrl::Navigate() {
    CWaitCursor wait;
    const auto result =
        reinterpret_cast<INT_PTR>(ShellExecuteW(::GetParent(m_hWnd), u"open", m_sURL, nullptr, nullptr, SW_SHOW));
    // ShellExecuteW returns a value of 32 or less on error, and the link then stays in its earlier
    // state.
    if (result <= 32) return false;
    m_nState = kVisited;
    return true;
}

HBRUSH CHLinkCtrl::CtlColor(CDC* dc, UINT) {
    // A static reports clicks only with SS_NOTIFY.
    if (!(GetStyle() & SS_NOTIFY)) ModifyStyle(0, SS_NOTIFY);
    // The underline font is built once, from the control's font, or from DEFAULT_GUI_FONT when
    // there is none.
    if (!m_UnderlineFont.m_hObject) {
        LOGFONTW description{};
        HGDIOBJ font = GetFont();
        if (!font || !GetObjectW(font, sizeof description, &description))
            GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof description, &description);
        description.lfUnderline = TRUE;
        m_UnderlineFont.CreateFontIndirect(&description);
    }
    // A disabled link gets no link colour, so its text keeps the colour the dc already has.
    if (::IsWindowEnabled(m_hWnd)) {
        switch (m_nState) {
            case kNotVisited: dc->SetTextColor(m_crLink); break;
            case kVisited: dc->SetTextColor(m_crVisited); break;
            case kHighlighted:
                if (m_UnderlineFont.m_hObject) dc->SelectObject(m_UnderlineFont.m_hObject);
                dc->SetTextColor(m_crHover);
                break;
        }
    }
    // With a transparent background and a null brush the parent's background shows through, so
    // repaints must go through the parent.
    dc->SetBkMode(TRANSPARENT);
    return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
}

void CHLinkCtrl::InvalidateInParent() {
    RECT rect;
    ::GetWindowRect(m_hWnd, &rect);
    HWND parent = ::GetParent(m_hWnd);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
    InvalidateRect(parent, &rect, TRUE);
}

void CHLinkCtrl::OnMouseMove(UINT, POINT point) {
    if (!m_bHoverTracking) return;
    RECT client;
    ::GetClientRect(m_hWnd, &client);
    if (PtInRect(&client, point)) {
        if (!m_bCaptured) {
            // Capture makes the move that leaves the rectangle still arrive here, so the highlight
            // can be removed.
            SetCapture(m_hWnd);
            m_bCaptured = true;
        }
        if (m_nState != kHighlighted) {
            // The visited or unvisited state is saved so that leaving restores it; a click while
            // highlighted sets kVisited and replaces it.
            m_nSavedState = m_nState;
            m_nState = kHighlighted;
            InvalidateInParent();
        }
    } else {
        if (m_bCaptured) {
            ReleaseCapture();
            m_bCaptured = false;
        }
        if (m_nState == kHighlighted) {
            m_nState = m_nSavedState;
            InvalidateInParent();
        }
    }
}

INT_PTR CHLinkCtrl::OnToolHitTest(POINT point, TOOLINFOW* info) const {
    RECT client;
    ::GetClientRect(m_hWnd, &client);
    // -1 tells the framework there is no tool at this point.
    if (!info || !PtInRect(&client, point)) return -1;
    info->hwnd = m_hWnd;
    info->uId = reinterpret_cast<UINT_PTR>(m_hWnd);
    info->uFlags |= TTF_IDISHWND;
    // The text is requested later through TTN_NEEDTEXT, which WindowProc passes to OnToolTipText.
    info->lpszText = LPSTR_TEXTCALLBACKW;
    return reinterpret_cast<INT_PTR>(m_hWnd);
}

LRESULT CHLinkCtrl::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SETCURSOR: SetCursor(m_hLinkCursor); return TRUE;
        case WM_LBUTTONUP: Navigate(); break;
        case WM_MOUSEMOVE:
            OnMouseMove(static_cast<UINT>(wParam), POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            break;
        // Another window took the capture, so the next move inside captures again.
        case WM_CAPTURECHANGED: m_bCaptured = false; return 0;
        case WM_ENABLE: InvalidateInParent(); break;
        case OCM_CTLCOLORSTATIC: {
            CDC dc(reinterpret_cast<HDC>(wParam));
            return reinterpret_cast<LRESULT>(CtlColor(&dc, CTLCOLOR_STATIC));
        }
        case WM_NOTIFY: {
            LRESULT result = 0;
            if (OnToolTipText(reinterpret_cast<NMHDR*>(lParam), &result)) return result;
            break;
        }
        default: break;
    }
    return Default(message, wParam, lParam);
}

BOOL CHLinkCtrl::OnToolTipText(NMHDR* header, LRESULT* result) {
    if (!header || (header->code != TTN_NEEDTEXTA && header->code != TTN_NEEDTEXTW)) return FALSE;
    // At most 79 characters of the target, never half of a surrogate pair,
    // always terminated inside the notification's own buffer.
    const std::u16string& url = m_sURL.Str();
    int count = std::min(static_cast<int>(url.size()), kToolTipChars);
    // Example: a 100-unit URL whose unit 78 is a high surrogate is cut to 78 units instead of 79.
    if (count > 0 && count < static_cast<int>(url.size()) && IsHighSurrogate(url[count - 1])) --count;
    if (header->code == TTN_NEEDTEXTW) {
        auto* request = reinterpret_cast<NMTTDISPINFOW*>(header);
        std::copy_n(url.data(), count, request->szText);
        request->szText[count] = 0;
        request->lpszText = request->szText;
    } else {
        auto* request = reinterpret_cast<NMTTDISPINFOA*>(header);
        const int bytes =
            WideCharToMultiByte(CP_THREAD_ACP, 0, url.data(), count, request->szText, kToolTipChars, nullptr, nullptr);
        // WideCharToMultiByte returns 0 on failure, which leaves an empty tip.
        request->szText[std::clamp(bytes, 0, kToolTipChars)] = 0;
        request->lpszText = request->szText;
    }
    if (result) *result = 0;
    return TRUE;
}
