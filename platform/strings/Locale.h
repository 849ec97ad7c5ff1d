// The thread's locale as the Win32 locale calls give it. Every thread runs
// in English (United States): the string comparisons here do not change
// with the locale, so there is nothing to choose.
#pragma once

#include "platform/base/WinTypes.h"

constexpr LCID LOCALE_EN_US = 0x0409;

LCID GetThreadLocale();
