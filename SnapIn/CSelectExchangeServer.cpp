/*
 * Runs the bridgehead-server picker. OnInitDialog fills the ComboBoxEx from the server list given
 * to the constructor, giving each row the one server icon. It preselects the row whose directory
 * object's first name part equals this computer's host label, or else the first row. Selection
 * changes enable or disable OK through OnCommand, and OnOK copies the chosen row's distinguished
 * name into m_sResult before the dialog closes. The image list lives from OnInitDialog to the
 * destructor.
 */
#include "SnapIn/CSelectExchangeServer.h"

#include "SnapIn/DistinguishedName.h"
#include "SnapIn/SnapInModule.h"
#include "SnapIn/SnapInResources.h"
#include "platform/sysinfo/SysInfo.h"

namespace {
const plat::window::ControlTemplate kControls[] = {
    {static_cast<UINT>(-1), u"Button", u"Please, select bridgehead server:", 0x7},  // a group box
    {CSelectExchangeServer::kServerList, u"ComboBoxEx32", u"", CBS_DROPDOWNLIST | WS_TABSTOP},
    {IDOK, u"Button", u"OK", WS_TABSTOP},
    {IDCANCEL, u"Button", u"Cancel", WS_TABSTOP},
};
const plat::window::DialogTemplate kDialogs[] = {
    {IDD_SELECT_EXCHANGE_SERVER, u"Select Exchange Server", kControls, std::size(kControls)}};
// Built during static initialisation, before any dialog can be opened, and handed the dialog table
// above.
const plat::window::DialogTableRegistrar kDialogRegistrar(kDialogs);
const UINT kIcons[] = {IDI_EXCHANGE_SERVER};
const plat::window::ImageTableRegistrar kIconRegistrar(kIcons, plat::window::ImageKind::Icon);

// A name of this computer: asked for its size first, then read; empty on
// failure.
CString ComputerName(COMPUTER_NAME_FORMAT format) {
    // The first call passes no buffer and only reports the needed size in characters; a zero size
    // means the name cannot be read at all.
    DWORD size = 0;
    GetComputerNameExW(format, nullptr, &size);
    if (size == 0) return CString();
    // One extra character leaves room for the terminator. After the second call, size holds the
    // name's length without it, and resize cuts the string to that.
    std::u16string name(static_cast<std::size_t>(size) + 1, u'\0');
    size = static_cast<DWORD>(name.size());
    if (!GetComputerNameExW(format, name.data(), &size)) return CString();
    name.resize(size);
    return CString(name.c_str());
}
}  // namespace

// Only a reference to the servers is kept, so the map must outlive the dialog.
CSelectExchangeServer::CSelectExchangeServer(const ServerMap& servers, HWND parent)
    : CDialog(IDD_SELECT_EXCHANGE_SERVER, parent), m_servers(servers) {}

CSelectExchangeServer::~CSelectExchangeServer() {
    if (m_hImages) ImageList_Destroy(m_hImages);
}

HIMAGELIST MakeImageList(UINT iconId) {
    // The list starts empty and grows by one, enough for the single icon; ILC_MASK keeps the
    // icon's transparency.
    HIMAGELIST images = ImageList_Create(16, 16, ILC_COLORDDB | ILC_MASK, 0, 1);
    HICON icon = LoadIconW(SnapInInstance(), MAKEINTRESOURCEW(iconId));
    const bool added = images && icon && ImageList_AddIcon(images, icon) >= 0;
    if (icon) DestroyIcon(icon);  // the list keeps its own copy
    // On any failure the partial list is destroyed, so the caller gets null and never a list
    // without its icon.
    if (!added && images) ImageList_Destroy(images);
    return added ? images : nullptr;
}

CString CSelectExchangeServer::GetLocalComputerName() { return ComputerName(ComputerNameNetBIOS); }

CString CSelectExchangeServer::LocalHostLabel() {
    const CString host = ComputerName(ComputerNameDnsHostname);
    // For example, "srv1.some.domain" gives "srv1"; a name without a dot is returned whole.
    const int dot = host.Find(u'.');
    return dot >= 0 ? host.Left(dot) : host;
}

BOOL CSelectExchangeServer::OnInitDialog() {
    CDialog::OnInitDialog();
    HWND list = GetDlgItem(kServerList);
    m_hImages = MakeImageList(IDI_EXCHANGE_SERVER);
    if (m_hImages) SendMessageW(list, CBEM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(m_hImages));
    // A server is this computer's when its object is named as the whole
    // first label of the host name: the NetBIOS name is that label cut to
    // 15 characters, which can fit another server as well.
    const CString local = LocalHostLabel();
    // Only the first matching server is taken. An empty host label matches nothing, so localAt
    // stays -1.
    int localAt = -1;
    for (std::size_t i = 0; i < m_servers.size(); ++i) {
        COMBOBOXEXITEMW item{};
        item.mask = CBEIF_TEXT | CBEIF_IMAGE | CBEIF_SELECTEDIMAGE;
        item.iItem = static_cast<INT_PTR>(i);
        // pszText points into the map's own string; the control copies the text on insert.
        item.pszText = const_cast<LPWSTR>(static_cast<LPCWSTR>(m_servers[i].second));
        SendMessageW(list, CBEM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        if (localAt < 0 && !local.IsEmpty() && FirstRdnValue(m_servers[i].first).CompareNoCase(local) == 0)
            localAt = static_cast<int>(i);
    }
    // With no match the first server is used. An empty map gives -1, which clears the selection
    // and leaves OK disabled on the next line.
    const int preselect = localAt >= 0 ? localAt : m_servers.empty() ? -1 : 0;
    SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(preselect), 0);
    EnableWindow(GetDlgItem(IDOK), Selection() >= 0);
    return TRUE;
}

int CSelectExchangeServer::Selection() const {
    // CB_GETCURSEL gives -1 when nothing is selected; the range check also rejects any index past
    // the end of the map.
    const auto at = static_cast<int>(SendMessageW(GetDlgItem(kServerList), CB_GETCURSEL, 0, 0));
    return at >= 0 && static_cast<std::size_t>(at) < m_servers.size() ? at : -1;
}

BOOL CSelectExchangeServer::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (LOWORD(wParam) == kServerList && HIWORD(wParam) == CBN_SELCHANGE) {
        EnableWindow(GetDlgItem(IDOK), Selection() >= 0);
        return TRUE;
    }
    return CDialog::OnCommand(wParam, lParam);
}

void CSelectExchangeServer::OnOK() {
    const int at = Selection();
    if (at < 0) return;  // nothing chosen: the dialog stays
    // Stored before the base OnOK ends the dialog, so the caller can read it after IDOK.
    m_sResult = m_servers[static_cast<std::size_t>(at)].first;
    CDialog::OnOK();
}
