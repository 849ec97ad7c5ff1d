// The thread's locale and the system's languages as the Win32 locale calls
// give them. Every thread starts in English (United States), and the string
// comparisons here do not change with the locale. The language of the system's user interface follows the locale
// setting of the environment (as the text of a POSIX program does); the
// system's default language is English (United States).
#pragma once

#include "platform/base/WinTypes.h"

using LANGID = WORD;

constexpr LCID LOCALE_EN_US = 0x0409;
constexpr LANGID LANG_EN_US = 0x0409;

constexpr WORD PRIMARYLANGID(LANGID language) { return static_cast<WORD>(language & 0x3FF); }

// Each thread starts in English (United States); a thread may set another
// locale (the console's registration does), though no comparison here
// changes with it.
LCID GetThreadLocale();
BOOL SetThreadLocale(LCID locale);
// The language of the locale set by LC_ALL, LC_MESSAGES or LANG, the first
// of them set and not empty ("de_DE.UTF-8" gives 0x0407, "fr" 0x040C);
// English (United States) when none is set, for "C" and "POSIX", and for a
// language without a Windows language id here.
LANGID GetSystemDefaultUILanguage();
// Always English (United States).
LANGID GetSystemDefaultLangID();
