/*
 * Supplies the mailbox's attribute names as a static array that ends with nullptr and lives for
 * the whole program, so the pointer returned can be kept and walked by any caller.
 */
#include "common/ADMailbox.h"

const LPCWSTR* ADMailbox::GetAttributeNames() const {
    // Seventeen names in a fixed order; the nullptr after the last one is how a reader finds the
    // end.
    static const LPCWSTR names[] = {
        u"adminDisplayName",
        u"adminDescription",
        u"Enabled",
        u"options",
        u"serverName",
        u"portNumber",
        u"msExchIncomingConnectionTimeout",
        u"authorizedUser",
        u"authorizedPassword",
        u"authenticationOptions",
        u"targetAddress",
        u"proxyAddresses",
        u"referralList",
        u"messageSizeLimit",
        u"msExchOverallAgeLimit",
        u"msExchPollInterval",
        u"schedule",
        nullptr,
    };
    return names;
}
