// A static text of a dialog turned into a hyperlink: drawn in link colours,
// a hand pointer over it, a click opens the target with the shell and
// marks the link visited, a tooltip shows the target (at most 79
// characters), and, with hover tracking, the text is underlined in the
// hover colour while the pointer is over it. Used by the connector Details
// page. A target the shell cannot open leaves the link unvisited; the
// shell's own report is the only message. UI thread only.
#pragma once

#include "platform/strings/Strings.h"
#include "platform/window/Wnd.h"

class CHLinkCtrl : public CStatic {
public:
    enum State { kNotVisited = 0, kVisited = 1, kHighlighted = 2 };

    CHLinkCtrl();
    ~CHLinkCtrl() override = default;

    void SetURL(LPCWSTR target);
    void SetStyle(bool hoverTracking) { m_bHoverTracking = hoverTracking; }
    void SetLinkColor(COLORREF color) { SetColor(m_crLink, color); }
    void SetVisitedColor(COLORREF color) { SetColor(m_crVisited, color); }
    void SetHoverColor(COLORREF color) { SetColor(m_crHover, color); }
    void SetToolTips(bool on);

    // Opens the target with the shell; true (and visited) when it opened.
    bool Navigate();
    // The colours of the text for the dialog's colour request.
    HBRUSH CtlColor(CDC* dc, UINT ctlColor);
    void OnMouseMove(UINT flags, POINT point);
    // The tooltip's text request (TTN_NEEDTEXTA, TTN_NEEDTEXTW).
    BOOL OnToolTipText(NMHDR* header, LRESULT* result);

    INT_PTR OnToolHitTest(POINT point, TOOLINFOW* info) const override;

protected:
    void PreSubclassWindow() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void SetColor(COLORREF& field, COLORREF color);
    // Repaints the control's rectangle through its parent.
    void InvalidateInParent();

    CString m_sURL;
    HCURSOR m_hLinkCursor;
    COLORREF m_crLink = RGB(0, 0, 255);
    COLORREF m_crVisited = RGB(128, 0, 128);
    COLORREF m_crHover = RGB(255, 0, 0);
    bool m_bHoverTracking = true;
    int m_nState = kNotVisited;
    int m_nSavedState = kNotVisited;
    bool m_bCaptured = false;
    CFont m_UnderlineFont;
    bool m_bToolTips = true;
};
