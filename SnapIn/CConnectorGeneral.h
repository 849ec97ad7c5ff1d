// The General page of a connector's sheet and of the new-connector sheet:
// the SMTP virtual server that receives the delivered mail, the
// administrator's mailbox, the number of working threads and the two
// folders, and for a new connector its name and, first, its Exchange
// server. It sends the sheet's change packet: save for an existing
// connector, create for a new one.
#pragma once

#include <memory>

#include "SnapIn/CGetFolderControl.h"
#include "SnapIn/CMMCPropertyPage.h"
#include "SnapIn/CSelectExchangeServer.h"

class CConnectorGeneral final : public CMMCPropertyPage {
public:
    static constexpr int kIcon = 213;
    static constexpr int kThreads = 212;
    static constexpr int kThreadsSlider = 209;
    static constexpr int kName = 214;
    static constexpr int kMaxThreads = 215;
    static constexpr int kVirtualServers = 245;
    static constexpr int kIncomingFolder = 256;
    static constexpr int kIncomingBrowse = 257;
    static constexpr int kLogFolder = 258;
    static constexpr int kLogBrowse = 259;
    static constexpr int kAdministrator = 286;
    static constexpr int kSelectAdministrator = 287;
    static constexpr int kNewName = 288;
    // Posted to the page once a new connector's page is up.
    static constexpr UINT kChooseServer = WM_USER + 8;

    // displayName null: the new-connector sheet, opened on the container
    // (ADs path) the connector is to be created in.
    CConnectorGeneral(std::shared_ptr<ADConfig> connector, LONG_PTR notifyHandle, LPCWSTR displayName,
                      LPCWSTR container = nullptr);
    ~CConnectorGeneral() override;

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnKillActive() override;
    BOOL OnApply() override;
    void OnOK() override;
    void OnCancel() override;
    void PostNcDestroy() override;
    BOOL ShowHelpTopic() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

    // The Exchange servers of the administrative group of the container the
    // sheet was opened on (else the one the snap-in last extended): S_OK
    // with some, S_FALSE with none.
    HRESULT EnumExchangeServers(ServerMap& servers);
    // The SMTP virtual servers of a server into the list.
    HRESULT FillVirtualServers(const CString& serverDn);

private:
    void OnThreadsScroll(HWND slider);
    void OnSelectAdminMailbox();
    void OnChooseServer();
    CString ControlText(int id) const;
    int SelectedVirtualServer() const;

    LONG_PTR m_hNotify;
    CString m_sContainer;
    HIMAGELIST m_hImages = nullptr;
    BOOL m_bExisting;
    ServerMap m_virtualServers;
    CString m_sName;
    CString m_sAdministrator;
    // The administrator picked on this page, written at OK.
    CString m_sAdministratorDn;
    bool m_bAdministratorPicked = false;
    CGetFolderControl m_incoming;
    CGetFolderControl m_logs;
    int m_nThreads = 1;
    int m_nMaxThreads = 63;
    // While the page fills its own controls, their changes are not the user's.
    bool m_bLoading = false;
};
