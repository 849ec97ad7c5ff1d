// The snap-in's small modal dialog that asks for one line of text under a
// prompt: an e-mail address (OK only for a valid address), a text that is
// not blank, or a password (masked, OK always available). The mailbox
// pages use it for extra addresses, header names and the password's
// second typing. The caller sets the initial value, runs DoModal and reads
// the value after IDOK: trimmed of surrounding white space, except a
// password, which is returned exactly as typed.
#pragma once

#include "platform/window/PropertyPage.h"

class CDialogInput : public CDialog {
public:
    CDialogInput(LPCWSTR prompt, HWND parent, bool addressMode, bool nonEmptyMode, bool passwordMode);

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    void OnOK() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    // In: the initial text (ignored in password mode); out: the result.
    CString m_sValue;

private:
    // Enables OK as the mode wants for the text of the edit in use.
    void UpdateOkButton();
    int EditInUse() const;

    CString m_sPrompt;
    bool m_bAddressMode;
    bool m_bNonEmptyMode;
    bool m_bPasswordMode;
    CString m_sText;
    CString m_sPassword;
};
