// kbo_perfcollect: collects a performance application's counters the way the
// performance library does (the provider named in the registry, loaded and
// called through open, collect and close) and prints every object, instance
// and counter value as text:
//   object "<name>" index <n> counters <n> instances <n>
//   "<object>" "<instance>" "<counter>" = <value>
// Usage: kbo_perfcollect [APPLICATION [QUERY]] (default KboRelay, Global).
// Exit code: 0, or the Win32 code of the failure (2: no provider registered).
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/base/Base.h"
#include "platform/perf/Perf.h"
#include "platform/process/Process.h"
#include "platform/registry/Registry.h"

namespace {

// Caps both registry reads and the collect buffer, which doubles from 64 KiB (64, 128, ... KiB)
// and stops retrying once it reaches 64 MiB.
constexpr DWORD kMaxBuffer = 64u * 1024 * 1024;

std::string Narrow(const std::u16string& s) { return plat::Utf16ToUtf8(s); }

LONG ReadString(HKEY key, const char16_t* name, std::u16string* value) {
    std::vector<BYTE> bytes;
    DWORD type = 0;
    LONG err = plat::RegReadValue(key, name, kMaxBuffer, &type, &bytes);
    if (err != ERROR_SUCCESS) return err;
    // A value of any other type is refused with ERROR_INVALID_DATA rather than converted.
    if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
    *value = plat::RegStringFromBytes(bytes.data(), bytes.size());
    return ERROR_SUCCESS;
}

// Index -> name from the English strings of the performance library.
std::map<DWORD, std::u16string> Names() {
    std::map<DWORD, std::u16string> names;
    plat::RegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib\\009", KEY_READ) !=
        ERROR_SUCCESS)
        return names;
    std::vector<BYTE> bytes;
    DWORD type = 0;
    if (plat::RegReadValue(key, u"Counter", kMaxBuffer, &type, &bytes) != ERROR_SUCCESS || type != REG_MULTI_SZ)
        return names;
    auto s = plat::RegMultiStringFromBytes(bytes.data(), bytes.size());
    // The Counter value alternates index and name strings. A pair whose first string does not
    // parse wholly as a decimal number is skipped, a later duplicate index replaces the earlier
    // name, and an odd last string is ignored.
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
        const std::string index = Narrow(s[i]);
        char* end = nullptr;
        const unsigned long v = std::strtoul(index.c_str(), &end, 10);
        if (!index.empty() && end && *end == '\0') names[static_cast<DWORD>(v)] = s[i + 1];
    }
    return names;
}

std::string NameOf(const std::map<DWORD, std::u16string>& names, DWORD index) {
    auto it = names.find(index);
    // Falls back to the decimal index, so unknown indices, or all of them when the English names
    // cannot be read, still print.
    return it != names.end() ? Narrow(it->second) : std::to_string(index);
}

template <class T>
bool Read(const std::vector<BYTE>& buf, size_t offset, T* out) {
    // Testing offset first keeps buf.size() - offset from wrapping. memcpy is used because
    // structures in the buffer need not be aligned.
    if (offset > buf.size() || buf.size() - offset < sizeof(T)) return false;
    std::memcpy(out, buf.data() + offset, sizeof(T));
    return true;
}

// Prints the collected objects; false when the data does not hold together.
bool Print(const std::vector<BYTE>& buf, DWORD objects, const std::map<DWORD, std::u16string>& names) {
    // pos moves from object to object by TotalByteLength. Each object is first checked to fit in
    // the buffer, and its instances and counter blocks are then checked against that object's end
    // before any read.
    size_t pos = 0;
    for (DWORD o = 0; o < objects; ++o) {
        PERF_OBJECT_TYPE t;
        if (!Read(buf, pos, &t) || t.TotalByteLength < t.DefinitionLength || t.HeaderLength != sizeof t ||
            t.TotalByteLength > buf.size() - pos || t.NumCounters > 4096)
            return false;
        const std::string objectName = NameOf(names, t.ObjectNameTitleIndex);
        std::printf("object \"%s\" index %u counters %u instances %d\n", objectName.c_str(), t.ObjectNameTitleIndex,
                    t.NumCounters, t.NumInstances);
        std::vector<PERF_COUNTER_DEFINITION> defs(t.NumCounters);
        for (DWORD c = 0; c < t.NumCounters; ++c)
            if (!Read(buf, pos + t.HeaderLength + c * sizeof(PERF_COUNTER_DEFINITION), &defs[c])) return false;
        // Instances follow the counter definitions. Each is an instance definition, with its name
        // inside ByteLength, followed by a counter block whose ByteLength leads to the next
        // instance. A count of zero or less prints no values.
        size_t ipos = pos + t.DefinitionLength;
        const size_t end = pos + t.TotalByteLength;
        for (LONG i = 0; i < t.NumInstances; ++i) {
            PERF_INSTANCE_DEFINITION d;
            if (!Read(buf, ipos, &d) || d.ByteLength < sizeof d || d.ByteLength > end - ipos) return false;
            if (d.NameOffset > d.ByteLength || d.NameLength > d.ByteLength - d.NameOffset) return false;
            std::u16string name;
            // NameLength counts bytes including the terminator. Reading stops at the first NUL or
            // before an odd last byte, so NameLength 10 gives at most 5 characters.
            for (DWORD k = 0; k + 1 < d.NameLength; k += 2) {
                char16_t ch;
                std::memcpy(&ch, buf.data() + ipos + d.NameOffset + k, 2);
                if (!ch) break;
                name += ch;
            }
            const size_t bpos = ipos + d.ByteLength;
            PERF_COUNTER_BLOCK b;
            if (!Read(buf, bpos, &b) || b.ByteLength < sizeof b || b.ByteLength > end - bpos) return false;
            for (const auto& def : defs) {
                DWORD value = 0;
                // Each counter is read as one 32-bit value at its offset in the block. An offset
                // that leaves fewer than 4 bytes in the block rejects the whole output.
                if (def.CounterOffset > b.ByteLength || b.ByteLength - def.CounterOffset < 4 ||
                    !Read(buf, bpos + def.CounterOffset, &value))
                    return false;
                std::printf("\"%s\" \"%s\" \"%s\" = %u\n", objectName.c_str(), Narrow(name).c_str(),
                            NameOf(names, def.CounterNameTitleIndex).c_str(), value);
            }
            ipos = bpos + b.ByteLength;
        }
        pos = end;
    }
    return true;
}

}  // namespace

// Resolves the application's provider from its Performance key, loads the library and looks up the
// three registered function names. It calls open, then collect with a growing buffer, then close,
// and prints what was collected.
static int Collect(int argc, char** argv) {
    const std::u16string app = plat::Utf8ToUtf16(argc > 1 ? argv[1] : "KboRelay");
    std::u16string query = plat::Utf8ToUtf16(argc > 2 ? argv[2] : "Global");
    plat::RegKey perf;
    std::u16string library, openName, collectName, closeName;
    LONG err = perf.Open(HKEY_LOCAL_MACHINE,
                         (u"SYSTEM\\CurrentControlSet\\Services\\" + app + u"\\Performance").c_str(), KEY_READ);
    // The reads are chained so that the first failing step's error code is the one reported and
    // returned.
    if (err == ERROR_SUCCESS) err = ReadString(perf, u"Library", &library);
    if (err == ERROR_SUCCESS) err = ReadString(perf, u"Open", &openName);
    if (err == ERROR_SUCCESS) err = ReadString(perf, u"Collect", &collectName);
    if (err == ERROR_SUCCESS) err = ReadString(perf, u"Close", &closeName);
    if (err != ERROR_SUCCESS) {
        std::fprintf(stderr, "kbo_perfcollect: no performance provider registered for %s (error %d)\n",
                     Narrow(app).c_str(), err);
        return err;
    }
    HMODULE module = LoadLibraryW(library.c_str());
    if (!module) {
        std::fprintf(stderr, "kbo_perfcollect: cannot load %s\n", Narrow(library).c_str());
        return static_cast<int>(GetLastError());
    }
    auto open = reinterpret_cast<PM_OPEN_PROC>(GetProcAddress(module, Narrow(openName).c_str()));
    auto collect = reinterpret_cast<PM_COLLECT_PROC>(GetProcAddress(module, Narrow(collectName).c_str()));
    auto close = reinterpret_cast<PM_CLOSE_PROC>(GetProcAddress(module, Narrow(closeName).c_str()));
    if (!open || !collect || !close) {
        std::fprintf(stderr, "kbo_perfcollect: %s lacks its collection functions\n", Narrow(library).c_str());
        return ERROR_PROC_NOT_FOUND;
    }
    DWORD result = open(nullptr);
    if (result != ERROR_SUCCESS) {
        std::fprintf(stderr, "kbo_perfcollect: open failed (error %u)\n", result);
        return static_cast<int>(result);
    }
    std::vector<BYTE> buffer(64 * 1024);
    DWORD bytes = 0, objects = 0;
    // Each attempt resets data, bytes and objects, because collect moves data forward and
    // overwrites the counts. At the size cap a last ERROR_MORE_DATA ends the loop and is reported
    // as a failure.
    for (;;) {
        void* data = buffer.data();
        bytes = static_cast<DWORD>(buffer.size());
        objects = 0;
        result = collect(query.data(), &data, &bytes, &objects);
        if (result != ERROR_MORE_DATA || buffer.size() >= kMaxBuffer) break;
        buffer.resize(buffer.size() * 2);
    }
    // close runs once, whatever collect returned, before the result is checked.
    close();
    if (result != ERROR_SUCCESS) {
        std::fprintf(stderr, "kbo_perfcollect: collect failed (error %u)\n", result);
        return static_cast<int>(result);
    }
    // bytes is the length collect reported, so trimming makes Print's bounds those of the written
    // data only.
    buffer.resize(bytes);
    if (!Print(buffer, objects, Names())) {
        std::fprintf(stderr, "kbo_perfcollect: the provider returned malformed data\n");
        return ERROR_INVALID_DATA;
    }
    FreeLibrary(module);
    return 0;
}

int main(int argc, char** argv) { return plat::RunProcess(argc, argv, Collect); }
