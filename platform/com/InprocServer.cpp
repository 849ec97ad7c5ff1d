// Class objects of in-process servers found through the registry: the
// library named by HKCR\CLSID\{clsid}\InprocServer32 is loaded once and
// asked through its DllGetClassObject.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/Ole.h"
#include "platform/perf/Modules.h"
#include "platform/registry/RegKey.h"
#include "platform/registry/Registry.h"

namespace {

// The library file of a class, or empty when the class is not registered.
std::u16string ServerPath(REFCLSID clsid) {
    WCHAR text[40];
    StringFromGUID2(clsid, text, 40);
    plat::RegKey key;
    if (key.Open(HKEY_CLASSES_ROOT, std::u16string(u"CLSID\\") + text + u"\\InprocServer32", KEY_QUERY_VALUE) !=
        ERROR_SUCCESS)
        return {};
    DWORD type = 0;
    std::vector<BYTE> data;
    constexpr DWORD kMaxPath = 64 * 1024;
    if (plat::RegReadValue(key, nullptr, kMaxPath, &type, &data) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return {};
    return plat::RegStringFromBytes(data.data(), data.size());
}

struct Servers {
    std::mutex lock;
    std::map<std::u16string, HMODULE> loaded;
};
Servers& TheServers() {
    static Servers* s = new Servers;  // the libraries stay loaded for the process's life
    return *s;
}

}  // namespace

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID, REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    if (!(context & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER))) return REGDB_E_CLASSNOTREG;
    const std::u16string path = ServerPath(clsid);
    if (path.empty()) return REGDB_E_CLASSNOTREG;
    HMODULE module = nullptr;
    {
        Servers& s = TheServers();
        std::lock_guard<std::mutex> guard(s.lock);
        auto it = s.loaded.find(path);
        if (it != s.loaded.end()) {
            module = it->second;
        } else {
            module = LoadLibraryW(path.c_str());
            if (!module) return CO_E_DLLNOTFOUND;
            s.loaded[path] = module;
        }
    }
    auto entry = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
    if (!entry) return CO_E_ERRORINDLL;
    return entry(clsid, riid, ppv);
}
