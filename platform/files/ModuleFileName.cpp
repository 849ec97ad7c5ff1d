// Module paths: the program's from /proc/self/exe (or the test override),
// a shared library's from the dynamic linker's list of loaded objects, made
// full and canonical as Windows gives it.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/base/LastError.h"
#include "platform/base/Utf.h"
#include "platform/base/WinError.h"
#include "platform/files/FilePath.h"
#include "platform/files/Files.h"
#include "platform/strings/CodePage.h"

namespace {

std::mutex g_overrideLock;
std::u16string* g_override = nullptr;  // never freed: read by late threads

std::u16string ProgramPath() {
    {
        std::lock_guard<std::mutex> g(g_overrideLock);
        if (g_override) return *g_override;
    }
    char buffer[4096];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    return plat::Utf8ToUtf16(std::string_view(buffer, static_cast<std::size_t>(n)));
}

// A library's full path: the linker's name with links and relative parts
// resolved, or the name as it stands when it cannot be resolved.
std::u16string LibraryPath(const char* name) {
    char* full = ::realpath(name, nullptr);
    std::u16string path = plat::Utf8ToUtf16(full ? full : name);
    std::free(full);
    return path;
}

struct AddressSearch {
    const void* address = nullptr;
    bool found = false;
    bool isProgram = false;
    std::string name;
};

int FindObjectHolding(struct dl_phdr_info* info, size_t, void* data) {
    auto* search = static_cast<AddressSearch*>(data);
    auto address = reinterpret_cast<ElfW(Addr)>(search->address);
    bool holds = address == info->dlpi_addr;
    for (int i = 0; i < info->dlpi_phnum && !holds; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        ElfW(Addr) start = info->dlpi_addr + ph.p_vaddr;
        holds = address >= start && address < start + ph.p_memsz;
    }
    if (!holds) return 0;
    search->found = true;
    // The program is listed first and without a name.
    search->isProgram = !info->dlpi_name || !*info->dlpi_name;
    search->name = info->dlpi_name ? info->dlpi_name : "";
    return 1;
}

// The path of the module `module` names, or false when it names none. A
// module is named by a dlopen handle (compared, never dereferenced, against
// the linker's list) or by an address inside it.
bool ModulePath(HMODULE module, std::u16string& path) {
    if (!module) return path = ProgramPath(), true;
    if (void* self = ::dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD)) {
        struct link_map* map = nullptr;
        if (::dlinfo(self, RTLD_DI_LINKMAP, &map) == 0) {
            for (struct link_map* m = map; m; m = m->l_next) {
                if (static_cast<void*>(m) != module) continue;
                ::dlclose(self);
                if (m == map || !m->l_name || !*m->l_name) return path = ProgramPath(), true;
                path = LibraryPath(m->l_name);
                return true;
            }
        }
        ::dlclose(self);
    }
    AddressSearch search;
    search.address = module;
    ::dl_iterate_phdr(FindObjectHolding, &search);
    if (!search.found) return false;
    path = search.isProgram ? ProgramPath() : LibraryPath(search.name.c_str());
    return true;
}

// Copies with the Windows truncation rule; returns the API's result.
template <class Char>
DWORD CopyOut(const std::basic_string<Char>& path, Char* buffer, DWORD size) {
    if (!buffer || size == 0) return plat::Fail(ERROR_INSUFFICIENT_BUFFER), 0;
    if (path.size() < size) {
        std::memcpy(buffer, path.data(), path.size() * sizeof(Char));
        buffer[path.size()] = 0;
        SetLastError(ERROR_SUCCESS);
        return static_cast<DWORD>(path.size());
    }
    std::memcpy(buffer, path.data(), (size - 1) * sizeof(Char));
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
}

}  // namespace

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
    std::u16string path;
    if (!ModulePath(hModule, path) || path.empty()) return plat::Fail(ERROR_MOD_NOT_FOUND), 0;
    return CopyOut(path, lpFilename, nSize);
}

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    std::u16string path;
    if (!ModulePath(hModule, path) || path.empty()) return plat::Fail(ERROR_MOD_NOT_FOUND), 0;
    return CopyOut(plat::WideToAnsi(path), lpFilename, nSize);
}

namespace plat::test {
void SetModuleFileName(std::u16string_view path) {
    std::lock_guard<std::mutex> g(g_overrideLock);
    if (path.empty()) {
        delete g_override;  // readers copy it under the lock
        g_override = nullptr;
    } else if (g_override) {
        *g_override = path;
    } else {
        g_override = new std::u16string(path);
    }
}
}  // namespace plat::test
