/*
 * Reads a mailbox's age limit and turns it into the days for which its message records must be
 * kept.
 */
#include "common/MailboxAgeLimit.h"

#include "common/ADConfig.h"
#include "common/MailboxOptionFlags.h"

LONG MailboxAgeLimitDays(const ADConfig& mailbox) {
    LONG days = kDefaultAgeLimitDays;
    mailbox.GetLong(u"msExchOverallAgeLimit", days);
    return days;
}

DWORD PackHorizonDays(LONG ageLimitDays) {
    // 0xFFFFFFFF / 86400 is 49710 whole days; for example, an age limit of 30 gives 37.
    constexpr ULONGLONG kMaxDays = 0xFFFFFFFFull / 86400;
    ULONGLONG total = (ageLimitDays > 0 ? static_cast<ULONGLONG>(ageLimitDays) : 0) + kPackMarginDays;
    return static_cast<DWORD>(total > kMaxDays ? kMaxDays : total);
}

bool MailboxPackDays(const ADConfig& mailbox, DWORD& days) {
    LONG options = 0;
    mailbox.GetLong(u"options", options);
    const DWORD o = static_cast<DWORD>(options);
    // Left on the server without deletion by age: no horizon, so the records are kept.
    if ((o & MBO_LEAVE_ON_SERVER) && !(o & MBO_DELETE_AFTER_AGE_LIMIT)) return false;
    // The age limit applies whenever DELETE_AFTER_AGE_LIMIT is set; otherwise the horizon is 0 + 7
    // = 7 days.
    days = PackHorizonDays(o & MBO_DELETE_AFTER_AGE_LIMIT ? MailboxAgeLimitDays(mailbox) : 0);
    return true;
}
