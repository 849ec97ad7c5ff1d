// KboConsole exports. The snap-in is not part of this build yet: no class is
// available and registration reports that it is not implemented.
#include "platform/base/Base.h"

extern "C" {
__attribute__((visibility("default"))) HRESULT DllRegisterServer() { return E_NOTIMPL; }
__attribute__((visibility("default"))) HRESULT DllUnregisterServer() { return E_NOTIMPL; }
__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return S_OK; }
__attribute__((visibility("default"))) HRESULT DllGetClassObject(const GUID&, const GUID&, void** ppv) {
    if (ppv) *ppv = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}
}
