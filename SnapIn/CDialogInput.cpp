#include "SnapIn/CDialogInput.h"

#include "SnapIn/ConsoleRoutines.h"
#include "SnapIn/SnapInResources.h"
#include "platform/window/Controls.h"

namespace {

constexpr int IDC_PROMPT = 298;
constexpr int IDC_TEXT = 259;
constexpr int IDC_PASSWORD = 210;

// Both edits sit in the same place; the dialog shows the one its mode uses.
const plat::window::ControlTemplate kControls[] = {
    {IDC_PROMPT, u"Button", u"", BS_GROUPBOX},
    {IDC_TEXT, u"Edit", u"", ES_AUTOHSCROLL | WS_TABSTOP},
    {IDC_PASSWORD, u"Edit", u"", ES_PASSWORD | ES_AUTOHSCROLL | WS_TABSTOP},
    {IDOK, u"Button", u"OK", BS_DEFPUSHBUTTON | WS_TABSTOP},
    {IDCANCEL, u"Button", u"Cancel", BS_PUSHBUTTON | WS_TABSTOP},
};
const plat::window::DialogTemplate kDialogs[] = {{IDD_INPUT, u"Input value", kControls, std::size(kControls)}};
const plat::window::DialogTableRegistrar kDialogRegistrar(kDialogs);

}  // namespace

CDialogInput::CDialogInput(LPCWSTR prompt, HWND parent, bool addressMode, bool nonEmptyMode, bool passwordMode)
    : CDialog(IDD_INPUT, parent),
      m_sPrompt(prompt),
      m_bAddressMode(addressMode),
      m_bNonEmptyMode(nonEmptyMode),
      m_bPasswordMode(passwordMode) {}

int CDialogInput::EditInUse() const { return m_bPasswordMode ? IDC_PASSWORD : IDC_TEXT; }

void CDialogInput::DoDataExchange(CDataExchange* dx) {
    DDX_Text(dx, IDC_PROMPT, m_sPrompt);
    DDX_Text(dx, IDC_TEXT, m_sText);
    DDX_Text(dx, IDC_PASSWORD, m_sPassword);
}

BOOL CDialogInput::OnInitDialog() {
    // A password is never shown again: its field always opens empty.
    if (!m_sValue.IsEmpty() && !m_bPasswordMode) m_sText = m_sValue;
    CDialog::OnInitDialog();
    ShowWindow(GetDlgItem(IDC_PASSWORD), m_bPasswordMode ? SW_SHOW : SW_HIDE);
    ShowWindow(GetDlgItem(IDC_TEXT), m_bPasswordMode ? SW_HIDE : SW_SHOW);
    UpdateOkButton();
    return TRUE;
}

void CDialogInput::UpdateOkButton() {
    UpdateData(TRUE);
    m_sValue = m_bPasswordMode ? m_sPassword : m_sText;
    // The address is tested as typed: surrounding blanks make it invalid.
    if (m_bAddressMode) {
        EnableWindow(GetDlgItem(IDOK), IsValidEmailAddress(m_sValue));
    } else if (m_bNonEmptyMode) {
        m_sValue.Trim();
        EnableWindow(GetDlgItem(IDOK), !m_sValue.IsEmpty());
    }
}

BOOL CDialogInput::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (HIWORD(wParam) == EN_CHANGE && (LOWORD(wParam) == IDC_TEXT || LOWORD(wParam) == IDC_PASSWORD)) {
        if (LOWORD(wParam) == EditInUse()) UpdateOkButton();
        return TRUE;
    }
    return CDialog::OnCommand(wParam, lParam);
}

void CDialogInput::OnOK() {
    CDialog::OnOK();
    m_sValue = m_bPasswordMode ? m_sPassword : m_sText;
    // Blanks around a password are part of it: confirming it must not
    // accept a different one.
    if (!m_bPasswordMode) m_sValue.Trim();
}
