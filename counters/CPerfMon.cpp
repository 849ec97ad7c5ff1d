/*
 * Keeps counter instances in named shared-memory blocks numbered 0 to 999. Block 000 begins with
 * the schema map read from the registry "Map" value, and each block's entries start at
 * FirstEntryOffset(mapSize_). Writers call Initialize, then CreateInstance and ReleaseInstance,
 * each holding the named mutex through CPerfLock while they place, reuse or close entries. Readers
 * call OpenReaderBlocks, then ForEachInstance and EntryName without the mutex, reading 32-bit
 * cells atomically and checking each entry again after copying it.
 */
#include "counters/CPerfMon.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "counters/CounterSchemaMap.h"
#include "platform/base/Base.h"
#include "platform/perf/Perf.h"
#include "platform/registry/Registry.h"
#include "platform/threads/Threads.h"

namespace {

// Every entry starts with this header: size, object id, instance id, reference count and name
// offset.
constexpr DWORD kHeaderSize = sizeof(CounterInstanceHeader);
// Block numbers have three digits in their names.
constexpr DWORD kMaxBlocks = 1000;

// Every shared cell is read and written through this atomic view. The offset must keep the cell
// 4-byte aligned, which the size % 4 checks keep for the entries walked.
std::atomic_ref<DWORD> Cell(const BYTE* base, DWORD offset) {
    return std::atomic_ref<DWORD>(*reinterpret_cast<DWORD*>(const_cast<BYTE*>(base) + offset));
}

// The id that instance id 0 asks for: one above the highest id the object
// has. Past the top of the id range it is the lowest id the object does not
// use, never a wrap to an id that may be taken.
DWORD NextInstanceId(std::vector<DWORD> used) {
    // For example, used ids {3, 7} give 8, and no ids give 1.
    const ULONGLONG next = used.empty() ? 1 : ULONGLONG{*std::max_element(used.begin(), used.end())} + 1;
    if (next <= 0xFFFFFFFFull) return static_cast<DWORD>(next);
    // Past 0xFFFFFFFF, the lowest unused id is searched instead. For example, {1, 2, 0xFFFFFFFF}
    // gives 3. Duplicates and 0 are passed over, because they are below id by the time they are
    // met.
    std::sort(used.begin(), used.end());
    DWORD id = 1;
    for (const DWORD u : used) {
        if (u > id) break;
        if (u == id) ++id;
    }
    return id;
}

// Acquire, so that cells stored before a writer's release store of this size are seen.
DWORD LoadSize(const BYTE* base, DWORD offset) {
    return Cell(base, offset + offsetof(CounterInstanceHeader, dwSize)).load(std::memory_order_acquire);
}

// Copies bytes (a multiple of 4) of live shared memory one 32-bit cell at a
// time, each an atomic load: a counter that changes meanwhile is read whole,
// its old value or its new one, never torn.
void CopyCells(const BYTE* base, DWORD offset, DWORD bytes, BYTE* out) {
    for (DWORD k = 0; k < bytes; k += 4) {
        const DWORD v = Cell(base, offset + k).load(std::memory_order_relaxed);
        std::memcpy(out + k, &v, 4);
    }
}

}  // namespace

// Frees the blocks and the mutex, as UnInitialize does.
CPerfMon::~CPerfMon() { UnInitialize(); }

// Defines no counters and gives sample id 0.
HRESULT CPerfMon::DefineCounters(WORD, HINSTANCE, UINT* sampleId) {
    if (sampleId) *sampleId = 0;
    return S_OK;
}

// For "KboRelay" this is SYSTEM\CurrentControlSet\Services\KboRelay\Performance under
// HKEY_LOCAL_MACHINE.
std::u16string CPerfMon::PerformanceKeyPath() {
    return u"SYSTEM\\CurrentControlSet\\Services\\" + std::u16string(ServiceName()) + u"\\Performance";
}

// Reads the map bytes, with kCounterBlockSize passed to the read. A value that is not REG_BINARY
// is ERROR_INVALID_DATA. On any error the map is left empty and the error code is returned.
DWORD CPerfMon::ReadRegistryMap(std::vector<BYTE>* map) {
    map->clear();
    plat::RegKey key;
    LONG err = key.Open(HKEY_LOCAL_MACHINE, PerformanceKeyPath(), KEY_READ);
    DWORD type = 0;
    if (err == ERROR_SUCCESS) err = plat::RegReadValue(key, u"Map", kCounterBlockSize, &type, map);
    if (err == ERROR_SUCCESS && type != REG_BINARY) err = ERROR_INVALID_DATA;
    if (err != ERROR_SUCCESS) map->clear();
    return static_cast<DWORD>(err);
}

// Calling it again once initialized does nothing.
HRESULT CPerfMon::Initialize() {
    if (IsInitialized()) return S_OK;
    const std::u16string app = ServiceName();
    // The "Global\" prefix puts the mutex in the namespace shared by all sessions, so every
    // process of the application finds the same one.
    const std::u16string mutexName = u"Global\\ATLPERF_" + app + u"_LOCK";
    SECURITY_DESCRIPTOR rights = CounterBlock::Rights();
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &rights, FALSE};
    mutex_ = CreateMutexW(&attributes, FALSE, mutexName.c_str());
    if (!mutex_) return HRESULT_FROM_WIN32(GetLastError());
    // A mutex found rather than made gets the rights again, and is the
    // service's own or not used at all.
    if (GetLastError() == ERROR_ALREADY_EXISTS && !CounterBlock::ClaimFound(mutex_)) {
        // Taken before UnInitialize, whose CloseHandle may change the last error.
        const DWORD err = GetLastError();
        UnInitialize();
        return HRESULT_FROM_WIN32(err);
    }

    HRESULT hr = S_OK;
    {
        // Held while block 000 gets its map, so a second writer never reads
        // a block that is still being filled.
        CPerfLock lock(this);
        hr = lock.GetStatus();
        if (SUCCEEDED(hr)) {
            auto block = std::make_unique<CounterBlock>();
            bool created = false;
            // Block 000 holds the map, so the first writer creates it and later ones open it.
            if (!block->Attach(app, 0, CounterBlock::Mode::CreateOrOpen, &created)) {
                hr = HRESULT_FROM_WIN32(GetLastError());
            } else {
                // A block 000 without a map was left by a writer that died
                // before filling it (no one fills it now: we hold the mutex).
                if (created || Cell(block->Data(), 0).load() == 0) {
                    std::vector<BYTE> map;
                    const DWORD err = ReadRegistryMap(&map);
                    if (err != ERROR_SUCCESS) hr = HRESULT_FROM_WIN32(err);
                    DWORD total = 0;
                    // The first parse only checks the map and gives its length; only that many
                    // bytes are copied into the block.
                    if (SUCCEEDED(hr) && !CounterSchemaMap::Parse(map.data(), map.size(), nullptr, &total))
                        hr = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
                    if (SUCCEEDED(hr)) std::memcpy(block->Data(), map.data(), total);
                }
                if (SUCCEEDED(hr)) {
                    // Parsed again from the block itself, so schema_ and mapSize_ come from shared
                    // memory, whether just filled or left by another writer.
                    if (CounterSchemaMap::Parse(block->Data(), kCounterBlockSize, &schema_, &mapSize_)) {
                        schemaLoaded_ = true;
                        // Block 000 is always blocks_[0].
                        blocks_.push_back(std::move(block));
                    } else {
                        hr = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
                    }
                }
            }
        }
    }
    // On any failure the blocks and the mutex are released, so a later call starts over.
    if (FAILED(hr)) UnInitialize();
    return hr;
}

// Blocks are dropped before the mutex is closed. Unlike CloseReader, this leaves schema_ as it is.
void CPerfMon::UnInitialize() {
    blocks_.clear();
    if (mutex_) CloseHandle(mutex_);
    mutex_ = nullptr;
    schemaLoaded_ = false;
    mapSize_ = 0;
}

// A size read from shared memory is trusted only if it matches some object's entry size in the
// schema.
bool CPerfMon::KnownEntrySize(DWORD size) const {
    for (const auto& o : schema_.objects)
        if (o.EntrySize() == size) return true;
    return false;
}

// True when block i + 1 is attached, or can be opened and already carries its number. False at
// block 1000, or when the block is missing or unnumbered; the caller then reuses a free entry or
// appends a block.
bool CPerfMon::NextExistingBlock(size_t i) {
    if (i + 1 < blocks_.size()) return true;
    if (i + 1 >= kMaxBlocks) return false;
    auto block = std::make_unique<CounterBlock>();
    const DWORD number = static_cast<DWORD>(i + 1);
    if (!block->Attach(ServiceName(), number, CounterBlock::Mode::OpenWrite)) return false;
    if (block->StoredNumber(mapSize_) != number) return false;
    blocks_.push_back(std::move(block));
    return true;
}

// The new block's number is the count of attached blocks, so it is the one that follows the last
// block walked.
bool CPerfMon::AppendNewBlock() {
    const DWORD number = static_cast<DWORD>(blocks_.size());
    // At most 1000 blocks, because the block number in a name has three digits.
    if (number >= kMaxBlocks) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    auto block = std::make_unique<CounterBlock>();
    bool created = false;
    if (!block->Attach(ServiceName(), number, CounterBlock::Mode::CreateOrOpen, &created)) return false;
    // A block without its number was left by a writer that died right after
    // making it, before any entry went in: number it and go on.
    if (created || (block->StoredNumber(mapSize_) == 0 && LoadSize(block->Data(), FirstEntryOffset(mapSize_)) == 0)) {
        block->StoreNumber(mapSize_);
    } else if (block->StoredNumber(mapSize_) != number) {
        // An existing block carrying another number, or carrying none while holding entries, is
        // taken as corrupt.
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    blocks_.push_back(std::move(block));
    return true;
}

// Entries are published to lock-free readers in a fixed order. A new entry first gets its size, so
// the walk can step over it. A reused entry first has its object id set to 0, so readers skip it
// while it changes. The object id is stored last, with release.
void CPerfMon::FillEntry(BYTE* entry, const ObjectDefinition& object, DWORD instanceId, LPCWSTR name, bool isNew) {
    const DWORD entrySize = object.EntrySize();
    if (isNew)
        Cell(entry, offsetof(CounterInstanceHeader, dwSize)).store(entrySize, std::memory_order_release);
    else  // hidden from readers while it changes hands
        Cell(entry, offsetof(CounterInstanceHeader, dwObjectId)).store(0, std::memory_order_release);
    // Clears the counters and the name area, which gives the name its zero terminator.
    std::memset(entry + kHeaderSize, 0, entrySize - kHeaderSize);
    size_t chars = 0;
    while (name && name[chars] && chars + 1 < object.maxInstanceNameChars) ++chars;
    // The name sits at the end of the entry. For example, entry size 120 and "abc" give 120 - 8 =
    // 112, with the terminator at 118.
    const DWORD nameOffset = entrySize - static_cast<DWORD>(2 * (chars + 1));
    std::memcpy(entry + nameOffset, name, 2 * chars);  // the terminator is already zero
    Cell(entry, offsetof(CounterInstanceHeader, dwInstanceId)).store(instanceId, std::memory_order_relaxed);
    Cell(entry, offsetof(CounterInstanceHeader, dwRefCount)).store(1, std::memory_order_relaxed);
    Cell(entry, offsetof(CounterInstanceHeader, dwNameOffset)).store(nameOffset, std::memory_order_relaxed);
    Cell(entry, offsetof(CounterInstanceHeader, dwObjectId)).store(object.id, std::memory_order_release);
}

// Walks every entry of every block under the mutex. An explicit instance id already present for
// this object is shared by raising its count. Otherwise the entry goes into free room at the end
// of the entries, then into a freed entry of the same size, then into a new block.
HRESULT CPerfMon::CreateInstance(DWORD objectId, DWORD instanceId, LPCWSTR name, CounterInstanceHeader** instance) {
    if (!instance) return E_POINTER;
    *instance = nullptr;
    // Checked before taking the mutex, which exists only after Initialize.
    if (!IsInitialized()) return E_UNEXPECTED;
    const ObjectDefinition* object = schema_.FindObject(objectId);
    if (!object) return E_INVALIDARG;
    CPerfLock lock(this);
    if (FAILED(lock.GetStatus())) return lock.GetStatus();

    const DWORD entrySize = object->EntrySize();
    const DWORD first = FirstEntryOffset(mapSize_);
    // The last unused entry of the right size seen in the walk, of any object.
    bool haveFree = false;
    size_t freeBlock = 0;
    DWORD freeOffset = 0;
    // Ids of this object's entries seen so far. Placement happens only after the full walk, so an
    // id made for instance 0 clashes with none of them.
    std::vector<DWORD> usedIds;
    size_t bi = 0;
    DWORD off = first;
    auto place = [&](BYTE* entry, bool isNew) {
        // Instance id 0 always gets a new entry; it never shares an existing one.
        const DWORD id = instanceId != 0 ? instanceId : NextInstanceId(std::move(usedIds));
        FillEntry(entry, *object, id, name, isNew);
        *instance = reinterpret_cast<CounterInstanceHeader*>(entry);
        return S_OK;
    };
    for (;;) {
        BYTE* base = blocks_[bi]->Data();
        // An offset where no header fits is the end of the block.
        DWORD size = off + kHeaderSize > kCounterBlockSize ? kEntryEndOfBlock : LoadSize(base, off);
        if (size == kEntryFree) {
            // The end of the entries: room for this entry and one more
            // header after it, or the block is closed here.
            if (off + entrySize + kHeaderSize <= kCounterBlockSize) return place(base + off, true);
            // Closes the block here, so every walk moves on to the next block.
            Cell(base, off).store(kEntryEndOfBlock, std::memory_order_release);
            size = kEntryEndOfBlock;
        }
        if (size == kEntryEndOfBlock) {
            if (NextExistingBlock(bi)) {
                ++bi;
                off = first;
                continue;
            }
            // A freed entry is reused only after every existing block has been walked without
            // finding free room at its end.
            if (haveFree) return place(blocks_[freeBlock]->Data() + freeOffset, false);
            // After appending, the walk goes on at the first entry of the new block.
            if (!AppendNewBlock()) return HRESULT_FROM_WIN32(GetLastError());
            ++bi;
            off = first;
            continue;
        }
        // A size that is unknown, unaligned or runs past the block stops the walk, rather than
        // jumping to an arbitrary offset.
        if (!KnownEntrySize(size) || size % 4 || size > kCounterBlockSize - off)
            return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
        const DWORD entryObject = Cell(base, off + offsetof(CounterInstanceHeader, dwObjectId)).load();
        const DWORD entryInstance = Cell(base, off + offsetof(CounterInstanceHeader, dwInstanceId)).load();
        auto refCount = Cell(base, off + offsetof(CounterInstanceHeader, dwRefCount));
        // Matching needs both the object id and the entry size.
        if (entryObject == objectId && size == entrySize) {
            usedIds.push_back(entryInstance);
            if (instanceId != 0 && entryInstance == instanceId) {
                refCount.fetch_add(1);
                *instance = reinterpret_cast<CounterInstanceHeader*>(base + off);
                return S_OK;
            }
        }
        // A count of 0 marks a released entry that can be reused.
        if (size == entrySize && refCount.load() == 0) {
            haveFree = true;
            freeBlock = bi;
            freeOffset = off;
        }
        off += size;
    }
}

// Lowers an entry's reference count, never below 0. An entry at 0 stays in place; CreateInstance
// can reuse it and ForEachInstance no longer shows it.
HRESULT CPerfMon::ReleaseInstance(CounterInstanceHeader* instance) {
    if (!instance) return E_POINTER;
    const BYTE* p = reinterpret_cast<const BYTE*>(instance);
    bool inside = false;
    // The pointer must lie in an attached block with room for a whole header.
    for (const auto& b : blocks_)
        if (p >= b->Data() && p + kHeaderSize <= b->Data() + kCounterBlockSize) inside = true;
    if (!inside) return E_INVALIDARG;
    CPerfLock lock(this);
    if (FAILED(lock.GetStatus())) return lock.GetStatus();
    auto refCount = Cell(p, offsetof(CounterInstanceHeader, dwRefCount));
    DWORD current = refCount.load();
    // compare_exchange_weak reloads current on failure; the loop stops once it succeeds or the
    // count is 0.
    while (current != 0 && !refCount.compare_exchange_weak(current, current - 1)) {}
    return S_OK;
}

// On the first call, attaches block 000 read-only and loads the schema from it. Each call then
// attaches whatever further blocks carry their numbers, stopping at the first that is missing or
// unnumbered.
bool CPerfMon::OpenReaderBlocks() {
    if (blocks_.empty()) {
        auto block = std::make_unique<CounterBlock>();
        if (!block->Attach(ServiceName(), 0, CounterBlock::Mode::OpenRead)) return false;
        // The map is parsed from a copy: every field is then read once, and
        // what was checked is what is used.
        std::vector<BYTE> map(CounterSchemaMap::kMaxSize);
        // Copies kMaxSize bytes cell by cell, so a map that a writer is still filling is read
        // without torn cells.
        CopyCells(block->Data(), 0, static_cast<DWORD>(map.size()), map.data());
        if (!LoadSchema(map)) return false;
        blocks_.push_back(std::move(block));
    }
    while (blocks_.size() < kMaxBlocks) {
        const DWORD number = static_cast<DWORD>(blocks_.size());
        auto block = std::make_unique<CounterBlock>();
        if (!block->Attach(ServiceName(), number, CounterBlock::Mode::OpenRead)) break;
        // A block whose number is not written yet is taken at a later call.
        if (block->StoredNumber(mapSize_) != number) break;
        blocks_.push_back(std::move(block));
    }
    return true;
}

// Loads the schema from the registry alone, without attaching any shared memory.
bool CPerfMon::LoadSchemaFromRegistry() {
    std::vector<BYTE> map;
    return ReadRegistryMap(&map) == ERROR_SUCCESS && LoadSchema(map);
}

bool CPerfMon::LoadSchema(const std::vector<BYTE>& map) {
    // Parsed into a local first, so a failed parse leaves the loaded schema and mapSize_
    // unchanged.
    CounterSchema schema;
    DWORD size = 0;
    if (!CounterSchemaMap::Parse(map.data(), map.size(), &schema, &size)) return false;
    schema_ = std::move(schema);
    mapSize_ = size;
    schemaLoaded_ = true;
    return true;
}

// Undoes OpenReaderBlocks and the schema loads, so the next OpenReaderBlocks starts again at block
// 000.
void CPerfMon::CloseReader() {
    blocks_.clear();
    schema_.Clear();
    schemaLoaded_ = false;
    mapSize_ = 0;
}

// Lock-free walk of all attached blocks. Visit is given a private copy of each live entry of the
// object, taken one cell at a time, and never the shared memory itself.
void CPerfMon::ForEachInstance(const ObjectDefinition& object,
                               const std::function<void(const BYTE* entry)>& visit) const {
    const DWORD entrySize = object.EntrySize();
    const DWORD first = FirstEntryOffset(mapSize_);
    // One buffer is reused for every entry, so the pointer given to visit is valid only during
    // that call.
    std::vector<BYTE> copy(entrySize);
    for (const auto& block : blocks_) {
        const BYTE* base = block->Data();
        DWORD off = first;
        for (;;) {
            if (off + kHeaderSize > kCounterBlockSize) break;
            const DWORD size = LoadSize(base, off);
            // The end marker closes this block; the walk goes on in the next one.
            if (size == kEntryEndOfBlock) break;
            // Free room marks the end of all entries, so the walk stops without visiting later
            // blocks.
            if (size == kEntryFree) return;
            // A size that is unknown, unaligned or runs past the block stops the whole walk.
            if (!KnownEntrySize(size) || size % 4 || size > kCounterBlockSize - off) return;
            if (size == entrySize) {
                // Instance id is read before the copy, so it can be compared afterwards.
                const DWORD liveObject = Cell(base, off + offsetof(CounterInstanceHeader, dwObjectId)).load();
                const DWORD liveInstance = Cell(base, off + offsetof(CounterInstanceHeader, dwInstanceId)).load();
                if (liveObject == object.id) {
                    CopyCells(base, off, entrySize, copy.data());
                    CounterInstanceHeader h;
                    std::memcpy(&h, copy.data(), sizeof h);
                    // A writer reusing the entry sets its object id to 0 first. A copy taken while
                    // it changes fails the object or instance check, and a released entry, with a
                    // count of 0, is left out.
                    if (h.dwObjectId == object.id && h.dwInstanceId == liveInstance && h.dwRefCount != 0)
                        visit(copy.data());
                }
            }
            off += size;
        }
    }
}

// Reads the name from a copied entry.
std::u16string CPerfMon::EntryName(const BYTE* entry, const ObjectDefinition& object) {
    CounterInstanceHeader h;
    std::memcpy(&h, entry, sizeof h);
    const DWORD entrySize = object.EntrySize();
    // The offset must lie past the counters, be even, and leave room for one character. Anything
    // else gives an empty name.
    if (h.dwNameOffset < object.recordSize || h.dwNameOffset % 2 || h.dwNameOffset > entrySize - 2) return {};
    std::u16string name;
    for (DWORD p = h.dwNameOffset; p + 2 <= entrySize; p += 2) {
        char16_t c;
        std::memcpy(&c, entry + p, 2);
        if (c == 0) return name;
        name += c;
    }
    // For example, entry size 120 and offset 112 read the characters at 112 to 118; with no zero
    // among them the name is empty.
    return {};  // no terminator inside the entry
}

// Waits for the instance's mutex for up to timeout milliseconds. A null instance or a missing
// mutex gives E_UNEXPECTED, with no wait.
CPerfLock::CPerfLock(CPerfMon* perf, DWORD timeout) {
    mutex_ = perf ? perf->Mutex() : nullptr;
    if (!mutex_) {
        status_ = E_UNEXPECTED;
        return;
    }
    const DWORD r = WaitForSingleObject(mutex_, timeout);
    // An abandoned mutex counts as taken. The shared memory may then hold half-made blocks, which
    // Initialize and AppendNewBlock check for.
    if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) {
        status_ = S_OK;
    } else {
        status_ = r == WAIT_TIMEOUT ? HRESULT_FROM_WIN32(WAIT_TIMEOUT_ERROR) : HRESULT_FROM_WIN32(GetLastError());
        // Cleared so that the destructor does not release a mutex that is not held.
        mutex_ = nullptr;
    }
}

// Releases the mutex only when the constructor took it.
CPerfLock::~CPerfLock() {
    if (mutex_) ReleaseMutex(mutex_);
}
