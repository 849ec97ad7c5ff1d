// Tallix: the counter provider library. Plain C exports, and the entry point
// that the loader calls as it loads and unloads the library; the performance
// library finds the collection functions by the decorated names that
// registration writes, which the platform's GetProcAddress maps to these.
// Collection reports no error but ERROR_MORE_DATA: anything else gives no
// data and success, so a broken block never breaks the collector.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "counters/CKBOTallixer.h"
#include "counters/CTallixerModule.h"
#include "platform/base/Base.h"
#include "platform/perf/PerfData.h"

#define TALLIX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

CKBOTallixer g_tallixer;
CTallixerModule g_module(&g_tallixer);
// Counts per second of the performance clock, taken when the schema is
// loaded (the monotonic clock counts nanoseconds).
LONGLONG g_perfFrequency = 0;

constexpr DWORD Round8(DWORD n) { return (n + 7) & ~DWORD{7}; }

bool EqualsNoCase(const WCHAR* text, const char* word) {
    for (; *word; ++text, ++word) {
        WCHAR c = *text;
        if (c >= u'A' && c <= u'Z') c = static_cast<WCHAR>(c - u'A' + u'a');
        char w = *word;
        if (w >= 'A' && w <= 'Z') w = static_cast<char>(w - 'A' + 'a');
        if (c != static_cast<WCHAR>(w)) return false;
    }
    return *text == 0;
}

// The name indices a query asks for; all = true for "Global" (or none).
struct Selection {
    bool all = false;
    std::vector<DWORD> indices;
    bool Selects(DWORD index) const { return all || std::find(indices.begin(), indices.end(), index) != indices.end(); }
};

Selection ParseQuery(const WCHAR* query) {
    Selection s;
    if (!query || !*query || EqualsNoCase(query, "Global")) {
        s.all = true;
        return s;
    }
    const WCHAR* p = query;
    while (*p) {
        while (*p == u' ') ++p;
        if (!*p) break;
        unsigned long long v = 0;
        bool number = true;
        int digits = 0;
        for (; *p && *p != u' '; ++p) {
            if (*p < u'0' || *p > u'9' || ++digits > 10) {
                number = false;
            } else if (number) {
                v = v * 10 + (*p - u'0');
            }
        }
        if (number && v <= 0xFFFFFFFFull) s.indices.push_back(static_cast<DWORD>(v));
    }
    return s;
}

// Appends to the caller's buffer; every piece is checked against its size.
class Writer {
public:
    Writer(BYTE* base, DWORD capacity) : base_(base), capacity_(capacity) {}
    bool Reserve(DWORD bytes, BYTE** out) {
        if (bytes > capacity_ - used_) return false;
        *out = base_ + used_;
        std::memset(*out, 0, bytes);
        used_ += bytes;
        return true;
    }
    DWORD Used() const { return used_; }
    BYTE* At(DWORD offset) const { return base_ + offset; }

private:
    BYTE* base_;
    DWORD capacity_;
    DWORD used_ = 0;
};

// Writes one object with its instances; false when the buffer is too small.
bool WriteObject(Writer& w, const ObjectDefinition& object) {
    const DWORD start = w.Used();
    const DWORD counters = static_cast<DWORD>(object.counters.size());
    BYTE* p = nullptr;
    if (!w.Reserve(sizeof(PERF_OBJECT_TYPE), &p)) return false;
    {
        PERF_OBJECT_TYPE t{};
        t.DefinitionLength = sizeof(PERF_OBJECT_TYPE) + sizeof(PERF_COUNTER_DEFINITION) * counters;
        t.HeaderLength = sizeof(PERF_OBJECT_TYPE);
        t.ObjectNameTitleIndex = object.nameIndex;
        t.ObjectHelpTitleIndex = object.helpIndex;
        t.DetailLevel = PERF_DETAIL_NOVICE;
        t.NumCounters = counters;
        t.DefaultCounter = -1;
        t.CodePage = 0;
        t.PerfFreq.QuadPart = g_perfFrequency;
        std::memcpy(p, &t, sizeof t);
    }
    for (DWORD i = 0; i < counters; ++i) {
        const CounterDefinition& c = object.counters[i];
        if (!w.Reserve(sizeof(PERF_COUNTER_DEFINITION), &p)) return false;
        PERF_COUNTER_DEFINITION d{};
        d.ByteLength = sizeof(PERF_COUNTER_DEFINITION);
        d.CounterNameTitleIndex = c.nameIndex;
        d.CounterHelpTitleIndex = c.helpIndex;
        d.DefaultScale = 0;
        d.DetailLevel = PERF_DETAIL_NOVICE;
        d.CounterType = c.type;
        d.CounterSize = sizeof(DWORD);
        d.CounterOffset = sizeof(PERF_COUNTER_BLOCK) + 4 + 4 * i;
        std::memcpy(p, &d, sizeof d);
    }
    LONG instances = 0;
    bool fits = true;
    const DWORD blockLength = Round8(8 + 4 * counters);
    g_tallixer.ForEachInstance(object, [&](const BYTE* entry) {
        if (!fits) return;
        const std::u16string name = CPerfMon::EntryName(entry, object);
        const DWORD nameBytes = static_cast<DWORD>((name.size() + 1) * 2);
        BYTE* q = nullptr;
        if (!w.Reserve(sizeof(PERF_INSTANCE_DEFINITION) + Round8(nameBytes) + blockLength, &q)) {
            fits = false;
            return;
        }
        PERF_INSTANCE_DEFINITION d{};
        d.ByteLength = sizeof(PERF_INSTANCE_DEFINITION) + Round8(nameBytes);
        d.UniqueID = PERF_NO_UNIQUE_ID;
        d.NameOffset = sizeof(PERF_INSTANCE_DEFINITION);
        d.NameLength = nameBytes;
        std::memcpy(q, &d, sizeof d);
        std::memcpy(q + sizeof d, name.data(), name.size() * 2);
        BYTE* block = q + d.ByteLength;
        std::memcpy(block, &blockLength, sizeof blockLength);
        for (DWORD i = 0; i < counters; ++i)  // offsets were checked against the record when parsed
            std::memcpy(block + 8 + 4 * i, entry + object.counters[i].offset, 4);
        ++instances;
    });
    if (!fits) return false;
    // The caller's buffer need not be aligned for the structure.
    const DWORD total = w.Used() - start;
    std::memcpy(w.At(start) + offsetof(PERF_OBJECT_TYPE, TotalByteLength), &total, sizeof total);
    std::memcpy(w.At(start) + offsetof(PERF_OBJECT_TYPE, NumInstances), &instances, sizeof instances);
    return true;
}

void LoadedSchema() { g_perfFrequency = 1000000000LL; }

}  // namespace

TALLIX_EXPORT BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    return g_module.DllMain(module, reason, reserved);
}
TALLIX_EXPORT HRESULT DllCanUnloadNow() { return g_module.LockCount() == 0 ? S_OK : S_FALSE; }
TALLIX_EXPORT HRESULT DllRegisterServer() { return g_module.Register(); }
TALLIX_EXPORT HRESULT DllUnregisterServer() { return g_module.Unregister(); }

TALLIX_EXPORT DWORD OpenTallix(LPWSTR) { return ERROR_SUCCESS; }

TALLIX_EXPORT DWORD CloseTallix() {
    g_tallixer.CloseReader();
    return ERROR_SUCCESS;
}

TALLIX_EXPORT DWORD CollectTallix(LPWSTR query, LPVOID* data, LPDWORD totalBytes, LPDWORD numObjectTypes) {
    if (!data || !*data || !totalBytes || !numObjectTypes) {
        if (totalBytes) *totalBytes = 0;
        if (numObjectTypes) *numObjectTypes = 0;
        return ERROR_SUCCESS;
    }
    auto nothing = [&]() -> DWORD {
        *totalBytes = 0;
        *numObjectTypes = 0;
        return ERROR_SUCCESS;
    };
    // Without the service's blocks the registered objects are reported
    // without instances.
    if (!g_tallixer.OpenReaderBlocks() && !g_tallixer.SchemaLoaded() && !g_tallixer.LoadSchemaFromRegistry())
        return nothing();
    if (g_perfFrequency == 0) LoadedSchema();

    const Selection selection = ParseQuery(query);
    Writer w(static_cast<BYTE*>(*data), *totalBytes);
    DWORD objects = 0;
    for (const auto& object : g_tallixer.Schema().objects) {
        if (!selection.Selects(object.nameIndex)) continue;
        if (!WriteObject(w, object)) {
            *totalBytes = 0;
            *numObjectTypes = 0;
            return ERROR_MORE_DATA;
        }
        ++objects;
    }
    *data = static_cast<BYTE*>(*data) + w.Used();
    *totalBytes = w.Used();
    *numObjectTypes += objects;
    return ERROR_SUCCESS;
}
