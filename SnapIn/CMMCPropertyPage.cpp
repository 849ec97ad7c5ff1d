/*
 * The common base of the snap-in's pages. Each page starts as a sheet of its own in CSheetApply
 * and can join a shared one through JoinSheet. While the page handles PSN_APPLY, m_bApplying is
 * set, and NotifyPropertyChange hands its packet to the sheet instead of posting it. Depending on
 * the apply result, the sheet is then told either Applied or Drop. Every dialog message runs
 * inside the library's activation context.
 */
#include "SnapIn/CMMCPropertyPage.h"

#include <new>
#include <string>

#include "SnapIn/CBaseNode.h"
#include "SnapIn/SnapInModule.h"
#include "platform/mmc/Mmc.h"
#include "platform/sxs/Sxs.h"

CMMCPropertyPage::CMMCPropertyPage(std::shared_ptr<ADConfig> config, UINT templateId, CBaseNode* node)
    : CPropertyPage(templateId),
      m_pConfig(std::move(config)),
      m_pNode(node),
      m_nodeSerial(node ? node->GetSerial() : 0) {
    // PSP_HASHELP shows the Help button. PSP_PREMATURE creates the page together with the sheet
    // rather than on first view.
    m_psp.dwFlags |= PSP_HASHELP | PSP_PREMATURE;
    m_psp.pfnDlgProc = PageProcedureInContext;
    // Until JoinSheet is called, the page is alone in its own sheet.
    JoinSheet(std::make_shared<CSheetApply>());
}

CMMCPropertyPage::CMMCPropertyPage(std::shared_ptr<ADConfig> config, CBaseNode* node, UINT templateId,
                                   UINT headerTitleId, UINT)
    : CPropertyPage(templateId),
      m_pConfig(std::move(config)),
      m_pNode(node),
      m_nodeSerial(node ? node->GetSerial() : 0) {
    m_sHeaderTitle.LoadString(headerTitleId);
    m_psp.dwFlags |= PSP_HASHELP | PSP_PREMATURE | PSP_USEHEADERTITLE;
    m_psp.pszHeaderTitle = m_sHeaderTitle;
    m_psp.pfnDlgProc = PageProcedureInContext;
    JoinSheet(std::make_shared<CSheetApply>());
}

CMMCPropertyPage::~CMMCPropertyPage() { m_pSheet->Leave(this); }

void CMMCPropertyPage::JoinSheet(const std::shared_ptr<CSheetApply>& sheet) {
    // The page leaves its old sheet first, so that sheet no longer waits for this page.
    if (m_pSheet) m_pSheet->Leave(this);
    m_pSheet = sheet;
    m_pSheet->Join(this);
}

bool CMMCPropertyPage::NotifyPropertyChange(LONG_PTR notifyHandle, PropertyChangeKind kind) {
    auto* packet = static_cast<PropertyChangeParam*>(CoTaskMemAlloc(sizeof(PropertyChangeParam)));
    // The hold keeps the configuration and the sheet alive for as long as the packet refers to
    // them.
    auto* hold = new (std::nothrow) PropertyChangeHold{m_pConfig, m_pSheet};
    // Freeing null with CoTaskMemFree or delete does nothing, so one cleanup covers either
    // failure.
    if (!packet || !hold) {
        CoTaskMemFree(packet);
        delete hold;
        return false;
    }
    *packet = {notifyHandle, kind, m_pConfig.get(), m_pNode, m_nodeSerial, hold};
    if (m_bApplying)
        m_pSheet->Hold(packet);
    else
        PostPropertyChange(packet);
    return true;
}

int CMMCPropertyPage::ShowError(UINT stringId) {
    CString text;
    text.LoadString(stringId);
    MessageBox(text, ProductCaption, MB_ICONHAND);
    return 0;
}

BOOL CMMCPropertyPage::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    if (header && header->code == PSN_HELP) {
        *result = ShowHelpTopic();
        return TRUE;
    }
    if (header && header->code == PSN_APPLY) {
        // The flag is set only around the base handler, whose OnApply/OnOK may call
        // NotifyPropertyChange.
        m_bApplying = true;
        const BOOL handled = CPropertyPage::OnNotify(wParam, lParam, result);
        m_bApplying = false;
        if (*result == PSNRET_NOERROR)
            m_pSheet->Applied(this);
        else
            m_pSheet->Drop();  // the sheet stays open; its next OK applies every page again
        return handled;
    }
    return CPropertyPage::OnNotify(wParam, lParam, result);
}

INT_PTR CMMCPropertyPage::PageProcedureInContext(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The scope object deactivates the context when the procedure returns.
    const plat::sxs::ActivationScope inside(theApp.GetActivationContext());
    return PageProcedure(window, message, wParam, lParam);
}

BOOL CMMCPropertyPage::ShowConsoleHelp(const char16_t* topic) {
    // MMCPropertyHelp takes a writable string, so it is given a copy.
    std::u16string copy(topic);
    return MMCPropertyHelp(copy.data()) == S_OK;
}
