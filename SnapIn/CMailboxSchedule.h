// The fourth page of a mailbox's sheet: when the service may poll the
// mailbox (days of the week, a daily time window) and how often
// ("schedule" and "msExchPollInterval"). It refuses a window whose end lies
// before its start, shows a stored time out of range as midnight rather
// than as whatever the picker held, and writes only into the mailbox's
// configuration object; the General page's packet saves it.
#pragma once

#include "SnapIn/CMMCPropertyPage.h"

class CMailboxSchedule : public CMMCPropertyPage {
public:
    explicit CMailboxSchedule(std::shared_ptr<ADConfig> config);

    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    BOOL OnKillActive() override;
    BOOL ShowHelpTopic() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;

    // The day boxes follow "Every day", the pickers "Around the clock".
    void OnEveryDayClicked();
    void OnAroundTheClockClicked();

private:
    CString m_sPeriod;
};
