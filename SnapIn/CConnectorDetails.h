// The connector's Details page (third page of the connector's sheet and of
// the new-connector sheet): when the object was created and last changed
// (an existing connector only; a date that could not be read shows as
// empty text), the administrative note ("adminDescription"), and three
// links to the maker's pages. It sends no change packet: its OK writes the
// note (or clears it when empty) into the shared connector object, which
// the General page's packet saves.
#pragma once

#include <memory>

#include "SnapIn/CHLinkCtrl.h"
#include "SnapIn/CMMCPropertyPage.h"
#include "SnapIn/SnapInResources.h"
#include "common/ADConnector.h"

constexpr int IDC_MAKER_LINK = 216;
constexpr int IDC_HOMEPAGE_LINK = 221;
constexpr int IDC_SUPPORT_LINK = 222;
constexpr int IDC_ADMIN_NOTE = 261;
constexpr int IDC_CREATED = 290;
constexpr int IDC_MODIFIED = 291;

// Where the three links lead.
inline constexpr const char16_t* kMakerHomePage = u"https://www.vantrel.com/";
inline constexpr const char16_t* kProductHomePage = u"https://www.vantrel.com/korbano/";
inline constexpr const char16_t* kMakerSupportPage = u"https://www.vantrel.com/support/";

class CConnectorDetails : public CMMCPropertyPage {
public:
    CConnectorDetails(std::shared_ptr<ADConnector> connector, bool showDates);

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    void OnOK() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL ShowHelpTopic() override;

private:
    // Filling the page at its start is no edit.
    bool m_bLoading = false;
    bool m_bShowDates;
    CHLinkCtrl m_linkMaker;
    CHLinkCtrl m_linkHomepage;
    CHLinkCtrl m_linkSupport;
    CString m_sNote;
    CString m_sCreated;
    CString m_sModified;
};
