// The first page of a POP3 mailbox's sheet: display name, POP3 server,
// login, password, port, time-out, SPA and SSL, and the mailbox type
// (global catch-all or one fixed recipient). It checks its fields when the
// user leaves it, writes them into the mailbox object when the sheet
// applies, and is the page that sends the sheet's change packet: save the
// edited mailbox, or, in copy mode, create a new one from it. A password
// typed or changed must be typed a second time before it is accepted; a
// stored password is written back only when the user changed it.
#pragma once

#include "SnapIn/CMMCPropertyPage.h"
#include "platform/window/Window.h"

class CMailboxGeneral : public CMMCPropertyPage {
public:
    CMailboxGeneral(std::shared_ptr<ADConfig> mailbox, CBaseNode* node, LONG_PTR notifyHandle, HICON icon,
                    bool outsideCopyMode);

    void DoDataExchange(CDataExchange* dx) override;
    void PostNcDestroy() override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    BOOL OnKillActive() override;
    BOOL ShowHelpTopic() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    // Asks for the password again; true when it matched.
    bool ConfirmPassword();

private:
    void OnSelectRecipient();
    void OnTypeChanged();
    void OnSslClicked();
    void OnPasswordKillFocus();
    CString ControlText(int id) const;

    HICON m_hIcon;
    // The password text changed and has not been confirmed yet.
    bool m_bPasswordChanged = false;
    // The user changed the password since the page opened: only then is
    // the stored one replaced.
    bool m_bPasswordEdited = false;
    bool m_bInitialized = false;
    CString m_sPasswordText;  // what the password edit holds
    bool m_bCopyMode;
    LONG_PTR m_hNotify;
    int m_nType = 0;
    CString m_sName;
    CString m_sServer;
    CString m_sLogin;
    CString m_sPassword;
    int m_nPort = 0;
    int m_nTimeout = 0;
    int m_bSPA = FALSE;
    int m_bSSL = FALSE;
};
