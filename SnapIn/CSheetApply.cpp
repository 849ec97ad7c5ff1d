#include "SnapIn/CSheetApply.h"

#include <algorithm>

#include "SnapIn/CMMCPropertyPage.h"

CSheetApply::CSheetApply(std::function<void()> whenClosed) : m_whenClosed(std::move(whenClosed)) {}

CSheetApply::~CSheetApply() {
    if (m_whenClosed) m_whenClosed();
}

void CSheetApply::Join(const CMMCPropertyPage* page) {
    if (std::find(m_pages.begin(), m_pages.end(), page) == m_pages.end()) m_pages.push_back(page);
}

void CSheetApply::Leave(const CMMCPropertyPage* page) {
    std::erase(m_pages, page);
    std::erase(m_applied, page);
    // No page is left to apply: what waits would never go, and it keeps
    // this sheet alive.
    if (m_pages.empty()) Drop();
}

bool CSheetApply::EveryPageApplied() const {
    return std::all_of(m_pages.begin(), m_pages.end(), [this](const CMMCPropertyPage* page) {
        return !page->GetSafeHwnd() || std::find(m_applied.begin(), m_applied.end(), page) != m_applied.end();
    });
}

void CSheetApply::Applied(const CMMCPropertyPage* page) {
    if (std::find(m_applied.begin(), m_applied.end(), page) == m_applied.end()) m_applied.push_back(page);
    if (!EveryPageApplied()) return;
    m_applied.clear();
    std::vector<PropertyChangeParam*> packets;
    packets.swap(m_waiting);
    for (PropertyChangeParam* packet : packets) PostPropertyChange(packet);
}

void CSheetApply::Hold(PropertyChangeParam* packet) { m_waiting.push_back(packet); }

void CSheetApply::Drop() {
    m_applied.clear();
    std::vector<PropertyChangeParam*> packets;
    packets.swap(m_waiting);
    // A packet holds this sheet: freeing the last one may end it, so the
    // list is emptied first.
    for (PropertyChangeParam* packet : packets) FreePropertyChangeParam(packet);
}
