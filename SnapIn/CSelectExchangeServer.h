// The modal dialog in which the administrator picks the Exchange server a
// new connector belongs to, from the servers of the administrative group;
// this computer's server is preselected. OK stays disabled while nothing
// is chosen.
#pragma once

#include <utility>
#include <vector>

#include "platform/window/Controls.h"
#include "platform/window/PropertyPage.h"

// A list of 16 by 16 images holding one icon of the snap-in; null when it
// cannot be made.
HIMAGELIST MakeImageList(UINT iconId);

// Distinguished name -> display name, in the order listed.
using ServerMap = std::vector<std::pair<CString, CString>>;

class CSelectExchangeServer : public CDialog {
public:
    static constexpr int kServerList = 312;

    CSelectExchangeServer(const ServerMap& servers, HWND parent);
    ~CSelectExchangeServer() override;

    BOOL OnInitDialog() override;
    void OnOK() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    // This computer's NetBIOS name; empty when it cannot be read.
    static CString GetLocalComputerName();
    // The first label of this computer's DNS host name, the whole name its
    // server object has; empty when it cannot be read.
    static CString LocalHostLabel();

    // After IDOK: the chosen server's distinguished name.
    CString m_sResult;

private:
    int Selection() const;

    const ServerMap& m_servers;
    HIMAGELIST m_hImages = nullptr;
};
