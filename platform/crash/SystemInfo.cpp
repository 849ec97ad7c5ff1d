// System, memory and locale information from the kernel (uname, sysinfo,
// cpuid) and the environment; async-signal-safe, nothing allocated.
#include <cpuid.h>
#include <fcntl.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/base/LastError.h"
#include "platform/base/WinError.h"
#include "platform/crash/Crash.h"

namespace {

// Fills Windows-style system, version, memory and locale queries from uname, sysconf, sysinfo,
// cpuid, /etc/default/locale and the locale environment variables. GetLocaleInfoA splits a locale
// name into language and country codes and turns them into names through two small tables, keeping
// a raw code that is not listed. Text goes into fixed buffers through CopyText, and ReadNumber
// parses decimal digits while moving its pointer past them.
DWORD ReadNumber(const char*& p) {
    DWORD v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) v = v * 10 + static_cast<DWORD>(*p - '0');
    return v;
}

// Truncates and always terminates, except when size is 0, where nothing is written.
void CopyText(char* out, size_t size, const char* text) {
    if (size == 0) return;
    size_t n = std::strlen(text);
    if (n >= size) n = size - 1;
    std::memcpy(out, text, n);
    out[n] = '\0';
}

struct Name {
    const char* code;
    const char* name;
};
constexpr Name kLanguages[] = {
    {"ar", "Arabic"},    {"cs", "Czech"},   {"da", "Danish"},     {"de", "German"},  {"el", "Greek"},
    {"en", "English"},   {"es", "Spanish"}, {"fi", "Finnish"},    {"fr", "French"},  {"he", "Hebrew"},
    {"hu", "Hungarian"}, {"it", "Italian"}, {"ja", "Japanese"},   {"ko", "Korean"},  {"nb", "Norwegian"},
    {"nl", "Dutch"},     {"pl", "Polish"},  {"pt", "Portuguese"}, {"ru", "Russian"}, {"sk", "Slovak"},
    {"sv", "Swedish"},   {"tr", "Turkish"}, {"uk", "Ukrainian"},  {"zh", "Chinese"},
};
constexpr Name kCountries[] = {
    {"AT", "Austria"},     {"AU", "Australia"},      {"BE", "Belgium"},     {"BR", "Brazil"},
    {"CA", "Canada"},      {"CH", "Switzerland"},    {"CN", "China"},       {"CZ", "Czech Republic"},
    {"DE", "Germany"},     {"DK", "Denmark"},        {"ES", "Spain"},       {"FI", "Finland"},
    {"FR", "France"},      {"GB", "United Kingdom"}, {"GR", "Greece"},      {"IE", "Ireland"},
    {"IL", "Israel"},      {"IN", "India"},          {"IT", "Italy"},       {"JP", "Japan"},
    {"KR", "Korea"},       {"MX", "Mexico"},         {"NL", "Netherlands"}, {"NO", "Norway"},
    {"NZ", "New Zealand"}, {"PL", "Poland"},         {"PT", "Portugal"},    {"RU", "Russia"},
    {"SE", "Sweden"},      {"TR", "Turkey"},         {"UA", "Ukraine"},     {"US", "United States"},
};

template <size_t N>
const char* Lookup(const Name (&table)[N], const char* code) {
    for (const Name& n : table)
        if (std::strcmp(n.code, code) == 0) return n.name;
    return code;
}

// The system's locale name from /etc/default/locale ("LANG=de_DE.UTF-8").
void SystemLocaleName(char* out, size_t size) {
    // "C" stays the answer when the file is missing, unreadable or has no LANG line.
    CopyText(out, size, "C");
    const int fd = ::open("/etc/default/locale", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char text[1024];
    // Only the first 1023 bytes are read, leaving room for the terminator.
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return;
    text[n] = '\0';
    for (const char* line = text; line && *line;
         line = std::strchr(line, '\n') ? std::strchr(line, '\n') + 1 : nullptr) {
        if (std::strncmp(line, "LANG=", 5) != 0) continue;
        const char* v = line + 5;
        // Drops one opening quote; strcspn stops at the closing quote or the newline, so
        // LANG="de_DE.UTF-8" gives de_DE.UTF-8.
        if (*v == '"') ++v;
        size_t len = std::strcspn(v, "\"\n");
        if (len >= size) len = size - 1;
        std::memcpy(out, v, len);
        out[len] = '\0';
        return;
    }
}

void UserLocaleName(char* out, size_t size) {
    // First non-empty one wins, in POSIX precedence order; with none set the name is "C".
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) {
            CopyText(out, size, v);
            return;
        }
    }
    CopyText(out, size, "C");
}

}  // namespace

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
    if (!info) return plat::Fail(ERROR_INVALID_PARAMETER);
    utsname u{};
    if (::uname(&u) != 0) return plat::FailFromErrno(errno);
    // Reads up to three dotted numbers and stops at any other character: "6.8.12-generic" gives 6,
    // 8 and 12.
    const char* p = u.release;
    info->dwMajorVersion = ReadNumber(p);
    if (*p == '.') ++p;
    info->dwMinorVersion = ReadNumber(p);
    if (*p == '.') ++p;
    info->dwBuildNumber = ReadNumber(p);
    info->dwPlatformId = VER_PLATFORM_LINUX;
    CopyText(info->szCSDVersion, sizeof info->szCSDVersion, u.version);
    return TRUE;
}

void GetSystemInfo(LPSYSTEM_INFO info) {
    std::memset(info, 0, sizeof *info);
#if defined(__x86_64__)
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
#elif defined(__i386__)
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_INTEL;
#else
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_UNKNOWN;
#endif
    info->dwPageSize = static_cast<DWORD>(::sysconf(_SC_PAGESIZE));
    // Fixed to the Windows value, not measured.
    info->dwAllocationGranularity = 65536;
    const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    // Falls back to one processor when sysconf fails.
    info->dwNumberOfProcessors = cpus > 0 ? static_cast<DWORD>(cpus) : 1;
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        // Family and model with their extended parts, as Windows counts them.
        unsigned family = (eax >> 8) & 0xF, model = (eax >> 4) & 0xF;
        const unsigned stepping = eax & 0xF;
        // Example: eax 0x00A20F12 gives family 0xF + 0x0A = 25, model 1 | 2 << 4 = 0x21 and
        // stepping 2, so level 25 and revision 0x2102.
        if (family == 0xF) family += (eax >> 20) & 0xFF;
        if (family >= 6) model |= ((eax >> 16) & 0xF) << 4;
        info->wProcessorLevel = static_cast<WORD>(family);
        info->wProcessorRevision = static_cast<WORD>(model << 8 | stepping);
    }
#endif
}

void GlobalMemoryStatus(LPMEMORYSTATUS status) {
    std::memset(status, 0, sizeof *status);
    status->dwLength = sizeof *status;
    struct sysinfo si {};
    // On failure every field but dwLength stays zero.
    if (::sysinfo(&si) != 0) return;
    // sysinfo counts in mem_unit bytes; a zero unit is taken as 1.
    const SIZE_T unit = si.mem_unit ? si.mem_unit : 1;
    status->dwTotalPhys = si.totalram * unit;
    status->dwAvailPhys = si.freeram * unit;
    status->dwTotalPageFile = (si.totalram + si.totalswap) * unit;
    status->dwAvailPageFile = (si.freeram + si.freeswap) * unit;
    // Percent in use: 8000 total and 2000 free units give 100 - 25 = 75.
    status->dwMemoryLoad = si.totalram ? static_cast<DWORD>(100 - (si.freeram * 100) / si.totalram) : 0;
    // Fixed at 2^47 bytes, not measured.
    status->dwTotalVirtual = SIZE_T{1} << 47;
    status->dwAvailVirtual = status->dwTotalVirtual;
}

UINT GetSystemDirectoryA(LPSTR buffer, UINT size) {
    static const char kDirectory[] = "/usr/lib";
    // Windows convention: a buffer that is too small gets the size needed with the terminator (9),
    // and success returns the length without it (8).
    if (!buffer || size < sizeof kDirectory) return sizeof kDirectory;
    std::memcpy(buffer, kDirectory, sizeof kDirectory);
    return sizeof kDirectory - 1;
}

int GetLocaleInfoA(LCID locale, LCTYPE type, LPSTR data, int size) {
    char name[128];
    // LOCALE_SYSTEM_DEFAULT reads the system file; every other locale id uses the environment.
    if (locale == LOCALE_SYSTEM_DEFAULT)
        SystemLocaleName(name, sizeof name);
    else
        UserLocaleName(name, sizeof name);
    // "ll_CC.codeset@modifier": language and country codes.
    char language[16] = {}, country[16] = {};
    size_t i = 0;
    const char* p = name;
    while (*p && *p != '_' && *p != '.' && *p != '@' && i + 1 < sizeof language) language[i++] = *p++;
    i = 0;
    if (*p == '_')
        for (++p; *p && *p != '.' && *p != '@' && i + 1 < sizeof country;) country[i++] = *p++;
    // No language, "C" and "POSIX" carry no language to report.
    if (!*language || std::strcmp(language, "C") == 0 || std::strcmp(language, "POSIX") == 0) {
        SetLastError(ERROR_INVALID_DATA);
        return 0;
    }
    char text[128];
    if (type == LOCALE_SCOUNTRY) {
        if (!*country) {
            SetLastError(ERROR_INVALID_DATA);
            return 0;
        }
        CopyText(text, sizeof text, Lookup(kCountries, country));
    } else if (type == LOCALE_SLANGUAGE) {
        CopyText(text, sizeof text, Lookup(kLanguages, language));
        if (*country) {
            const size_t n = std::strlen(text);
            // Builds "German (Germany)" piece by piece, and CopyText truncates each piece to the
            // space left.
            CopyText(text + n, sizeof text - n, " (");
            CopyText(text + n + 2, sizeof text - n - 2, Lookup(kCountries, country));
            const size_t m = std::strlen(text);
            CopyText(text + m, sizeof text - m, ")");
        }
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int needed = static_cast<int>(std::strlen(text)) + 1;
    // Size 0 asks only for the length needed with the terminator.
    if (size == 0) return needed;
    if (!data || size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(data, text, static_cast<size_t>(needed));
    return needed;
}
