// The base of the snap-in's property and wizard pages: the configuration
// object the page edits (kept alive by the page while its sheet is open)
// and the node it was opened for, the error box of the page's checks, the
// help hook, the library's activation context around the page's messages,
// and the change packet with which a page asks the snap-in to save or
// create the object. A packet sent while the sheet applies goes
// out once every page of the sheet has applied (CSheetApply), so the save
// holds every page's values however soon the console delivers it.
#pragma once

#include <memory>

#include "SnapIn/CSheetApply.h"
#include "SnapIn/PropertyChange.h"
#include "platform/window/PropertyPage.h"

class CMMCPropertyPage : public CPropertyPage {
public:
    // A property page.
    CMMCPropertyPage(std::shared_ptr<ADConfig> config, UINT templateId, CBaseNode* node);
    // A wizard page with a header title (and no subtitle).
    CMMCPropertyPage(std::shared_ptr<ADConfig> config, CBaseNode* node, UINT templateId, UINT headerTitleId,
                     UINT headerSubtitleId);
    ~CMMCPropertyPage() override;

    // Sends the packet for this page's object and node: while the page
    // applies, once the sheet's last page has applied; otherwise (a
    // wizard's Finish) at once. False when the packet cannot be allocated
    // (nothing is sent).
    bool NotifyPropertyChange(LONG_PTR notifyHandle, PropertyChangeKind kind);
    // The string-table text in a message box of the page; 0, so that a
    // kill-active check can return it to keep the page.
    int ShowError(UINT stringId);
    // Shows the page's help topic; the base (wizard pages) has none.
    virtual BOOL ShowHelpTopic() { return FALSE; }
    // Makes the page one of the sheet's; a page starts as a sheet of its own.
    void JoinSheet(const std::shared_ptr<CSheetApply>& sheet);

    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    BOOL OnHelpInfo() override { return ShowHelpTopic(); }

    ADConfig* GetConfig() const { return m_pConfig.get(); }
    CBaseNode* GetNode() const { return m_pNode; }

protected:
    // Help through the console for a page's topic: TRUE when shown.
    static BOOL ShowConsoleHelp(const char16_t* topic);

private:
    // Every message of the page is handled inside the library's activation
    // context, so that the dialogs and controls a page makes use the same
    // common controls as the page.
    static INT_PTR PageProcedureInContext(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    std::shared_ptr<ADConfig> m_pConfig;
    CBaseNode* m_pNode;
    // The node's serial, read while the node is certainly alive.
    ULONGLONG m_nodeSerial;
    std::shared_ptr<CSheetApply> m_pSheet;
    bool m_bApplying = false;
    CString m_sHeaderTitle;
};
