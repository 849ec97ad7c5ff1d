#include "common/MailboxAgeLimit.h"

#include "common/ADConfig.h"
#include "common/MailboxOptionFlags.h"

LONG MailboxAgeLimitDays(const ADConfig& mailbox) {
    LONG days = kDefaultAgeLimitDays;
    mailbox.GetLong(u"msExchOverallAgeLimit", days);
    return days;
}

bool MailboxPackDays(const ADConfig& mailbox, DWORD& days) {
    LONG options = 0;
    mailbox.GetLong(u"options", options);
    const DWORD o = static_cast<DWORD>(options);
    if ((o & MBO_LEAVE_ON_SERVER) && !(o & MBO_DELETE_AFTER_AGE_LIMIT)) return false;
    ULONGLONG age = 0;
    if (o & MBO_DELETE_AFTER_AGE_LIMIT) {
        LONG limit = MailboxAgeLimitDays(mailbox);
        age = limit > 0 ? static_cast<ULONGLONG>(limit) : 0;
    }
    constexpr ULONGLONG kMaxDays = 0xFFFFFFFFull / 86400;
    ULONGLONG total = age + kPackMarginDays;
    days = static_cast<DWORD>(total > kMaxDays ? kMaxDays : total);
    return true;
}
