// The console's link library: notify handles and help go to the console
// process that made them.
#include <dlfcn.h>

#include "platform/mmc/Mmc.h"

namespace plat::mmc {
Console* TheConsole() {
    static Console* console = [] {
        using Finder = Console* (*)();
        auto find = reinterpret_cast<Finder>(dlsym(RTLD_DEFAULT, "KboMmcConsole"));
        return find ? find() : nullptr;
    }();
    return console;
}
}  // namespace plat::mmc

HRESULT MMCPropertyChangeNotify(LONG_PTR handle, LPARAM param) {
    if (!handle) return E_INVALIDARG;
    return reinterpret_cast<plat::mmc::NotifyTarget*>(handle)->Notify(param);
}

HRESULT MMCFreeNotifyHandle(LONG_PTR handle) {
    if (!handle) return E_INVALIDARG;
    reinterpret_cast<plat::mmc::NotifyTarget*>(handle)->Free();
    return S_OK;
}

HRESULT MMCPropertyHelp(LPOLESTR topic) {
    plat::mmc::Console* console = plat::mmc::TheConsole();
    return console ? console->PropertyHelp(topic) : E_FAIL;
}
