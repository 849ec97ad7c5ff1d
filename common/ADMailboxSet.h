// One connector's configuration as the service reads it at start: the
// connector object and its mailbox objects in the order the directory
// enumerates them; a mailbox's index here is its index throughout the
// connector. Loading reports only success; children that are not mailboxes
// or do not load are left out. An index out of range ends the process, as
// the framework's arrays do.
#pragma once

#include "common/ADConnector.h"
#include "common/ADMailbox.h"

class ADMailboxSet {
public:
    explicit ADMailboxSet(LPCWSTR connectorPath) : m_connector(connectorPath) {}
    ADMailboxSet(const ADMailboxSet& other) = default;
    ADMailboxSet& operator=(const ADMailboxSet& other) = default;
    ~ADMailboxSet() = default;

    // Loads the connector with its attributes and every mailbox child.
    // False when the connector cannot be loaded or its container bound or
    // enumerated.
    bool LoadMailboxes();

    ADMailbox& GetMailbox(int index) { return m_mailboxes[index]; }
    const ADMailbox& GetMailbox(int index) const { return m_mailboxes[index]; }
    int GetMailboxCount() const { return static_cast<int>(m_mailboxes.GetSize()); }
    ADConnector& GetConnector() { return m_connector; }
    const ADConnector& GetConnector() const { return m_connector; }

    CArray<ADMailbox> m_mailboxes;
    ADConnector m_connector;
    // Mailbox children left out because they did not load (the directory
    // failed while they were read): a mailbox missing from the set is not
    // known to be gone while this is not 0.
    int m_nUnreadMailboxes = 0;
};
