// The New Mailbox wizard: five pages on one new mailbox object (name; POP3
// server and SSL; login, password and SPA; mailbox type and recipient; the
// end). Each page writes its attributes when Next is pressed; Finish adds
// the defaults of a new mailbox, disabled, and hands the object to the
// connector node in a change packet, which creates the directory object.
// Next is offered only for acceptable values. A packet that cannot be
// allocated is reported and keeps the wizard open. The pages share the
// object and the last page to end frees it, once, whether the wizard was
// finished (the packet's receiver only reads it) or cancelled.
#pragma once

#include "SnapIn/CMMCPropertyPage.h"

class CMailboxWizard1 : public CMMCPropertyPage {
public:
    explicit CMailboxWizard1(std::shared_ptr<ADConfig> config);
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnSetActive() override;
    LRESULT OnWizardNext() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

private:
    void UpdateButtons();
    CString m_sName;
};

class CMailboxWizard2 : public CMMCPropertyPage {
public:
    explicit CMailboxWizard2(std::shared_ptr<ADConfig> config);
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnSetActive() override;
    LRESULT OnWizardNext() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

private:
    void UpdateButtons();
    CString m_sServer;
    int m_bSsl = FALSE;
};

class CMailboxWizard3 : public CMMCPropertyPage {
public:
    explicit CMailboxWizard3(std::shared_ptr<ADConfig> config);
    ~CMailboxWizard3() override;
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnSetActive() override;
    LRESULT OnWizardNext() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

private:
    void UpdateButtons();
    CString m_sLogin;
    CString m_sPassword;
    CString m_sRetyped;
};

class CMailboxWizard4 : public CMMCPropertyPage {
public:
    explicit CMailboxWizard4(std::shared_ptr<ADConfig> config);
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnSetActive() override;
    LRESULT OnWizardNext() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnSelectRecipient();

private:
    void UpdateType();
    void UpdateButtons();
    CString Recipient() const;
    // 0 global, 1 single-user.
    int m_nType = 0;
};

class CMailboxWizardFinish : public CMMCPropertyPage {
public:
    CMailboxWizardFinish(std::shared_ptr<ADConfig> config, CBaseNode* connector, LONG_PTR notifyHandle);
    void DoDataExchange(CDataExchange*) override {}
    void PostNcDestroy() override;
    BOOL OnSetActive() override;
    BOOL OnWizardFinish() override;

private:
    LONG_PTR m_hNotify;
};
