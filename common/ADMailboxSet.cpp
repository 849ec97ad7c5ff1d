/*
 * Fills the set from scratch by loading the connector, then each mailbox child.
 */
#include "common/ADMailboxSet.h"

#include "common/ChildObjects.h"
#include "common/ObjectNaming.h"

bool ADMailboxSet::LoadMailboxes() {
    // Clearing first means that a failed load leaves an empty set and a zero count, not an earlier
    // load's mailboxes.
    m_mailboxes.RemoveAll();
    m_nUnreadMailboxes = 0;
    if (m_connector.m_sADsPath.IsEmpty() || FAILED(m_connector.Load(true))) return false;
    HRESULT hr = ForEachChildOfClass(m_connector.m_sADsPath, kMailboxClass, [this](const CString& path) {
        ADMailbox mailbox(path);
        if (SUCCEEDED(mailbox.Load(true)))
            m_mailboxes.Add(mailbox);
        else
            ++m_nUnreadMailboxes;
    });
    return SUCCEEDED(hr);
}
