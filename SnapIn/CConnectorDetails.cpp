/*
 * Shows an existing connector's creation and change dates, edits its "adminDescription" note and
 * shows three link controls. OnInitDialog loads the dates (only when built with showDates) and the
 * note into members and writes them to the controls. OnCommand marks the page modified on note
 * edits made after loading. OnOK writes the note back into the configuration object.
 */
#include "SnapIn/CConnectorDetails.h"

#include "SnapIn/ConsoleRoutines.h"

namespace {

// The three link statics are exchanged as CHLinkCtrl controls and get their targets in
// OnInitDialog.
const plat::window::ControlTemplate kControls[] = {
    {0, u"Static", u"Creation date:", 0, 7, 10, 90, 14},
    {IDC_CREATED, u"Static", u"", 0, 100, 10, 200, 14},
    {0, u"Static", u"Last modification:", 0, 7, 28, 90, 14},
    {IDC_MODIFIED, u"Static", u"", 0, 100, 28, 200, 14},
    {0, u"Static", u"&Administrative note:", 0, 7, 50, 200, 14},
    {IDC_ADMIN_NOTE, u"Edit", u"", ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL | WS_VSCROLL | WS_TABSTOP, 7, 66, 300,
     100},
    {0, u"Static", u"You can visit this product's", 0, 7, 180, 140, 14},
    {IDC_HOMEPAGE_LINK, u"Static", u"homepage", 0, 150, 180, 50, 14},
    {0, u"Static", u"or", 0, 205, 180, 15, 14},
    {IDC_SUPPORT_LINK, u"Static", u"support site.", 0, 222, 180, 70, 14},
    {IDC_MAKER_LINK, u"Static", u"Vantrel Ltd.", 0, 7, 200, 80, 14},
};
const plat::window::DialogTemplate kDialogs[] = {{IDD_CONNECTOR_DETAILS, u"Details", kControls, std::size(kControls)}};
const plat::window::DialogTableRegistrar kDialogRegistrar(kDialogs);

// A date read from the directory as local text; empty when there was none
// to read.
CString DateText(const COleDateTime& date) {
    // Any status other than valid, such as a null or invalid date, gives empty text instead of a
    // formatted value.
    return date.GetStatus() == COleDateTime::valid ? FormatLocalDateTime(date) : CString();
}

}  // namespace

CConnectorDetails::CConnectorDetails(std::shared_ptr<ADConnector> connector, bool showDates)
    : CMMCPropertyPage(std::move(connector), IDD_CONNECTOR_DETAILS, nullptr), m_bShowDates(showDates) {}

void CConnectorDetails::DoDataExchange(CDataExchange* pDX) {
    DDX_Control(pDX, IDC_MAKER_LINK, m_linkMaker);
    DDX_Control(pDX, IDC_HOMEPAGE_LINK, m_linkHomepage);
    DDX_Control(pDX, IDC_SUPPORT_LINK, m_linkSupport);
    DDX_Text(pDX, IDC_ADMIN_NOTE, m_sNote);
    DDX_Text(pDX, IDC_CREATED, m_sCreated);
    DDX_Text(pDX, IDC_MODIFIED, m_sModified);
}

BOOL CConnectorDetails::OnInitDialog() {
    m_bLoading = true;
    CMMCPropertyPage::OnInitDialog();
    // Without showDates the date members stay empty, so both date fields show nothing.
    if (m_bShowDates) {
        m_sCreated = DateText(GetConfig()->m_dtCreated);
        m_sModified = DateText(GetConfig()->m_dtModified);
    }
    GetConfig()->GetString(u"adminDescription", m_sNote);
    for (CHLinkCtrl* link : {&m_linkMaker, &m_linkHomepage, &m_linkSupport}) link->SetStyle(false);
    m_linkMaker.SetURL(kMakerHomePage);
    m_linkHomepage.SetURL(kProductHomePage);
    m_linkSupport.SetURL(kMakerSupportPage);
    // This call puts the note into its edit, which raises EN_CHANGE; m_bLoading keeps that from
    // marking the page modified.
    UpdateData(FALSE);
    m_bLoading = false;
    return TRUE;
}

BOOL CConnectorDetails::OnCommand(WPARAM wParam, LPARAM) {
    // Only changes to the note edit are handled; every other command returns FALSE.
    if (LOWORD(wParam) != IDC_ADMIN_NOTE || HIWORD(wParam) != EN_CHANGE) return FALSE;
    if (!m_bLoading) SetModified(TRUE);
    return TRUE;
}

void CConnectorDetails::OnOK() {
    // An empty note removes the attribute at the next save.
    if (m_sNote.IsEmpty())
        GetConfig()->ClearValue(u"adminDescription");
    else
        GetConfig()->SetValue(u"adminDescription", CComVariant(static_cast<LPCWSTR>(m_sNote)));
    CMMCPropertyPage::OnOK();
}

BOOL CConnectorDetails::ShowHelpTopic() { return ShowConsoleHelp(u"kbo.chm::/htm/ConnectorDetails.htm"); }
