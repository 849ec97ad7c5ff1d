/*
 * Edits a connector's main settings on the first property page, both for an existing connector and
 * for one being created. OnInitDialog loads the stored attributes. For a new connector it instead
 * posts kChooseServer, so that choosing a server runs once initialization has returned.
 * OnChooseServer and FillVirtualServers list a server's virtual SMTP servers from the directory
 * into the combo box and into m_virtualServers, whose indexes match. OnKillActive checks the
 * entries, and OnApply asks before creating a new connector. OnOK writes the attributes into the
 * shared configuration object and sends the change packet through the notify handle, which
 * PostNcDestroy frees.
 */
#include "SnapIn/CConnectorGeneral.h"

#include "SnapIn/CComponentData.h"
#include "SnapIn/ConsoleRoutines.h"
#include "SnapIn/DistinguishedName.h"
#include "SnapIn/SnapInModule.h"
#include "SnapIn/SnapInResources.h"
#include "common/FolderPath.h"
#include "platform/strings/StringTable.h"
#include "platform/window/Controls.h"

// ---- resources of the page ----------------------------------------------------------------------
namespace {
// The control ID for labels the code never addresses.
constexpr UINT kStatic = static_cast<UINT>(-1);
const plat::window::ControlTemplate kGeneralControls[] = {
    {CConnectorGeneral::kIcon, u"Static", u"#1003", 0},
    {CConnectorGeneral::kName, u"Static", u"", 0},
    {CConnectorGeneral::kNewName, u"Edit", u"", 0},
    {kStatic, u"Static", u"&Virtual SMTP Server:", 0},
    {CConnectorGeneral::kVirtualServers, u"ComboBoxEx32", u"", CBS_DROPDOWNLIST | WS_TABSTOP},
    {kStatic, u"Static", u"&Administrator's mailbox:", 0},
    {CConnectorGeneral::kAdministrator, u"Edit", u"", ES_READONLY},
    {CConnectorGeneral::kSelectAdministrator, u"Button", u"Select...", WS_TABSTOP},
    {CConnectorGeneral::kThreads, u"Static", u"63", 0},
    {CConnectorGeneral::kThreadsSlider, u"msctls_trackbar32", u"", TBS_AUTOTICKS | WS_TABSTOP},
    {CConnectorGeneral::kMaxThreads, u"Static", u"63", 0},
    {kStatic, u"Static", u"&Incoming mail path:", 0},
    {CConnectorGeneral::kIncomingFolder, u"Edit", u"", WS_TABSTOP, 10, 150, 200, 14},
    {kStatic, u"Static", u"&Log files path:", 0},
    {CConnectorGeneral::kLogFolder, u"Edit", u"", WS_TABSTOP, 10, 180, 200, 14},
};
const plat::window::DialogTemplate kDialogs[] = {
    {IDD_CONNECTOR_GENERAL, u"General", kGeneralControls, std::size(kGeneralControls)},
};
const plat::window::DialogTableRegistrar kDialogRegistrar(kDialogs);

const plat::StringTableEntry kStrings[] = {
    {IDS_NAME_NEW_CONNECTOR, u"You need to name a new connector."},
    {IDS_INVALID_FOLDERS, u"Make sure you've configured valid working directories."},
    {IDS_SELECT_ADMINISTRATOR, u"First select administrator's mailbox."},
    {IDS_INSTALL_CONNECTOR, u"Do you really want to install a new connector?"},
    {IDS_USERS_ONLY, u"You can select mailbox-enabled users only."},
    {IDS_SELECT_VIRTUAL_SERVER, u"Select the virtual SMTP server that receives the mail."},
};
const plat::StringTableRegistrar kStringRegistrar(kStrings);

const UINT kIcons[] = {IDI_VIRTUAL_SERVER};
const plat::window::ImageTableRegistrar kIconRegistrar(kIcons, plat::window::ImageKind::Icon);

// The children of a container that have a display name: path without
// "LDAP://" -> display name, in the directory's order.
HRESULT ListNamedChildren(const CString& containerPath, ServerMap& out) {
    CComPtr<IADsContainer> container;
    HRESULT hr = ADsGetObject(containerPath, IID_IADsContainer, reinterpret_cast<void**>(&container));
    if (FAILED(hr)) return hr;
    return ForEachChildOfClass(container, nullptr, [&out](IADs* child) {
        CComVariant name;
        CComBSTR path;
        if (FAILED(child->Get(u"adminDisplayName", &name)) || FAILED(name.ChangeType(VT_BSTR)) ||
            FAILED(child->get_ADsPath(&path)) || !path)
            return;
        out.emplace_back(CString(path).Mid(7), CString(name.bstrVal));
    });
}

// "LDAP://server/DN" -> "LDAP://server/", "LDAP://DN" -> "LDAP://", and the DN.
void SplitAdsPath(const CString& path, CString& prefix, CString& dn) {
    const CString rest = path.Left(7).CompareNoCase(u"LDAP://") == 0 ? path.Mid(7) : path;
    const int slash = rest.Find(u'/');
    const int equals = rest.Find(u'=');
    const int cut = slash >= 0 && (equals < 0 || slash < equals) ? slash + 1 : 0;
    prefix = CString(u"LDAP://") + rest.Left(cut);
    dn = rest.Mid(cut);
}
}  // namespace

// ---- the page ------------------------------------------------------------------------------------------------
CConnectorGeneral::CConnectorGeneral(std::shared_ptr<ADConfig> connector, LONG_PTR notifyHandle, LPCWSTR displayName,
                                     LPCWSTR container)
    : CMMCPropertyPage(std::move(connector), IDD_CONNECTOR_GENERAL, nullptr),
      m_hNotify(notifyHandle),
      m_sContainer(container ? container : u""),
      m_bExisting(displayName != nullptr),
      m_sName(displayName ? displayName : u"") {}

CConnectorGeneral::~CConnectorGeneral() {
    // The page owns the image list made in OnInitDialog; the combo box only uses it, so it is
    // destroyed here.
    if (m_hImages) ImageList_Destroy(m_hImages);
}

void CConnectorGeneral::DoDataExchange(CDataExchange* pDX) {
    // For a new connector, kName shows the name label, and the typed name lives in kNewName, where
    // ControlText reads it. The two thread counts are static text exchanged as numbers.
    DDX_Text(pDX, kName, m_sName);
    DDX_Text(pDX, kAdministrator, m_sAdministrator);
    DDX_FolderControl(pDX, kIncomingFolder, m_incoming, kIncomingBrowse);
    DDX_FolderControl(pDX, kLogFolder, m_logs, kLogBrowse);
    DDX_Text(pDX, kThreads, m_nThreads);
    DDX_Text(pDX, kMaxThreads, m_nMaxThreads);
}

CString CConnectorGeneral::ControlText(int id) const { return GetWindowTextString(GetDlgItem(id)); }

int CConnectorGeneral::SelectedVirtualServer() const {
    // Gives -1 both when nothing is selected (the combo returns CB_ERR, which is -1) and when the
    // index lies past m_virtualServers. Callers can therefore index the vector after a
    // non-negative check.
    const auto at = static_cast<int>(SendMessageW(GetDlgItem(kVirtualServers), CB_GETCURSEL, 0, 0));
    return at >= 0 && static_cast<std::size_t>(at) < m_virtualServers.size() ? at : -1;
}

BOOL CConnectorGeneral::OnInitDialog() {
    m_bLoading = true;
    CMMCPropertyPage::OnInitDialog();
    m_incoming.EnableAutoComplete(true);
    m_logs.EnableAutoComplete(true);
    m_hImages = MakeImageList(IDI_VIRTUAL_SERVER);
    if (m_hImages) SendMessageW(GetDlgItem(kVirtualServers), CBEM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(m_hImages));

    ADConfig* connector = GetConfig();
    if (m_bExisting) {
        // The thread count keeps its default when msExchMaxThreads is absent. The administrator is
        // shown as two display lookups on the stored mailbox DN, joined as "A <B>".
        ShowWindow(GetDlgItem(kNewName), SW_HIDE);
        LONG threads = m_nThreads;
        if (connector->GetLong(u"msExchMaxThreads", threads)) m_nThreads = static_cast<int>(threads);
        CString admin;
        connector->GetString(u"msExchAdminMailbox", admin);
        const CString adminPath = CString(u"LDAP://") + admin;
        m_sAdministrator =
            GetUserDisplayProperty(adminPath, true) + u" <" + GetUserDisplayProperty(adminPath, false) + u">";
        CString routingMaster;
        connector->GetString(u"msExchRoutingMasterDN", routingMaster);
        // A virtual server's name is the virtual server, "SMTP" and
        // "Protocols" before its server's.
        FillVirtualServers(DnAfter(routingMaster, 3));
        // When no listed virtual server matches the stored DN, nothing is selected, and OnOK
        // leaves msExchRoutingMasterDN as it is.
        for (std::size_t i = 0; i < m_virtualServers.size(); ++i)
            if (SameDn(m_virtualServers[i].first, routingMaster))
                SendMessageW(GetDlgItem(kVirtualServers), CB_SETCURSEL, i, 0);
        connector->GetString(u"adminDisplayName", m_sName);
        CString folder;
        if (connector->GetString(u"msExchDataPath", folder)) SetWindowTextW(GetDlgItem(kIncomingFolder), folder);
        folder.Empty();
        if (connector->GetString(u"logFilename", folder)) SetWindowTextW(GetDlgItem(kLogFolder), folder);
    } else {
        // kName becomes the loaded name label plus a colon, and the editable name starts as the
        // product name from the version information. kChooseServer is posted rather than handled
        // here, so the server prompt runs after this initialization returns.
        m_sName.LoadString(IDS_NAME);
        m_sName += u":";
        SetWindowTextW(GetDlgItem(kNewName), VersionInfo.GetProductName());
        ShowWindow(GetDlgItem(kNewName), SW_SHOW);
        PostMessageW(m_hWnd, kChooseServer, 0, 0);
    }
    HWND slider = GetDlgItem(kThreadsSlider);
    // TBM_SETRANGE takes the minimum in the low word and the maximum in the high word, so the
    // slider runs from 1 to m_nMaxThreads. The position is set after the range so that the old
    // range does not clamp it.
    SendMessageW(slider, TBM_SETRANGE, FALSE, MAKELONG(1, m_nMaxThreads));
    SendMessageW(slider, TBM_SETPOS, TRUE, m_nThreads);
    UpdateData(FALSE);
    m_bLoading = false;
    return TRUE;
}

BOOL CConnectorGeneral::OnCommand(WPARAM wParam, LPARAM lParam) {
    const int id = LOWORD(wParam);
    const UINT code = HIWORD(wParam);
    if (id == kSelectAdministrator && code == BN_CLICKED) {
        OnSelectAdminMailbox();
        return TRUE;
    }
    // Folder edits and virtual-server selections mark the page modified only after loading, since
    // SetWindowTextW in OnInitDialog raises EN_CHANGE. Other commands go to the base class.
    if (((id == kIncomingFolder || id == kLogFolder) && code == EN_CHANGE) ||
        (id == kVirtualServers && code == CBN_SELCHANGE)) {
        if (!m_bLoading) SetModified(TRUE);
        return TRUE;
    }
    return CMMCPropertyPage::OnCommand(wParam, lParam);
}

BOOL CConnectorGeneral::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    // Every WM_HSCROLL is taken as coming from the thread slider, whose handle arrives in lParam.
    if (message == WM_HSCROLL) {
        OnThreadsScroll(reinterpret_cast<HWND>(lParam));
        *result = 0;
        return TRUE;
    }
    if (message == kChooseServer) {
        OnChooseServer();
        *result = 0;
        return TRUE;
    }
    return CMMCPropertyPage::OnWndMsg(message, wParam, lParam, result);
}

void CConnectorGeneral::OnThreadsScroll(HWND slider) {
    // The page is read first, so that writing it back with the new count does not replace what was
    // typed with older member values.
    UpdateData(TRUE);
    m_nThreads = static_cast<int>(SendMessageW(slider, TBM_GETPOS, 0, 0));
    UpdateData(FALSE);
    SetModified(TRUE);
}

void CConnectorGeneral::OnSelectAdminMailbox() {
    CString path;
    // Any result other than S_OK, such as a cancelled picker, leaves the administrator unchanged.
    if (PickDirectoryObject(m_hWnd, path, true) != S_OK) return;
    CString lower = path;
    lower.MakeLower();
    const int hit = lower.Find(u"/cn=");
    if (hit < 0) {
        ShowError(IDS_USERS_ONLY);
        return;
    }
    m_sAdministrator = GetUserDisplayProperty(path, true) + u" <" + GetUserDisplayProperty(path, false) + u">";
    m_sAdministratorDn = path.Mid(hit + 1);
    // OnOK writes msExchAdminMailbox only when this flag is set, so an existing connector
    // otherwise keeps its stored mailbox.
    m_bAdministratorPicked = true;
    UpdateData(FALSE);
    SetModified(TRUE);
}

void CConnectorGeneral::OnChooseServer() {
    ServerMap servers;
    EnumExchangeServers(servers);
    CString chosen;
    // A single server is taken without asking. No servers, or a failed listing that leaves the
    // list empty, still opens the dialog.
    if (servers.size() == 1) {
        chosen = servers[0].first;
    } else {
        CSelectExchangeServer dialog(servers, m_hWnd);
        if (dialog.DoModal() != IDOK) {
            // The whole sheet closes as with its Cancel button, so that every
            // page lets go of the new object.
            PostMessageW(GetParentSheet(), PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
            return;
        }
        chosen = dialog.m_sResult;
    }
    FillVirtualServers(chosen);
    // Selecting index 0 picks the first listed virtual server. With an empty list nothing is
    // selected, and OnKillActive then refuses a new connector.
    SendMessageW(GetDlgItem(kVirtualServers), CB_SETCURSEL, 0, 0);
}

HRESULT CConnectorGeneral::EnumExchangeServers(ServerMap& servers) {
    servers.clear();
    CString container = m_sContainer;
    if (container.IsEmpty() && FirstComponentData) container = FirstComponentData->GetLdapPath();
    if (container.IsEmpty()) return E_INVALIDARG;
    // The container is the routing group's connections: three names below
    // the administrative group that holds the servers.
    CString prefix, dn;
    SplitAdsPath(container, prefix, dn);
    const CString group = DnAfter(dn, 3);
    if (group.IsEmpty()) return E_INVALIDARG;
    const HRESULT hr = ListNamedChildren(prefix + u"cn=Servers," + group, servers);
    if (FAILED(hr)) return hr;
    return servers.empty() ? S_FALSE : S_OK;
}

HRESULT CConnectorGeneral::FillVirtualServers(const CString& serverDn) {
    m_virtualServers.clear();
    if (serverDn.IsEmpty()) return E_INVALIDARG;
    const HRESULT hr = ListNamedChildren(CString(u"LDAP://cn=SMTP,cn=Protocols,") + serverDn, m_virtualServers);
    HWND list = GetDlgItem(kVirtualServers);
    // Items are inserted at index i in vector order, so a combo index is also an index into
    // m_virtualServers, which SelectedVirtualServer and OnOK rely on. The image index is left at
    // 0, the list's only icon. Whatever was listed is inserted even if the listing failed partway,
    // and the listing's result is returned.
    for (std::size_t i = 0; i < m_virtualServers.size(); ++i) {
        COMBOBOXEXITEMW item{};
        item.mask = CBEIF_TEXT | CBEIF_IMAGE | CBEIF_SELECTEDIMAGE;
        item.iItem = static_cast<INT_PTR>(i);
        item.pszText = const_cast<LPWSTR>(static_cast<LPCWSTR>(m_virtualServers[i].second));
        SendMessageW(list, CBEM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    return hr;
}

BOOL CConnectorGeneral::OnKillActive() {
    // Each failed check returns ShowError's result after showing its message. An administrator
    // shown as " <>", three characters, as when both lookups give empty text, counts as unset, as
    // does the initial empty text of a new connector.
    if (!m_bExisting && ControlText(kNewName).IsEmpty()) return ShowError(IDS_NAME_NEW_CONNECTOR);
    if (m_sAdministrator.GetLength() < 5) return ShowError(IDS_SELECT_ADMINISTRATOR);
    if (!IsExistingFolder(ControlText(kIncomingFolder))) return ShowError(IDS_INVALID_FOLDERS);
    if (!IsExistingFolder(ControlText(kLogFolder))) return ShowError(IDS_INVALID_FOLDERS);
    // A new connector needs the virtual server that receives its mail; an
    // existing one keeps the stored one when none is chosen.
    if (!m_bExisting && SelectedVirtualServer() < 0) return ShowError(IDS_SELECT_VIRTUAL_SERVER);
    return CMMCPropertyPage::OnKillActive();
}

BOOL CConnectorGeneral::OnApply() {
    // Answering anything but Yes returns FALSE, so nothing is applied.
    if (!m_bExisting) {
        CString question;
        question.LoadString(IDS_INSTALL_CONNECTOR);
        if (MessageBox(question, ProductCaption, MB_YESNO | MB_ICONQUESTION) != IDYES) return FALSE;
    }
    return CMMCPropertyPage::OnApply();
}

void CConnectorGeneral::OnOK() {
    ADConfig* connector = GetConfig();
    // Each attribute is set only when this page has a value for it: the virtual server when one is
    // selected, the mailbox when one was picked, and the display name only for a new connector.
    // The folders are stored with a trailing separator.
    const int server = SelectedVirtualServer();
    if (server >= 0)
        connector->SetValue(
            u"msExchRoutingMasterDN",
            CComVariant(static_cast<LPCWSTR>(m_virtualServers[static_cast<std::size_t>(server)].first)));
    connector->SetValue(u"msExchDataPath",
                        CComVariant(static_cast<LPCWSTR>(FolderWithSeparator(ControlText(kIncomingFolder)))));
    connector->SetValue(u"logFilename",
                        CComVariant(static_cast<LPCWSTR>(FolderWithSeparator(ControlText(kLogFolder)))));
    connector->SetValue(u"msExchMaxThreads", CComVariant(m_nThreads));
    if (m_bAdministratorPicked)
        connector->SetValue(u"msExchAdminMailbox", CComVariant(static_cast<LPCWSTR>(m_sAdministratorDn)));
    if (!m_bExisting)
        connector->SetValue(u"adminDisplayName", CComVariant(static_cast<LPCWSTR>(ControlText(kNewName))));
    // The packet is sent after the values are set, as PCK_NEW_OBJECT for a new connector and
    // PCK_MODIFIED otherwise.
    NotifyPropertyChange(m_hNotify, m_bExisting ? PCK_MODIFIED : PCK_NEW_OBJECT);
    CMMCPropertyPage::OnOK();
}

void CConnectorGeneral::OnCancel() {
    // A new connector's object belongs to the sheet and ends with it.
    CMMCPropertyPage::OnCancel();
}

void CConnectorGeneral::PostNcDestroy() {
    // The notify handle is freed only once the page's window is gone, after OnOK has had its
    // chance to send through it.
    MMCFreeNotifyHandle(m_hNotify);
    CMMCPropertyPage::PostNcDestroy();
}

BOOL CConnectorGeneral::ShowHelpTopic() { return ShowConsoleHelp(u"kbo.chm::/htm/ConnectorGeneral.htm"); }
