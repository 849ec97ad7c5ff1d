// What the pages of one property sheet share. A change packet that a page
// sends while the sheet applies waits here until every page of the sheet
// has applied, in whatever order the console applies them, so the save or
// creation it asks for holds every page's values whenever the console
// delivers it. A page that refuses to apply drops what waits and the pages
// that had applied; the next OK or Apply starts afresh. Each apply ends so,
// or with every page applied and its packets sent: between two applies
// nothing waits, and the sheet's Cancel has nothing to drop. The sheet has
// closed when its last page and its last packet are gone: then the action
// its creator gave runs.
#pragma once

#include <functional>
#include <vector>

#include "SnapIn/PropertyChange.h"

class CMMCPropertyPage;

class CSheetApply {
public:
    explicit CSheetApply(std::function<void()> whenClosed = {});
    ~CSheetApply();
    CSheetApply(const CSheetApply&) = delete;
    CSheetApply& operator=(const CSheetApply&) = delete;

    void Join(const CMMCPropertyPage* page);
    void Leave(const CMMCPropertyPage* page);
    // The page has applied: when it is the last page of the sheet to do so
    // (pages whose window was never made do not apply), what waits goes out.
    void Applied(const CMMCPropertyPage* page);
    // A packet sent while its page applies: it waits for the other pages.
    void Hold(PropertyChangeParam* packet);
    // Nothing waits any more, and no page counts as applied.
    void Drop();

private:
    bool EveryPageApplied() const;

    std::function<void()> m_whenClosed;
    std::vector<const CMMCPropertyPage*> m_pages;
    std::vector<const CMMCPropertyPage*> m_applied;
    std::vector<PropertyChangeParam*> m_waiting;
};
