#include "platform/perf/Modules.h"

#include <dlfcn.h>

#include <cstring>
#include <string>

#include "platform/base/LastError.h"
#include "platform/base/Utf.h"
#include "platform/base/WinError.h"

namespace plat {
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

HMODULE LoadLibraryW(LPCWSTR fileName) {
    if (!fileName || !*fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string path = plat::Utf16ToUtf8(fileName);
    for (char& c : path)
        if (c == '\\') c = '/';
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
    dlerror();
    void* symbol = dlsym(module, procName);
    if (!symbol) {
        char buffer[256];
        const char* plain = plat::UndecoratedName(procName, buffer, sizeof buffer);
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
    if (auto entry = reinterpret_cast<DllMainFunction>(dlsym(module, "DllMain")))
        entry(module, DLL_PROCESS_DETACH, nullptr);
    if (dlclose(module) != 0) return plat::Fail(ERROR_INVALID_HANDLE);
    return TRUE;
}
