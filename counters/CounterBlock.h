// CounterBlock: one named shared-memory block of counter instances,
// "Global\ATLPERF_<application>_<nnn>", created and written by the service
// and mapped read-only by Tallix. The object owns the mapping handle and its
// view; the block itself lives while any process holds it. Attach failures
// leave the object empty with the last error set.
#pragma once

#include <string>

#include "counters/CounterInstanceHeader.h"
#include "platform/base/WinTypes.h"

class CounterBlock {
public:
    enum class Mode {
        OpenRead,      // existing block, read-only view
        OpenWrite,     // existing block, read-write view
        CreateOrOpen,  // read-write; created zero-filled when absent
    };

    CounterBlock() = default;
    ~CounterBlock();
    CounterBlock(const CounterBlock&) = delete;
    CounterBlock& operator=(const CounterBlock&) = delete;

    static std::u16string Name(const std::u16string& application, DWORD number);
    // The rights of every block and of the writers' mutex: owned by the
    // service's account, which alone writes; read for every other account
    // (the collectors run in accounts of their own).
    static SECURITY_DESCRIPTOR Rights();
    // Gives a block or mutex that was found rather than made those rights
    // again; false (with the last error) when it is another account's.
    static bool ClaimFound(HANDLE object);

    // created (optional) tells whether this call made the block. A writer
    // (OpenWrite, CreateOrOpen) gives a block it made the rights and sets
    // them again on one it found; a block of another account is refused
    // (ERROR_ACCESS_DENIED).
    bool Attach(const std::u16string& application, DWORD number, Mode mode, bool* created = nullptr);
    void Detach();

    BYTE* Data() const { return view_; }
    DWORD Number() const { return number_; }
    bool Writable() const { return writable_; }

    // The block number stored after the map area (S = map size).
    DWORD StoredNumber(DWORD mapSize) const;
    void StoreNumber(DWORD mapSize);

private:
    HANDLE mapping_ = nullptr;
    BYTE* view_ = nullptr;
    DWORD number_ = 0;
    bool writable_ = false;
};
