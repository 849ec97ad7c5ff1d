// A modal dialog for browsing the Exchange address lists of the directory:
// the lists (nested ones indented) in a combo box, the chosen list's
// recipients with their SMTP addresses in a list view, and a typed name
// that OK returns. Directory failures leave the lists or the recipients
// empty; the dialog opens all the same.
#pragma once

#include "platform/adsi/Adsi.h"
#include "platform/window/PropertyPage.h"

class CSelectRecipient : public CDialog {
public:
    explicit CSelectRecipient(HWND parent = nullptr);

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnDestroy() override;

    // Out after OK: the typed text.
    CString m_sName;

private:
    // Appends the address lists below the container, depth levels deep,
    // and the lists below each of them; the last failure is returned.
    HRESULT FillAddressLists(const CString& containerPath, int depth);
    // Lists the recipients of the selected address list.
    void OnAddressListChanged();
    HRESULT ListRecipients(LPCWSTR filter);

    HWND m_hLists = nullptr;
    HWND m_hRecipients = nullptr;
};
