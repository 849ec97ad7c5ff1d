#include "platform/strings/Locale.h"

#include <cstdlib>
#include <string>

namespace {

// The languages Windows ships its user interface (and the performance
// library its names and help texts) in, by their POSIX language code, with
// the countries whose language id differs from the language's own.
struct Language {
    const char* code;  // "ll" or "ll_CC"
    LANGID id;
};
constexpr Language kLanguages[] = {
    {"ar", 0x0401},    {"cs", 0x0405},    {"da", 0x0406},    {"de", 0x0407},    {"el", 0x0408},    {"en", 0x0409},
    {"es", 0x040A},    {"fi", 0x040B},    {"fr", 0x040C},    {"he", 0x040D},    {"hu", 0x040E},    {"it", 0x0410},
    {"ja", 0x0411},    {"ko", 0x0412},    {"nl", 0x0413},    {"nb", 0x0414},    {"no", 0x0414},    {"pl", 0x0415},
    {"pt", 0x0816},    {"ru", 0x0419},    {"sv", 0x041D},    {"th", 0x041E},    {"tr", 0x041F},    {"zh", 0x0804},
    {"pt_BR", 0x0416}, {"zh_TW", 0x0404}, {"zh_HK", 0x0C04}, {"en_GB", 0x0809}, {"de_AT", 0x0C07}, {"de_CH", 0x0807},
    {"fr_BE", 0x080C}, {"fr_CA", 0x0C0C}, {"fr_CH", 0x100C},
};

LANGID Find(const std::string& code) {
    for (const Language& l : kLanguages)
        if (code == l.code) return l.id;
    return 0;
}

// "language[_territory][.codeset][@modifier]"; "C", "POSIX" and anything
// else unknown give 0.
LANGID LanguageOfLocale(const std::string& locale) {
    const std::string name = locale.substr(0, locale.find_first_of(".@"));
    const size_t underscore = name.find('_');
    const std::string language = name.substr(0, underscore);
    if (underscore != std::string::npos)
        if (const LANGID id = Find(language + "_" + name.substr(underscore + 1))) return id;
    return Find(language);
}

// Initial-exec: a module that links this (the counter library, the console
// plug-in) is marked as using static TLS, so all its thread-locals live in
// the threads' static blocks. Left dynamic, unloading such a module while
// threads live on crashed LeakSanitizer's scan of the threads once this
// initialised thread-local was in it.
[[gnu::tls_model("initial-exec")]] thread_local LCID t_locale = LOCALE_EN_US;
}  // namespace

LCID GetThreadLocale() { return t_locale; }

BOOL SetThreadLocale(LCID locale) {
    t_locale = locale;
    return TRUE;
}

LANGID GetSystemDefaultUILanguage() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (!value || !*value) continue;
        const LANGID id = LanguageOfLocale(value);
        return id ? id : LANG_EN_US;
    }
    return LANG_EN_US;
}

LANGID GetSystemDefaultLangID() { return LANG_EN_US; }
