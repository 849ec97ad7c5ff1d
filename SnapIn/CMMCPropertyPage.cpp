#include "SnapIn/CMMCPropertyPage.h"

#include <string>

#include "SnapIn/SnapInModule.h"
#include "platform/mmc/Mmc.h"

CMMCPropertyPage::CMMCPropertyPage(std::shared_ptr<ADConfig> config, UINT templateId, CBaseNode* node)
    : CPropertyPage(templateId), m_pConfig(std::move(config)), m_pNode(node) {
    m_psp.dwFlags |= PSP_HASHELP | PSP_PREMATURE;
}

CMMCPropertyPage::CMMCPropertyPage(std::shared_ptr<ADConfig> config, CBaseNode* node, UINT templateId,
                                   UINT headerTitleId, UINT)
    : CPropertyPage(templateId), m_pConfig(std::move(config)), m_pNode(node) {
    m_sHeaderTitle.LoadString(headerTitleId);
    m_psp.dwFlags |= PSP_HASHELP | PSP_PREMATURE | PSP_USEHEADERTITLE;
    m_psp.pszHeaderTitle = m_sHeaderTitle;
}

bool CMMCPropertyPage::NotifyPropertyChange(LONG_PTR notifyHandle, PropertyChangeKind kind) {
    auto* packet = static_cast<PropertyChangeParam*>(CoTaskMemAlloc(sizeof(PropertyChangeParam)));
    if (!packet) return false;
    *packet = {notifyHandle, kind, m_pConfig.get(), m_pNode};
    MMCPropertyChangeNotify(notifyHandle, reinterpret_cast<LPARAM>(packet));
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
    return CPropertyPage::OnNotify(wParam, lParam, result);
}

BOOL CMMCPropertyPage::ShowConsoleHelp(const char16_t* topic) {
    std::u16string copy(topic);
    return MMCPropertyHelp(copy.data()) == S_OK;
}
