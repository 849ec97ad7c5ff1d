#include "counters/CounterSchemaMap.h"

#include <cstring>
#include <set>

#include "counters/CounterInstanceHeader.h"

namespace {

void Put(std::vector<BYTE>& out, DWORD value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(value >> (8 * i)));
}

void PutName(std::vector<BYTE>& out, const std::u16string& name) {
    Put(out, static_cast<DWORD>(name.size()));
    for (char16_t c : name) {
        out.push_back(static_cast<BYTE>(c & 0xFF));
        out.push_back(static_cast<BYTE>(c >> 8));
    }
    while (out.size() % 4) out.push_back(0);
}

DWORD Get(const BYTE* p) {
    return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
           static_cast<DWORD>(p[3]) << 24;
}

// Longest name accepted in a map, in characters.
constexpr DWORD kMaxNameChars = 1024;
// Counter types whose value is one 32-bit cell (PERF_SIZE_DWORD).
constexpr DWORD kPerfSizeMask = 0x00000300;

bool HasNames(const CounterSchema& schema) {
    for (const auto& o : schema.objects) {
        if (!o.name.empty()) return true;
        for (const auto& c : o.counters)
            if (!c.name.empty()) return true;
    }
    return false;
}

}  // namespace

std::vector<BYTE> CounterSchemaMap::Build(const CounterSchema& schema) {
    std::vector<BYTE> out(8, 0);
    for (const auto& o : schema.objects) {
        for (DWORD v :
             {DWORD{1}, o.id, o.detailLevel, static_cast<DWORD>(o.defaultCounter), static_cast<DWORD>(o.instanceless),
              o.recordSize, o.maxInstanceNameChars, o.nameIndex, o.helpIndex})
            Put(out, v);
        for (const auto& c : o.counters)
            for (DWORD v : {DWORD{0}, c.id, c.detailLevel, c.type, c.maxSize, c.offset,
                            static_cast<DWORD>(c.defaultScale), c.nameIndex, c.helpIndex})
                Put(out, v);
    }
    // A schema without a name (one read from a map that had none) is
    // written without names again: empty names would only make the map
    // longer, move the first instance entry further into block 000 and so
    // leave less room than the map it was read from gave its entries.
    if (HasNames(schema)) {
        for (const auto& o : schema.objects) {
            PutName(out, o.name);
            for (const auto& c : o.counters) PutName(out, c.name);
        }
    }
    const DWORD total = static_cast<DWORD>(out.size());
    const DWORD count = schema.EntryCount();
    std::memcpy(out.data(), &total, 4);
    std::memcpy(out.data() + 4, &count, 4);
    return out;
}

bool CounterSchemaMap::Parse(const BYTE* data, size_t available, CounterSchema* schema, DWORD* totalSize) {
    CounterSchema result;
    if (schema) schema->Clear();
    if (!data || available < 8) return false;
    const DWORD total = Get(data);
    const DWORD count = Get(data + 4);
    if (total < 8 || total % 4 || total > available || total > kMaxSize) return false;
    if (count == 0 || count > (total - 8) / kEntrySize) return false;

    // An entry must leave room in a block for the block number, the entry
    // and the end marker after it.
    const DWORD first = FirstEntryOffset(total);
    const DWORD maxEntry = kCounterBlockSize - first - sizeof(CounterInstanceHeader);

    std::set<DWORD> ids;
    for (DWORD i = 0; i < count; ++i) {
        const BYTE* e = data + 8 + kEntrySize * i;
        const DWORD kind = Get(e);
        if (kind == 1) {
            ObjectDefinition o;
            o.id = Get(e + 4);
            o.detailLevel = Get(e + 8);
            o.defaultCounter = static_cast<LONG>(Get(e + 12));
            o.instanceless = static_cast<LONG>(Get(e + 16));
            o.recordSize = Get(e + 20);
            o.maxInstanceNameChars = Get(e + 24);
            o.nameIndex = Get(e + 28);
            o.helpIndex = Get(e + 32);
            if (o.id == 0 || !ids.insert(o.id).second) return false;
            if (o.instanceless != 0) return false;  // only objects with instances are published
            if (o.recordSize < sizeof(CounterInstanceHeader) || o.recordSize % 4 || o.recordSize > maxEntry)
                return false;
            if (o.maxInstanceNameChars < 2 || o.maxInstanceNameChars > kMaxNameChars) return false;
            // Entries follow one another; each must keep the next one's
            // 32-bit cells aligned.
            if (o.EntrySize() > maxEntry || o.EntrySize() % 4) return false;
            result.objects.push_back(std::move(o));
        } else if (kind == 0) {
            if (result.objects.empty()) return false;  // a counter before any object
            ObjectDefinition& o = result.objects.back();
            CounterDefinition c;
            c.id = Get(e + 4);
            c.detailLevel = Get(e + 8);
            c.type = Get(e + 12);
            c.maxSize = Get(e + 16);
            c.offset = Get(e + 20);
            c.defaultScale = static_cast<LONG>(Get(e + 24));
            c.nameIndex = Get(e + 28);
            c.helpIndex = Get(e + 32);
            if ((c.type & kPerfSizeMask) != 0) return false;  // only 32-bit cells
            if (c.offset < sizeof(CounterInstanceHeader) || c.offset % 4 || c.offset > o.recordSize - 4) return false;
            o.counters.push_back(std::move(c));
        } else {
            return false;
        }
    }

    // Names follow the entries unless the value ends with them.
    DWORD pos = 8 + kEntrySize * count;
    if (pos < total) {
        auto readName = [&](std::u16string& name) {
            if (total - pos < 4) return false;
            const DWORD chars = Get(data + pos);
            pos += 4;
            if (chars > kMaxNameChars || chars * 2 > total - pos) return false;
            name.resize(chars);
            for (DWORD k = 0; k < chars; ++k)
                name[k] = static_cast<char16_t>(data[pos + 2 * k] | data[pos + 2 * k + 1] << 8);
            pos += chars * 2;
            const DWORD padded = (pos + 3) & ~DWORD{3};
            if (padded > total) return false;
            pos = padded;
            return true;
        };
        for (auto& o : result.objects) {
            if (!readName(o.name)) return false;
            for (auto& c : o.counters)
                if (!readName(c.name)) return false;
        }
    }

    if (schema) *schema = std::move(result);
    if (totalSize) *totalSize = total;
    return true;
}
