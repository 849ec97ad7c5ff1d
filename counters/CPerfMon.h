// CPerfMon: the performance-monitor support that both the service and Tallix
// build their application object on. It holds the counter schema and the
// mapped counter blocks, and does the two walks over the blocks: creating
// instances (writer, under the application's named mutex) and reading them
// (Tallix, without any lock). Every walk accepts an entry only with a size
// that the schema knows and that lies inside its block; anything else ends
// the walk, so a damaged block can never steer a write or a read outside it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "counters/CounterBlock.h"
#include "counters/CounterInstanceHeader.h"
#include "counters/CounterSchema.h"
#include "platform/base/WinError.h"
#include "platform/base/WinTypes.h"

class CPerfMon {
public:
    CPerfMon() = default;
    virtual ~CPerfMon();
    CPerfMon(const CPerfMon&) = delete;
    CPerfMon& operator=(const CPerfMon&) = delete;

    // The performance application's name, used in every registry path,
    // block name and mutex name.
    virtual LPCWSTR ServiceName() = 0;
    // Defines the schema; the default defines nothing (the schema is then
    // loaded from the registry form).
    virtual HRESULT DefineCounters(WORD language, HINSTANCE module, UINT* sampleId);

    CounterSchema& Schema() { return schema_; }
    const CounterSchema& Schema() const { return schema_; }

    // "SYSTEM\CurrentControlSet\Services\<name>\Performance".
    std::u16string PerformanceKeyPath();
    // Reads "Map" (at most a block's size). Returns a Win32 code.
    DWORD ReadRegistryMap(std::vector<BYTE>* map);

    // ---- writer ----
    // Creates or opens the named mutex and block 000; a block made now gets
    // the registry's map. Fails (counters off) without a valid map.
    HRESULT Initialize();
    void UnInitialize();
    bool IsInitialized() const { return mutex_ != nullptr && !blocks_.empty(); }
    HANDLE Mutex() const { return mutex_; }
    // Finds or makes the entry of (object, instance); instance 0 asks for
    // the highest id seen + 1 (past the last id, the lowest unused one).
    // Takes the mutex itself.
    HRESULT CreateInstance(DWORD objectId, DWORD instanceId, LPCWSTR name, CounterInstanceHeader** instance);
    HRESULT ReleaseInstance(CounterInstanceHeader* instance);

    // ---- reader ----
    // Maps block 000 (loading the schema from it) and every later block
    // that exists, read-only. False when block 000 does not exist or holds
    // no valid map; then nothing stays mapped.
    bool OpenReaderBlocks();
    // Loads the schema from the registry's map, without blocks.
    bool LoadSchemaFromRegistry();
    bool SchemaLoaded() const { return schemaLoaded_; }
    // Unmaps every block and forgets the schema.
    void CloseReader();
    // Calls visit(entry copy) for every live entry of the object, in block
    // and entry order. The copy is of the object's entry size; it is passed
    // only when it still has the object id, the instance id read from the
    // live entry and a reference count other than 0.
    void ForEachInstance(const ObjectDefinition& object, const std::function<void(const BYTE* entry)>& visit) const;
    // The instance name stored in an entry (copy), or "" when its offset or
    // terminator does not lie inside the entry.
    static std::u16string EntryName(const BYTE* entry, const ObjectDefinition& object);

    DWORD MapSize() const { return mapSize_; }
    size_t BlockCount() const { return blocks_.size(); }

private:
    // Takes up the schema of a valid map (the reader's); false leaves the
    // loaded one as it was.
    bool LoadSchema(const std::vector<BYTE>& map);
    bool KnownEntrySize(DWORD size) const;
    // The next block after index i for the writer: mapped already, or
    // opened when it exists; false when there is none.
    bool NextExistingBlock(size_t i);
    bool AppendNewBlock();
    void FillEntry(BYTE* entry, const ObjectDefinition& object, DWORD instanceId, LPCWSTR name, bool isNew);

    CounterSchema schema_;
    bool schemaLoaded_ = false;
    DWORD mapSize_ = 0;
    HANDLE mutex_ = nullptr;
    std::vector<std::unique_ptr<CounterBlock>> blocks_;
};

// Holds the application's named mutex for a scope.
class CPerfLock {
public:
    explicit CPerfLock(CPerfMon* perf, DWORD timeout = 0xFFFFFFFFu);
    ~CPerfLock();
    CPerfLock(const CPerfLock&) = delete;
    CPerfLock& operator=(const CPerfLock&) = delete;
    // S_OK when held, else the failure as an HRESULT.
    HRESULT GetStatus() const { return status_; }

private:
    HANDLE mutex_ = nullptr;
    HRESULT status_ = E_FAIL;
};
