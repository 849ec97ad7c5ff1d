// The connector's Advanced page (second page of the connector's sheet and
// of the new-connector sheet): the protocol-log rotation schedule and size
// limit, how widely recipients are searched, and whether the envelope
// sender comes from the message, all kept in the connector's "options".
// It sends no change packet: its OK writes "options" into the shared
// connector object, which the General page's packet saves. A size outside
// 1..8191 is refused by the data exchange and keeps the page.
#pragma once

#include <memory>

#include "SnapIn/CMMCPropertyPage.h"
#include "SnapIn/SnapInResources.h"
#include "common/ADConnector.h"
#include "platform/window/Wnd.h"

constexpr int IDC_LOG_NONE = 234;
constexpr int IDC_LOG_UNLIMITED = 303;
constexpr int IDC_LOG_BY_SIZE = 304;
constexpr int IDC_LOG_HOURLY = 235;
constexpr int IDC_LOG_DAILY = 300;
constexpr int IDC_LOG_WEEKLY = 301;
constexpr int IDC_LOG_MONTHLY = 302;
constexpr int IDC_LOG_SIZE = 210;
constexpr int IDC_LOG_SIZE_UNIT = 306;
constexpr int IDC_LOG_NAME = 305;
constexpr int IDC_SEARCH_DOMAIN = 310;
constexpr int IDC_SEARCH_SUBDOMAINS = 227;
constexpr int IDC_SEARCH_FOREST = 311;
constexpr int IDC_SENDER_FROM_MESSAGE = 224;

class CConnectorAdvanced : public CMMCPropertyPage {
public:
    explicit CConnectorAdvanced(std::shared_ptr<ADConnector> connector);

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    void OnOK() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL ShowHelpTopic() override;

    void UpdateLogNamePreview();
    void OnScheduleChanged();
    void OnSearchScopeChanged();

private:
    // Filling the page at its start is no edit.
    bool m_bLoading = false;
    CString m_sLogName;
    int m_nSchedule = 0;
    CWnd m_ctlSize;
    CWnd m_ctlSizeUnit;
    UINT m_nSize = 1;
    int m_bSenderFromMessage = 0;
    int m_nSearchScope = 0;
    CWnd m_ctlSubDomains;
};
