/*
 * Stands in for the Windows module loader. LoadLibraryW first looks the name up in a process-wide
 * registry of function tables filled by RegisterModule, and otherwise opens the file with dlopen
 * and runs its DllMain. A registry entry's own address serves as its HMODULE, so GetProcAddress
 * and FreeLibrary search the registry for a handle before falling back to dlsym and dlclose.
 * Entries are only marked unloadable, never removed, so a handle given out stays valid.
 */
#include "platform/perf/Modules.h"

#include <dlfcn.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/LastError.h"
#include "platform/base/Utf.h"
#include "platform/base/WinError.h"

namespace plat {
// Strips the leading underscore and the "@digits" suffix. For "_Foo@12", '@' is at index 4, so
// plain = 4 - 0 - 1 = 3 and the buffer gets "Foo". The name comes back unchanged when it is
// shorter than 3 or lacks the underscore. It also comes back unchanged when nothing lies between
// '_' and '@' ("_@4"), when anything other than digits follows '@', or when the buffer cannot hold
// plain + 1 bytes.
const char* UndecoratedName(const char* name, char* buffer, size_t size) {
    const size_t n = std::strlen(name);
    if (n < 3 || name[0] != '_') return name;
    const char* at = std::strrchr(name, '@');
    if (!at || at == name + 1 || at[1] == '\0') return name;
    for (const char* p = at + 1; *p; ++p)
        if (*p < '0' || *p > '9') return name;
    const size_t plain = static_cast<size_t>(at - name - 1);
    if (plain + 1 > size) return name;
    std::memcpy(buffer, name + 1, plain);
    buffer[plain] = '\0';
    return buffer;
}
}  // namespace plat

namespace {

struct RegisteredModule {
    std::u16string name;
    std::vector<plat::ModuleExport> exports;
    std::vector<std::string> names;  // the storage of the exports' names
    // Cleared when the name is registered again or unregistered; the entry itself stays, so its
    // handle still works.
    bool loadable = true;
};

std::mutex g_registeredLock;
// Entries are never freed, so a handle once given out stays valid.
std::vector<std::unique_ptr<RegisteredModule>>& Registered() {
    static auto* modules = new std::vector<std::unique_ptr<RegisteredModule>>;
    return *modules;
}

bool SameName(const std::u16string& a, LPCWSTR b) {
    // Folds ASCII letters only, and both strings must end together: "ab" does not match "a".
    auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; };
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return i == a.size() && !b[i];
}

// Caller holds the lock.
RegisteredModule* LoadableByName(LPCWSTR name) {
    for (auto& m : Registered())
        if (m->loadable && SameName(m->name, name)) return m.get();
    return nullptr;
}

RegisteredModule* ByHandle(HMODULE module) {
    std::lock_guard<std::mutex> lock(g_registeredLock);
    for (auto& m : Registered())
        if (m.get() == module) return m.get();
    return nullptr;
}

}  // namespace

void plat::RegisterModule(LPCWSTR name, const ModuleExport* exports, size_t count) {
    auto module = std::make_unique<RegisteredModule>();
    module->name = name;
    // Reserving up front keeps names from reallocating, so the c_str pointers stored in exports
    // stay valid.
    module->names.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        module->names.emplace_back(exports[i].name);
        module->exports.push_back({module->names.back().c_str(), exports[i].proc});
    }
    std::lock_guard<std::mutex> lock(g_registeredLock);
    // The previous table stays allocated for handles already given out; only lookups by name skip
    // it.
    if (RegisteredModule* old = LoadableByName(name)) old->loadable = false;
    Registered().push_back(std::move(module));
}

void plat::UnregisterModule(LPCWSTR name) {
    std::lock_guard<std::mutex> lock(g_registeredLock);
    if (RegisteredModule* old = LoadableByName(name)) old->loadable = false;
}

HMODULE LoadLibraryW(LPCWSTR fileName) {
    if (!fileName || !*fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(g_registeredLock);
        if (RegisteredModule* registered = LoadableByName(fileName)) return registered;
    }
    std::string path = plat::Utf16ToUtf8(fileName);
    for (char& c : path)
        if (c == '\\') c = '/';
    // RTLD_NOW resolves every symbol at load, so a library with unresolved symbols fails here with
    // ERROR_MOD_NOT_FOUND.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    if (auto entry = reinterpret_cast<DllMainFunction>(dlsym(module, "DllMain"))) {
        if (!entry(module, DLL_PROCESS_ATTACH, nullptr)) {
            dlclose(module);
            SetLastError(ERROR_DLL_INIT_FAILED);
            return nullptr;
        }
    }
    return module;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
    if (!module || !procName || reinterpret_cast<UINT_PTR>(procName) < 0x10000) {
        SetLastError(!module ? ERROR_INVALID_HANDLE : ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    if (const RegisteredModule* registered = ByHandle(module)) {
        for (const auto& e : registered->exports)
            if (std::strcmp(e.name, procName) == 0) return e.proc;
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    // Clears any earlier dlerror state before the lookup.
    dlerror();
    void* symbol = dlsym(module, procName);
    if (!symbol) {
        char buffer[256];
        const char* plain = plat::UndecoratedName(procName, buffer, sizeof buffer);
        // A plain form is tried only for a decorated name that fits the 256-byte buffer.
        if (plain != procName) symbol = dlsym(module, plain);
    }
    if (!symbol) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module) {
    if (!module) return plat::Fail(ERROR_INVALID_HANDLE);
    // A registered module is never unloaded, so freeing it only reports success.
    if (ByHandle(module)) return TRUE;
    if (auto entry = reinterpret_cast<DllMainFunction>(dlsym(module, "DllMain")))
        entry(module, DLL_PROCESS_DETACH, nullptr);
    if (dlclose(module) != 0) return plat::Fail(ERROR_INVALID_HANDLE);
    return TRUE;
}
