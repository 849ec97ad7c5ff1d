/*
 * Maps one named shared-memory block of kCounterBlockSize bytes, named from the application and a
 * block number, and holds its mapping handle and view until Detach or destruction. Attach first
 * drops any earlier mapping, then creates or opens the mapping. It sets Rights() again on a found
 * block before a writable view and maps the whole block. StoredNumber and StoreNumber use the
 * DWORD just after a map area of the given size, with acquire and release ordering.
 */
#include "counters/CounterBlock.h"

#include <atomic>
#include <cstdio>

#include "platform/base/Base.h"
#include "platform/perf/Perf.h"

CounterBlock::~CounterBlock() { Detach(); }

std::u16string CounterBlock::Name(const std::u16string& application, DWORD number) {
    char digits[16];
    // %3.3u pads to at least three digits, so 7 gives 007 and 1234 gives 1234; the digits are
    // ASCII, so widening each char is exact.
    std::snprintf(digits, sizeof digits, "%3.3u", static_cast<unsigned>(number));
    std::u16string name = u"Global\\ATLPERF_" + application + u"_";
    for (const char* p = digits; *p; ++p) name += static_cast<char16_t>(*p);
    return name;
}

SECURITY_DESCRIPTOR CounterBlock::Rights() { return SECURITY_DESCRIPTOR{GENERIC_READ | GENERIC_WRITE, GENERIC_READ}; }

bool CounterBlock::ClaimFound(HANDLE object) {
    SECURITY_DESCRIPTOR rights = Rights();
    return SetKernelObjectSecurity(object, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &rights);
}

bool CounterBlock::Attach(const std::u16string& application, DWORD number, Mode mode, bool* created) {
    Detach();
    const std::u16string name = Name(application, number);
    SECURITY_DESCRIPTOR rights = Rights();
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &rights, FALSE};
    bool made = false;
    HANDLE h = nullptr;
    if (mode == Mode::CreateOrOpen) {
        h = CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0, kCounterBlockSize, name.c_str());
        // For a name that already exists the call returns that mapping's handle with
        // ERROR_ALREADY_EXISTS set, so made is true only for a new block.
        made = h && GetLastError() != ERROR_ALREADY_EXISTS;
    } else {
        h = OpenFileMappingW(mode == Mode::OpenRead ? FILE_MAP_READ : FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
    }
    if (!h) return false;
    const bool write = mode != Mode::OpenRead;
    // A block found rather than made gets the rights again, and is the
    // service's own or not used at all.
    void* view = nullptr;
    if (!write || made || ClaimFound(h))
        view = MapViewOfFile(h, write ? FILE_MAP_ALL_ACCESS : FILE_MAP_READ, 0, 0, kCounterBlockSize);
    if (!view) {
        // CloseHandle can change the last error, so the error of the failed step is saved and
        // restored for the caller.
        const DWORD err = GetLastError();
        CloseHandle(h);
        SetLastError(err);
        return false;
    }
    mapping_ = h;
    view_ = static_cast<BYTE*>(view);
    number_ = number;
    writable_ = write;
    if (created) *created = made;
    return true;
}

void CounterBlock::Detach() {
    if (view_) UnmapViewOfFile(view_);
    if (mapping_) CloseHandle(mapping_);
    view_ = nullptr;
    mapping_ = nullptr;
}

DWORD CounterBlock::StoredNumber(DWORD mapSize) const {
    return std::atomic_ref<DWORD>(*reinterpret_cast<DWORD*>(view_ + mapSize)).load(std::memory_order_acquire);
}

void CounterBlock::StoreNumber(DWORD mapSize) {
    std::atomic_ref<DWORD>(*reinterpret_cast<DWORD*>(view_ + mapSize)).store(number_, std::memory_order_release);
}
