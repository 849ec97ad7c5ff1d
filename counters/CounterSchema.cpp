/*
 * Counts, finds and numbers the schema's objects and counters. AssignIndices steps by 2 through
 * objects and counters in order: with firstCounter 100, an object with two counters gets 100, its
 * counters 102 and 104, and the next object 106.
 */
#include "counters/CounterSchema.h"

DWORD CounterSchema::EntryCount() const {
    DWORD n = 0;
    for (const auto& o : objects) n += 1 + static_cast<DWORD>(o.counters.size());
    return n;
}

const ObjectDefinition* CounterSchema::FindObject(DWORD id) const {
    for (const auto& o : objects)
        if (o.id == id) return &o;
    return nullptr;
}

void CounterSchema::AssignIndices(DWORD firstCounter, DWORD firstHelp) {
    DWORD n = 0;
    for (auto& o : objects) {
        o.nameIndex = firstCounter + 2 * n;
        o.helpIndex = firstHelp + 2 * n;
        ++n;
        for (auto& c : o.counters) {
            c.nameIndex = firstCounter + 2 * n;
            c.helpIndex = firstHelp + 2 * n;
            ++n;
        }
    }
}
