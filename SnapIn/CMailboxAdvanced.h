// The third page of a mailbox's sheet: how the service downloads the
// mailbox's messages (leave on the server and delete by age, skip and
// delete oversized ones, a per-session maximum, smallest first), the
// mailbox's protocol-log level and the administrator's comments. It writes
// only into the mailbox's configuration object; the General page's packet
// saves it. A number that is not one, negative or too large is refused by
// the data exchange with the framework's message and never stored.
#pragma once

#include "SnapIn/CMMCPropertyPage.h"

class CMailboxAdvanced : public CMMCPropertyPage {
public:
    explicit CMailboxAdvanced(std::shared_ptr<ADConfig> config);

    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    BOOL ShowHelpTopic() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    // The age check, its edit and label follow "Leave downloaded messages
    // on server"; "delete these messages" follows the size limit.
    void OnLeaveOnServerClicked();
    void OnSizeLimitClicked();

private:
    int m_nSizeLimit = 0;
    int m_bLeaveOnServer = FALSE;
    int m_bSizeLimit = FALSE;
    int m_bSessionMaximum = FALSE;
    BYTE m_nSessionCount = 0;
    int m_bSmallestFirst = FALSE;
    int m_nLogLevel = 0;
    CString m_sComments;
    // The age edit's last accepted value (its text is read directly).
    int m_nAgeLimit = 0;
};
