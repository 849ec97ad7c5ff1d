#include "platform/strings/Locale.h"

LCID GetThreadLocale() { return LOCALE_EN_US; }
