#include "platform/strings/StringTable.h"

#include <dlfcn.h>
#include <sys/auxv.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/base/LastError.h"
#include "platform/base/WinError.h"

namespace plat {
namespace detail {
struct Registry {
    std::mutex lock;
    // module -> id -> text; tables of one module are merged, a later
    // registration of the same id wins.
    std::map<HINSTANCE, std::map<UINT, std::u16string_view>> modules;
};

// One registry per process even when several modules each carry a copy of
// this library: the local static of an inline function is a unique symbol
// that the dynamic linker merges across modules (also those opened with
// dlopen). Never destroyed, so late lookups stay safe.
inline Registry& TheRegistry() {
    static Registry* registry = new Registry;
    return *registry;
}
}  // namespace detail

namespace {
using detail::Registry;
using detail::TheRegistry;

bool FindLocked(Registry& r, HINSTANCE module, UINT id, std::u16string_view& text) {
    const auto m = r.modules.find(module);
    if (m == r.modules.end()) return false;
    const auto e = m->second.find(id);
    if (e == m->second.end()) return false;
    text = e->second;
    return true;
}
}  // namespace

HINSTANCE ModuleOf(const void* address) {
    Dl_info info{};
    if (!address || dladdr(address, &info) == 0) return nullptr;
    return info.dli_fbase;
}

HINSTANCE MainModule() {
    // The entry point lies in the program file whatever loaded us.
    static HINSTANCE main = ModuleOf(reinterpret_cast<const void*>(getauxval(AT_ENTRY)));
    return main;
}

StringTableRegistrar::StringTableRegistrar(const StringTableEntry* entries, std::size_t count)
    : entries_(entries), count_(count) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto& table = r.modules[ModuleOf(entries)];
    for (std::size_t i = 0; i < count; ++i) table[entries[i].id] = entries[i].text ? entries[i].text : u"";
}

StringTableRegistrar::~StringTableRegistrar() {
    // A shared library being unloaded takes its texts with it.
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    const auto m = r.modules.find(ModuleOf(entries_));
    if (m == r.modules.end()) return;
    for (std::size_t i = 0; i < count_; ++i) {
        const auto e = m->second.find(entries_[i].id);
        if (e != m->second.end() && e->second.data() == entries_[i].text) m->second.erase(e);
    }
    if (m->second.empty()) r.modules.erase(m);
}

bool FindString(HINSTANCE module, UINT id, std::u16string_view& text) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    return FindLocked(r, module ? module : MainModule(), id, text);
}

bool FindStringFor(const void* moduleAddress, UINT id, std::u16string_view& text) {
    const HINSTANCE own = ModuleOf(moduleAddress);
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    return (own && FindLocked(r, own, id, text)) || FindLocked(r, MainModule(), id, text);
}

}  // namespace plat

int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax) {
    if (!buffer || bufferMax < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string_view text;
    if (!plat::FindString(instance, id, text) || text.empty()) {
        if (bufferMax > 0) buffer[0] = 0;
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    if (bufferMax == 0) {
        const char16_t* p = text.data();
        std::memcpy(buffer, &p, sizeof p);
        return static_cast<int>(text.size());
    }
    const size_t n = std::min(text.size(), static_cast<size_t>(bufferMax - 1));
    text.copy(buffer, n);
    buffer[n] = 0;
    return static_cast<int>(n);
}
