// The base of the snap-in's property and wizard pages: the configuration
// object the page edits (kept alive by the page while its sheet is open)
// and the node it was opened for, the error box of the page's checks, the
// help hook, and the change packet with which a page asks the snap-in to
// save or create the object. The packet reaches the snap-in after every
// page of the sheet has applied, so the save holds every page's values.
#pragma once

#include <memory>

#include "SnapIn/PropertyChange.h"
#include "platform/window/PropertyPage.h"

class CMMCPropertyPage : public CPropertyPage {
public:
    // A property page.
    CMMCPropertyPage(std::shared_ptr<ADConfig> config, UINT templateId, CBaseNode* node);
    // A wizard page with a header title (and no subtitle).
    CMMCPropertyPage(std::shared_ptr<ADConfig> config, CBaseNode* node, UINT templateId, UINT headerTitleId,
                     UINT headerSubtitleId);

    // Sends the packet for this page's object and node; false when the
    // packet cannot be allocated (nothing is sent).
    bool NotifyPropertyChange(LONG_PTR notifyHandle, PropertyChangeKind kind);
    // The string-table text in a message box of the page; 0, so that a
    // kill-active check can return it to keep the page.
    int ShowError(UINT stringId);
    // Shows the page's help topic; the base (wizard pages) has none.
    virtual BOOL ShowHelpTopic() { return FALSE; }

    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    BOOL OnHelpInfo() override { return ShowHelpTopic(); }

    ADConfig* GetConfig() const { return m_pConfig.get(); }
    CBaseNode* GetNode() const { return m_pNode; }

protected:
    // Help through the console for a page's topic: TRUE when shown.
    static BOOL ShowConsoleHelp(const char16_t* topic);

private:
    std::shared_ptr<ADConfig> m_pConfig;
    CBaseNode* m_pNode;
    CString m_sHeaderTitle;
};
