/*
 * Fills the performance library's registry key with the base system's values when they are
 * missing. Counter providers registered later then find a last index pair to number above, and an
 * English name and help list to extend. Each helper checks whether its value exists and writes
 * only when it does not. SeedPerflibKeys stops at the first Win32 error it meets.
 */
#include "platform/perf/Perflib.h"

#include <string>
#include <vector>

#include "platform/registry/Registry.h"

namespace plat {
namespace {

constexpr const char16_t* kPerflibKey = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib";
// The base system's last index pair: providers are given indices above it.
constexpr DWORD kBaseLastCounter = 1846;
constexpr DWORD kBaseLastHelp = 1847;

// Entries alternate an index and its text; each help index in kBaseHelp is one above the index of
// the name it describes.
const std::vector<std::u16string> kBaseCounters = {
    u"1", u"1847", u"2", u"System", u"4", u"Memory", u"6", u"% Processor Time", u"238", u"Processor",
};
const std::vector<std::u16string> kBaseHelp = {
    u"3",
    u"The System performance object consists of counters that apply to more than one instance of a component "
    u"processors on the computer.",
    u"5",
    u"The Memory performance object consists of counters that describe the behavior of physical and virtual memory on "
    u"the computer.",
    u"7",
    u"% Processor Time is the percentage of elapsed time that the processor spends to execute a non-Idle thread.",
    u"239",
    u"The Processor performance object consists of counters that measure aspects of processor activity.",
};

bool HasValue(HKEY key, const char16_t* name) {
    DWORD type = 0, size = 0;
    // Passing no data buffer only asks for the type and size, so success means the value exists.
    return RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
}

LONG SeedDword(HKEY key, const char16_t* name, DWORD value) {
    if (HasValue(key, name)) return ERROR_SUCCESS;
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

LONG SeedMulti(HKEY key, const char16_t* name, const std::vector<std::u16string>& strings) {
    if (HasValue(key, name)) return ERROR_SUCCESS;
    const std::vector<BYTE> bytes = RegMultiStringBytes(strings);
    return RegSetValueExW(key, name, 0, REG_MULTI_SZ, bytes.data(), static_cast<DWORD>(bytes.size()));
}

}  // namespace

LONG SeedPerflibKeys() {
    RegKey perflib;
    LONG err = perflib.Create(HKEY_LOCAL_MACHINE, kPerflibKey, KEY_ALL_ACCESS);
    if (err == ERROR_SUCCESS) err = SeedDword(perflib, u"Last Counter", kBaseLastCounter);
    if (err == ERROR_SUCCESS) err = SeedDword(perflib, u"Last Help", kBaseLastHelp);
    if (err == ERROR_SUCCESS) err = SeedDword(perflib, u"Version", 0x00010000);
    // The "009" subkey is made only after all three DWORD values succeeded.
    if (err != ERROR_SUCCESS) return err;
    RegKey english;
    err = english.Create(perflib, u"009", KEY_ALL_ACCESS);
    if (err == ERROR_SUCCESS) err = SeedMulti(english, u"Counter", kBaseCounters);
    if (err == ERROR_SUCCESS) err = SeedMulti(english, u"Help", kBaseHelp);
    return err;
}

}  // namespace plat
