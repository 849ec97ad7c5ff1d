// The process-wide handle table.
#include "platform/base/Handle.h"

#include <mutex>
#include <unordered_map>

#include "platform/base/LastError.h"
#include "platform/base/WinError.h"

namespace plat {
namespace {
struct Table {
    std::mutex lock;
    std::unordered_map<UINT_PTR, std::shared_ptr<KernelObject>> objects;
    // Handles start at 0x1000 and step by 4, so none is null and the counter never hands out a
    // value twice.
    UINT_PTR next = 0x1000;
};
Table& table() {
    // Never destroyed: threads may still close handles while the process ends.
    static Table* t = new Table;
    return *t;
}
}  // namespace

void SetInvalidHandleError() { SetLastError(ERROR_INVALID_HANDLE); }

// A null object gives a null handle without setting the last error.
HANDLE NewHandle(std::shared_ptr<KernelObject> object) {
    if (!object) return nullptr;
    Table& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    UINT_PTR value = t.next;
    t.next += 4;
    t.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

// Returns a shared owner, so the object outlives a CloseHandle that races with the caller.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
    Table& t = table();
    {
        std::lock_guard<std::mutex> g(t.lock);
        auto it = t.objects.find(reinterpret_cast<UINT_PTR>(handle));
        if (it != t.objects.end()) return it->second;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

}  // namespace plat

BOOL CloseHandle(HANDLE handle) {
    // The object is released when doomed leaves scope, after the lock is dropped, so a destructor
    // that closes other handles does not lock the table mutex a second time.
    std::shared_ptr<plat::KernelObject> doomed;  // destroyed outside the lock
    plat::Table& t = plat::table();
    {
        std::lock_guard<std::mutex> g(t.lock);
        auto it = t.objects.find(reinterpret_cast<UINT_PTR>(handle));
        if (it == t.objects.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        doomed = std::move(it->second);
        t.objects.erase(it);
    }
    return TRUE;
}
