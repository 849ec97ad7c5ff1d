// Apartment counters, in-process object creation and the task allocator.
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/com/ComBase.h"
#include "platform/com/Ole.h"

namespace {
// Counts the CoInitialize and CoInitializeEx calls on this thread not yet matched by
// CoUninitialize; each thread starts at zero.
thread_local ULONG t_initCount = 0;

struct ClassTable {
    std::mutex mu;
    std::vector<std::pair<CLSID, plat::com::ClassCreator>> classes;
};
// A function-local static, so the table is built on first use and a RegisterClassCreator call from
// another file's static initialiser finds it ready.
ClassTable& Classes() {
    static ClassTable table;
    return table;
}
}  // namespace

void plat::com::RegisterClassCreator(REFCLSID clsid, ClassCreator creator) {
    auto& t = Classes();
    std::lock_guard lock(t.mu);
    for (auto& entry : t.classes) {
        if (entry.first == clsid) {
            entry.second = creator;
            return;
        }
    }
    t.classes.emplace_back(clsid, creator);
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    plat::com::ClassCreator creator = nullptr;
    {
        auto& t = Classes();
        std::lock_guard lock(t.mu);
        // Registration replaces an existing entry in place, so at most one entry can match a
        // class.
        for (const auto& entry : t.classes)
            if (entry.first == rclsid) creator = entry.second;
    }
    // Every class here is an in-process server.
    if (!(dwClsContext & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER))) return REGDB_E_CLASSNOTREG;
    // Creators registered here build unaggregated objects only, so an outer object is refused
    // before the creator runs.
    if (creator) return pUnkOuter ? CLASS_E_NOAGGREGATION : creator(riid, ppv);
    // Not one of this module's own: a registered in-process server.
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    // The factory reference from CoGetClassObject is dropped whatever CreateInstance answers.
    factory->Release();
    return hr;
}

HRESULT CoInitialize(LPVOID) { return CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }

HRESULT CoInitializeEx(LPVOID, DWORD) { return t_initCount++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
    // An unmatched CoUninitialize leaves the count at zero instead of wrapping the unsigned
    // counter.
    if (t_initCount > 0) --t_initCount;
}

namespace {
std::atomic<int> g_failingAllocations{0};
}  // namespace

void plat::com::FailTaskAllocations(int count) { g_failingAllocations = count; }

LPVOID CoTaskMemAlloc(SIZE_T cb) {
    // Takes one failure token atomically: when another thread changes the count first,
    // compare_exchange_weak reloads n and the loop tries again, stopping once the count reaches
    // zero.
    for (int n = g_failingAllocations.load(); n > 0;)
        if (g_failingAllocations.compare_exchange_weak(n, n - 1)) return nullptr;
    // A zero-byte request still gets a non-null block, since malloc(0) may return null.
    return std::malloc(cb ? cb : 1);
}

LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) { return std::realloc(pv, cb ? cb : 1); }

void CoTaskMemFree(LPVOID pv) { std::free(pv); }
