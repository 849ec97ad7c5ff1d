// The counter map (the registry form of the schema) and the counter blocks
// as the service's writer and the Tallix collector walk them.
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "counters/CKBOTallixer.h"
#include "counters/CounterBlock.h"
#include "counters/CounterSchemaMap.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/FuzzTargets.h"
#include "platform/perf/Perf.h"
#include "platform/registry/RegKey.h"
#include "platform/registry/Registry.h"

// Tallix's collection export, compiled into the targets.
extern "C" DWORD CollectTallix(LPWSTR query, LPVOID* data, LPDWORD totalBytes, LPDWORD numObjectTypes);
extern "C" DWORD CloseTallix();

namespace kbofuzz {
namespace {

// A private installation for the whole run: its own registry database
// holding the registered map, and its own shared-memory prefix.
bool PrepareInstallation() {
    static const bool ready = [] {
        if (PrivateFolder().empty()) return false;
        setenv("KBO_REGISTRY", (PrivateFolder() + "/registry.db").c_str(), 1);
        setenv("KBO_SHM_PREFIX", ("kbofuzz" + std::to_string(getpid())).c_str(), 1);
        CKBOTallixer t;
        if (t.DefineCounters(0x409, nullptr, nullptr) != S_OK) return false;
        t.Schema().AssignIndices(1848, 1849);
        const std::vector<BYTE> map = CounterSchemaMap::Build(t.Schema());
        plat::RegKey key;
        if (key.Create(HKEY_LOCAL_MACHINE, t.PerformanceKeyPath().c_str(), KEY_ALL_ACCESS) != ERROR_SUCCESS)
            return false;
        return RegSetValueExW(key, u"Map", 0, REG_BINARY, map.data(), static_cast<DWORD>(map.size())) == ERROR_SUCCESS;
    }();
    return ready;
}

// The instance ids of an object's live entries, as a reader sees them.
std::set<DWORD> LiveIds(DWORD objectId) {
    std::set<DWORD> ids;
    CKBOTallixer reader;
    if (!reader.OpenReaderBlocks()) return ids;
    if (const ObjectDefinition* o = reader.Schema().FindObject(objectId)) {
        reader.ForEachInstance(*o, [&](const BYTE* entry) {
            CounterInstanceHeader h;
            std::memcpy(&h, entry, sizeof h);
            ids.insert(h.dwInstanceId);
            (void)CPerfMon::EntryName(entry, *o);
        });
    }
    return ids;
}

void Collect(DWORD size) {
    std::vector<BYTE> buffer(size + 64, 0xA5);
    void* p = buffer.data();
    DWORD bytes = size, objects = 0;
    std::u16string query = u"Global";
    const DWORD status = CollectTallix(query.data(), &p, &bytes, &objects);
    FuzzCheck(status == ERROR_SUCCESS || status == ERROR_MORE_DATA, "collection succeeds or asks for more room");
    FuzzCheck(bytes <= size, "collection reports no more than the buffer held");
    for (DWORD i = size; i < buffer.size(); ++i) FuzzCheck(buffer[i] == 0xA5, "collection stays inside the buffer");
}

}  // namespace

void CounterMap(const uint8_t* data, size_t size) {
    CounterSchema schema;
    DWORD total = 0;
    if (!CounterSchemaMap::Parse(data, size, &schema, &total)) {
        FuzzCheck(schema.objects.empty(), "a refused map leaves no schema");
        return;
    }
    FuzzCheck(total <= size, "a map is no longer than its bytes");
    // A map that loads builds again into one that loads the same.
    const std::vector<BYTE> rebuilt = CounterSchemaMap::Build(schema);
    CounterSchema again;
    DWORD againTotal = 0;
    FuzzCheck(CounterSchemaMap::Parse(rebuilt.data(), rebuilt.size(), &again, &againTotal), "a rebuilt map loads");
    FuzzCheck(again.objects.size() == schema.objects.size(), "a rebuilt map has the same objects");
    for (size_t i = 0; i < again.objects.size() && i < schema.objects.size(); ++i) {
        FuzzCheck(again.objects[i].id == schema.objects[i].id, "a rebuilt object keeps its id");
        FuzzCheck(again.objects[i].counters.size() == schema.objects[i].counters.size(),
                  "a rebuilt object keeps its counters");
    }
}

// Input: six instance requests (object byte, instance id), then the bytes
// laid over block 000's entries before the requests run.
void CounterBlocks(const uint8_t* data, size_t size) {
    if (!PrepareInstallation()) return;
    FuzzInput in(data, size);
    struct Request {
        DWORD object;
        DWORD instance;
    } requests[6];
    for (Request& r : requests) {
        r.object = in.Take<uint8_t>() % 4;  // 0 is no object
        r.instance = in.Take<DWORD>();
    }
    const std::string entries = in.Rest();
    {
        CKBOTallixer writer;
        if (writer.Initialize() != S_OK) return;
        CounterBlock block;
        if (block.Attach(u"KboRelay", 0, CounterBlock::Mode::OpenWrite)) {
            const DWORD first = FirstEntryOffset(writer.MapSize());
            std::memcpy(block.Data() + first, entries.data(), std::min<size_t>(entries.size(), 65536 - first));
        }
        std::vector<CounterInstanceHeader*> made;
        std::set<DWORD> seen[4];
        for (DWORD o = 1; o < 4; ++o) seen[o] = LiveIds(o);
        for (const Request& r : requests) {
            CounterInstanceHeader* h = nullptr;
            const HRESULT hr = writer.CreateInstance(r.object, r.instance, u"fuzz", &h);
            if (FAILED(hr)) {
                FuzzCheck(h == nullptr, "a failed creation gives no entry");
                continue;
            }
            FuzzCheck(h != nullptr, "a creation gives its entry");
            const DWORD id = h->dwInstanceId;
            if (r.instance == 0) {
                FuzzCheck(id != 0, "a new id is not 0");
                FuzzCheck(!seen[r.object].count(id), "a new id is no id the object already has");
            } else {
                FuzzCheck(id == r.instance, "a requested id is the entry's id");
            }
            seen[r.object].insert(id);
            made.push_back(h);
        }
        Collect(65536);
        Collect(static_cast<DWORD>(entries.size() % 2048));
        CloseTallix();
        for (CounterInstanceHeader* h : made) writer.ReleaseInstance(h);
    }
    // The last holder of a block removes it: nothing is left for the next input.
    CounterBlock left;
    FuzzCheck(!left.Attach(u"KboRelay", 0, CounterBlock::Mode::OpenRead), "the blocks go with their last holder");
}

}  // namespace kbofuzz
