/*
 * Lists the connector attributes that ADConfig loads, saves and clears, in this order.
 */
#include "common/ADConnector.h"

const LPCWSTR* ADConnector::GetAttributeNames() const {
    // The trailing nullptr ends every loop over the names.
    static const LPCWSTR names[] = {
        u"adminDisplayName",
        u"adminDescription",
        u"Enabled",
        u"options",
        u"containerInfo",
        u"msExchRoutingMasterDN",
        u"msExchAdminMailbox",
        u"msExchMaxThreads",
        u"msExchDataPath",
        u"logFilename",
        nullptr,
    };
    return names;
}
