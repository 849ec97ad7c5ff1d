/*
 * Enters Tallix's performance application into the registry and takes it out again. Register
 * defines the schema in the system's interface language (US English when that fails) and clears
 * strings left by an earlier registration. It then keeps the application's index ranges when they
 * still fit the schema, or else reserves new ones past Perflib's totals. Next it writes the
 * Performance key (library path, collection function names, emptied Languages, schema map) and
 * finally the name and help strings for one language. Unregister undoes these steps in reverse.
 * MergePairs edits Perflib's Counter and Help lists in both directions.
 */
#include "counters/CTallixerModule.h"

#include <cstdio>
#include <cstring>

#include "counters/CounterSchemaMap.h"
#include "platform/base/Base.h"
#include "platform/files/Files.h"
#include "platform/perf/Modules.h"
#include "platform/registry/Registry.h"
#include "platform/strings/Locale.h"

namespace {

// Its per-language subkeys (three hex digits, see LanguageCode) hold the Counter and Help lists;
// its own Last Counter and Last Help are the highest indices given out so far.
constexpr const char16_t* kPerflibKey = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib";
constexpr const char16_t* kServicesKey = u"SYSTEM\\CurrentControlSet\\Services\\";
// A name that fills this buffer is taken as cut off, not as a complete path.
constexpr DWORD kMaxPath = 260;
// Caps for values read back from the registry.
constexpr DWORD kMaxStringBytes = 64 * 1024;
// Larger than the string cap because Counter and Help hold the strings of every application on the
// system.
constexpr DWORD kMaxMultiStringBytes = 16 * 1024 * 1024;

// Widens each byte as an unsigned value to one UTF-16 unit; callers pass only digits.
std::u16string Ascii(const char* text) {
    std::u16string out;
    for (const char* p = text; *p; ++p) out += static_cast<char16_t>(static_cast<unsigned char>(*p));
    return out;
}

// Zero-padded to at least three hex digits, so 0x07 gives "007" and 0x09 gives "009", the form of
// Perflib's language subkey names.
std::u16string LanguageCode(WORD primary) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%3.3x", static_cast<unsigned>(primary));
    return Ascii(buffer);
}

LONG WriteDword(HKEY key, const char16_t* name, DWORD value) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// Only REG_SZ or REG_EXPAND_SZ is accepted; any other type gives ERROR_INVALID_DATA and leaves
// value untouched.
LONG ReadString(HKEY key, const char16_t* name, std::u16string* value) {
    DWORD type = 0;
    std::vector<BYTE> bytes;
    LONG err = plat::RegReadValue(key, name, kMaxStringBytes, &type, &bytes);
    if (err != ERROR_SUCCESS) return err;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
    *value = plat::RegStringFromBytes(bytes.data(), bytes.size());
    return ERROR_SUCCESS;
}

LONG WriteString(HKEY key, const char16_t* name, const std::u16string& value) {
    // The size in bytes counts the terminator: "" writes 2 bytes, "Tallix" writes 14.
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * 2));
}

// A missing value reads as no strings.
LONG ReadMulti(HKEY key, const char16_t* name, std::vector<std::u16string>* strings) {
    DWORD type = 0;
    std::vector<BYTE> bytes;
    // Cleared first, so every failing path leaves an empty list.
    strings->clear();
    LONG err = plat::RegReadValue(key, name, kMaxMultiStringBytes, &type, &bytes);
    if (err == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (err != ERROR_SUCCESS) return err;
    if (type != REG_MULTI_SZ) return ERROR_INVALID_DATA;
    *strings = plat::RegMultiStringFromBytes(bytes.data(), bytes.size());
    return ERROR_SUCCESS;
}

LONG WriteMulti(HKEY key, const char16_t* name, const std::vector<std::u16string>& strings) {
    const std::vector<BYTE> bytes = plat::RegMultiStringBytes(strings);
    return RegSetValueExW(key, name, 0, REG_MULTI_SZ, bytes.data(), static_cast<DWORD>(bytes.size()));
}

// At most ten decimal digits, so v cannot overflow 64 bits; "4294967296" still fails the 32-bit
// check below. Any non-digit, such as a sign or space, rejects the string.
bool ParseIndex(const std::u16string& text, DWORD* value) {
    if (text.empty() || text.size() > 10) return false;
    unsigned long long v = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') return false;
        v = v * 10 + (c - u'0');
    }
    if (v > 0xFFFFFFFFull) return false;
    *value = static_cast<DWORD>(v);
    return true;
}

// With nothing to insert, MergePairs only drops the range.
std::vector<std::u16string> WithoutRange(const std::vector<std::u16string>& pairs, DWORD first, DWORD last) {
    return CTallixerModule::MergePairs(pairs, {}, first, last);
}

// The path of the module the loader attached the library as; a library
// that was not attached cannot name itself.
LONG ModulePath(HINSTANCE module, std::u16string* path) {
    if (!module) return ERROR_MOD_NOT_FOUND;
    WCHAR buffer[kMaxPath];
    const DWORD n = GetModuleFileNameW(module, buffer, kMaxPath);
    if (n == 0) return ERROR_MOD_NOT_FOUND;
    if (n >= kMaxPath) return ERROR_INSUFFICIENT_BUFFER;
    path->assign(buffer, n);
    return ERROR_SUCCESS;
}

// The application's own bounds from its Performance key; Read stops at the first value that fails
// and returns that code, leaving the later fields as they were.
struct Ranges {
    DWORD firstCounter = 0, lastCounter = 0, firstHelp = 0, lastHelp = 0;
    LONG Read(HKEY key) {
        LONG err = plat::RegReadDword(key, u"First Counter", &firstCounter);
        if (err == ERROR_SUCCESS) err = plat::RegReadDword(key, u"Last Counter", &lastCounter);
        if (err == ERROR_SUCCESS) err = plat::RegReadDword(key, u"First Help", &firstHelp);
        if (err == ERROR_SUCCESS) err = plat::RegReadDword(key, u"Last Help", &lastHelp);
        return err;
    }
};

}  // namespace

std::vector<std::u16string> CTallixerModule::MergePairs(const std::vector<std::u16string>& existing,
                                                        const std::vector<std::u16string>& ours, DWORD first,
                                                        DWORD last) {
    std::vector<std::u16string> out;
    bool inserted = ours.empty();
    // Walks whole pairs only; an odd trailing string is dropped. A non-numeric index is always
    // kept and never triggers the insertion.
    for (size_t i = 0; i + 1 < existing.size(); i += 2) {
        DWORD index = 0;
        const bool numeric = ParseIndex(existing[i], &index);
        // Example: existing "2 A 1000 X 1002 Y 1100 Z", range 1000..1002, ours "1000 N": pair 2 is
        // kept, at 1000 ours goes in and 1000 and 1002 are skipped, 1100 is kept, giving "2 A 1000
        // N 1100 Z".
        if (numeric && !inserted && index >= first) {
            out.insert(out.end(), ours.begin(), ours.end());
            inserted = true;
        }
        if (numeric && index >= first && index <= last) continue;
        out.push_back(existing[i]);
        out.push_back(existing[i + 1]);
    }
    if (!inserted) out.insert(out.end(), ours.begin(), ours.end());
    return out;
}

BOOL CTallixerModule::DllMain(HINSTANCE module, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) {
        if (attached_++ == 0) instance_ = module;
    } else if (reason == DLL_PROCESS_DETACH && attached_ > 0 && --attached_ == 0) {
        instance_ = nullptr;
    }
    return TRUE;
}

// Removes the application's range from Counter and Help under every language listed in its
// Languages value, then empties that value. A missing Performance key, range value or Languages
// value means nothing was registered.
LONG CTallixerModule::RemoveStrings() {
    plat::RegKey perf;
    if (perf.Open(HKEY_LOCAL_MACHINE, app_->PerformanceKeyPath(), KEY_READ | KEY_WRITE) != ERROR_SUCCESS)
        return ERROR_SUCCESS;  // nothing registered
    Ranges r;
    LONG err = r.Read(perf.Get());
    std::u16string languages;
    if (err == ERROR_SUCCESS) err = ReadString(perf.Get(), u"Languages", &languages);
    if (err == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;  // no strings were registered
    if (err != ERROR_SUCCESS) return err;
    size_t pos = 0;
    // Languages holds codes each followed by a space, e.g. "009 007 " yields "009" and "007";
    // empty pieces are skipped.
    while (pos < languages.size()) {
        size_t end = languages.find(u' ', pos);
        if (end == std::u16string::npos) end = languages.size();
        const std::u16string code = languages.substr(pos, end - pos);
        pos = end + 1;
        if (code.empty()) continue;
        plat::RegKey lang;
        // A listed language whose key no longer opens is skipped; a read or write failure under an
        // open key stops the walk and returns its code, leaving Languages as it was.
        if (lang.Open(HKEY_LOCAL_MACHINE, std::u16string(kPerflibKey) + u"\\" + code, KEY_READ | KEY_WRITE) !=
            ERROR_SUCCESS)
            continue;
        std::vector<std::u16string> counters, helps;
        err = ReadMulti(lang.Get(), u"Counter", &counters);
        if (err == ERROR_SUCCESS) err = ReadMulti(lang.Get(), u"Help", &helps);
        if (err == ERROR_SUCCESS)
            err = WriteMulti(lang.Get(), u"Counter", WithoutRange(counters, r.firstCounter, r.lastCounter));
        if (err == ERROR_SUCCESS) err = WriteMulti(lang.Get(), u"Help", WithoutRange(helps, r.firstHelp, r.lastHelp));
        if (err != ERROR_SUCCESS) return err;
    }
    return WriteString(perf.Get(), u"Languages", u"");
}

LONG CTallixerModule::RegisterStrings(LANGID uiLanguage) {
    UINT sample = 0;
    // Its result is not checked; the language-specific definition below decides success.
    app_->DefineCounters(0, nullptr, &sample);
    // The Perflib key of the user interface's language ("007" for German),
    // else the one of the system's default language.
    WORD language = PRIMARYLANGID(uiLanguage);
    plat::RegKey lang;
    if (lang.Open(HKEY_LOCAL_MACHINE, std::u16string(kPerflibKey) + u"\\" + LanguageCode(language),
                  KEY_READ | KEY_WRITE) != ERROR_SUCCESS) {
        language = PRIMARYLANGID(GetSystemDefaultLangID());
        if (lang.Open(HKEY_LOCAL_MACHINE, std::u16string(kPerflibKey) + u"\\" + LanguageCode(language),
                      KEY_READ | KEY_WRITE) != ERROR_SUCCESS)
            return ERROR_SUCCESS;  // no strings for a language this system lacks
    }
    // Redefines the schema in the chosen language, so the names and help texts written below are
    // in it.
    if (FAILED(app_->DefineCounters(language, nullptr, nullptr))) return ERROR_INVALID_DATA;
    plat::RegKey perf;
    LONG err = perf.Open(HKEY_LOCAL_MACHINE, app_->PerformanceKeyPath(), KEY_READ | KEY_WRITE);
    if (err != ERROR_SUCCESS) return err;
    std::u16string languages;
    err = ReadString(perf.Get(), u"Languages", &languages);
    if (err == ERROR_FILE_NOT_FOUND)
        languages.clear();
    else if (err != ERROR_SUCCESS)
        return err;
    const std::u16string code = LanguageCode(language) + u" ";
    // The language is already listed, so its strings are already in place.
    if (languages.find(code) != std::u16string::npos) return ERROR_SUCCESS;
    Ranges r;
    err = r.Read(perf.Get());
    if (err != ERROR_SUCCESS) return err;
    app_->Schema().AssignIndices(r.firstCounter, r.firstHelp);  // the schema was defined afresh

    const CounterSchema& schema = app_->Schema();
    // Builds pairs in schema order, each object followed by its counters, each pair a decimal
    // index then its text.
    std::vector<std::u16string> names, helps;
    auto add = [&](DWORD nameIndex, const std::u16string& name, DWORD helpIndex, const std::u16string& help) {
        names.push_back(Ascii(std::to_string(nameIndex).c_str()));
        names.push_back(name);
        helps.push_back(Ascii(std::to_string(helpIndex).c_str()));
        helps.push_back(help);
    };
    for (const auto& o : schema.objects) {
        add(o.nameIndex, o.name, o.helpIndex, o.help);
        for (const auto& c : o.counters) add(c.nameIndex, c.name, c.helpIndex, c.help);
    }
    std::vector<std::u16string> counters, helpTexts;
    err = ReadMulti(lang.Get(), u"Counter", &counters);
    if (err == ERROR_SUCCESS) err = ReadMulti(lang.Get(), u"Help", &helpTexts);
    // MergePairs replaces any of the application's old pairs in its range with the new ones at
    // their sorted place.
    if (err == ERROR_SUCCESS)
        err = WriteMulti(lang.Get(), u"Counter", MergePairs(counters, names, r.firstCounter, r.lastCounter));
    if (err == ERROR_SUCCESS)
        err = WriteMulti(lang.Get(), u"Help", MergePairs(helpTexts, helps, r.firstHelp, r.lastHelp));
    // The language is recorded only after both lists were written, so RemoveStrings later visits
    // only languages that hold strings.
    if (err == ERROR_SUCCESS) err = WriteString(perf.Get(), u"Languages", languages + code);
    return err;
}

HRESULT CTallixerModule::Register() {
    // Registration runs in the language of the system's user interface.
    const LANGID uiLanguage = GetSystemDefaultUILanguage();
    HRESULT hr = app_->DefineCounters(uiLanguage, nullptr, nullptr);
    if (FAILED(hr)) hr = app_->DefineCounters(LANG_EN_US, nullptr, nullptr);
    if (FAILED(hr)) return hr;
    // Run while the old ranges are still stored, so old strings go out under them; its failure
    // does not stop registration.
    RemoveStrings();

    const DWORD n = app_->Schema().EntryCount();
    const std::u16string perfPath = app_->PerformanceKeyPath();
    Ranges r;
    bool keep = false;
    {
        plat::RegKey perf;
        // Each entry takes two indices, so a range holds (last - first + 2) / 2 entries;
        // 1000..1010 fits up to 6. The ordering tests keep the unsigned subtraction from wrapping.
        if (perf.Open(HKEY_LOCAL_MACHINE, perfPath, KEY_READ) == ERROR_SUCCESS && r.Read(perf.Get()) == ERROR_SUCCESS)
            keep = r.lastCounter >= r.firstCounter && r.lastHelp >= r.firstHelp &&
                   r.lastCounter - r.firstCounter + 2 >= 2 * n && r.lastHelp - r.firstHelp + 2 >= 2 * n;
    }
    if (!keep) {
        plat::RegKey perflib;
        LONG err = perflib.Open(HKEY_LOCAL_MACHINE, kPerflibKey, KEY_READ | KEY_WRITE);
        plat::RegKey perf;
        if (err == ERROR_SUCCESS) err = perf.Create(HKEY_LOCAL_MACHINE, perfPath, KEY_READ | KEY_WRITE);
        DWORD lastCounter = 0, lastHelp = 0;
        if (err == ERROR_SUCCESS) err = plat::RegReadDword(perflib.Get(), u"Last Counter", &lastCounter);
        if (err == ERROR_SUCCESS) err = plat::RegReadDword(perflib.Get(), u"Last Help", &lastHelp);
        if (err == ERROR_SUCCESS) {
            // Example: Perflib's Last Counter 1846 and n = 5 give 1848..1856, i.e. 1848, 1850,
            // 1852, 1854, 1856.
            r.firstCounter = lastCounter + 2;
            r.firstHelp = lastHelp + 2;
            r.lastCounter = lastCounter + 2 * n;
            r.lastHelp = lastHelp + 2 * n;
            err = WriteDword(perflib.Get(), u"Last Counter", r.lastCounter);
        }
        if (err == ERROR_SUCCESS) err = WriteDword(perflib.Get(), u"Last Help", r.lastHelp);
        if (err == ERROR_SUCCESS) err = WriteDword(perf.Get(), u"First Counter", r.firstCounter);
        if (err == ERROR_SUCCESS) err = WriteDword(perf.Get(), u"Last Counter", r.lastCounter);
        if (err == ERROR_SUCCESS) err = WriteDword(perf.Get(), u"First Help", r.firstHelp);
        if (err == ERROR_SUCCESS) err = WriteDword(perf.Get(), u"Last Help", r.lastHelp);
        if (err != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(err));
    }
    // Numbers the schema from the range's start, whether kept or new, so the map written below
    // carries these indices.
    app_->Schema().AssignIndices(r.firstCounter, r.firstHelp);

    plat::RegKey perf;
    LONG err = perf.Create(HKEY_LOCAL_MACHINE, perfPath, KEY_READ | KEY_WRITE);
    std::u16string library;
    // instance_ comes from DllMain's first attach; without it this fails with ERROR_MOD_NOT_FOUND.
    if (err == ERROR_SUCCESS) err = ModulePath(instance_, &library);
    if (err == ERROR_SUCCESS) err = WriteString(perf.Get(), u"Library", library);
    if (err == ERROR_SUCCESS) err = WriteString(perf.Get(), u"Open", u"_OpenTallix@4");
    if (err == ERROR_SUCCESS) err = WriteString(perf.Get(), u"Collect", u"_CollectTallix@16");
    if (err == ERROR_SUCCESS) err = WriteString(perf.Get(), u"Close", u"_CloseTallix@0");
    // Emptied so RegisterStrings finds no language listed and writes its strings again.
    if (err == ERROR_SUCCESS) err = WriteString(perf.Get(), u"Languages", u"");
    if (err == ERROR_SUCCESS) {
        // Without the map the service cannot publish: a failed write fails
        // the registration.
        const std::vector<BYTE> map = CounterSchemaMap::Build(app_->Schema());
        err = RegSetValueExW(perf.Get(), u"Map", 0, REG_BINARY, map.data(), static_cast<DWORD>(map.size()));
    }
    if (err != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(err));
    // Its result is ignored; a value that does not exist leaves nothing to do.
    RegDeleteValueW(perf.Get(), u"Disable Performance Counters");

    err = RegisterStrings(uiLanguage);
    if (err != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(err));
    return S_OK;
}

HRESULT CTallixerModule::Unregister() {
    // Runs first, while the Performance key still holds the ranges and Languages it needs.
    LONG err = RemoveStrings();
    if (err != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(err));
    plat::RegKey perflib;
    err = perflib.Open(HKEY_LOCAL_MACHINE, kPerflibKey, KEY_READ | KEY_WRITE);
    if (err != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(err));
    Ranges r;
    {
        plat::RegKey perf;
        // No Performance key means nothing is registered, which counts as success.
        if (perf.Open(HKEY_LOCAL_MACHINE, app_->PerformanceKeyPath(), KEY_READ) != ERROR_SUCCESS) return S_OK;
        DWORD lastCounter = 0, lastHelp = 0;
        err = plat::RegReadDword(perflib.Get(), u"Last Counter", &lastCounter);
        if (err == ERROR_SUCCESS) err = plat::RegReadDword(perflib.Get(), u"Last Help", &lastHelp);
        if (err == ERROR_SUCCESS && r.Read(perf.Get()) == ERROR_SUCCESS) {
            // Hand the indices back when ours are the last ones given out.
            if (lastCounter == r.lastCounter) err = WriteDword(perflib.Get(), u"Last Counter", r.firstCounter - 2);
            if (err == ERROR_SUCCESS && lastHelp == r.lastHelp)
                err = WriteDword(perflib.Get(), u"Last Help", r.firstHelp - 2);
        }
        if (err != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(err));
    }
    plat::RegKey service;
    err = service.Open(HKEY_LOCAL_MACHINE, kServicesKey + std::u16string(app_->ServiceName()), KEY_READ | KEY_WRITE);
    // Deletes the Performance key with all its values and subkeys; a service key that does not
    // open returns its code as the failure.
    if (err == ERROR_SUCCESS) err = SHDeleteKeyW(service.Get(), u"Performance");
    return err == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(err));
}
