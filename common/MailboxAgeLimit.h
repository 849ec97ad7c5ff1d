// The age rules of messages left on the POP3 server, in one place for the
// two sides that must agree: the download thread deletes such a message on
// the server once its age limit has passed, and the message database keeps
// its record at least 7 days longer, so the record never disappears while
// the message can still be on the server.
#pragma once

#include "platform/base/WinTypes.h"

class ADConfig;

// Days used when "msExchOverallAgeLimit" is absent (the console clears the
// attribute for 0).
constexpr LONG kDefaultAgeLimitDays = 7;
// Days the records of a downloaded message are kept beyond the age limit.
constexpr DWORD kPackMarginDays = 7;

// The mailbox's age limit in days: "msExchOverallAgeLimit", or 7 when absent.
LONG MailboxAgeLimitDays(const ADConfig& mailbox);

// The pack horizon in days for an age limit: the limit (a negative one
// counting as 0) plus 7, at most 49710, so that days x 86400 seconds fits
// 32 bits. The one rule for both the connector's pack and the message
// database's own answer to a negative age.
DWORD PackHorizonDays(LONG ageLimitDays);

// The pack horizon of a mailbox's message records. False when its records
// must stay for ever (messages left on the server without deletion by age).
// Otherwise days = PackHorizonDays of the age limit (as MailboxAgeLimitDays)
// when the mailbox deletes by age, else of 0.
bool MailboxPackDays(const ADConfig& mailbox, DWORD& days);
