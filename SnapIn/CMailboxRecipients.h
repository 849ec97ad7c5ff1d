// The second page of a POP3 mailbox's sheet: extra addresses every message
// of the mailbox also goes to ("proxyAddresses"), extra headers whose
// addresses count as recipients ("referralList"), and whether and how far
// the "for" clauses of Received headers are searched. It writes into the
// mailbox object when the sheet applies and sends nothing: the General
// page's packet saves the object. An entry equal to a listed one (ignoring
// letter case) is not added twice.
#pragma once

#include "SnapIn/CMMCPropertyPage.h"

class CMailboxRecipients : public CMMCPropertyPage {
public:
    explicit CMailboxRecipients(std::shared_ptr<ADConfig> mailbox);

    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    BOOL ShowHelpTopic() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    // One input dialog each; true with the result in text on OK.
    bool EditAddress(CString& text);
    bool EditHeader(CString& text);

private:
    // One of the two lists with its buttons.
    struct List {
        int list, add, edit, remove, clear;
        UINT prompt;
        bool address;
    };
    static const List kAddresses;
    static const List kHeaders;

    bool EditItem(const List& which, CString& text);
    // Enables Edit, Remove and Clear as the selection and the items allow.
    void OnSelChange(const List& which);
    void OnAdd(const List& which);
    void OnEdit(const List& which);
    void OnRemove(const List& which);
    void OnClear(const List& which);
    // Adds an item unless one equal to it (ignoring case) is listed.
    void AddItem(const List& which, const CString& text);
    void Fill(const List& which, LPCWSTR attribute);
    void Store(const List& which, LPCWSTR attribute);
    void OnSearchReceivedClicked();
    void OnTopReceivedClicked();

    int m_bSearchReceived = FALSE;
    int m_bTopReceived = FALSE;
};
